// The scans of the BBS log (/u) and of the mailer log (/m): every download since the last
// resume marker is counted, then a new marker is appended so that the next run starts after
// it. Line numbers are 64-bit, so a log of any length is counted exactly once.
//
// Exactly once, whatever happens: a log with news is first opened for appending, and when it
// cannot take the marker nothing of it is counted; the journal (journal.h) knows where the
// scan stands until the marker is on the disk; a download that cannot be applied now waits in
// the pending file; the lines that arrive while the marker is appended are counted in the same
// run; and a log is read to its physical end (a Ctrl-Z inside it is an ordinary byte, and
// only a run of them that ends the file is cut off before the marker).
#ifndef TALY_DOWNLOADS_LOG_SCAN_H_
#define TALY_DOWNLOADS_LOG_SCAN_H_

#include "run/run_options.h"

namespace taly {

// Scans bbsLogPath: download lines ("=" first, "DL-" at 24), caller lines under /f, and the
// error window (a line with "Err" and the line after it are not counted).
void ScanBbsLog(const RunOptions& options);

// Scans mailerLogPath: sent-file lines ("*" first, "Sent" at 13), counted as file requests.
void ScanMailerLog(const RunOptions& options);

}  // namespace taly

#endif  // TALY_DOWNLOADS_LOG_SCAN_H_
