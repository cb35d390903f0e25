/*
 * Runs the setup checks one after another over one shared tally; the problems counted there, and
 * not the warnings, decide between exit code 0 and 1.
 */
#include "examine/check_setup.h"

#include "examine/check_areas.h"
#include "examine/check_logs.h"
#include "examine/check_report.h"
#include "examine/pending_check.h"

namespace taly {

int CheckSetup(const RunOptions& options, const AreaSelection& selection) {
  CheckTally tally;
  const std::uint64_t areas = CheckAreas(options, selection, tally);
  CheckLogs(options, tally);
  CheckActivityLogFile(tally);
  CheckPendingDownloads(tally);
  WriteCheckSummary(areas, tally);
  return tally.problems == 0 ? 0 : 1;
}

}  // namespace taly
