/*
 * Keeps one log file handle for the whole process and appends text entries to it. Opening
 * continues an existing log or creates one with a header line; each entry writer then builds its
 * complete text in a string and hands it to WriteEntry, where the entries reach the file. A caller
 * can take ActivityLogSize before a piece of work and pass it to CutActivityLogTo afterwards to
 * drop what was added since. Closing syncs first, and an entry written with no open log comes back
 * as a failure.
 */
#include "run/activity_log.h"

#include <cerrno>
#include <string>

#include "console/console.h"
#include "os/clock.h"
#include "os/fatal.h"
#include "os/file_io.h"
#include "util/picture.h"
#include "util/text.h"
#include "version.h"

namespace taly {

namespace {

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
IoFailure WriteEntry(std::string_view lines) {
  ActivityLogState& log = Log();
  // With no open log the entry fails with the errno kept from the creation, such as EISDIR, or
  // with EBADF when none was kept, as in a run that never opened the log.
  if (!IsOpen(log.file)) {
    return FailureOf("cannot write", kActivityLogName,
                     IoStatus{log.openError != 0 ? log.openError : EBADF});
  }
  return FailureOf("cannot write", kActivityLogName,
                   WriteBytes(log.file, lines.data(), lines.size()));
}

void AppendLine(std::string& lines, std::string_view text) {
  lines.append(text);
  lines.append("\r\n");
}

}  // namespace

IoFailure OpenActivityLog() {
  ActivityLogState& log = Log();
  if (FileExists(kActivityLogName)) {
    // The activity log may be sent to a character device such as /dev/null.
    return FailureOf("cannot open for appending", kActivityLogName,
                     OpenForAppending(kActivityLogName, log.file, FileKinds::RegularOrCharDevice));
  }
  IoStatus s = CreateForWriting(kActivityLogName, log.file);
  if (s.ok()) {
    std::string header = "TALY ";
    header.append(kVersionText);
    header.append(" Log  Created ");
    header.append(Today().view());
    header.append(" ");
    header.append(TimeNowPicture("hh:mm:ss").view());
    header.append("\r\n");
    // Written directly and not through WriteEntry, so that a failed header takes the same path as
    // a failed creation: the error is kept and the message printed.
    s = WriteBytes(log.file, header.data(), header.size());
    // Without this close the log would count as open, and entries would follow a missing or
    // partial header.
    if (!s.ok()) CloseFile(log.file);
  }
  if (!s.ok()) {
    log.openError = s.error;
    ConsoleWriteLine("Error appending to log file");
  }
  return IoFailure{};
}

IoFailure CloseActivityLog() {
  ActivityLogState& log = Log();
  if (!IsOpen(log.file)) return IoFailure{};
  // The file is closed even when the sync fails, and the earlier of two errors is the one
  // returned.
  IoStatus s = SyncFile(log.file);
  const IoStatus closed = CloseFile(log.file);
  if (s.ok()) s = closed;
  return FailureOf("cannot close", kActivityLogName, s);
}

std::int64_t ActivityLogSize() {
  const OsFile& file = Log().file;
  // CutActivityLogTo takes the -1 as a request to leave the log alone.
  if (!IsOpen(file) || file.device) return -1;
  return FileSize(file);
}

IoFailure CutActivityLogTo(std::int64_t size) {
  if (size < 0) return IoFailure{};
  ActivityLogState& log = Log();
  // Used only when the log is not open already; otherwise it stays unopened, so that
  // CloseFile(own) at the end leaves the shared handle open.
  OsFile own;
  OsFile* file = &log.file;
  if (!IsOpen(log.file)) {
    if (!FileExists(kActivityLogName)) return IoFailure{};
    const IoStatus s =
        OpenForAppending(kActivityLogName, own, FileKinds::RegularOrCharDevice, EndMarkCut::None);
    if (!s.ok()) return FailureOf("cannot open for appending", kActivityLogName, s);
    file = &own;
  }
  IoStatus s;
  // This only shortens: with size 500 a log of 620 bytes goes to 500, while one of 400 stays,
  // since truncating to a larger size would lengthen it.
  if (!file->device && FileSize(*file) > size) s = TruncateFile(*file, size);
  const IoStatus closed = CloseFile(own);
  if (s.ok()) s = closed;
  return FailureOf("cannot cut back", kActivityLogName, s);
}

std::string SpaceFigures(std::string_view lead, const ShortString& listPath,
                         std::string_view afterDrive, std::int64_t freeBytes,
                         std::string_view beforeSize, std::int64_t listBytes) {
  std::string line(lead);
  line.push_back(static_cast<char>(UpperChar(listPath.First())));
  line.append(afterDrive);
  // The picture sets the width, so 1234 comes out as "1,234" after six blanks, 11 characters in
  // all.
  line.append(PictureFigure("###,###,###", freeBytes).view());
  line.append(beforeSize);
  line.append(PictureFigure("###,###", listBytes).view());
  line.append(" bytes.");
  return line;
}

ShortString NameField(const ShortString& fileName) {
  // The blank goes on before the padding and so counts towards the 16: FOO.ZIP makes 8 characters
  // with it and gets 8 dots.
  return PadLeftWith(ShortString(" ") + fileName.view(), '.', 16);
}

IoFailure WriteDiskSpaceEntry(const ShortString& listPath, std::int64_t freeBytes,
                              std::int64_t listBytes) {
  std::string lines;
  AppendLine(lines, std::string("Not enough disk space to update: ").append(listPath.view()));
  AppendLine(lines, SpaceFigures("Space left on drive ", listPath, ": ", freeBytes,
                                 " bytes.Files.bbs size: ", listBytes));
  return WriteEntry(lines);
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

IoFailure WriteDownloadEntry(const ShortString& timeText, const ShortString& fileName,
                             const ShortString& counterText, const ShortString& callerText,
                             const CounterStyle& style) {
  std::string line = "DL:   ";
  line.append(timeText.view());
  line.push_back(' ');
  line.append(NameAndCounter(fileName, counterText, style));
  // The caller text must bring its own leading blank; when it is empty the line ends at the
  // closing bracket.
  line.append(callerText.view());
  AppendLine(line, "");
  return WriteEntry(line);
}

IoFailure WriteRequestEntry(const ShortString& timeText, const ShortString& fileName,
                            const ShortString& counterText, const CounterStyle& style) {
  // As wide as "DL:   ", so the columns of both entry kinds line up. Here timeText is the time
  // alone and the date is added, while a download's timeText already holds both.
  std::string line = "Freq: ";
  line.append(Today().view());
  line.push_back(' ');
  line.append(timeText.view());
  line.push_back(' ');
  line.append(NameAndCounter(fileName, counterText, style));
  AppendLine(line, "");
  return WriteEntry(line);
}

}  // namespace taly
