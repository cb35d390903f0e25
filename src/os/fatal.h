// Ending the run early.
#ifndef TALY_OS_FATAL_H_
#define TALY_OS_FATAL_H_

#include <string_view>

namespace taly {

constexpr int kExitIoFailure = 74;

// Ends the run after an input/output failure that has no message of its own: one line
// "taly: <what>: <path>: <reason>" on standard error and exit code 74. What was written to
// the console before is flushed first.
[[noreturn]] void FatalIoError(std::string_view what, std::string_view dosPath, int error);
// The same with a reason of the program's own, for a failure that has no error number.
[[noreturn]] void FatalIoFailure(std::string_view what, std::string_view dosPath,
                                 std::string_view reason);

// Ends the run at once with the exit code, after flushing the console.
[[noreturn]] void EndRun(int exitCode);

}  // namespace taly

#endif  // TALY_OS_FATAL_H_
