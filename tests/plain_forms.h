// The plain forms of two per-line operations, written the slow and obvious way, for tests and
// fuzz targets to compare the program's fast forms against:
//  - the space squeeze as a loop that erases one space at a time;
//  - the DOS line split as a byte loop (a line ends at CR, CR LF or LF; Ctrl-Z ends the text).
#ifndef TALY_TESTS_PLAIN_FORMS_H_
#define TALY_TESTS_PLAIN_FORMS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace taly::plain {

// With i counting from 1 and L the line's length read afresh at every test: while i < L - 2,
// an open bracket at i starts a group, a close bracket at i ends one, and outside a group
// the byte at i is erased as long as it and the next byte are spaces (and i < L - 2). A line
// that begins with the open bracket becomes empty.
inline std::string SqueezeSpaces(std::string line, char openBracket, char closeBracket) {
  bool inside = false;
  std::size_t i = 1;
  while (i + 2 < line.size()) {
    if (line[i - 1] == openBracket) inside = true;
    if (line[i - 1] == closeBracket && inside) inside = false;
    while (!inside && i + 2 < line.size() && line[i - 1] == ' ' && line[i] == ' ') {
      line.erase(i - 1, 1);
    }
    ++i;
  }
  if (!line.empty() && line.front() == openBracket) line.clear();
  return line;
}

// The lines of a DOS text, whole (no 255-byte cut), without their line ends.
inline std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  bool started = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\x1a') break;
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      started = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    line.push_back(c);
    started = true;
  }
  if (started) lines.push_back(line);
  return lines;
}

}  // namespace taly::plain

#endif  // TALY_TESTS_PLAIN_FORMS_H_
