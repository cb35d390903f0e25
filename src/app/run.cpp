/*
 * Carries one invocation from the arguments to the exit code. RunTaly takes the long options out
 * first; help, version, --check and --top answer and return from there, and only a counting run
 * goes on to the jobs. That run takes the lock on AREA.DAT if it will write, settles what an
 * earlier run left, reworks the lists and then counts downloads from the logs. Steps that return
 * an IoFailure go through EndRunOnFailure, which ends the run on a failed one.
 */
#include "app/run.h"

#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/dry_run_report.h"
#include "app/long_options.h"
#include "areas/area_file.h"
#include "console/console.h"
#include "downloads/journal.h"
#include "downloads/log_scan.h"
#include "downloads/pending_downloads.h"
#include "examine/area_selection.h"
#include "examine/check_setup.h"
#include "examine/top_downloads.h"
#include "filelist/all_areas.h"
#include "os/clock.h"
#include "os/dry_run.h"
#include "os/fatal.h"
#include "os/fault.h"
#include "run/activity_log.h"
#include "run/run_options.h"
#include "run/warnings.h"
#include "util/picture.h"
#include "util/text.h"
#include "version.h"

namespace taly {

namespace {

constexpr std::string_view kTitle = " FILES.BBS Download Counter and Stripper ";

void WriteBanner() {
  ConsoleLineEnd();
  ConsoleWrite(kTitle);
  ConsoleWriteLine(kVersionText);
}

// Kept apart from 1, so that a script can tell a refused command line from a run that warned.
constexpr int kExitUsage = 2;

// A counting run that wrote a warning, under --strict.
constexpr int kExitWarned = 1;

int UsageError(const std::string& error) {
  ConsoleWriteErrorLine("taly: " + error);
  ConsoleWriteErrorLine("Try 'taly --help' for more information.");
  ConsoleFlush();
  return kExitUsage;
}

// --check and --top: the switches choose the bracket pair and the logs; a wrong bracket
// digit is a wrong command line, as standard output may be a bulletin file.
int RunLongMode(const LongOptions& longOptions, const std::vector<ShortString>& parameters) {
  RunOptions options;
  std::vector<std::string_view> messages;
  ReadSwitches(parameters, options, messages);
  if (!messages.empty()) return UsageError(std::string(messages.front()));
  AreaSelection selection;
  selection.all = !longOptions.areaGiven;
  selection.directory = longOptions.area;
  const int code = longOptions.mode == LongMode::Check
                       ? CheckSetup(options, selection)
                       : WriteTopDownloads(options, longOptions.topCount, selection);
  ConsoleFlush();
  return code;
}

// A run that rewrites lists or appends to logs takes the BBS-wide lock.
bool RunWritesFiles(const RunOptions& o) {
  // confidenceCheck is not in the list: a run with that switch alone passes over the areas without
  // taking the lock and without recovery.
  return o.activityLogOn || o.removeCounters || o.removeExtraSpaces || o.changeBracketType ||
         o.addCounters || o.counter.leadingZeros || o.updateCounts || o.mailerLogGiven;
}

void EndRunOnFailure(const IoFailure& failure) {
  if (failure.failed()) EndRunWith(failure);
}

void WriteElapsedTime(std::int32_t startMs) {
  // The difference is taken on unsigned values, where wrapping is defined, and turned back to
  // signed: 1500 to 3750 gives 2250, which is printed as 2.25 seconds.
  const std::int32_t stopMs = ClockMs();
  // A run across midnight gives a negative figure, printed as it is.
  const std::int32_t elapsedMs = static_cast<std::int32_t>(static_cast<std::uint32_t>(stopMs) -
                                                           static_cast<std::uint32_t>(startMs));
  ConsoleWrite(" Elapsed time = ");
  ConsoleWrite(PictureReal("##.##", static_cast<double>(elapsedMs) / 1000.0).view());
  ConsoleWriteLine(" secs.");
}

}  // namespace

int RunTaly(int argc, char** argv) {
  EndRunOnSignals();
  LoadFaultRulesFromEnvironment();
  LoadClockFromEnvironment();
  ConsoleStart();

  std::vector<ShortString> parameters;
  for (int i = 1; i < argc; ++i) parameters.emplace_back(std::string_view(argv[i]));

  LongOptions longOptions;
  std::string error;
  if (!TakeLongOptions(parameters, longOptions, error)) return UsageError(error);
  switch (longOptions.mode) {
    case LongMode::Version:
      // The title's leading blank belongs to the banner; here the line starts at the first letter.
      ConsoleWrite(kTitle.substr(1));
      ConsoleWriteLine(kVersionText);
      ConsoleFlush();
      return 0;
    case LongMode::Help:
      WriteBanner();
      ShowUsageScreen(false);
      ShowLongOptionHelp();
      ConsoleFlush();
      return 0;
    case LongMode::Check:
    case LongMode::Top:
      return RunLongMode(longOptions, parameters);
    case LongMode::Run:
      break;
  }

  // The screen is cleared only now, so that nothing comes before the output of the modes above,
  // which may go into a bulletin file.
  ConsoleClearScreen();
  WriteBanner();

  RunOptions options;
  // A command line that stops here still exits with 0, before the lock is taken or the activity
  // log is opened.
  if (!ParseCommandLine(parameters, options)) {
    ConsoleFlush();
    return 0;
  }

  // This has to come before the recovery below, which could otherwise write in a run that must
  // change nothing.
  if (longOptions.dryRun) EndRunOnFailure(StartDryRun());
  EndRunOnFailure(CheckAreaHeader());
  if (RunWritesFiles(options)) {
    EndRunOnFailure(LockAreaFileForRun());
    // What a run that was killed or ended early left half done is settled before anything
    // else is written.
    EndRunOnFailure(RecoverCountingState());
  }
  const std::int32_t startMs = options.verbose ? ClockMs() : 0;
  // activityLogOn also makes RunWritesFiles true, so the locking step has been passed before the
  // log is opened.
  if (options.activityLogOn) EndRunOnFailure(OpenActivityLog());

  if (options.removeCounters || options.removeExtraSpaces || options.changeBracketType ||
      options.addCounters || options.confidenceCheck || options.counter.leadingZeros) {
    ProcessAllAreas(options);
  }
  const bool counting = options.updateCounts || options.mailerLogGiven;
  // Pending downloads come before both scans, and FinishCounting runs once after them, whichever
  // of the two logs was asked for.
  if (counting) ApplyPendingDownloads(options);
  if (options.updateCounts) ScanBbsLog(options);
  if (options.mailerLogGiven) ScanMailerLog(options);
  if (counting) EndRunOnFailure(FinishCounting());

  ConsoleWriteLine(" Done processing.");
  EndRunOnFailure(CloseActivityLog());
  if (options.verbose) WriteElapsedTime(startMs);
  if (longOptions.dryRun) {
    // Other nodes need not wait for the report.
    UnlockAreaFileForRun();
    WriteDryRunReport();
    EndDryRun();
  }
  ConsoleFlush();
  // One warning is enough: with three written the code is 1 under --strict and 0 without it.
  return longOptions.strict && WarningsWritten() > 0 ? kExitWarned : 0;
}

}  // namespace taly
