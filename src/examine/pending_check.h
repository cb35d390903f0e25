// The setup check of the pending downloads: those that a run could not apply to their list
// and keeps in TALY.PND beside TALY.LOG, one download a line, for a later run.
#ifndef TALY_EXAMINE_PENDING_CHECK_H_
#define TALY_EXAMINE_PENDING_CHECK_H_

#include "examine/check_report.h"

namespace taly {

// "none" without the file; otherwise a warning with the number of lines that are not empty.
void CheckPendingDownloads(CheckTally& tally);

}  // namespace taly

#endif  // TALY_EXAMINE_PENDING_CHECK_H_
