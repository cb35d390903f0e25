#include "downloads/count_download.h"

#include <string>
#include <vector>

#include "areas/area_file.h"
#include "console/console.h"
#include "filelist/list_line.h"
#include "filelist/list_rewrite.h"
#include "os/fatal.h"
#include "os/file_io.h"
#include "os/text_file.h"
#include "run/activity_log.h"
#include "util/paths.h"
#include "util/picture.h"
#include "util/text.h"

namespace taly {

namespace {

std::string SpaceLine(const ShortString& listPath, std::int64_t freeBytes, std::int64_t listBytes) {
  std::string line = " Space left on drive ";
  line.push_back(static_cast<char>(UpperChar(listPath.First())));
  line.append(": ");
  line.append(PictureLong("###,###,###", freeBytes).view());
  line.append(" bytes. Files.bbs size: ");
  line.append(PictureLong("###,###", listBytes).view());
  line.append(" bytes.");
  return line;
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
    if (event.source == DownloadSource::BbsDownload) {
      WriteDownloadEntry(event.timeText, event.fileName, counter, event.callerText,
                         options.counter);
    } else {
      WriteRequestEntry(event.timeText, event.fileName, counter, options.counter);
    }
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

enum class Attempt { Finished, ListChanged };

Attempt UpdateOnce(const DownloadEvent& event, const ShortString& listPath,
                   const RunOptions& options, bool firstAttempt) {
  ListRewrite rewrite;
  if (!OpenListForRewrite(listPath, rewrite)) {
    ConsoleWriteLine("Cant open " + listPath.str());
    return Attempt::Finished;
  }
  if (!RoomToRewrite(rewrite)) {
    ConsoleWriteLine(" Not enough disk space to update: " + listPath.str());
    ConsoleWriteLine(SpaceLine(listPath, rewrite.freeBytes, rewrite.listBytes));
    ConsoleLineEnd();
    AlarmBeep();
    if (options.activityLogOn) WriteDiskSpaceEntry(listPath, rewrite.freeBytes, rewrite.listBytes);
    AbandonRewrite(rewrite, TemporaryFile::Keep);
    return Attempt::Finished;
  }
  if (options.verbose && rewrite.haveFree && firstAttempt) {
    ConsoleWriteLine(SpaceLine(listPath, rewrite.freeBytes, rewrite.listBytes));
  }
  if (!CreateTemporaryFile(rewrite)) {
    ConsoleWriteLine("Cant update " + rewrite.temporaryPath.str());
    AbandonRewrite(rewrite, TemporaryFile::Keep);
    return Attempt::Finished;
  }

  const std::string upperName = UpperCase(event.fileName).str();
  PendingReports pending;
  std::string line;
  std::string rest;
  IoStatus s;
  while (s.ok() && ReadListLine(rewrite, line, rest)) {
    if (LineBeginsWith(line, upperName)) {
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
          AbandonRewrite(rewrite, TemporaryFile::Keep);
          WriteReports(pending, event, options);
          return Attempt::Finished;
      }
    }
    s = WriteListLine(rewrite, line, rest);
  }
  if (s.ok()) s = FinishTemporaryFile(rewrite.temporary, rewrite.list.file);
  if (!s.ok()) {
    // Nothing of a half-written list is kept: it would only hold the space.
    AbandonRewrite(rewrite, TemporaryFile::Remove);
    WriteReports(pending, event, options);
    ConsoleWriteLine(" Cant write to Temporary file");
    return Attempt::Finished;
  }
  if (!ListUnchanged(listPath, rewrite.identity)) {
    AbandonRewrite(rewrite, TemporaryFile::Remove);
    return Attempt::ListChanged;
  }
  const Replacement replaced = PutNewListInPlace(rewrite.temporary, rewrite.list, rewrite.identity,
                                                 listPath, WithExtension(listPath, "BBS"));
  WriteReports(pending, event, options);
  if (replaced == Replacement::RenameFailed) ConsoleWriteLine(" Cant rename temporary file");
  if (replaced == Replacement::EraseFailed) ConsoleWriteLine("Error erasing " + listPath.str());
  return Attempt::Finished;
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
  ShortString directory = event.directory;
  ShortString listName;
  if (!FindAreaByDirectory(directory, listName)) {
    if (!options.mailerLogGiven) {
      ConsoleWriteLine("Update error: " + directory.str() + event.fileName.str());
    }
    return;
  }
  const ShortString listPath = directory + listName.view();
  for (int attempt = 1; attempt <= kListAttempts; ++attempt) {
    if (UpdateOnce(event, listPath, options, attempt == 1) == Attempt::Finished) return;
  }
  // The list kept changing under the program: it stays as the other program left it.
  ConsoleWriteLine(" Cant rename temporary file");
}

}  // namespace taly
