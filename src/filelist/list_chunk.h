// Lists rewritten together in chunks, so that the disk is waited for once per chunk instead of
// once per list: the pieces that the maintenance pass (process_list.h) and the counting of a
// batch of downloads (downloads/download_batch.h) share. Each list of a chunk has its new list
// written (WriteNewList with Durability::Later) and put aside; then the chunk's temporary files
// are forced to the disk together (SyncWaitingTogether), each list is checked and takes its
// job's step and is renamed over its list, and last the directories are flushed together and
// the lines of late writers carried over (FinishRenamedTogether).
#ifndef TALY_FILELIST_LIST_CHUNK_H_
#define TALY_FILELIST_LIST_CHUNK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "filelist/list_rewrite.h"
#include "os/fatal.h"
#include "os/file_io.h"

namespace taly {

// One list of a chunk while it waits.
struct ChunkSlot {
  WaitingRewrite aside;    // its rewrite while it waits, or is in place
  FileIdentity directory;  // the directory of its list file
  bool waiting = false;    // its new list is written and waits for the chunk to be put in place
  bool renamed = false;    // in place; the directory flush and the carry-over are to come
  bool indexed = false;    // counted in its job's ChunkIndex
};

// The directories and list files of the lists that joined a chunk, counted, so that a list
// that shares neither with them is known at once to stand apart from the whole chunk; only
// a list that shares one is compared with each list of the chunk (CollidesWithChunk).
struct ChunkIndex {
  struct Key {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const Key& a, const Key& b) {
      return a.device == b.device && a.inode == b.inode;
    }
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return static_cast<std::size_t>((k.inode * 0x9E3779B97F4A7C15ULL) ^ k.device);
    }
  };
  std::unordered_map<Key, int, KeyHash> directories;
  std::unordered_map<Key, int, KeyHash> files;
};
// Counts the waiting list of slot (its directory and list file) in the index, once.
void AddToChunkIndex(ChunkIndex& index, ChunkSlot& slot);
// Takes a list counted by AddToChunkIndex out of the index, as it leaves the chunk.
void RemoveFromChunkIndex(ChunkIndex& index, ChunkSlot& slot);
// Whether no list counted in the index lives in directory or is the file with identity.
bool ApartFromChunkIndex(const ChunkIndex& index, const FileIdentity& directory,
                         const FileIdentity& identity);

// How many lists a chunk holds. While a chunk is written the two before it may still wait for
// their flushes (the maintenance pass flushes behind the chunk it writes): the one before keeps
// each list and its temporary file open and registered, the one before that each list; every
// list keeps its directory open as well, until it is done. A dry run writes nothing to wait for
// and goes one list at a time.
std::size_t ChunkLimit();

// Whether the list just opened must not join the chunk as it is: it lives in the directory of
// a list that waits there (or is in place and waits for its directory's flush) and works with
// a name of that list (a temporary file or a backup of the same name), or is the same file.
// directory is that of the list, where known (DirectoryIdentityOf).
bool CollidesWithChunk(const ListRewrite& rewrite, bool known, const FileIdentity& directory,
                       const std::vector<ChunkSlot*>& chunk);

// The result of a rewrite that ended with outcome.
RewriteResult ResultOfRewrite(RewriteOutcome outcome, const ListRewrite& rewrite);

// What a job gives WriteForChunk: the lists that wait in its chunk now, and how its chunk is
// put in place (after which they wait no more); and where the job keeps one, the index of the
// lists of its chunk, which spares most lists the look at each list of the chunk.
struct ChunkJob {
  std::function<std::vector<ChunkSlot*>()> waiting;
  std::function<void()> commit;
  const ChunkIndex* index = nullptr;
};

// Steps 1 to 5 of a list that is to join the chunk, with the retries of a list that changed,
// in rewrite (the job's to keep, so that its buffers are had once): Done with slot.waiting
// when its new list waits in the chunk (put aside into slot), else how its rewrite ended. A
// list that works with a name of a list of the chunk, or that the disk-space guard refuses
// beside the chunk's new lists, is opened again once the chunk is put in place.
RewriteResult WriteForChunk(const ShortString& listPath, const RewriteSteps& steps, ChunkSlot& slot,
                            const ChunkJob& chunk, ListRewrite& rewrite);

// Forces the temporary files of the waiting lists to the disk together. Returns the first list
// (its index in slots) whose file did not get there, with the failure, or slots.size(): that
// list's temporary file is removed and it waits no more (DropUnsynced). The files of the lists
// after it are not known to be on the disk.
std::size_t SyncWaitingTogether(const std::vector<ChunkSlot*>& slots, IoFailure& failure);
// A waiting list whose new list a flush (that gave synced) did not get to the disk: its
// temporary file is removed and it waits no more. Gives the failure.
IoFailure DropUnsynced(ChunkSlot& slot, IoStatus synced);

// FinishReplacement for each renamed list of slots, once the flush of their directories gave
// flushed (failedSlot: the list a failure of it is laid to); each then is renamed no more.
// Every list is finished; the first failure is returned.
IoFailure FinishFlushed(const std::vector<ChunkSlot*>& slots, IoStatus flushed,
                        const ChunkSlot* failedSlot);
// The flush of the directories of the renamed lists of slots (one for all), then FinishFlushed.
IoFailure FinishRenamedTogether(const std::vector<ChunkSlot*>& slots);

}  // namespace taly

#endif  // TALY_FILELIST_LIST_CHUNK_H_
