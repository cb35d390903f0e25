#include "os/lease.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "os/fault.h"

namespace taly {

LeaseSlot g_leaseSlots[kLeaseDescriptors];

namespace {

static_assert(std::atomic<bool>::is_always_lock_free);

// A writer opened a leased file: every lease whose break is pending (or that is gone) is given
// up at once, so that the writer goes on.
void OnLeaseBreak(int) {
  const int saved = errno;
  for (int fd = 0; fd < kLeaseDescriptors; ++fd) {
    LeaseSlot& slot = g_leaseSlots[fd];
    if (!slot.held.load()) continue;
    if (fcntl(fd, F_GETLEASE) == F_RDLCK) continue;
    if (!slot.held.exchange(false)) continue;
    // Noted before the writer can go on: a lease not seen broken held every writer back.
    slot.broken.store(true);
    fcntl(fd, F_SETLEASE, F_UNLCK);
  }
  errno = saved;
}

void InstallBreakHandler() {
  static bool installed = false;
  if (installed) return;
  struct sigaction action = {};
  action.sa_handler = OnLeaseBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGIO, &action, nullptr);
  installed = true;
}

void SleepMs(int ms) {
  struct timespec pause = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

std::int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

LeaseSlot* SlotOf(const OsFile& file) {
  if (!IsOpen(file) || file.fd >= kLeaseDescriptors) return nullptr;
  return &g_leaseSlots[file.fd];
}

}  // namespace

Lease TakeReadLease(OsFile& file) {
  ReleaseLease(file);
  if (int e = InjectedFault(FileOp::Lease, file.dosPath)) {
    return e == EAGAIN ? Lease::Busy : Lease::Unavailable;
  }
  LeaseSlot* slot = SlotOf(file);
  if (slot == nullptr || file.device) return Lease::Unavailable;
  InstallBreakHandler();
  slot->broken.store(false);
  slot->held.store(true);
  if (fcntl(file.fd, F_SETLEASE, F_RDLCK) == 0) return Lease::Held;
  const int error = errno;
  slot->held.store(false);
  slot->broken.store(false);
  return error == EAGAIN ? Lease::Busy : Lease::Unavailable;
}

Lease WaitForReadLease(OsFile& file, int waitMs, bool* waited) {
  const std::int64_t deadline = NowMs() + waitMs;
  int pauseMs = 1;
  for (bool first = true;; first = false) {
    const Lease lease = TakeReadLease(file);
    if (first && waited != nullptr) *waited = lease == Lease::Busy;
    if (lease != Lease::Busy || NowMs() >= deadline) return lease;
    SleepMs(pauseMs);
    if (pauseMs < 16) pauseMs *= 2;
  }
}

void ReleaseLease(const OsFile& file) {
  LeaseSlot* slot = SlotOf(file);
  if (slot == nullptr) return;
  // Given up even when the slot says it is not held: a break of another lease seen in the
  // moment before this one was set clears the slot of a lease that then stood.
  const bool taken = slot->held.exchange(false) || slot->broken.load();
  if (taken) fcntl(file.fd, F_SETLEASE, F_UNLCK);
  slot->broken.store(false);
}

void ForgetLease(const OsFile& file) {
  LeaseSlot* slot = SlotOf(file);
  if (slot == nullptr) return;
  slot->held.store(false);
  slot->broken.store(false);
}

void PauseMs(int ms) {
  SleepMs(ms);
}

bool WaitForGrowth(const OsFile& file, std::int64_t size, int timeoutMs) {
  const std::int64_t deadline = NowMs() + timeoutMs;
  while (true) {
    if (FileSize(file) > size) return true;
    if (NowMs() >= deadline) return false;
    SleepMs(1);
  }
}

bool WaitForLogGrowth(const OsFile& file, std::int64_t size, int timeoutMs) {
  if (InjectedFault(FileOp::Stat, file.dosPath) != 0) return false;
  return WaitForGrowth(file, size, timeoutMs);
}

}  // namespace taly
