// Rewriting one FILES.BBS: every file line through the operations the switches select, into
// a new list, with the old list kept as a backup (extension OLD).
#ifndef TALY_FILELIST_PROCESS_LIST_H_
#define TALY_FILELIST_PROCESS_LIST_H_

#include <cstdint>

#include "run/run_options.h"
#include "util/short_string.h"

namespace taly {

// Rewrites the list at listPath (a path that starts with a drive letter) and adds the lines
// it handled (file lines and empty lines) to processedLines. Under /w it only prints the
// path. Every failure is reported on the console and the list is left complete.
void ProcessListFile(const ShortString& listPath, const RunOptions& options,
                     std::uint64_t& processedLines);

}  // namespace taly

#endif  // TALY_FILELIST_PROCESS_LIST_H_
