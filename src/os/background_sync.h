// Flushes that run on a thread of their own while the program goes on with other work: the
// directories of renamed files, then the data of written files, each as SyncDirectoriesTogether
// and SyncFilesTogether do it (os/file_io.h). The fault seam is passed, in that order, when
// the flush starts; the thread makes only the syncfs calls, with every signal blocked, so the
// program's signal handlers run where they always do. Where no thread can be started, the
// flush is made when it is started, and finishing it only gives its result.
#ifndef TALY_OS_BACKGROUND_SYNC_H_
#define TALY_OS_BACKGROUND_SYNC_H_

#include <cstddef>
#include <memory>

#include "os/file_io.h"

namespace taly {

struct BackgroundSyncState;

struct BackgroundSync {
  BackgroundSync();
  ~BackgroundSync();  // waits for a flush still running
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;
  std::unique_ptr<BackgroundSyncState> state;
};

// What a finished flush gives: for each half the status and the item it is laid to, as the
// flushes of os/file_io.h give them.
struct BackgroundSyncResult {
  IoStatus directories;
  std::size_t directoryFailed = 0;
  IoStatus data;
  std::size_t dataFailed = 0;
};

// Starts the flush of the directories of directoryItems and then of the data of dataItems.
// The items' files must stay open until FinishBackgroundSync. None may be running.
void StartBackgroundSync(BackgroundSync& sync, const SyncItem* directoryItems,
                         std::size_t directoryCount, const SyncItem* dataItems,
                         std::size_t dataCount);
// True from the start of a flush until FinishBackgroundSync.
bool BackgroundSyncRunning(const BackgroundSync& sync);
// Waits for the flush to end and gives its result.
BackgroundSyncResult FinishBackgroundSync(BackgroundSync& sync);

}  // namespace taly

#endif  // TALY_OS_BACKGROUND_SYNC_H_
