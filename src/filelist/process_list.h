// Rewriting the FILES.BBS of every area: every file line through the operations the switches
// select, into a new list, with the old list kept as a backup (extension OLD).
//
// The lists are rewritten in chunks, so that the disk is waited for once per chunk instead of
// once per list, and while the next chunk is worked on: the new lists of a chunk are written
// one after another (each open list keeps its read lease); then, on a thread of its own, they
// are forced to the disk together (one syncfs for each file system they are on) while the next
// chunk is written. When that one is written too, each list of the first is checked, backed up
// and renamed over its list; the flush that starts then forces both the directories of those
// renames and the new lists of the second chunk to the disk, and once it is done the lines of
// late writers are carried over into the first chunk's lists, which are then done. A list is
// old or new at every instant, and its backup its previous content or absent. What a list
// prints is held back until the lists before it are done, so the console shows each list's
// lines in the order of the lists, as one list at a time would.
//
// A chunk ends where it would hold more open files than the open-file limit leaves room for.
// Everything before a list is put in place and done, without waiting for a later chunk, where
// that list lives in the directory of a list still in the chunks and works with one of its
// names (a temporary file or a backup of the same name) or is the same file, where it fails the
// disk-space guard beside the new lists still waiting (it is then judged again, as it would be
// after them), where it ends with a message or ends the run, and at the end of the pass.
#ifndef TALY_FILELIST_PROCESS_LIST_H_
#define TALY_FILELIST_PROCESS_LIST_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "filelist/list_chunk.h"
#include "os/background_sync.h"
#include "run/run_options.h"
#include "util/short_string.h"

namespace taly {

struct ChunkList;

// The pass over the lists; FinishListPass must end it.
struct ListPass {
  explicit ListPass(const RunOptions& runOptions);
  ~ListPass();
  ListPass(const ListPass&) = delete;
  ListPass& operator=(const ListPass&) = delete;

  const RunOptions& options;
  std::uint64_t processedLines = 0;  // file lines and empty lines handled
  std::vector<std::unique_ptr<ChunkList>> chunk;
  ChunkIndex index;  // of the lists of chunk that waited there
  // The lists at the chunk's front that belong to chunks written before the one being written:
  // the first `renamed` of them are in place and wait for the flush of their directories, the
  // rest of the first `flushing` wait for the flush of their new lists. Both flushes run in
  // `flush`, on a thread of their own, while the next chunk is written.
  std::size_t renamed = 0;
  std::size_t flushing = 0;
  std::vector<std::size_t> flushedDirectoryOf;  // the list of each item of the flush
  std::vector<std::size_t> flushedDataOf;
  BackgroundSync flush;
};

// Rewrites the list at listPath (a path that starts with a drive letter), or takes it into the
// chunk. Under /w it only prints the path. Every failure is reported on the console and the
// list is left complete.
void ProcessListFile(ListPass& pass, const ShortString& listPath);

// Puts the lists of the chunk in place.
void FinishListPass(ListPass& pass);

}  // namespace taly

#endif  // TALY_FILELIST_PROCESS_LIST_H_
