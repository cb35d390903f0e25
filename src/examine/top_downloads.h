// The most downloaded files over all areas, as a table ready to be a BBS bulletin.
//
// The counts are the counters of the selected bracket style in the lists that the pass over
// all areas works on. Files with a count of 0, and counters that hold no number, are left
// out. The table is DOS text (every line ends with CR LF):
//
//   Top 10 downloads                 (for one area: "Top 10 downloads in C:\FILES\UTIL\")
//   (an empty line)
//   Rank Count  File          Area
//      1   150  PKZ204G.EXE   C:\FILES\UTIL\ (the line ends after the backslash)
//
// Rank right-aligned in 4 columns, a blank, the count right-aligned in 5, two blanks, the
// file name (the first word of its line) filled to 12 columns, two blanks, and the area's
// download directory as AREA.DAT holds it. Files with the same count share a rank (1, 2, 2,
// 4) and stand in list order: the order of the areas in AREA.DAT, then of the lines.
#ifndef TALY_EXAMINE_TOP_DOWNLOADS_H_
#define TALY_EXAMINE_TOP_DOWNLOADS_H_

#include <cstdint>

#include "examine/area_selection.h"
#include "run/run_options.h"

namespace taly {

// Writes the table of the count most downloaded files on standard output. A list that
// cannot be read is passed over with a warning on standard error. Gives the exit code: 0; 1
// when the selection names no area; 10 when AREA.DAT cannot be opened and 74 when it cannot
// be read or the table cannot be written (each with a line on standard error).
int WriteTopDownloads(const RunOptions& options, std::uint32_t count,
                      const AreaSelection& selection);

}  // namespace taly

#endif  // TALY_EXAMINE_TOP_DOWNLOADS_H_
