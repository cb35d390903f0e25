// The pending downloads of TALY.PND applied by a counting run before it scans its logs.
#ifndef TALY_DOWNLOADS_PENDING_DOWNLOADS_H_
#define TALY_DOWNLOADS_PENDING_DOWNLOADS_H_

#include "run/run_options.h"

namespace taly {

// Counts every pending download as a log scan counts a new one, with the same console lines
// and activity-log entries, in the order of the file. The counted ones leave the file, and
// so do those that can never be counted (with a warning); the others stay, one attempt
// older, each with a warning. The pending file is then written anew (or removed).
void ApplyPendingDownloads(const RunOptions& options);

}  // namespace taly

#endif  // TALY_DOWNLOADS_PENDING_DOWNLOADS_H_
