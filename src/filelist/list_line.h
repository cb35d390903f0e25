// One line of a FILES.BBS list and the operations on its download counter.
//
// A file line begins with the file name; the description follows after one or more spaces
// and starts with the counter field, for example '(   0)' or '[0012]'. The operations work on
// std::string, in place and unbounded: the list rewrite hands them the first 255 bytes of a
// line and appends the rest of an overlong line afterwards, so nothing may be cut.
// Every operation uses the one bracket pair of the CounterStyle. Positions count from 1.
#ifndef TALY_FILELIST_LIST_LINE_H_
#define TALY_FILELIST_LIST_LINE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "run/counter_style.h"
#include "util/short_string.h"

namespace taly {

// PassedOver: first byte backspace (8), tab (9), '-', space or carriage return (13); never
// changed. Empty: no bytes; never changed. File: every other line.
enum class LineKind { PassedOver, Empty, File };

// Inline: it is asked of every line, twice.
inline LineKind KindOfLine(std::string_view line) {
  if (line.empty()) return LineKind::Empty;
  const char first = line.front();
  // Backspace, tab, '-', space, carriage return.
  if (first == 8 || first == 9 || first == '-' || first == ' ' || first == 13) {
    return LineKind::PassedOver;
  }
  return LineKind::File;
}

// The first open and the first close bracket of the line (0 where absent). found holds when
// openPos >= 1, closePos == openPos + 5, and either closePos < 26 or the field starts the
// description (word 2, or word 3 after a flag word: where AddCounter puts a fresh field).
struct CounterField {
  bool found;
  std::size_t openPos;
  std::size_t closePos;
};

CounterField FindCounterField(std::string_view line, const CounterStyle& style);

// Deletes the six bytes openPos..closePos of a found field; the spaces around it stay.
// Nothing happens when the field was not found.
void RemoveCounterField(std::string& line, const CounterField& field);

// The four bytes of a new counter: "   0", or "0000" under leadingZeros.
ShortString FreshCounterText(const CounterStyle& style);

// "/B", "/T", "/BT" or "/TB" in any case.
bool IsFlagWord(std::string_view word);

// Inserts a fresh counter field in front of the description: appended (with a space on each
// side) to a one-word line, after the flag word and one more byte when the second word is a
// flag word, otherwise in front of the second word. Passed-over and empty lines stay as they
// are.
void AddCounter(std::string& line, const CounterStyle& style);

// The maintenance edits of a file line, in the order they are made.
struct LineEdits {
  bool removeCounters = false;  // a found counter field
  bool addCounters = false;     // where none is found
  bool squeezeSpaces = false;
  bool changeBrackets = false;
};

// The counter field is looked for once: a found one is removed (removeCounters), a fresh one
// added where none is found (addCounters); then SqueezeSpaces and ChangeBrackets. The same as
// those operations one after the other; where the brackets stand is looked for once.
void EditFileLine(std::string& line, const LineEdits& edits, const CounterStyle& style);

// Gives the first short bracketed group (of ( ), [ ], { }, < >, tried in that order; the
// close at most five positions after the open) the selected brackets. Lines that begin with
// a space or a carriage return stay as they are.
void ChangeBrackets(std::string& line, const CounterStyle& style);

// Shortens runs of spaces outside bracketed groups. A line that begins with the open bracket
// becomes empty.
void SqueezeSpaces(std::string& line, const CounterStyle& style);

}  // namespace taly

#endif  // TALY_FILELIST_LIST_LINE_H_
