#include "run/activity_log.h"

#include <cerrno>
#include <string>

#include "console/console.h"
#include "os/clock.h"
#include "os/fatal.h"
#include "os/file_io.h"
#include "util/picture.h"
#include "util/text.h"

namespace taly {

namespace {

constexpr std::string_view kVersion = "Vers. 1.029";

struct ActivityLogState {
  OsFile file;
  int openError = 0;  // why the log could not be created, for a later entry
};

ActivityLogState& Log() {
  static ActivityLogState state;
  return state;
}

ShortString Today() {
  return DatePicture("dd nnn", TodayDate());
}

// Writes whole lines at once, so that every entry is on disk as soon as it is written.
void WriteEntry(std::string_view lines) {
  ActivityLogState& log = Log();
  if (!IsOpen(log.file)) {
    FatalIoError("cannot write", kActivityLogName, log.openError != 0 ? log.openError : EBADF);
  }
  const IoStatus s = WriteBytes(log.file, lines.data(), lines.size());
  if (!s.ok()) FatalIoError("cannot write", kActivityLogName, s.error);
}

void AppendLine(std::string& lines, std::string_view text) {
  lines.append(text);
  lines.append("\r\n");
}

}  // namespace

void OpenActivityLog() {
  ActivityLogState& log = Log();
  if (FileExists(kActivityLogName)) {
    const IoStatus s = OpenForAppending(kActivityLogName, log.file);
    if (!s.ok()) FatalIoError("cannot open for appending", kActivityLogName, s.error);
    return;
  }
  IoStatus s = CreateForWriting(kActivityLogName, log.file);
  if (s.ok()) {
    std::string header = "TALY ";
    header.append(kVersion);
    header.append(" Log  Created ");
    header.append(Today().view());
    header.append(" ");
    header.append(TimeNowPicture("hh:mm:ss").view());
    header.append("\r\n");
    s = WriteBytes(log.file, header.data(), header.size());
    if (!s.ok()) CloseFile(log.file);
  }
  if (!s.ok()) {
    log.openError = s.error;
    ConsoleWriteLine("Error appending to log file");
  }
}

bool ActivityLogIsOpen() {
  return IsOpen(Log().file);
}

void CloseActivityLog() {
  ActivityLogState& log = Log();
  if (!IsOpen(log.file)) return;
  IoStatus s = SyncFile(log.file);
  const IoStatus closed = CloseFile(log.file);
  if (s.ok()) s = closed;
  if (!s.ok()) FatalIoError("cannot close", kActivityLogName, s.error);
}

ShortString NameField(const ShortString& fileName) {
  return PadLeftWith(ShortString(" ") + fileName.view(), '.', 16);
}

void WriteDiskSpaceEntry(const ShortString& listPath, std::int64_t freeBytes,
                         std::int64_t listBytes) {
  std::string lines;
  AppendLine(lines, std::string("Not enough disk space to update: ").append(listPath.view()));
  std::string second = "Space left on drive ";
  second.push_back(static_cast<char>(UpperChar(listPath.First())));
  second.append(": ");
  second.append(PictureLong("###,###,###", freeBytes).view());
  second.append(" bytes.Files.bbs size: ");
  second.append(PictureLong("###,###", listBytes).view());
  second.append(" bytes.");
  AppendLine(lines, second);
  WriteEntry(lines);
}

namespace {

// The name field, a blank and the bracketed counter: the common end of both entry kinds.
std::string NameAndCounter(const ShortString& fileName, const ShortString& counterText,
                           const CounterStyle& style) {
  std::string s(NameField(fileName).view());
  s.push_back(' ');
  s.push_back(style.openBracket);
  s.append(counterText.view());
  s.push_back(style.closeBracket);
  return s;
}

}  // namespace

void WriteDownloadEntry(const ShortString& timeText, const ShortString& fileName,
                        const ShortString& counterText, const ShortString& callerText,
                        const CounterStyle& style) {
  std::string line = "DL:   ";
  line.append(timeText.view());
  line.push_back(' ');
  line.append(NameAndCounter(fileName, counterText, style));
  line.append(callerText.view());
  AppendLine(line, "");
  WriteEntry(line);
}

void WriteRequestEntry(const ShortString& timeText, const ShortString& fileName,
                       const ShortString& counterText, const CounterStyle& style) {
  std::string line = "Freq: ";
  line.append(Today().view());
  line.push_back(' ');
  line.append(timeText.view());
  line.push_back(' ');
  line.append(NameAndCounter(fileName, counterText, style));
  AppendLine(line, "");
  WriteEntry(line);
}

}  // namespace taly
