#include "os/temporary_files.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "os/dry_run.h"
#include "os/file_io.h"

namespace taly {

namespace {

// A slot is taken once its path is complete and free again before its path goes, so a
// signal handler that sees a taken slot reads a whole path.
struct Slot {
  std::atomic<bool> taken{false};
  char* hostPath = nullptr;  // made for the registration, freed when the slot is next used
};
static_assert(std::atomic<bool>::is_always_lock_free);

Slot g_slots[kTemporaryFileSlots];
// Where the look for a free slot starts: after the one taken last, so that a chunk of lists
// that each hold a slot does not pass all the slots taken before at every registration.
int g_nextSlot = 0;

}  // namespace

int RegisterTemporaryFile(std::string_view dosPath) {
  // A dry run's files are its shadows, which go with their directory.
  if (DryRunActive()) return kNotRegistered;
  std::string host;
  if (!HostPathOf(dosPath, host) || host.empty() || host.size() >= PATH_MAX) return kNotRegistered;
  for (int n = 0; n < kTemporaryFileSlots; ++n) {
    const int i = (g_nextSlot + n) % kTemporaryFileSlots;
    Slot& slot = g_slots[i];
    if (slot.taken.load(std::memory_order_acquire)) continue;
    delete[] slot.hostPath;
    slot.hostPath = new char[host.size() + 1];
    std::memcpy(slot.hostPath, host.c_str(), host.size() + 1);
    slot.taken.store(true, std::memory_order_release);
    g_nextSlot = (i + 1) % kTemporaryFileSlots;
    return i;
  }
  return kNotRegistered;
}

void ForgetTemporaryFile(int slot) {
  if (slot < 0 || slot >= kTemporaryFileSlots) return;
  g_slots[slot].taken.store(false, std::memory_order_release);
}

void RemoveTemporaryFiles() {
  for (Slot& slot : g_slots) {
    if (!slot.taken.load(std::memory_order_acquire)) continue;
    unlink(slot.hostPath);
    slot.taken.store(false, std::memory_order_release);
  }
  RemoveDryRunShadows();
}

int RegisteredTemporaryFiles() {
  int n = 0;
  for (const Slot& slot : g_slots) {
    if (slot.taken.load(std::memory_order_acquire)) ++n;
  }
  return n;
}

}  // namespace taly
