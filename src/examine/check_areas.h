// The setup check of AREA.DAT and of each area's download directory and list.
#ifndef TALY_EXAMINE_CHECK_AREAS_H_
#define TALY_EXAMINE_CHECK_AREAS_H_

#include <cstdint>

#include "examine/area_selection.h"
#include "examine/check_report.h"
#include "run/run_options.h"

namespace taly {

// One line for AREA.DAT, then one line per selected area, in the order of the records:
//   area 1: C:\FILES\UTIL\ -> /srv/bbs/c/FILES/UTIL/, list C:\FILES\UTIL\FILES.BBS ->
//           /srv/bbs/c/FILES/UTIL/FILES.BBS: ok; 9 file lines, 4 with a counter
// (on one line). Nothing is opened for writing. Gives the number of areas looked at.
std::uint64_t CheckAreas(const RunOptions& options, const AreaSelection& selection,
                         CheckTally& tally);

}  // namespace taly

#endif  // TALY_EXAMINE_CHECK_AREAS_H_
