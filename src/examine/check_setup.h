// taly --check: the whole setup looked at, nothing changed.
#ifndef TALY_EXAMINE_CHECK_SETUP_H_
#define TALY_EXAMINE_CHECK_SETUP_H_

#include "examine/area_selection.h"
#include "run/run_options.h"

namespace taly {

// AREA.DAT and each selected area, the BBS log (and the mailer log under /m), TALY.LOG, the
// pending downloads, and a summary line. Gives the exit code: 0 when nothing is wrong (there
// may be warnings), 1 when there is a problem.
int CheckSetup(const RunOptions& options, const AreaSelection& selection);

}  // namespace taly

#endif  // TALY_EXAMINE_CHECK_SETUP_H_
