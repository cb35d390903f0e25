#include "downloads/count_download.h"

#include <cerrno>
#include <string>
#include <vector>

#include "areas/area_file.h"
#include "console/console.h"
#include "filelist/list_line.h"
#include "filelist/list_rewrite.h"
#include "filelist/space_alarm.h"
#include "hints/hints.h"
#include "os/fatal.h"
#include "os/path_probe.h"
#include "run/activity_log.h"
#include "util/paths.h"
#include "util/picture.h"
#include "util/text.h"

namespace taly {

namespace {

std::string SpaceLine(const ShortString& listPath, std::int64_t freeBytes, std::int64_t listBytes) {
  return ListSpaceLine(listPath, freeBytes, listBytes);
}

void EndRunOnFailure(const IoFailure& failure) {
  if (failure.failed()) EndRunWith(failure);
}

// The console line and the log entry of each raised counter, in the order of the lines.
void WriteReports(const std::vector<ShortString>& counters, const DownloadEvent& event,
                  const RunOptions& options) {
  std::string all;
  for (const ShortString& counter : counters) all.append(counter.view());
  WriteRaiseReports(all, event, options);
}

bool LineBeginsWith(std::string_view line, const std::string& upperName) {
  return LineBeginsWithName(line, upperName);
}

// The counter update's part of a rewrite: the space line under verbose (first attempt only),
// the counter edit of every line that begins with the file name, and the journal record and
// the reports just before the replacement.
struct CounterUpdate {
  const DownloadEvent& event;
  const RunOptions& options;
  const DownloadOrigin& origin;
  const std::string upperName;
  // Of the current attempt:
  std::vector<ShortString> counters;  // the new counter of each raised line, in order
  bool matched = false;               // a line begins with the name
  ShortString notCounted;             // why a matching line was not counted
  // Of the replacement that was tried:
  bool journaled = false;
  std::int64_t activityLogSize = -1;
  ShortString temporaryPath;  // beside the list file (where the list's links lead)

  void Reached(RewriteStep step, const ListRewrite& rewrite) {
    if (step != RewriteStep::ListOpened) return;
    counters.clear();
    matched = false;
    notCounted.Clear();
    if (options.verbose && rewrite.haveFree && rewrite.attempt == 1) {
      ConsoleWriteLine(SpaceLine(rewrite.listPath, rewrite.freeBytes, rewrite.listBytes));
    }
  }

  LineEdit EditLine(std::string& line, LineRest& rest) {
    if (!LineBeginsWith(line, upperName)) return LineEdit::Next;
    matched = true;
    // A counter field that opens within the first 255 bytes may reach past them: it is read
    // whole. The rest of the line after it streams on unread. (A failed read ends the copy.)
    if (!TakeFromRest(rest, line, kFieldBytesPastHead)) return LineEdit::Next;
    ShortString newCounter;
    const LineCount count = CountLine(line, options.counter, newCounter);
    if (count == LineCount::Raised) {
      counters.push_back(newCounter);
    } else if (notCounted.empty()) {
      notCounted = NotCountedReason(count);
    }
    return LineEdit::Next;
  }

  BeforeReplacement BeforeTheReplacement(ListRewrite& rewrite) {
    // A list in which a matching line could not be counted is left as it is.
    if (counters.empty())
      return matched ? BeforeReplacement::LeaveList : BeforeReplacement::Replace;
    FileIdentity newList;
    std::string hostPath;
    EndRunOnFailure(FailureOf("cannot read", rewrite.temporaryPath,
                              IdentityOfFile(rewrite.temporary.file, newList)));
    if (!AbsoluteHostPathOf(rewrite.filePath, hostPath)) {
      EndRunWith(FailureOf("cannot resolve", rewrite.filePath, IoStatus{ENOENT}));
    }
    temporaryPath = rewrite.temporaryPath;
    activityLogSize = ActivityLogSize();
    EndRunOnFailure(
        JournalApplying(origin, activityLogSize, newList, rewrite.temporaryPath.view(), hostPath));
    journaled = true;
    WriteReports(counters, event, options);
    return BeforeReplacement::Replace;
  }

  // The replacement that the journal named did not take place: its entries go again.
  void Undo() {
    if (!journaled) return;
    EndRunOnFailure(CutActivityLogTo(activityLogSize));
    EndRunOnFailure(JournalUndone());
    journaled = false;
    // The download is to wait, not its new list.
    EraseFile(temporaryPath);
  }
};

std::string Reason(const IoFailure& f) {
  std::string text(f.what);
  text.push_back(' ');
  text.append(f.dosPath.view());
  text.append(": ");
  text.append(f.reason.empty() ? ErrorText(f.error) : std::string(f.reason));
  return text;
}

CountResult Kept(std::string why) {
  return CountResult{CountResult::Kept, std::move(why)};
}

CountResult CannotOpen(const RewriteResult& result, const ShortString& listPath) {
  ReportRefusal(result.failure);
  ConsoleWriteLine("Cant open " + listPath.str());
  HintUnmappedDrive(listPath);
  // A drive without its mapping may be mapped again; a list missing on a mapped drive is not
  // coming back.
  if (std::string unmapped; UnmappedDrive(listPath, unmapped)) return Kept(unmapped);
  if (result.failure.error == ENOENT || result.failure.error == ENOTDIR) {
    return CountResult{CountResult::Final, "its list " + listPath.str() + " does not exist"};
  }
  return Kept(Reason(result.failure));
}

CountResult Outcome(const RewriteResult& result, CounterUpdate& job, const ShortString& listPath) {
  switch (result.outcome) {
    case RewriteOutcome::Done:
      if (!job.counters.empty()) return CountResult{CountResult::Counted, {}};
      return CountResult{CountResult::NotInList, {}};
    case RewriteOutcome::Unchanged:
      // No line changed: a counter at 9999 stays at 9999, and is reported as raised; the
      // list is not replaced, so no journal record is needed.
      if (!job.counters.empty()) {
        WriteReports(job.counters, job.event, job.options);
        return CountResult{CountResult::Counted, {}};
      }
      if (job.matched) return CountResult{CountResult::Final, job.notCounted.str()};
      return CountResult{CountResult::NotInList, {}};
    case RewriteOutcome::LeftAlone:
    case RewriteOutcome::GivenUp:        // the counter update never gives up
    case RewriteOutcome::StoppedByEdit:  // nor stops the copy
      return CountResult{CountResult::Final, job.notCounted.str()};
    case RewriteOutcome::RenameFailed:
      job.Undo();
      return ReportFailedUpdate(result, listPath, job.options);
    default:
      return ReportFailedUpdate(result, listPath, job.options);
  }
}

}  // namespace

bool LineBeginsWithName(std::string_view line, std::string_view upperName) {
  if (upperName.empty() || line.size() < upperName.size()) return false;
  for (std::size_t i = 0; i < upperName.size(); ++i) {
    if (UpperChar(static_cast<unsigned char>(line[i])) !=
        static_cast<unsigned char>(upperName[i])) {
      return false;
    }
  }
  return true;
}

LineCount CountLine(std::string& line, const CounterStyle& style, ShortString& newCounter) {
  CounterField field = FindCounterField(line, style);
  if (!field.found) {
    std::string withCounter = line;
    AddCounter(withCounter, style);
    field = FindCounterField(withCounter, style);
    if (!field.found) return LineCount::NoCounter;
    line.swap(withCounter);
  }
  const ShortString counterText(std::string_view(line).substr(field.openPos, 4));
  if (!RaiseCounter(counterText, style, newCounter)) return LineCount::NoNumber;
  line.replace(field.openPos, counterText.size(), newCounter.view());
  return LineCount::Raised;
}

std::string_view NotCountedReason(LineCount count) {
  return count == LineCount::NoNumber ? "its counter holds no number"
                                      : "its line in the list cannot take a counter";
}

void WriteRaiseReports(std::string_view counters, const DownloadEvent& event,
                       const RunOptions& options, bool entries) {
  for (std::size_t at = 0; at + 4 <= counters.size(); at += 4) {
    const ShortString counter(counters.substr(at, 4));
    std::string line = " Updating: ";
    line.append(NameField(event.fileName).view());
    line.push_back(' ');
    line.push_back(options.counter.openBracket);
    line.append(counter.view());
    line.push_back(options.counter.closeBracket);
    ConsoleWriteLine(line);
    if (!options.activityLogOn || !entries) continue;
    EndRunOnFailure(
        event.source == DownloadSource::BbsDownload
            ? WriteDownloadEntry(event.timeText, event.fileName, counter, event.callerText,
                                 options.counter)
            : WriteRequestEntry(event.timeText, event.fileName, counter, options.counter));
  }
}

std::string ListSpaceLine(const ShortString& listPath, std::int64_t freeBytes,
                          std::int64_t listBytes) {
  return SpaceFigures(" Space left on drive ", listPath, ": ", freeBytes,
                      " bytes. Files.bbs size: ", listBytes);
}

CountResult ReportFailedUpdate(const RewriteResult& result, const ShortString& listPath,
                               const RunOptions& options) {
  const ShortString temporaryPath = WithExtension(listPath, "$$$");
  switch (result.outcome) {
    case RewriteOutcome::Done:
    case RewriteOutcome::Unchanged:
    case RewriteOutcome::LeftAlone:
    case RewriteOutcome::GivenUp:
    case RewriteOutcome::StoppedByEdit:
      return CountResult{CountResult::Final, {}};
    case RewriteOutcome::CannotOpen:
      return CannotOpen(result, listPath);
    case RewriteOutcome::NoRoom:
      ConsoleWriteLine(" Not enough disk space to update: " + listPath.str());
      ConsoleWriteLine(SpaceLine(listPath, result.freeBytes, result.listBytes));
      ConsoleLineEnd();
      SoundSpaceAlarm(listPath, result.freeBytes, result.listBytes, options.activityLogOn);
      return Kept("not enough disk space to update " + listPath.str());
    case RewriteOutcome::CannotCreateTemporary:
      ReportRefusal(result.failure);
      ConsoleWriteLine("Cant update " + temporaryPath.str());
      // A reason of the program's own (the list is named like its own temporary file) does
      // not pass; a failure of the system may.
      if (result.failure.error == 0) return CountResult{CountResult::Final, Reason(result.failure)};
      return Kept(Reason(result.failure));
    case RewriteOutcome::ReadFailed:
    case RewriteOutcome::Failed:
      EndRunWith(result.failure);
    case RewriteOutcome::KeptChanging:  // it stays as the other program left it
      ConsoleWriteLine(" Cant rename temporary file");
      return Kept("its list " + listPath.str() + " kept changing while it was updated");
    case RewriteOutcome::WriteFailed:
      ConsoleWriteLine(" Cant write to Temporary file");
      return Kept(Reason(result.failure));
    case RewriteOutcome::RenameFailed:
      ConsoleWriteLine(" Cant rename temporary file");
      return Kept(Reason(result.failure));
  }
  return CountResult{CountResult::Final, {}};
}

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

CountResult CountDownload(const DownloadEvent& event, const RunOptions& options,
                          const DownloadOrigin& origin) {
  const AreaLookup area = FindAreaByDirectory(event.directory);
  switch (area.result) {
    case AreaLookup::Found:
      break;
    case AreaLookup::NotFound:
      if (!options.mailerLogGiven) {
        ConsoleWriteLine("Update error: " + area.directory.str() + event.fileName.str());
      }
      return CountResult{CountResult::Final,
                         "no area has the download directory " + area.directory.str()};
    case AreaLookup::NoAreaFile:
      ConsoleWriteLine("Cant find AREA.DAT ");
      EndRun(10);
    case AreaLookup::Failed:
      EndRunWith(area.failure);
  }
  const ShortString listPath = area.directory + area.listName.view();
  CounterUpdate job{event, options, origin, UpperCase(event.fileName).str(), {}, false, {},
                    false, -1,      {}};
  RewriteSteps steps;
  steps.reached = [&job](RewriteStep step, const ListRewrite& r) { job.Reached(step, r); };
  steps.editLine = [&job](std::string& line, LineRest& rest) { return job.EditLine(line, rest); };
  steps.beforeReplacement = [&job](ListRewrite& r) { return job.BeforeTheReplacement(r); };
  return Outcome(RewriteList(listPath, steps), job, listPath);
}

}  // namespace taly
