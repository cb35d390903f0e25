// The scans of the BBS log (/u) and of the mailer log (/m): every download since the last
// resume marker is counted, then a new marker is appended so that the next run starts after
// it. Line numbers are 64-bit, so a log of any length is counted exactly once.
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
