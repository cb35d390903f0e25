#include "downloads/count_download.h"

#include <string>
#include <vector>

#include "areas/area_file.h"
#include "console/console.h"
#include "filelist/list_line.h"
#include "filelist/list_rewrite.h"
#include "filelist/space_alarm.h"
#include "hints/hints.h"
#include "os/fatal.h"
#include "run/activity_log.h"
#include "util/paths.h"
#include "util/picture.h"
#include "util/text.h"

namespace taly {

namespace {

std::string SpaceLine(const ShortString& listPath, std::int64_t freeBytes, std::int64_t listBytes) {
  return SpaceFigures(" Space left on drive ", listPath, ": ", freeBytes,
                      " bytes. Files.bbs size: ", listBytes);
}

// The console lines and log entries of one attempt. They are written when the attempt
// stands, so that a list worked on again after it changed does not report twice.
struct PendingReports {
  std::vector<ShortString> counters;  // the new counter of each updated line, in order
};

void WriteReports(const PendingReports& pending, const DownloadEvent& event,
                  const RunOptions& options) {
  for (const ShortString& counter : pending.counters) {
    std::string line = " Updating: ";
    line.append(NameField(event.fileName).view());
    line.push_back(' ');
    line.push_back(options.counter.openBracket);
    line.append(counter.view());
    line.push_back(options.counter.closeBracket);
    ConsoleWriteLine(line);
    if (!options.activityLogOn) continue;
    const IoFailure f =
        event.source == DownloadSource::BbsDownload
            ? WriteDownloadEntry(event.timeText, event.fileName, counter, event.callerText,
                                 options.counter)
            : WriteRequestEntry(event.timeText, event.fileName, counter, options.counter);
    if (f.failed()) EndRunWith(f);
  }
}

bool LineBeginsWith(std::string_view line, const std::string& upperName) {
  if (upperName.empty() || line.size() < upperName.size()) return false;
  for (std::size_t i = 0; i < upperName.size(); ++i) {
    if (UpperChar(static_cast<unsigned char>(line[i])) !=
        static_cast<unsigned char>(upperName[i])) {
      return false;
    }
  }
  return true;
}

enum class LineUpdate { Unchanged, Raised, NotANumber };

// Raises the counter of a line that begins with the file name. line holds the first 255
// bytes of the line, rest the bytes beyond them; the bracket is looked for in line, and on
// return line holds the whole line and rest is empty.
LineUpdate UpdateLine(std::string& line, std::string& rest, const CounterStyle& style,
                      ShortString& newCounter) {
  if (line.find(style.openBracket) == std::string::npos) AddCounter(line, style);
  const std::size_t bracket = line.find(style.openBracket);
  // The counter field may reach past byte 255: it is read and replaced whole.
  line.append(rest);
  rest.clear();
  // A line that cannot take a counter (one that begins with "-", say) stays as it is.
  if (bracket == std::string::npos) return LineUpdate::Unchanged;
  const ShortString counterText(std::string_view(line).substr(bracket + 1, 4));
  if (!RaiseCounter(counterText, style, newCounter)) return LineUpdate::NotANumber;
  line.replace(bracket + 1, counterText.size(), newCounter.view());
  return LineUpdate::Raised;
}

// The counter update's part of a rewrite: the space line under verbose (first attempt only)
// and the counter edit of every line that begins with the file name.
struct CounterUpdate {
  const DownloadEvent& event;
  const RunOptions& options;
  const std::string upperName;
  PendingReports pending;  // of the current attempt

  void Reached(RewriteStep step, const ListRewrite& rewrite) {
    if (step != RewriteStep::ListOpened) return;
    pending = PendingReports();
    if (options.verbose && rewrite.haveFree && rewrite.attempt == 1) {
      ConsoleWriteLine(SpaceLine(rewrite.listPath, rewrite.freeBytes, rewrite.listBytes));
    }
  }

  LineEdit EditLine(std::string& line, std::string& rest) {
    if (!LineBeginsWith(line, upperName)) return LineEdit::Next;
    ShortString newCounter;
    switch (UpdateLine(line, rest, options.counter, newCounter)) {
      case LineUpdate::Raised:
        pending.counters.push_back(newCounter);
        break;
      case LineUpdate::Unchanged:
        break;
      case LineUpdate::NotANumber:
        // The update of this list is given up; the list stays as it is and the temporary
        // file keeps the lines before this one.
        return LineEdit::Stop;
    }
    return LineEdit::Next;
  }
};

void ReportOutcome(const RewriteResult& result, const CounterUpdate& job,
                   const ShortString& listPath) {
  const RunOptions& options = job.options;
  switch (result.outcome) {
    case RewriteOutcome::CannotOpen:
      ReportRefusal(result.failure);
      ConsoleWriteLine("Cant open " + listPath.str());
      HintUnmappedDrive(listPath);
      return;
    case RewriteOutcome::NoRoom:
      ConsoleWriteLine(" Not enough disk space to update: " + listPath.str());
      ConsoleWriteLine(SpaceLine(listPath, result.freeBytes, result.listBytes));
      ConsoleLineEnd();
      SoundSpaceAlarm(listPath, result.freeBytes, result.listBytes, options.activityLogOn);
      return;
    case RewriteOutcome::CannotCreateTemporary:
      ConsoleWriteLine("Cant update " + WithExtension(listPath, "$$$").str());
      return;
    case RewriteOutcome::ReadFailed:
    case RewriteOutcome::Failed:
      EndRunWith(result.failure);
    case RewriteOutcome::KeptChanging:  // it stays as the other program left it
      ConsoleWriteLine(" Cant rename temporary file");
      return;
    case RewriteOutcome::Done:
    case RewriteOutcome::GivenUp:  // the counter update has no step before the replacement
    case RewriteOutcome::StoppedByEdit:
      WriteReports(job.pending, job.event, options);
      return;
    case RewriteOutcome::WriteFailed:
      // Nothing of a half-written list is kept: it would only hold the space.
      WriteReports(job.pending, job.event, options);
      ConsoleWriteLine(" Cant write to Temporary file");
      return;
    case RewriteOutcome::RenameFailed:
      WriteReports(job.pending, job.event, options);
      ConsoleWriteLine(" Cant rename temporary file");
      return;
    case RewriteOutcome::EraseFailed:
      WriteReports(job.pending, job.event, options);
      ConsoleWriteLine("Error erasing " + listPath.str());
      return;
  }
}

}  // namespace

bool RaiseCounter(const ShortString& counterText, const CounterStyle& style,
                  ShortString& newCounter) {
  if (counterText == "    ") {
    newCounter = FreshCounterText(style);
    return true;
  }
  std::uint16_t count = 0;
  if (!TextToWord(counterText, count)) return false;
  const std::uint16_t raised = static_cast<std::uint16_t>(count + 1);
  // Four characters hold at most 9999.
  const std::int32_t shown = raised > 9999 ? 9999 : raised;
  newCounter = PadLeftWith(LongToText(shown), style.leadingZeros ? '0' : ' ', 4);
  return true;
}

void CountDownload(const DownloadEvent& event, const RunOptions& options) {
  const AreaLookup area = FindAreaByDirectory(event.directory);
  switch (area.result) {
    case AreaLookup::Found:
      break;
    case AreaLookup::NotFound:
      if (!options.mailerLogGiven) {
        ConsoleWriteLine("Update error: " + area.directory.str() + event.fileName.str());
      }
      return;
    case AreaLookup::NoAreaFile:
      ConsoleWriteLine("Cant find AREA.DAT ");
      EndRun(10);
    case AreaLookup::Failed:
      EndRunWith(area.failure);
  }
  const ShortString listPath = area.directory + area.listName.view();
  CounterUpdate job{event, options, UpperCase(event.fileName).str(), {}};
  RewriteSteps steps;
  steps.reached = [&job](RewriteStep step, const ListRewrite& r) { job.Reached(step, r); };
  steps.editLine = [&job](std::string& line, std::string& rest) {
    return job.EditLine(line, rest);
  };
  ReportOutcome(RewriteList(listPath, steps), job, listPath);
}

}  // namespace taly
