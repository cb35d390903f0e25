// The command line: switches into RunOptions, and the usage screen.
#ifndef TALY_APP_COMMAND_LINE_H_
#define TALY_APP_COMMAND_LINE_H_

#include <string_view>
#include <vector>

#include "run/run_options.h"
#include "util/short_string.h"

namespace taly {

// Fills options from the parameters, first to last. Without parameters it shows the usage
// screen (with its key pause). True when a parameter asked for something to do; otherwise
// "Bad command line parameters: nothing done." is printed and the result is false.
bool ParseCommandLine(const std::vector<ShortString>& parameters, RunOptions& options);

// Reads the switches into options (after the reset of the DOS parser), without the usage
// screen and without the "nothing done" message. The messages about a bad bracket digit are
// handed back in their order instead of printed.
void ReadSwitches(const std::vector<ShortString>& parameters, RunOptions& options,
                  std::vector<std::string_view>& messages);

// The usage screen; with waitForKey it stops after "Any key for more... " for one key.
void ShowUsageScreen(bool waitForKey);

}  // namespace taly

#endif  // TALY_APP_COMMAND_LINE_H_
