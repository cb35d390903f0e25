/*
 * Decides whether an area belongs to the selection, comparing download directories.
 */
#include "examine/area_selection.h"

#include "util/text.h"

namespace taly {

namespace {

ShortString Comparable(const ShortString& directory) {
  ShortString text = UpperCase(TrimBlanks(directory));
  if (text.Last() == '\\') text.Truncate(text.size() - 1);
  return text;
}

}  // namespace

bool AreaSelected(const AreaRecord& area, const AreaSelection& selection) {
  return selection.all || Comparable(area.downloadDir) == Comparable(selection.directory);
}

}  // namespace taly
