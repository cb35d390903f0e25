// Warnings on standard error: one line for each download that a run could not count,
// "taly: warning: <DOS path of the download>: <why>". Standard output and TALY.LOG stay as
// they are; a run started with --strict that wrote a warning ends with exit code 1.
#ifndef TALY_RUN_WARNINGS_H_
#define TALY_RUN_WARNINGS_H_

#include <string_view>

namespace taly {

void WriteWarning(std::string_view subject, std::string_view why);

// How many warnings the run has written so far.
int WarningsWritten();

}  // namespace taly

#endif  // TALY_RUN_WARNINGS_H_
