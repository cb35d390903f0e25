/*
 * Runs the setup checks with one shared tally, which the summary and the result both use.
 */
#include "inspect/check_setup.h"

#include "inspect/check_areas.h"
#include "inspect/check_logs.h"
#include "inspect/check_report.h"
#include "inspect/pending_check.h"

namespace taly {

int CheckSetup(const RunOptions& options, const AreaSelection& selection) {
  CheckTally tally;
  const std::uint64_t areas = CheckAreas(options, selection, tally);
  CheckLogs(options, tally);
  CheckActivityLogFile(tally);
  CheckPendingDownloads(tally);
  WriteCheckSummary(areas, tally);
  // One problem or ten, the result is 1.
  return tally.problems == 0 ? 0 : 1;
}

}  // namespace taly
