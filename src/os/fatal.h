// Ending the run early, and what the lower layers hand up so that a job can decide to.
//
// The lower layers (the area file, the list rewrite, the activity log) never end the run
// themselves: an operation that fails returns an IoFailure naming what failed, the DOS path
// and the reason, as the system gave it. The job that called them decides whether that is a
// message of its own or the fatal end below. Every way to end the run early first removes the
// registered temporary files (os/temporary_files.h) and flushes the console.
#ifndef TALY_OS_FATAL_H_
#define TALY_OS_FATAL_H_

#include <string_view>

#include "os/file_io.h"
#include "util/short_string.h"

namespace taly {

constexpr int kExitIoFailure = 74;

// One failed operation; what is empty when nothing failed.
struct IoFailure {
  std::string_view what;  // "cannot write", "cannot close", ...: a text of the program's own
  ShortString dosPath;
  int error = 0;            // the system's error number, or 0 with a reason
  std::string_view reason;  // a reason of the program's own, for a failure without a number
  bool failed() const { return !what.empty(); }
};

// The failure of an operation on dosPath with status; nothing failed when status is ok.
IoFailure FailureOf(std::string_view what, std::string_view dosPath, IoStatus status);

// Ends the run after an input/output failure that has no message of its own: one line
// "taly: <what>: <path>: <reason>" on standard error and exit code 74.
[[noreturn]] void EndRunWith(const IoFailure& failure);
// The same for an operation that failed with the error number.
[[noreturn]] void FatalIoError(std::string_view what, std::string_view dosPath, int error);

// Tells on standard error, in the same one-line form, why the file layer refused a file (a
// FIFO or device where a file is wanted, a link of another owner), for a failure that the
// job reports with a message of its own and goes on after. Any other failure prints nothing.
void ReportRefusal(const IoFailure& failure);

// From now on SIGTERM, SIGINT and SIGHUP end the run as an early end does: the registered
// temporary files are removed, and the exit code is 128 + the signal's number. A list is then
// old or new, as after a kill; what the console still holds is not written.
void EndRunOnSignals();

// Ends the run at once with the exit code.
[[noreturn]] void EndRun(int exitCode);

}  // namespace taly

#endif  // TALY_OS_FATAL_H_
