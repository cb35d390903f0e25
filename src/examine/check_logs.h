// The setup check of the files beside AREA.DAT: the BBS log, the mailer log, TALY.LOG and
// the pending downloads.
#ifndef TALY_EXAMINE_CHECK_LOGS_H_
#define TALY_EXAMINE_CHECK_LOGS_H_

#include "examine/check_report.h"
#include "run/run_options.h"

namespace taly {

// The BBS log (bbsLogPath), and the mailer log when /m gave one: found, appendable, where
// the last resume marker is and how many lines that are not empty follow it.
void CheckLogs(const RunOptions& options, CheckTally& tally);

// TALY.LOG: writable, or creatable in the current directory.
void CheckActivityLogFile(CheckTally& tally);

}  // namespace taly

#endif  // TALY_EXAMINE_CHECK_LOGS_H_
