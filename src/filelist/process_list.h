// Rewriting the FILES.BBS of every area: every file line through the operations the switches
// select, into a new list, with the old list kept as a backup (extension OLD).
//
// The lists are rewritten in chunks, so that the disk is waited for once per chunk instead of
// once per list: the new lists of a chunk are written one after another (each open list keeps
// its read lease), forced to the disk together (one syncfs for each file system they are on),
// then each in turn is checked, backed up and renamed over its list, and last the directories
// are flushed together (one more syncfs) and the lines of late writers carried over. A list is old
// or new at every instant, and its backup its previous content or absent. What a list prints is
// held back until the lists before it are done, so the console shows each list's lines in the order
// of the lists, as one list at a time would.
//
// A chunk ends where it would hold more open files than the open-file limit leaves room for,
// where the next list lives in the directory of a list of the chunk and works with one of its
// names (a temporary file or a backup of the same name) or is the same file, and where the next
// list fails the disk-space
// guard beside the chunk's new lists: the chunk is put in place first and the list judged
// again, as it would be after them. A list that ends with a message or ends the run ends the
// chunk before it too.
#ifndef TALY_FILELIST_PROCESS_LIST_H_
#define TALY_FILELIST_PROCESS_LIST_H_

#include <cstdint>
#include <memory>
#include <vector>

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
};

// Rewrites the list at listPath (a path that starts with a drive letter), or takes it into the
// chunk. Under /w it only prints the path. Every failure is reported on the console and the
// list is left complete.
void ProcessListFile(ListPass& pass, const ShortString& listPath);

// Puts the lists of the chunk in place.
void FinishListPass(ListPass& pass);

}  // namespace taly

#endif  // TALY_FILELIST_PROCESS_LIST_H_
