/*
 * Ends the process early and writes the one-line failure messages. Each way out, whether a fatal
 * failure, a plain exit code or a stop signal, removes the temporary files first and then leaves
 * through _Exit or _exit, so neither destructors nor atexit handlers run. The signal path leaves
 * the console unflushed, since a handler may make only async-signal-safe calls.
 */
#include "os/fatal.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "console/console.h"
#include "os/temporary_files.h"

namespace taly {

IoFailure FailureOf(std::string_view what, std::string_view dosPath, IoStatus status) {
  if (status.ok()) return IoFailure{};
  return IoFailure{what, ShortString(dosPath), status.error, {}};
}

namespace {

// "taly: <what>: <path>: <reason>" and a line feed on standard error, after the console.
void WriteFailureLine(const IoFailure& failure) {
  ConsoleFlush();
  std::string line = "taly: ";
  line.append(failure.what);
  line.append(": ");
  line.append(failure.dosPath.view());
  line.append(": ");
  if (failure.reason.empty()) {
    line.append(ErrorText(failure.error));
  } else {
    line.append(failure.reason);
  }
  line.push_back('\n');
  const char* p = line.data();
  std::size_t left = line.size();
  // A write may take only part of the line, so the loop goes on from where the last one stopped.
  // An error ends it, as there is nowhere left to report it.
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void EndRunWith(const IoFailure& failure) {
  RemoveTemporaryFiles();
  WriteFailureLine(failure);
  std::_Exit(kExitIoFailure);
}

void ReportRefusal(const IoFailure& failure) {
  if (failure.failed() && failure.reason.empty() && IsRefusal(IoStatus{failure.error})) {
    WriteFailureLine(failure);
  }
}

void FatalIoError(std::string_view what, std::string_view dosPath, int error) {
  EndRunWith(IoFailure{what, ShortString(dosPath), error, {}});
}

namespace {

// Runs in the signal handler: only async-signal-safe calls.
void OnStopSignal(int signal) {
  RemoveTemporaryFiles();
  // SIGTERM, number 15, gives exit code 143.
  _exit(128 + signal);
}

}  // namespace

void EndRunOnSignals() {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // All three signals are blocked while the handler runs, so a second one cannot interrupt the
  // removal.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

void EndRun(int exitCode) {
  RemoveTemporaryFiles();
  ConsoleFlush();
  std::_Exit(exitCode);
}

}  // namespace taly
