// RunOptions: the settings of one run, filled once from the command line and read by every
// job.
#ifndef TALY_RUN_RUN_OPTIONS_H_
#define TALY_RUN_RUN_OPTIONS_H_

#include "run/counter_style.h"
#include "util/short_string.h"

namespace taly {

struct RunOptions {
  CounterStyle counter;  // /c1 to /c4 (or /n1 to /n4) and /z
  bool verbose = false;
  bool removeCounters = false;     // /r
  bool changeBracketType = false;  // /n1 to /n4
  bool addCounters = false;        // /i
  bool updateCounts = false;       // /u
  bool removeExtraSpaces = false;  // /t
  bool anyAction = false;
  bool confidenceCheck = false;  // /w
  bool mailerLogGiven = false;   // /m with a path
  bool activityLogOn = false;    // /f
  ShortString bbsLogPath = "MAX.LOG";
  ShortString mailerLogPath;
};

}  // namespace taly

#endif  // TALY_RUN_RUN_OPTIONS_H_
