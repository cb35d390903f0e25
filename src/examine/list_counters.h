// What the counter of one list line holds, as the checks and the top-downloads table read
// it: the counter field of the selected bracket style (the rule of the list rewrite), and
// whether a line without one carries a counter in another style.
#ifndef TALY_EXAMINE_LIST_COUNTERS_H_
#define TALY_EXAMINE_LIST_COUNTERS_H_

#include <cstdint>
#include <string_view>

#include "run/counter_style.h"

namespace taly {

enum class CounterState {
  None,        // not a file line, or a file line without a counter field
  Count,       // a counter field that holds a number (four blanks count as 0)
  NotANumber,  // a counter field such as "(beta)"
};

struct LineCounter {
  CounterState state = CounterState::None;
  std::uint16_t count = 0;
};

LineCounter CounterOfLine(std::string_view line, const CounterStyle& style);

// For a file line without a counter in the selected style: the open bracket of the first
// other style, in the order [ ( { <, in which the line has a counter that holds a number;
// 0 when there is none.
char OtherStyleOfLine(std::string_view line, const CounterStyle& style);

}  // namespace taly

#endif  // TALY_EXAMINE_LIST_COUNTERS_H_
