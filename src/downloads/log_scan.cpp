#include "downloads/log_scan.h"

#include <cstdint>
#include <string>

#include "console/console.h"
#include "downloads/count_download.h"
#include "downloads/log_lines.h"
#include "hints/hints.h"
#include "os/fatal.h"
#include "os/file_io.h"
#include "os/text_file.h"
#include "run/activity_log.h"
#include "util/text.h"

namespace taly {

namespace {

// What the scan carries from line to line.
struct ScanState {
  bool errorWindow = false;
  std::uint64_t errorLine = 0;
  ShortString callerText;
};

// How the two logs differ: their messages, their lines and their markers.
struct LogFormat {
  ShortString path;
  std::string cantFind;
  std::string cantOpen;
  std::string errorReading;
  std::string errorOpeningForAppend;
  std::string errorAppending;
  bool lineEndBeforeMarker = false;  // a line end goes before the marker in every case
  ShortString (*marker)() = nullptr;
  // Looks at a line after the last marker; true when it is a download to count.
  bool (*examine)(const ShortString& line, std::uint64_t number, ScanState& state,
                  const RunOptions& options, DownloadEvent& event) = nullptr;
};

bool ExamineBbsLine(const ShortString& line, std::uint64_t number, ScanState& state,
                    const RunOptions& options, DownloadEvent& event) {
  if (number > state.errorLine + 1) state.errorWindow = false;
  if (IsErrorLine(line)) {
    state.errorWindow = true;
    state.errorLine = number;
  }
  if (options.activityLogOn) CallerOfLine(line, state.callerText);
  ShortString path;
  if (!BbsDownloadOfLine(line, event.timeText, path)) return false;
  SplitLoggedPath(path, event.directory, event.fileName);
  if (IsQwkPacket(event.fileName) || state.errorWindow) return false;
  event.callerText = state.callerText;
  event.source = DownloadSource::BbsDownload;
  return true;
}

bool ExamineMailerLine(const ShortString& line, std::uint64_t, ScanState&, const RunOptions&,
                       DownloadEvent& event) {
  ShortString path;
  if (!MailerSentOfLine(line, event.timeText, path)) return false;
  SplitLoggedPath(path, event.directory, event.fileName);
  if (IsQwkPacket(event.fileName)) return false;
  event.callerText.Clear();
  event.source = DownloadSource::MailerRequest;
  return true;
}

// True when the file's last byte is a line end, or the file is empty.
bool EndsWithLineEnd(TextWriter& log, IoStatus& s) {
  const std::int64_t size = FileSize(log.file);
  if (size <= 0) return true;
  char last = 0;
  std::size_t got = 0;
  s = ReadBytesAt(log.file, size - 1, &last, 1, got);
  return got == 1 && (last == '\r' || last == '\n');
}

void AppendMarker(const LogFormat& format) {
  TextWriter log;
  IoStatus s = OpenTextAppender(format.path, log);
  if (!s.ok()) {
    ReportRefusal(FailureOf("cannot open for appending", format.path, s));
    ConsoleWriteLine(format.errorOpeningForAppend);
    return;
  }
  // A marker is known by where it stands in its line, so it always begins a line of its own.
  if (format.lineEndBeforeMarker || !EndsWithLineEnd(log, s)) {
    if (s.ok()) s = WriteText(log, "\r\n");
  }
  if (s.ok()) s = WriteTextLine(log, format.marker().view());
  // The marker must be on the disk before the run ends: without it the next run would
  // count the same downloads again.
  if (s.ok()) s = SyncTextWriter(log);
  if (!s.ok()) {
    DiscardBufferedText(log);
    CloseTextWriter(log);
    ConsoleWriteLine(format.errorAppending);
    return;
  }
  s = WriteText(log, "\r\n");
  if (s.ok()) s = SyncTextWriter(log);
  const IoStatus closed = CloseTextWriter(log);
  if (s.ok()) s = closed;
  if (!s.ok()) FatalIoError("cannot write", format.path, s.error);
}

void ScanLog(const LogFormat& format, const RunOptions& options) {
  if (!FileExists(format.path)) {
    ConsoleWriteLine(format.cantFind);
    HintLogNotFound(format.path);
    return;
  }
  ConsoleWriteLine(" Using " + UpperCase(format.path).str());
  if (options.activityLogOn) ConsoleWriteLine(" Using " + std::string(kActivityLogName));

  // The first pass finds where the line after the last marker starts; the second reads on
  // from there. Lines are numbered from the first one after the marker.
  OsFile first;
  IoStatus s = OpenForReading(format.path, first);
  if (!s.ok()) {
    ReportRefusal(FailureOf("cannot open", format.path, s));
    ConsoleWriteLine(format.cantOpen);
    return;
  }
  LineAfterMatch afterMarker;
  s = FindLineAfterLastMatch(first, kMarkerText, kMarkerPlaces, afterMarker);
  if (!s.ok()) FatalIoError("cannot read", format.path, s.error);
  s = CloseFile(first);
  if (!s.ok()) FatalIoError("cannot close", format.path, s.error);

  TextReader log;
  s = OpenTextReaderAt(format.path, afterMarker, log);
  if (!s.ok()) {
    ReportRefusal(FailureOf("cannot open", format.path, s));
    ConsoleWriteLine(format.cantOpen);
    return;
  }
  ScanState state;
  std::uint64_t number = 0;
  // The empty line that every marker brings with it is no news, so a run that finds nothing
  // but empty lines after the last marker appends nothing.
  bool news = false;
  ShortString line;
  DownloadEvent event;
  while (true) {
    const LineRead r = ReadTextLine(log, line, nullptr, s);
    if (r == LineRead::End) break;
    if (r == LineRead::Failed) {
      CloseTextReader(log);
      ConsoleWriteLine(format.errorReading);
      return;
    }
    ++number;
    if (!line.empty()) news = true;
    if (format.examine(line, number, state, options, event)) CountDownload(event, options);
  }
  s = CloseTextReader(log);
  if (!s.ok()) FatalIoError("cannot close", format.path, s.error);
  if (news) AppendMarker(format);
}

}  // namespace

void ScanBbsLog(const RunOptions& options) {
  LogFormat format;
  format.path = options.bbsLogPath;
  format.cantFind = " Cant find Maximus Log File ";
  format.cantOpen = " Cant open log file";
  format.errorReading = "Error reading log file";
  format.errorOpeningForAppend = "Error opening log file for appending";
  format.errorAppending = "Error appending to log file";
  format.marker = BbsMarkerLine;
  format.examine = ExamineBbsLine;
  ScanLog(format, options);
}

void ScanMailerLog(const RunOptions& options) {
  const std::string path = options.mailerLogPath.str();
  LogFormat format;
  format.path = options.mailerLogPath;
  format.cantFind = " Cant find Mailer Log File ";
  format.cantOpen = " Cant open " + path;
  format.errorReading = "Error reading " + path;
  format.errorOpeningForAppend = "Error opening" + path + " for appending";
  format.errorAppending = "Error appending to " + path;
  format.lineEndBeforeMarker = true;
  format.marker = MailerMarkerLine;
  format.examine = ExamineMailerLine;
  ScanLog(format, options);
}

}  // namespace taly
