#include "downloads/log_scan.h"

#include <cstdint>
#include <string>
#include <utility>

#include "console/console.h"
#include "downloads/count_download.h"
#include "downloads/download_batch.h"
#include "downloads/journal.h"
#include "downloads/log_lines.h"
#include "downloads/pending_file.h"
#include "hints/hints.h"
#include "os/fatal.h"
#include "os/file_io.h"
#include "os/last_match.h"
#include "os/lease.h"
#include "os/text_file.h"
#include "run/activity_log.h"
#include "run/warnings.h"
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
  // The file name of a download line that examine took.
  DownloadNameOfLine downloadName = nullptr;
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

// The file name of the download a log line holds, by the log's line rule (ofLine).
template <bool (*ofLine)(const ShortString&, ShortString&, ShortString&)>
bool DownloadNameOf(const ShortString& line, ShortString& fileName) {
  ShortString timeText;
  ShortString path;
  ShortString directory;
  if (!ofLine(line, timeText, path)) return false;
  SplitLoggedPath(path, directory, fileName);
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

void EndRunOnFailure(const IoFailure& failure) {
  if (failure.failed()) EndRunWith(failure);
}

// The check of the bytes in front of offset in the log (journal.h).
std::uint32_t CheckAt(OsFile& log, std::int64_t offset) {
  const std::int64_t from = offset > kLogCheckBytes ? offset - kLogCheckBytes : 0;
  char bytes[kLogCheckBytes];
  std::size_t got = 0;
  if (offset > from) {
    const IoStatus s = ReadBytesAt(log, from, bytes, static_cast<std::size_t>(offset - from), got);
    if (!s.ok()) FatalIoError("cannot read", log.dosPath, s.error);
  }
  return LogCheckOf(std::string_view(bytes, got));
}

// A log that could not be read, or cannot take the marker: its downloads wait for a run
// that can.
void WarnNotCounted(const LogFormat& format, const IoFailure& failure, bool begun) {
  std::string why = begun ? "the rest of it not counted: " : "nothing of it counted: ";
  why.append(failure.what);
  why.append(": ");
  why.append(failure.reason.empty() ? ErrorText(failure.error) : std::string(failure.reason));
  WriteWarning(format.path, why);
}

// A line that tells the scan something: not empty, and not one of the markers (which a scan
// that goes on from the journal may meet after its position).
bool IsNews(const ShortString& line) {
  return !line.empty() && !IsResumeMarker(line);
}

// How long a line without its line end at the log's end is given to end (a BBS that writes
// a line in pieces), and how often in one scan.
constexpr int kLineEndWaitMs = 100;
constexpr int kLineEndWaits = 5;

// One scan of a log.
struct Scan {
  const LogFormat& format;
  const RunOptions& options;
  FileIdentity log;
  ScanState state;
  std::uint64_t number = 0;
  OsFile appender;           // the log open for appending, once the scan counts
  bool counting = false;     // the log can take the marker, and the journal knows the start
  bool lastAttempt = false;  // a log put anew under its name is not scanned again
  bool replaced = false;     // the name led to another file than the one being read
  // The downloads found since the last batch was reported, and where the batch's first line
  // starts, with the state and line number before it.
  DownloadBatch batch;
  LineAfterMatch batchStart;
  ScanState batchState;
  std::uint64_t batchNumber = 0;

  // Before anything is counted the log must be able to take the marker; otherwise nothing is
  // counted, and the next run that can append counts it all once. The marker goes into the
  // file that is read (read): when the name leads to another one now, the scan of this one
  // ends with nothing counted (replaced), and the file under the name is scanned instead.
  bool Begin(const OsFile& read, const LineAfterMatch& at) {
    const IoStatus s =
        OpenForAppending(format.path, appender, FileKinds::RegularOnly, EndMarkCut::None, &read);
    if (s.error == kErrorReplaced && !lastAttempt) {
      replaced = true;
      return false;
    }
    if (!s.ok()) {
      const IoFailure failure = FailureOf("cannot open for appending", format.path, s);
      ReportRefusal(failure);
      ConsoleWriteLine(format.errorOpeningForAppend);
      WarnNotCounted(format, failure, false);
      return false;
    }
    EndRunOnFailure(JournalLogPosition(
        log, format.path, LogPosition{at, state.callerText, CheckAt(appender, at.offset)}));
    counting = true;
    return true;
  }

  // One line read from reader: before is where it starts, after where the next one does. A
  // download joins the batch; a full batch is applied and reported first.
  void Handle(const ShortString& line, TextReader& reader, const LineAfterMatch& before,
              const LineAfterMatch& after) {
    ++number;
    const ScanState stateBefore = state;
    DownloadEvent event;
    if (!format.examine(line, number, state, options, event)) return;
    for (int tries = 0; tries < 2; ++tries) {
      if (batch.downloads.empty()) {
        batchStart = before;
        batchState = stateBefore;
        batchNumber = number - 1;
      }
      switch (AddToBatch(batch, event, before.offset, options)) {
        case BatchAdd::Added:
          return;
        case BatchAdd::Full:
          Flush(reader);
          continue;
        case BatchAdd::Alone:
          Flush(reader);
          CountAlone(event, reader.file, before, after);
          return;
      }
    }
  }

  // Applies the batch, then reads its lines again from its start and reports each download
  // in log order; reader goes on where it stood.
  void Flush(TextReader& reader) {
    if (batch.downloads.empty()) return;
    ApplyBatch(batch, options, reader.file, format.downloadName);
    const LineAfterMatch resumeAt = TextReaderPosition(reader);
    OsFile file = std::move(reader.file);
    CloseTextReader(reader);
    TextReader again;
    IoStatus s =
        OpenTextReaderOn(std::move(file), batchStart, again, kTextBufferBytes, EndMark::Ordinary);
    if (!s.ok()) FatalIoError("cannot read", format.path, s.error);
    ScanState lineState = batchState;
    std::uint64_t lineNumber = batchNumber;
    LineAfterMatch after = batchStart;
    ShortString line;
    for (std::size_t i = 0; i < batch.downloads.size();) {
      const LineAfterMatch before = TextReaderPosition(again);
      const LineRead r = ReadTextLine(again, line, nullptr, s);
      if (r != LineRead::Line) FatalIoError("cannot read", format.path, s.ok() ? EIO : s.error);
      ++lineNumber;
      DownloadEvent event;
      if (!format.examine(line, lineNumber, lineState, options, event)) continue;
      // The log only grows at its end: the lines read again are the ones read before.
      if (before.offset != BatchOffset(batch, i)) {
        FatalIoError("cannot read", format.path, EIO);
      }
      after = TextReaderPosition(again);
      Settle(ReportBatchDownload(batch, i, event, options), event);
      ++i;
    }
    EndRunOnFailure(JournalBatchEnd(
        log, format.path,
        LogPosition{after, lineState.callerText, CheckAt(again.file, after.offset)}));
    ClearBatch(batch);
    file = std::move(again.file);
    CloseTextReader(again);
    s = OpenTextReaderOn(std::move(file), resumeAt, reader, kTextBufferBytes, EndMark::Ordinary);
    if (!s.ok()) FatalIoError("cannot read", format.path, s.error);
  }

  // What becomes of a reported download that is not counted. One that is kept waits in the
  // pending file: in a batch the batch's end in the journal covers it; one counted alone has
  // the journal note the log position after it (pendingAt), so that a kill in between cuts
  // the entry off again and counts the line anew.
  void Settle(const CountResult& result, const DownloadEvent& event,
              const LogPosition* pendingAt = nullptr) {
    switch (result.outcome) {
      case CountResult::Counted:
      case CountResult::NotInList:
        return;
      case CountResult::Final:
        WriteWarning(DownloadPath(event), "not counted: " + result.why);
        return;
      case CountResult::Kept: {
        std::int64_t size = 0;
        const IoStatus s = AppendPendingEntry(PendingEntry{event, 1}, size);
        if (!s.ok()) FatalIoError("cannot write", kPendingFileName, s.error);
        if (pendingAt != nullptr) EndRunOnFailure(JournalLogPosition(log, format.path, *pendingAt));
        WriteWarning(DownloadPath(event), "kept pending: " + result.why);
        return;
      }
    }
  }

  // A download counted on its own, as one update of its list.
  void CountAlone(const DownloadEvent& event, OsFile& reader, const LineAfterMatch& before,
                  const LineAfterMatch& after) {
    DownloadOrigin origin;
    origin.log = log;
    origin.before = LogPosition{before, state.callerText, CheckAt(reader, before.offset)};
    origin.after = LogPosition{after, state.callerText, CheckAt(reader, after.offset)};
    Settle(CountDownload(event, options, origin), event, &origin.after);
  }

  // True when the file's last byte is a line end, or the file is empty.
  bool EndsWithLineEnd() {
    const std::int64_t size = FileSize(appender);
    if (size <= 0) return true;
    char last = 0;
    std::size_t got = 0;
    const IoStatus s = ReadBytesAt(appender, size - 1, &last, 1, got);
    if (!s.ok()) FatalIoError("cannot read", format.path, s.error);
    return got == 1 && (last == '\r' || last == '\n');
  }

  // The marker, whole or not at all, on a line of its own. The run of end marks that ended
  // the text (textEnd up to end) goes first, if nothing was appended behind it since. False,
  // with its message, when the marker cannot be appended; markerAt is where it landed.
  bool AppendMarker(std::int64_t end, std::int64_t textEnd, std::int64_t& markerAt) {
    if (textEnd < end && FileSize(appender) == end) {
      if (!TruncateFile(appender, textEnd).ok()) {
        ConsoleWriteLine(format.errorAppending);
        return false;
      }
    }
    // A line that arrived since the scan's end and has no line end yet may be on its way in
    // pieces: it gets a moment to end, so that the marker does not cut it in two.
    for (int i = 0; i < kLineEndWaits && FileSize(appender) > end && !EndsWithLineEnd(); ++i) {
      if (!WaitForLogGrowth(appender, FileSize(appender), kLineEndWaitMs)) break;
    }
    const std::string marker = format.marker().str() + "\r\n\r\n";
    bool lineEndFirst = format.lineEndBeforeMarker || !EndsWithLineEnd();
    if (!AppendWhole(appender, (lineEndFirst ? "\r\n" : "") + marker, markerAt).ok()) {
      ConsoleWriteLine(format.errorAppending);
      return false;
    }
    if (!lineEndFirst && markerAt > 0) {
      // Another program may have appended part of a line between the look and the marker,
      // which then no longer starts a line: one more, after a line end, does.
      char before = 0;
      std::size_t got = 0;
      const IoStatus s = ReadBytesAt(appender, markerAt - 1, &before, 1, got);
      if (!s.ok()) FatalIoError("cannot read", format.path, s.error);
      std::int64_t again = 0;
      if (before != '\r' && before != '\n' && !AppendWhole(appender, "\r\n" + marker, again).ok()) {
        ConsoleWriteLine(format.errorAppending);
        return false;
      }
    }
    return true;
  }

  // Reads the lines from start up to the one that starts at or after stop (in the same run:
  // the lines that arrived between the end of the scan and the marker).
  void ReadLines(TextReader& reader, std::int64_t stop) {
    ShortString line;
    while (true) {
      const LineAfterMatch before = TextReaderPosition(reader);
      if (before.offset >= stop) break;
      IoStatus s;
      const LineRead r = ReadTextLine(reader, line, nullptr, s);
      if (r == LineRead::End) break;
      if (r == LineRead::Failed) FatalIoError("cannot read", format.path, s.error);
      Handle(line, reader, before, TextReaderPosition(reader));
    }
    Flush(reader);
  }
};

// How one scan of the file under the log's name ended.
enum class ScanEnd { Done, Replaced };

// How often a scan starts on a file put under the log's name while the one before was read.
constexpr int kScanAttempts = 3;

// One scan of the file that the name leads to when it is opened: every read, the marker and
// the lines that arrive meanwhile go to that file, whatever is put under its name.
ScanEnd ScanOnce(const LogFormat& format, const RunOptions& options, bool lastAttempt) {
  // Where the scan goes on: after the last marker, or where the journal says a run before
  // this one stood when it was stopped before its marker was on the disk. A log is read to
  // its physical end: a Ctrl-Z inside it is an ordinary byte.
  OsFile first;
  IoStatus s = OpenForReading(format.path, first);
  if (!s.ok()) {
    const IoFailure failure = FailureOf("cannot open", format.path, s);
    ReportRefusal(failure);
    ConsoleWriteLine(format.cantOpen);
    WarnNotCounted(format, failure, false);
    return ScanEnd::Done;
  }
  Scan scan{format, options,     FileIdentity{}, ScanState{}, 0,  OsFile{},
            false,  lastAttempt, false,          {},          {}, {},
            0};
  s = IdentityOfFile(first, scan.log);
  if (!s.ok()) FatalIoError("cannot read", format.path, s.error);
  scan.batch.log = scan.log;
  // The log was rotated since a run was stopped while it counted the old one.
  EndRunOnFailure(JournalGiveUpReplacedLog(format.path, &scan.log));
  LineAfterMatch afterMarker;
  s = FindLineAfterLastMatchFromEnd(first, kMarkerText, kMarkerPlaces, afterMarker);
  if (!s.ok()) FatalIoError("cannot read", format.path, s.error);
  LogPosition resume;
  bool fromJournal = JournalPositionOf(scan.log, resume);
  if (fromJournal &&
      (resume.at.offset > FileSize(first) || CheckAt(first, resume.at.offset) != resume.check)) {
    // The log was replaced or rewritten since: its markers say where it stands.
    EndRunOnFailure(JournalSettled(scan.log));
    fromJournal = false;
  }
  const LineAfterMatch start = fromJournal ? resume.at : afterMarker;
  if (fromJournal) scan.state.callerText = resume.callerText;

  TextReader log;
  s = OpenTextReaderOn(std::move(first), start, log, kTextBufferBytes, EndMark::Ordinary);
  if (!s.ok()) {
    const IoFailure failure = FailureOf("cannot open", format.path, s);
    ReportRefusal(failure);
    ConsoleWriteLine(format.cantOpen);
    WarnNotCounted(format, failure, false);
    return ScanEnd::Done;
  }
  // Lines that the journal knows handled and no marker covers yet: the marker is due even
  // when nothing new follows them.
  if (fromJournal && resume.at.offset > afterMarker.offset && !scan.Begin(log.file, start)) {
    CloseTextReader(log);
    return scan.replaced ? ScanEnd::Replaced : ScanEnd::Done;
  }
  ShortString line;
  int lineWaits = 0;
  while (true) {
    const LineAfterMatch before = TextReaderPosition(log);
    const LineRead r = ReadTextLine(log, line, nullptr, s);
    if (r == LineRead::End) break;
    if (r == LineRead::Failed) {
      scan.Flush(log);
      CloseTextReader(log);
      CloseFile(scan.appender);
      ConsoleWriteLine(format.errorReading);
      WarnNotCounted(format, FailureOf("cannot read", format.path, s), scan.counting);
      return ScanEnd::Done;
    }
    // A last line without its line end may be one that the BBS is still writing, in pieces:
    // it gets a moment to end before it is taken as it is.
    if (log.lastLineAtEnd && lineWaits < kLineEndWaits) {
      ++lineWaits;
      if (WaitForLogGrowth(log.file, TextReaderPosition(log).offset, kLineEndWaitMs)) {
        s = MoveTextReaderTo(log, before);
        if (!s.ok()) FatalIoError("cannot read", format.path, s.error);
        continue;
      }
    }
    // The empty line that every marker brings with it is no news, so a run that finds nothing
    // but empty lines after the last marker leaves the log alone.
    if (!scan.counting && IsNews(line) && !scan.Begin(log.file, before)) {
      CloseTextReader(log);
      return scan.replaced ? ScanEnd::Replaced : ScanEnd::Done;
    }
    scan.Handle(line, log, before, TextReaderPosition(log));
  }
  const LineAfterMatch end = TextReaderPosition(log);
  const std::int64_t textEnd = end.offset - static_cast<std::int64_t>(log.endMarks);
  scan.Flush(log);
  if (!scan.counting) {
    s = CloseTextReader(log);
    if (!s.ok()) FatalIoError("cannot close", format.path, s.error);
    if (fromJournal) EndRunOnFailure(JournalSettled(scan.log));
    return ScanEnd::Done;
  }

  // Everything up to here is handled, downloads or not: a run that goes on from the journal
  // after a kill behind the marker finds nothing new before it.
  EndRunOnFailure(JournalLogPosition(
      scan.log, format.path,
      LogPosition{end, scan.state.callerText, CheckAt(scan.appender, end.offset)}));
  std::int64_t markerAt = 0;
  if (!scan.AppendMarker(end.offset, textEnd, markerAt)) {
    CloseTextReader(log);
    CloseFile(scan.appender);
    return ScanEnd::Done;
  }
  // The log only grows at its end: what lies between where the scan stopped and where the
  // marker landed arrived meanwhile, and is counted now, from the file that was read.
  if (markerAt > end.offset) {
    TextReader late;
    OsFile read = std::move(log.file);
    CloseTextReader(log);
    s = OpenTextReaderOn(std::move(read), end, late, kTextBufferBytes, EndMark::Ordinary);
    if (!s.ok()) FatalIoError("cannot read", format.path, s.error);
    scan.ReadLines(late, markerAt);
    s = CloseTextReader(late);
  } else {
    s = CloseTextReader(log);
  }
  if (!s.ok()) FatalIoError("cannot close", format.path, s.error);
  s = CloseFile(scan.appender);
  if (!s.ok()) FatalIoError("cannot close", format.path, s.error);
  EndRunOnFailure(JournalSettled(scan.log));
  return ScanEnd::Done;
}

void ScanLog(const LogFormat& format, const RunOptions& options) {
  if (!FileExists(format.path)) {
    ConsoleWriteLine(format.cantFind);
    HintLogNotFound(format.path);
    // A log that a stopped run was counting is gone: what it left of it cannot be counted.
    EndRunOnFailure(JournalGiveUpReplacedLog(format.path, nullptr));
    return;
  }
  ConsoleWriteLine(" Using " + UpperCase(format.path).str());
  if (options.activityLogOn) ConsoleWriteLine(" Using " + std::string(kActivityLogName));
  // A log renamed away (rotated) while it was read, before anything of it was counted, is
  // left as it is: the file now under the name is scanned in its place, as a run after the
  // rotation would. A log that keeps being replaced is given up after a few tries.
  for (int attempt = 1; ScanOnce(format, options, attempt == kScanAttempts) == ScanEnd::Replaced;
       ++attempt) {
  }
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
  format.downloadName = DownloadNameOf<BbsDownloadOfLine>;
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
  format.downloadName = DownloadNameOf<MailerSentOfLine>;
  ScanLog(format, options);
}

}  // namespace taly
