/*
 * Reads the counter of a single list line, and looks for one in the bracket styles that are not
 * selected by running the same reading over a copy of the style with each other pair put in.
 */
#include "examine/list_counters.h"

#include "filelist/list_line.h"
#include "util/short_string.h"
#include "util/text.h"

namespace taly {

namespace {

constexpr char kPairs[4][2] = {{'[', ']'}, {'(', ')'}, {'{', '}'}, {'<', '>'}};

}  // namespace

LineCounter CounterOfLine(std::string_view line, const CounterStyle& style) {
  LineCounter counter;
  if (KindOfLine(line) != LineKind::File) return counter;
  const CounterField field = FindCounterField(line, style);
  if (!field.found) return counter;
  // openPos serves as the index of the first character after the bracket: in "ARC.ZIP  ( 150)" it
  // is 10, which gives " 150".
  const ShortString text(line.substr(field.openPos, 4));
  counter.state = CounterState::Count;
  if (text == "    ") return counter;
  if (!TextToWord(text, counter.count)) {
    counter.state = CounterState::NotANumber;
    // Back to 0, so that nothing a failed conversion left is handed on as a count.
    counter.count = 0;
  }
  return counter;
}

char OtherStyleOfLine(std::string_view line, const CounterStyle& style) {
  for (const auto& pair : kPairs) {
    if (pair[0] == style.openBracket) continue;
    CounterStyle other = style;
    other.openBracket = pair[0];
    other.closeBracket = pair[1];
    if (CounterOfLine(line, other).state == CounterState::Count) return pair[0];
  }
  return 0;
}

}  // namespace taly
