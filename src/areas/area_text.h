// AREA.DAT as text, one area a line, for reading and editing AREA.DAT by hand.
//
// A line holds the area's download directory, a TAB, and the area's own list file (empty
// when the list is FILES.BBS in the download directory), each as the program reads the
// field: its 80 bytes trimmed of blanks and control bytes at both ends. A byte that cannot
// stand in such a line (codes 0 to 31 and 127), the "<" that starts this escape, and a "#"
// that begins a line are written <XX>, two upper-case hex digits: a line that begins with
// "#" is a comment, and an empty line is skipped. Bytes 128 to 255 are written as they are.
#ifndef TALY_AREAS_AREA_TEXT_H_
#define TALY_AREAS_AREA_TEXT_H_

#include <string>
#include <string_view>

#include "areas/area_file.h"

namespace taly {

// The line of one area, without its line end.
std::string AreaTextLine(const AreaRecord& area);

enum class AreaTextKind { Area, Skipped, Invalid };

struct AreaTextParse {
  AreaTextKind kind = AreaTextKind::Skipped;
  AreaRecord area;  // the fields, trimmed as the program reads them
  std::string why;  // what makes the line invalid
};

// Reads one line (without its line end). Invalid: no TAB between the fields, more than one
// TAB, an escape that is not <XX>, or a field over 80 bytes.
AreaTextParse ParseAreaTextLine(std::string_view line);

// Puts the fields into a record of 1120 bytes. A field that already holds the same text, as
// the program reads it, keeps all its 80 bytes; any other gets the text followed by NUL
// bytes. Every byte outside the two fields stays as it is.
void PutAreaFields(const AreaRecord& area, char* recordBytes);

}  // namespace taly

#endif  // TALY_AREAS_AREA_TEXT_H_
