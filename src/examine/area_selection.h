// --area: the areas a check or a table is about.
#ifndef TALY_EXAMINE_AREA_SELECTION_H_
#define TALY_EXAMINE_AREA_SELECTION_H_

#include "areas/area_file.h"
#include "util/short_string.h"

namespace taly {

struct AreaSelection {
  bool all = true;
  ShortString directory;  // when not all: the download directory asked for
};

// True for every area, or for an area whose download directory is the one asked for, letter
// case and one trailing backslash on either side not minding.
bool AreaSelected(const AreaRecord& area, const AreaSelection& selection);

}  // namespace taly

#endif  // TALY_EXAMINE_AREA_SELECTION_H_
