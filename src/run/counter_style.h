// CounterStyle: how the download counter of a list line is written, the one bracket pair
// that the run selected (/c1 to /c4, or /n1 to /n4) and whether its count has leading zeros
// (/z). The line operations, the counter update and the activity log read nothing else of the
// run's settings.
#ifndef TALY_RUN_COUNTER_STYLE_H_
#define TALY_RUN_COUNTER_STYLE_H_

namespace taly {

struct CounterStyle {
  char openBracket = '(';
  char closeBracket = ')';
  bool leadingZeros = false;  // "[0001]" instead of "[   1]"
};

}  // namespace taly

#endif  // TALY_RUN_COUNTER_STYLE_H_
