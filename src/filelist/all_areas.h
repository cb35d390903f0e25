// The pass over all areas: every list that AREA.DAT names goes through ProcessListFile.
#ifndef TALY_FILELIST_ALL_AREAS_H_
#define TALY_FILELIST_ALL_AREAS_H_

#include "run/run_options.h"

namespace taly {

// Walks AREA.DAT record by record. An area's own list file wins over FILES.BBS in its
// download directory; an area where neither starts with a drive letter is passed over.
// Ends the run with "Cant find AREA.DAT " and exit code 10 when AREA.DAT cannot be opened.
void ProcessAllAreas(const RunOptions& options);

}  // namespace taly

#endif  // TALY_FILELIST_ALL_AREAS_H_
