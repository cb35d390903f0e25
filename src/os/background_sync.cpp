#include "os/background_sync.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace taly {

struct BackgroundSyncState {
  SyncPlan directories;
  SyncPlan data;
  BackgroundSyncResult result;
  std::thread thread;
};

BackgroundSync::BackgroundSync() = default;

BackgroundSync::~BackgroundSync() {
  if (BackgroundSyncRunning(*this)) state->thread.join();
}

void StartBackgroundSync(BackgroundSync& sync, const SyncItem* directoryItems,
                         std::size_t directoryCount, const SyncItem* dataItems,
                         std::size_t dataCount) {
  sync.state = std::make_unique<BackgroundSyncState>();
  BackgroundSyncState& s = *sync.state;
  s.directories = PlanSyncTogether(true, directoryItems, directoryCount);
  s.data = PlanSyncTogether(false, dataItems, dataCount);
  // The thread starts with every signal blocked and keeps them so.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  s.thread = std::thread([&s] {
    s.result.directories = RunSyncPlan(s.directories, s.result.directoryFailed);
    s.result.data = RunSyncPlan(s.data, s.result.dataFailed);
  });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

bool BackgroundSyncRunning(const BackgroundSync& sync) {
  return sync.state != nullptr && sync.state->thread.joinable();
}

BackgroundSyncResult FinishBackgroundSync(BackgroundSync& sync) {
  if (!BackgroundSyncRunning(sync)) return BackgroundSyncResult{};
  sync.state->thread.join();
  const BackgroundSyncResult result = sync.state->result;
  sync.state.reset();
  return result;
}

}  // namespace taly
