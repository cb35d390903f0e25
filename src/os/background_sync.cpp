#include "os/background_sync.h"

#include <pthread.h>
#include <signal.h>

namespace taly {

struct BackgroundSyncState {
  SyncPlan directories;
  SyncPlan data;
  BackgroundSyncResult result;
  pthread_t thread{};
  bool onThread = false;  // the flush runs on a thread of its own, to be joined
};

namespace {

void* RunPlans(void* state) {
  BackgroundSyncState& s = *static_cast<BackgroundSyncState*>(state);
  s.result.directories = RunSyncPlan(s.directories, s.result.directoryFailed);
  s.result.data = RunSyncPlan(s.data, s.result.dataFailed);
  return nullptr;
}

}  // namespace

BackgroundSync::BackgroundSync() = default;

BackgroundSync::~BackgroundSync() {
  if (state != nullptr && state->onThread) pthread_join(state->thread, nullptr);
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
  s.onThread = pthread_create(&s.thread, nullptr, RunPlans, &s) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // Where no thread can be had (a limit on the user's processes, say), the flush is made here
  // and now: the same flush, only waited for at once.
  if (!s.onThread) RunPlans(&s);
}

bool BackgroundSyncRunning(const BackgroundSync& sync) {
  return sync.state != nullptr;
}

BackgroundSyncResult FinishBackgroundSync(BackgroundSync& sync) {
  if (sync.state == nullptr) return BackgroundSyncResult{};
  if (sync.state->onThread) pthread_join(sync.state->thread, nullptr);
  const BackgroundSyncResult result = sync.state->result;
  sync.state.reset();
  return result;
}

}  // namespace taly
