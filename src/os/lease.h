// Read leases on lists for the time of their rewrite, and the watch on an old list after the
// new one took its name.
//
// A read lease (fcntl F_SETLEASE F_RDLCK) on the open list can be had only while no process
// has the list open for writing. A process that opens it for writing while the lease is held
// breaks it: the kernel holds that open back and signals this process (SIGIO), whose handler
// gives the broken lease up at once, so the writer is held back no longer than the signal
// takes, and notes the break. The rewrite then knows that a line may be on its way to the list
// it read. Several leases may be held at once, one per open file, on descriptors below
// kLeaseDescriptors; the handler looks at each of them (the signals of two breaks may arrive
// as one).
#ifndef TALY_OS_LEASE_H_
#define TALY_OS_LEASE_H_

#include <atomic>
#include <cstdint>

#include "os/file_io.h"

namespace taly {

// A file on a descriptor at or above this number gets no lease.
constexpr int kLeaseDescriptors = 4096;

enum class Lease {
  Held,
  Busy,         // another process has the file open for writing
  Unavailable,  // no lease here: the file is another user's and the program lacks
                // CAP_LEASE, the file system has none (NFS, say), or the descriptor is
                // too high
};

// Takes a read lease on a file that is open for reading only; a lease the file held before is
// given up first. The fault seam's "lease" rules stand for the system's answer: EAGAIN is
// Busy, any other error Unavailable.
Lease TakeReadLease(OsFile& file);
// Tries again until the lease is held or waitMs have passed (Busy then); Unavailable at once.
// waited (when given) tells whether the first try was Busy.
Lease WaitForReadLease(OsFile& file, int waitMs, bool* waited = nullptr);
// The lease of each descriptor: held while it stands (cleared once it is given up or broken),
// and whether it was broken. The signal handler reads and clears held and sets broken.
struct LeaseSlot {
  std::atomic<bool> held{false};
  std::atomic<bool> broken{false};
};
extern LeaseSlot g_leaseSlots[kLeaseDescriptors];

// True when the lease taken last on the file was broken since it was taken; it is no longer
// held then. Inline: a rewrite asks before every line.
inline bool LeaseBroken(const OsFile& file) {
  return IsOpen(file) && file.fd < kLeaseDescriptors && g_leaseSlots[file.fd].broken.load();
}
// Gives the file's lease up; nothing when it holds none.
void ReleaseLease(const OsFile& file);
// Forgets the file's lease for a file that is closed next: the close ends the lease itself.
void ForgetLease(const OsFile& file);

// Waits ms milliseconds (the pause before a list that changed is worked on again, so that a
// writer's burst of lines can end first).
void PauseMs(int ms);

// Waits until the open file is larger than size, or timeoutMs have passed. True when it grew.
bool WaitForGrowth(const OsFile& file, std::int64_t size, int timeoutMs);
// The same for a log, whose last line may be on its way in pieces. It passes the fault seam
// first as a look at the file (stat), so that a test can make the wait longer; an injected
// error counts as no growth.
bool WaitForLogGrowth(const OsFile& file, std::int64_t size, int timeoutMs);

}  // namespace taly

#endif  // TALY_OS_LEASE_H_
