/*
 * Keeps an append-only record of how far counting has come, so that a stopped run can be taken up
 * where it stood. Each record is one checksummed line, and that of a file replacement names the
 * new file, so a replacement left in doubt can be settled by looking at the disk.
 * RecoverCountingState reads the lines back, cuts the activity log and the pending file to what is
 * whole, and writes a short new journal. After that the Journal functions update one shared
 * in-memory state and append to one open file. FinishCounting removes the journal once no log is
 * left unsettled.
 */
#include "downloads/journal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <vector>

#include "downloads/pending_file.h"
#include "os/temporary_files.h"
#include "run/activity_log.h"
#include "run/warnings.h"
#include "util/escaped_text.h"

namespace taly {

namespace {

// --- records as lines ------------------------------------------------------------------------

std::uint32_t Fnv1a(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (const char c : bytes) {
    // The cast keeps bytes above 127 from being sign-extended where char is signed, which would
    // give another hash on such platforms. The multiplication below wraps modulo 2^32.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// Gives eight digits whatever the value, filled from the right: 255 becomes "000000ff".
// ParseJournalRecord relies on this fixed width to find the checksum.
std::string Hex(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[value & 15];
    value >>= 4;
  }
  return text;
}

// Fields are separated by one blank; a text field starts with '=' and is escaped, blanks too.
struct LineBuilder {
  std::string line;
  void Add(std::string_view field) {
    if (!line.empty()) line.push_back(' ');
    line.append(field);
  }
  void Number(std::uint64_t value) { Add(std::to_string(value)); }
  void Signed(std::int64_t value) { Add(std::to_string(value)); }
  // The '=' keeps an empty text from becoming an empty field, and escaping the blanks keeps one
  // text from being split into several fields.
  void Text(std::string_view text) {
    if (!line.empty()) line.push_back(' ');
    line.push_back('=');
    line.append(EscapeField(text, true));
  }
  // Device and inode are enough to tell which file is meant; size, times and content check follow
  // in WholeFile, for new files only.
  void File(const FileIdentity& file) {
    Number(file.device);
    Number(file.inode);
  }
  // The rest of a new file's identity, at the end of its record.
  void WholeFile(const JournalRecord& r) {
    // These four fields have no mark of their own. The reader knows them by exactly four fields
    // being left, so nothing may be written after them in a record.
    if (!r.newFileWhole) return;
    Signed(r.newFile.size);
    Signed(r.newFile.modifiedNs);
    Signed(r.newFile.changedNs);
    Number(r.newFileCheck);
  }
  void Position(const LogPosition& p) {
    Signed(p.at.offset);
    Number(p.at.skipLineFeed ? 1 : 0);
    Number(p.check);
  }
  void Replays(const std::vector<JournalReplay>& replays) {
    // The count goes first so that the reader knows how many offset and counter pairs follow, and
    // where an optional WholeFile begins.
    Number(replays.size());
    for (const JournalReplay& r : replays) {
      Signed(r.offset);
      Text(r.counters);
    }
  }
};

// Splits no text itself: ParseJournalRecord fills fields, and the methods take them in order. An
// error only clears ok, which is never set again, so a whole record can be read without checks and
// judged once at the end.
struct FieldReader {
  std::vector<std::string_view> fields;
  std::size_t next = 0;
  bool ok = true;

  std::string_view Take() {
    if (next >= fields.size()) {
      ok = false;
      return {};
    }
    return fields[next++];
  }
  template <typename T>
  T Number() {
    const std::string_view f = Take();
    T value = 0;
    const auto [end, error] = std::from_chars(f.data(), f.data() + f.size(), value);
    // The number must fill its field: "12x", an empty field, a value too large for T and a minus
    // sign for an unsigned T all fail.
    if (error != std::errc() || end != f.data() + f.size() || f.empty()) ok = false;
    return value;
  }
  std::string Text() {
    const std::string_view f = Take();
    std::string text;
    if (f.empty() || f.front() != '=' || !UnescapeField(f.substr(1), text)) ok = false;
    return text;
  }
  FileIdentity File() {
    FileIdentity file;
    file.device = Number<std::uint64_t>();
    file.inode = Number<std::uint64_t>();
    return file;
  }
  std::size_t Left() const { return fields.size() - next; }
  // The rest of a new file's identity, when the record has it.
  void WholeFile(JournalRecord& r) {
    // Any other number of fields left is not read here; unless it is zero, the final test for
    // unread fields then rejects the record.
    if (Left() != 4) return;
    r.newFileWhole = true;
    r.newFile.size = Number<std::int64_t>();
    r.newFile.modifiedNs = Number<std::int64_t>();
    r.newFile.changedNs = Number<std::int64_t>();
    r.newFileCheck = Number<std::uint64_t>();
  }
  LogPosition Position() {
    LogPosition p;
    p.at.found = true;
    p.at.offset = Number<std::int64_t>();
    // Read as a number and checked, so that a value other than 0 or 1 rejects the record instead
    // of passing as true.
    const std::uint32_t skip = Number<std::uint32_t>();
    if (skip > 1) ok = false;
    p.at.skipLineFeed = skip == 1;
    p.check = Number<std::uint32_t>();
    return p;
  }
  void Replays(std::vector<JournalReplay>& replays) {
    const std::uint64_t count = Number<std::uint64_t>();
    // Each replay takes two fields, so the count is held against what is left before memory is
    // reserved: with 5 fields left, at most 2 replays are accepted.
    if (!ok || count > Left() / 2) {
      ok = false;
      return;
    }
    replays.resize(count);
    for (JournalReplay& r : replays) {
      r.offset = Number<std::int64_t>();
      r.counters = Text();
      // Counters are packed four bytes each, so an empty text or one of, say, 6 bytes cannot be a
      // download's counters.
      if (r.counters.empty() || r.counters.size() % 4 != 0) ok = false;
    }
  }
  ShortString ShortText() {
    const std::string text = Text();
    // A text that does not fit makes the record invalid; it is not accepted in a shortened form.
    if (text.size() > ShortString::kMaxLength) ok = false;
    return ShortString(text);
  }
};

// Sizes and times are left out on purpose: a log that has grown since it was recorded is still the
// same log.
bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Takes the hash so far, so that a file can be hashed in chunks with the same result as in one
// piece.
std::uint64_t Fnv1a64(std::uint64_t hash, std::string_view bytes) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

// Hashes only the first size bytes, so that text appended later does not change the check. A file
// shorter than that gives false with status still ok, which lets callers tell a different file
// from a failed read. A size of 0 succeeds with the hash's starting value.
bool ContentCheckOfFile(std::string_view dosPath, std::int64_t size, std::uint64_t& check,
                        IoStatus& status) {
  OsFile file;
  status = OpenForReading(dosPath, file);
  if (!status.ok()) return false;
  std::uint64_t hash = 14695981039346656037ull;
  char buffer[16 * 1024];
  std::int64_t left = size;
  while (left > 0 && status.ok()) {
    std::size_t got = 0;
    const std::size_t want = left < static_cast<std::int64_t>(sizeof buffer)
                                 ? static_cast<std::size_t>(left)
                                 : sizeof buffer;
    status = ReadBytes(file, buffer, want, got);
    // No bytes without an error means the end of the file; left then stays above 0 and the result
    // is false.
    if (!status.ok() || got == 0) break;
    hash = Fnv1a64(hash, std::string_view(buffer, got));
    left -= static_cast<std::int64_t>(got);
  }
  const IoStatus closed = CloseFile(file);
  // A close error counts only when reading went well; otherwise the first error is kept.
  if (status.ok()) status = closed;
  check = hash;
  return status.ok() && left == 0;
}

std::uint32_t LogCheckOf(std::string_view bytesBeforeOffset) {
  return Fnv1a(bytesBeforeOffset);
}

// Makes a line of the type's letter, the fields, " #" and the checksum of all that precedes " #".
// The order of fields in each case must match ParseJournalRecord exactly, since fields carry no
// names.
std::string JournalRecordLine(const JournalRecord& r) {
  LineBuilder b;
  b.Add(std::string(1, static_cast<char>(r.type)));
  switch (r.type) {
    case JournalRecord::BatchBegin:
      b.File(r.log);
      b.Signed(r.activityLogSize);
      b.Signed(r.pendingSize);
      break;
    case JournalRecord::BatchList:
    case JournalRecord::BatchListAlong:
      b.File(r.log);
      b.File(r.newFile);
      b.Text(r.hostPath);
      b.Replays(r.replays);
      b.WholeFile(r);
      break;
    case JournalRecord::Replays:
      b.File(r.log);
      b.Replays(r.replays);
      break;
    case JournalRecord::BatchEnd:
    case JournalRecord::Position:
      b.File(r.log);
      b.Position(r.position);
      b.Signed(r.pendingSize);
      b.Text(r.position.callerText);
      // Optional and therefore last: the reader takes it only when a field is left.
      if (!r.logPath.empty()) b.Text(r.logPath);
      break;
    case JournalRecord::Settled:
      b.File(r.log);
      break;
    case JournalRecord::Applying:
      if (r.origin.pendingEntry) {
        b.Add("pnd");
        b.Number(r.origin.entry);
      } else {
        b.Add("log");
        b.File(r.origin.log);
        b.Position(r.origin.before);
        b.Position(r.origin.after);
        // Only the later position's caller text is written; the reader gives the same text to both
        // positions.
        b.Text(r.origin.after.callerText);
      }
      b.Signed(r.activityLogSize);
      b.File(r.newFile);
      b.Text(r.hostPath);
      b.WholeFile(r);
      break;
    case JournalRecord::Undone:
      // An inode of 0 stands for "no file named": the record then undoes the one directly before
      // it.
      if (r.newFile.inode != 0) b.File(r.newFile);
      break;
    case JournalRecord::NewPending:
      b.File(r.newFile);
      b.Signed(r.pendingSize);
      b.WholeFile(r);
      break;
  }
  std::string line = b.line;
  line.append(" #");
  // The checksum covers the type and the fields, not the " #", and is taken from b.line because
  // line already holds more.
  line.append(Hex(Fnv1a(b.line)));
  line.push_back('\n');
  return line;
}

// Accepts a line only if its checksum, the form of every field and their number are right. On
// failure record is left as it was, because the result is built in a local one.
bool ParseJournalRecord(std::string_view line, JournalRecord& record) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const std::size_t hash = line.rfind(" #");
  // The 10 is " #" and eight digits. A line cut short within its checksum fails here, before any
  // field is looked at.
  if (hash == std::string_view::npos || line.size() - hash != 10) return false;
  const std::string_view body = line.substr(0, hash);
  if (Hex(Fnv1a(body)) != line.substr(hash + 2)) return false;
  FieldReader in;
  // Cuts at each single blank; two blanks in a row give an empty field, which no reading method
  // accepts.
  for (std::string_view rest = body;;) {
    const std::size_t blank = rest.find(' ');
    in.fields.push_back(rest.substr(0, blank));
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  JournalRecord r;
  const std::string_view type = in.Take();
  if (type.size() != 1) return false;
  switch (type.front()) {
    case JournalRecord::BatchBegin:
      r.type = JournalRecord::BatchBegin;
      r.log = in.File();
      r.activityLogSize = in.Number<std::int64_t>();
      r.pendingSize = in.Number<std::int64_t>();
      break;
    case JournalRecord::BatchList:
    case JournalRecord::BatchListAlong:
      r.type = static_cast<JournalRecord::Type>(type.front());
      r.log = in.File();
      r.newFile = in.File();
      r.hostPath = in.Text();
      in.Replays(r.replays);
      in.WholeFile(r);
      break;
    case JournalRecord::Replays:
      r.type = JournalRecord::Replays;
      r.log = in.File();
      in.Replays(r.replays);
      break;
    case JournalRecord::BatchEnd:
    case JournalRecord::Position:
      r.type = static_cast<JournalRecord::Type>(type.front());
      r.log = in.File();
      r.position = in.Position();
      r.pendingSize = in.Number<std::int64_t>();
      r.position.callerText = in.ShortText();
      if (in.Left() > 0) r.logPath = in.Text();
      break;
    case JournalRecord::Settled:
      r.type = JournalRecord::Settled;
      r.log = in.File();
      break;
    case JournalRecord::Applying: {
      r.type = JournalRecord::Applying;
      const std::string_view kind = in.Take();
      if (kind == "pnd") {
        r.origin.pendingEntry = true;
        r.origin.entry = in.Number<std::uint64_t>();
      } else if (kind == "log") {
        r.origin.log = in.File();
        r.origin.before = in.Position();
        r.origin.after = in.Position();
        r.origin.after.callerText = in.ShortText();
        // The line holds one caller text for both positions, so a download that turns out not to
        // be applied resumes with it too.
        r.origin.before.callerText = r.origin.after.callerText;
      } else {
        return false;
      }
      r.activityLogSize = in.Number<std::int64_t>();
      r.newFile = in.File();
      r.hostPath = in.Text();
      in.WholeFile(r);
      break;
    }
    case JournalRecord::Undone:
      r.type = JournalRecord::Undone;
      if (in.Left() > 0) r.newFile = in.File();
      break;
    case JournalRecord::NewPending:
      r.type = JournalRecord::NewPending;
      r.newFile = in.File();
      r.pendingSize = in.Number<std::int64_t>();
      in.WholeFile(r);
      break;
    default:
      return false;
  }
  // Fields left over are as wrong as missing ones: they show that the line was not written in the
  // form just read.
  if (!in.ok || in.next != in.fields.size()) return false;
  record = r;
  return true;
}

namespace {

// --- the run's journal -----------------------------------------------------------------------

struct LogState {
  // The position is where scanning is to resume if the run stops now. A settled log needs no
  // resuming, so its entry is neither looked up nor carried into a new journal.
  FileIdentity log;
  LogPosition position;
  bool settled = false;
  std::string path;  // the log as the run named it, when known
};

// A replay of a batch that a kill stopped, for the log it belongs to.
struct LogReplay {
  FileIdentity log;
  JournalReplay replay;
};

struct JournalState {
  OsFile file;  // open for appending once a record was written
  std::vector<LogState> logs;
  std::vector<LogReplay> replays;  // by log, then by offset
};

// One state for the whole process, made at the first call. The functions here share it without
// locking, so they must not run at the same time in several threads.
JournalState& State() {
  static JournalState state;
  return state;
}

// Finds the log's entry or adds an unsettled one, so there is one entry for each device and inode.
// The reference holds only until the next entry is added, which may move the vector's contents.
LogState& LogOf(std::vector<LogState>& logs, const FileIdentity& log) {
  for (LogState& s : logs) {
    if (SameFile(s.log, log)) return s;
  }
  logs.push_back(LogState{log, LogPosition{}, false, {}});
  return logs.back();
}

void Unsettle(std::vector<LogState>& logs, const FileIdentity& log, const LogPosition& at,
              std::string_view path = {}) {
  LogState& s = LogOf(logs, log);
  s.position = at;
  // A new position opens a settled log again. A known path is kept when the caller gives none, as
  // the Applying records do.
  s.settled = false;
  if (!path.empty()) s.path = std::string(path);
}

// Whether the file at path is the new file that record names: the same device and inode and,
// where the record has them, at least the size and times recorded and the recorded bytes at
// its start (it may have grown since). A failure to look is returned in status.
bool IsTheNewFile(std::string_view path, const JournalRecord& record, IoStatus& status) {
  FileIdentity now;
  status = IdentityOfPath(path, now);
  if (!status.ok()) return false;
  // A file system may give a deleted file's inode number to a new file, so equal numbers alone are
  // weak proof; the checks below add to it when the record has the data.
  if (!SameFile(now, record.newFile)) return false;
  if (!record.newFileWhole) return true;
  const FileIdentity& then = record.newFile;
  // Later sizes and times are accepted because the file may have been appended to or renamed after
  // it was recorded; earlier ones cannot belong to it.
  if (now.size < then.size || now.modifiedNs < then.modifiedNs || now.changedNs < then.changedNs) {
    return false;
  }
  std::uint64_t check = 0;
  if (ContentCheckOfFile(path, then.size, check, status)) return check == record.newFileCheck;
  // Shorter than it was when it was looked at a moment ago: another file all the same.
  return false;
}

// Opens the journal at the first record and keeps it open for the rest. Callers that pass
// AppendFlush::Later must call JournalFlushRecords before they rely on the record being on disk.
IoFailure AppendRecord(const JournalRecord& record, AppendFlush flush = AppendFlush::Now) {
  JournalState& j = State();
  if (!IsOpen(j.file)) {
    if (FileExists(kJournalFileName)) {
      const IoStatus s =
          OpenForAppending(kJournalFileName, j.file, FileKinds::RegularOnly, EndMarkCut::None);
      if (!s.ok()) return FailureOf("cannot open for appending", kJournalFileName, s);
    } else {
      IoStatus s = CreateForWriting(kJournalFileName, j.file);
      // Flushing a new file does not by itself make its name last; without flushing the directory
      // the journal could be gone after a power loss.
      if (s.ok()) s = SyncDirectoryOf(kJournalFileName);
      if (!s.ok()) return FailureOf("cannot create", kJournalFileName, s);
    }
  }
  std::int64_t landedAt = 0;
  return FailureOf("cannot write", kJournalFileName,
                   AppendWhole(j.file, JournalRecordLine(record), landedAt, flush));
}

IoFailure EraseIfThere(std::string_view name) {
  if (!FileExists(name)) return IoFailure{};
  IoStatus s = EraseFile(name);
  // The file may vanish between the test and the removal; the goal is reached then, so this is no
  // error. The directory is flushed in either case.
  if (s.error == ENOENT) s = IoStatus{};
  if (s.ok()) s = SyncDirectoryOf(name);
  return FailureOf("cannot remove", name, s);
}

// What the records of a journal come to.
struct Recovered {
  // ReadJournal only gathers these results and changes no file; RecoverCountingState carries them
  // out. A cut size of -1 means that no cut was found to be needed.
  std::vector<LogState> logs;
  std::vector<LogReplay> replays;
  bool batchOpen = false;  // a batch began and did not end
  std::int64_t batchActivityLogSize = -1;
  bool havePendingSize = false;
  std::int64_t pendingSize = 0;        // what of the pending file is whole
  std::vector<std::uint64_t> applied;  // pending entries that were counted
  std::int64_t cutActivityLogTo = -1;
};

// Applied, a pending entry must leave the pending file, and a download from a log moves that log's
// position past its line.
void ApplyingDone(const JournalRecord& t, Recovered& r) {
  if (t.origin.pendingEntry) {
    r.applied.push_back(t.origin.entry);
  } else {
    Unsettle(r.logs, t.origin.log, t.origin.after);
  }
}

// A pending entry needs nothing here, since it simply stays pending; a log goes back to the
// position before the download.
void ApplyingNotDone(const JournalRecord& t, Recovered& r) {
  if (!t.origin.pendingEntry) Unsettle(r.logs, t.origin.log, t.origin.before);
}

void AddReplays(const JournalRecord& record, std::vector<LogReplay>& replays) {
  for (const JournalReplay& replay : record.replays)
    replays.push_back(LogReplay{record.log, replay});
}

// The replays of the log before offset are reported: a batch that covers them ended.
void DropReplaysBefore(std::vector<LogReplay>& replays, const FileIdentity& log,
                       std::int64_t offset) {
  // Strictly less: position is where the scan goes on, so with a position of 500 a replay at 499
  // is dropped and one at 500 is still needed.
  std::erase_if(replays, [&](const LogReplay& r) {
    return SameFile(r.log, log) && r.replay.offset < offset;
  });
}

void NewPendingDone(const JournalRecord& p, Recovered& r) {
  // The applied entries are already missing from the new file, where the same numbers would mean
  // other entries, so they must not be removed again.
  r.applied.clear();
  r.havePendingSize = true;
  r.pendingSize = p.pendingSize;
}

// Replays the records in order. A replacement's record is written before the replacement, so its
// outcome is unknown when it is read: it is held back until a later record proves or undoes it, or
// until the file itself is examined after the loop.
IoFailure ReadJournal(Recovered& r) {
  TextReader reader;
  IoStatus s = OpenTextReader(kJournalFileName, reader);
  if (!s.ok()) return FailureOf("cannot open", kJournalFileName, s);
  bool haveApplying = false;
  JournalRecord applying;
  bool haveNewPending = false;
  JournalRecord newPending;
  // The batch's list records since the last one that followed the replacements before it:
  // whether each took place is not known yet.
  std::vector<JournalRecord> unsure;
  bool afterBatchList = false;
  ShortString head;
  std::string line;
  while (true) {
    const LineRead read = ReadTextLine(reader, head, &line, s);
    if (read == LineRead::End) break;
    if (read == LineRead::Failed) {
      CloseTextReader(reader);
      return FailureOf("cannot read", kJournalFileName, s);
    }
    // ReadTextLine gives the start of the line in head and the rest in line; records can be longer
    // than a ShortString, so both are joined here.
    line.insert(0, head.view());
    JournalRecord record;
    // Each record was on the disk before the next was written: only the last can be cut short.
    if (!ParseJournalRecord(line, record)) break;
    // A record after these means that the run went on past them: they took place.
    const bool afterApplying = haveApplying;
    // Done before the new record is handled, so that a position in that record comes after, and
    // overrides, the one set here.
    if (haveApplying && record.type != JournalRecord::Undone) ApplyingDone(applying, r);
    haveApplying = false;
    if (haveNewPending) NewPendingDone(newPending, r);
    haveNewPending = false;
    // Taken before the flag is cleared. Only an Undone directly after a list record may, without
    // naming a file, remove the last held list.
    const bool undoesBatchList = afterBatchList && record.type == JournalRecord::Undone;
    afterBatchList = false;
    if (record.type != JournalRecord::Undone && record.type != JournalRecord::BatchListAlong) {
      // BatchListAlong does not confirm the earlier ones, because the lists of one chunk are
      // recorded together before they are replaced. A new BatchList does, as it opens the next
      // chunk or stands alone.
      for (const JournalRecord& done : unsure) AddReplays(done, r.replays);
      unsure.clear();
    }
    switch (record.type) {
      case JournalRecord::BatchBegin:
        r.batchOpen = true;
        r.batchActivityLogSize = record.activityLogSize;
        r.havePendingSize = true;
        // The size before the batch's reports: pending entries added by an unfinished batch are
        // cut off and written again when it is reported anew.
        r.pendingSize = record.pendingSize;
        break;
      case JournalRecord::BatchList:
      case JournalRecord::BatchListAlong:
        afterBatchList = true;
        unsure.push_back(record);
        break;
      case JournalRecord::Replays:
        AddReplays(record, r.replays);
        break;
      case JournalRecord::BatchEnd:
        r.batchOpen = false;
        // Replays at or after the end position stay, as they belong to lines that this batch did
        // not cover.
        DropReplaysBefore(r.replays, record.log, record.position.at.offset);
        Unsettle(r.logs, record.log, record.position, record.logPath);
        r.havePendingSize = true;
        r.pendingSize = record.pendingSize;
        break;
      case JournalRecord::Position:
        Unsettle(r.logs, record.log, record.position, record.logPath);
        r.havePendingSize = true;
        r.pendingSize = record.pendingSize;
        break;
      case JournalRecord::Settled:
        LogOf(r.logs, record.log).settled = true;
        // The largest offset drops all of this log's replays; those of other logs stay.
        DropReplaysBefore(r.replays, record.log, INT64_MAX);
        break;
      case JournalRecord::Applying:
        haveApplying = true;
        applying = record;
        break;
      case JournalRecord::Undone:
        // Its entries were cut off before this record was written.
        if (afterApplying) ApplyingNotDone(applying, r);
        // A named file is searched among all held lists, since in a chunk the failed replacement
        // need not be the last one recorded.
        if (record.newFile.inode != 0) {
          std::erase_if(
              unsure, [&](const JournalRecord& u) { return SameFile(u.newFile, record.newFile); });
        } else if (undoesBatchList) {
          // The list is not empty here: the record just before this one added to it.
          unsure.pop_back();
        }
        break;
      case JournalRecord::NewPending:
        haveNewPending = true;
        newPending = record;
        break;
    }
  }
  s = CloseTextReader(reader);
  if (!s.ok()) return FailureOf("cannot close", kJournalFileName, s);

  // Still set only when the Applying record was the last one read, so nothing in the journal tells
  // how it ended.
  if (haveApplying) {
    // The last replacement took place when the list is the file the record names.
    if (IsTheNewFile(applying.hostPath, applying, s)) {
      ApplyingDone(applying, r);
    } else if (s.ok() || s.error == ENOENT || s.error == ENOTDIR) {
      // The list is missing or is another file, so the download was not counted; its activity-log
      // entries must go too, or they would appear twice after the retry.
      ApplyingNotDone(applying, r);
      r.cutActivityLogTo = applying.activityLogSize;
    } else {
      // With the list unreadable either guess could count the download twice or not at all, so
      // recovery stops with the error.
      return FailureOf("cannot read", applying.hostPath, s);
    }
  }
  // Each of the last chunk's replacements took place when its list is the recorded new file.
  for (const JournalRecord& record : unsure) {
    if (IsTheNewFile(record.hostPath, record, s)) {
      AddReplays(record, r.replays);
    } else if (!s.ok() && s.error != ENOENT && s.error != ENOTDIR) {
      return FailureOf("cannot read", record.hostPath, s);
    }
  }
  // A batch that did not end: its reports go again, from where it began.
  if (r.batchOpen) r.cutActivityLogTo = r.batchActivityLogSize;
  if (haveNewPending) {
    // An inode of 0 records that the pending file was to be removed. That took place if looking it
    // up fails, which after the test below can only mean ENOENT; otherwise the pending file must
    // be the recorded one.
    const bool removal = newPending.newFile.inode == 0;
    const bool isNew = IsTheNewFile(kPendingFileName, newPending, s);
    if (!s.ok() && s.error != ENOENT) return FailureOf("cannot read", kPendingFileName, s);
    if (removal ? !s.ok() : isNew) NewPendingDone(newPending, r);
  }
  return IoFailure{};
}

// The journal anew: one position for each log that still lacks its marker, with the replays
// of its batch that a kill stopped, or no journal.
IoFailure WriteJournalAnew(const std::vector<LogState>& logs, std::vector<LogReplay> replays) {
  JournalState& j = State();
  // The handle must go before the rename: on a file that has been replaced it would go on
  // appending to the old journal, which no longer has a name.
  CloseFile(j.file);
  j.logs.clear();
  j.replays.clear();
  for (const LogState& log : logs) {
    if (!log.settled) j.logs.push_back(log);
  }
  // Sorted by offset across all logs, not log by log, because JournalReplayOf searches by offset
  // first and compares the log afterwards.
  std::stable_sort(replays.begin(), replays.end(), [](const LogReplay& a, const LogReplay& b) {
    return a.replay.offset < b.replay.offset;
  });
  for (LogReplay& replay : replays) {
    for (const LogState& log : j.logs) {
      // Matches at most once, since LogOf keeps one entry for each log; the moved replay is
      // therefore not stored twice. Replays of logs without an unsettled entry are left out.
      if (SameFile(log.log, replay.log)) j.replays.push_back(std::move(replay));
    }
  }
  if (j.logs.empty()) return EraseIfThere(kJournalFileName);
  // Taken after recovery has cut or rewritten the pending file, so the new Position records carry
  // its present size and not an older one.
  std::int64_t pendingSize = 0;
  IoStatus s = PendingFileSize(pendingSize);
  if (!s.ok()) return FailureOf("cannot read", kPendingFileName, s);
  OsFile file;
  s = CreateForWriting(kNewJournalFileName, file);
  if (!s.ok()) return FailureOf("cannot create", kNewJournalFileName, s);
  // Registered while the file is only temporary; the entry is given up once the file has been
  // erased or has become the journal.
  const int slot = RegisterTemporaryFile(kNewJournalFileName);
  std::string text;
  for (const LogState& log : j.logs) {
    JournalRecord record;
    record.type = JournalRecord::Position;
    record.log = log.log;
    record.position = log.position;
    record.pendingSize = pendingSize;
    record.logPath = log.path;
    text += JournalRecordLine(record);
    JournalRecord kept;
    kept.type = JournalRecord::Replays;
    kept.log = log.log;
    for (const LogReplay& r : j.replays) {
      if (SameFile(r.log, log.log)) kept.replays.push_back(r.replay);
    }
    if (!kept.replays.empty()) text += JournalRecordLine(kept);
  }
  std::int64_t landedAt = 0;
  s = AppendWhole(file, text, landedAt);
  const IoStatus closed = CloseFile(file);
  if (s.ok()) s = closed;
  if (!s.ok()) {
    EraseFile(kNewJournalFileName);
    ForgetTemporaryFile(slot);
    return FailureOf("cannot write", kNewJournalFileName, s);
  }
  // The rename swaps the journals in one step, so a kill leaves either the complete old one or the
  // complete new one. Writing over the old file directly could leave neither.
  s = RenameFile(kNewJournalFileName, kJournalFileName);
  if (!s.ok()) return FailureOf("cannot rename", kNewJournalFileName, s);
  ForgetTemporaryFile(slot);
  return FailureOf("cannot flush directory of", kJournalFileName,
                   SyncDirectoryOf(kJournalFileName));
}

}  // namespace

// Must run before the other functions here are used, as it resets the shared state and fills it
// from disk. Each step can be repeated after another kill, because the old journal stays until the
// new one takes its place.
IoFailure RecoverCountingState() {
  JournalState& j = State();
  CloseFile(j.file);
  j = JournalState();
  IoFailure f = EraseIfThere(kNewJournalFileName);  // never took the journal's place
  if (f.failed() || !FileExists(kJournalFileName)) return f;

  Recovered r;
  f = ReadJournal(r);
  if (f.failed()) return f;
  EraseIfThere(kNewPendingFileName);  // a new pending file that never took the old one's place
  // The cuts come before counted entries are removed, so that the pending file is rewritten from
  // its whole part only.
  f = CutActivityLogTo(r.cutActivityLogTo);
  if (f.failed()) return f;
  if (r.havePendingSize) {
    f = FailureOf("cannot cut back", kPendingFileName, CutPendingFileTo(r.pendingSize));
    if (f.failed()) return f;
  }
  if (!r.applied.empty()) {
    // The counted entries leave the pending file; the new file's identity goes into the old
    // journal first, so that a kill before the new journal still knows them gone.
    std::uint64_t last = 0;
    for (const std::uint64_t entry : r.applied) last = entry > last ? entry : last;
    // Indexed by entry number, hence one more than the highest: for applied entries 1 and 4 there
    // are five decisions, with 1 and 4 Applied and 0, 2 and 3 Unchanged. A number listed twice
    // does no harm.
    std::vector<PendingDecision> decisions(last + 1, PendingDecision::Unchanged);
    for (const std::uint64_t entry : r.applied) decisions[entry] = PendingDecision::Applied;
    std::uint64_t left = 0;
    FileIdentity identity;
    std::int64_t size = 0;
    IoStatus s = WriteNewPendingFile(decisions, left, identity, size);
    if (!s.ok()) return FailureOf("cannot write", kNewPendingFileName, s);
    f = JournalNewPendingFile(identity, size);
    if (f.failed()) return f;
    s = PutNewPendingFileInPlace(left);
    if (!s.ok()) return FailureOf("cannot rename", kNewPendingFileName, s);
  }
  return WriteJournalAnew(r.logs, std::move(r.replays));
}

// Returns false for a settled or unknown log and leaves position untouched.
bool JournalPositionOf(const FileIdentity& log, LogPosition& position) {
  for (const LogState& s : State().logs) {
    if (!s.settled && SameFile(s.log, log)) {
      position = s.position;
      return true;
    }
  }
  return false;
}

namespace {

// A record of where the scan of a log stands, with the pending file's size at that moment.
IoFailure PositionRecord(JournalRecord::Type type, const FileIdentity& log,
                         std::string_view logPath, const LogPosition& position,
                         JournalRecord& record) {
  // Reads the pending file's size now, so entries the position accounts for must already be in
  // that file; recovery cuts off whatever lies beyond the size.
  record.type = type;
  record.log = log;
  record.position = position;
  record.logPath = std::string(logPath);
  const IoStatus s = PendingFileSize(record.pendingSize);
  return s.ok() ? IoFailure{} : FailureOf("cannot read", kPendingFileName, s);
}

}  // namespace

IoFailure JournalLogPosition(const FileIdentity& log, std::string_view logPath,
                             const LogPosition& position) {
  JournalRecord record;
  IoFailure f = PositionRecord(JournalRecord::Position, log, logPath, position, record);
  if (f.failed()) return f;
  // Memory changes only after the pending size could be read, but before the append: if writing
  // fails, the state is ahead of the disk, and the caller gets the failure.
  Unsettle(State().logs, log, position, logPath);
  return AppendRecord(record);
}

namespace {

// Gives the record the whole identity of the new file at path.
IoFailure RecordWholeFile(JournalRecord& record, std::string_view path) {
  IoStatus s;
  // Expects newFile.size to be set, as it says how much to hash. A file shorter than that gives no
  // system error, so EIO is reported in its place.
  if (!ContentCheckOfFile(path, record.newFile.size, record.newFileCheck, s)) {
    return FailureOf("cannot read", path, s.ok() ? IoStatus{EIO} : s);
  }
  record.newFileWhole = true;
  return IoFailure{};
}

}  // namespace

IoFailure JournalApplying(const DownloadOrigin& origin, std::int64_t activityLogSize,
                          const FileIdentity& newList, std::string_view newListPath,
                          const std::string& listHostPath) {
  JournalRecord record;
  record.type = JournalRecord::Applying;
  record.origin = origin;
  record.activityLogSize = activityLogSize;
  record.newFile = newList;
  record.hostPath = listHostPath;
  // The new list is read at its temporary path, while the record names the path where it will
  // stand, which is where recovery looks for it.
  if (IoFailure f = RecordWholeFile(record, newListPath); f.failed()) return f;
  if (!origin.pendingEntry) Unsettle(State().logs, origin.log, origin.after);
  return AppendRecord(record);
}

// Without newList it takes back the record directly before it, so nothing may be appended in
// between. Any activity-log entries of an undone Applying must be cut off first, since recovery
// makes no cut for it.
IoFailure JournalUndone(const FileIdentity* newList) {
  JournalRecord record;
  record.type = JournalRecord::Undone;
  if (newList != nullptr) {
    record.newFile.device = newList->device;
    record.newFile.inode = newList->inode;
  }
  return AppendRecord(record);
}

IoFailure JournalSettled(const FileIdentity& log) {
  JournalRecord record;
  record.type = JournalRecord::Settled;
  record.log = log;
  LogOf(State().logs, log).settled = true;
  DropReplaysBefore(State().replays, log, INT64_MAX);
  return AppendRecord(record);
}

// To be called before the new file is put in place, since its content is read under the temporary
// name. An identity with inode 0 announces removal and has no content to check.
IoFailure JournalNewPendingFile(const FileIdentity& identity, std::int64_t size) {
  JournalRecord record;
  record.type = JournalRecord::NewPending;
  record.newFile = identity;
  record.pendingSize = size;
  if (identity.inode != 0) {
    if (IoFailure f = RecordWholeFile(record, kNewPendingFileName); f.failed()) return f;
  }
  return AppendRecord(record);
}

IoFailure JournalBatchBegin(const FileIdentity& log, std::int64_t activityLogSize) {
  JournalRecord record;
  record.type = JournalRecord::BatchBegin;
  record.log = log;
  // Both sizes describe the files before the batch reports anything; they are what recovery cuts
  // back to if no BatchEnd follows.
  record.activityLogSize = activityLogSize;
  const IoStatus s = PendingFileSize(record.pendingSize);
  if (!s.ok()) return FailureOf("cannot read", kPendingFileName, s);
  return AppendRecord(record);
}

// Records one list's coming replacement with the new counters of its downloads, so that a repeated
// batch can report them without raising the list again.
IoFailure JournalBatchList(const FileIdentity& log, const FileIdentity& newList,
                           std::string_view newListPath, const std::string& listHostPath,
                           const std::vector<JournalReplay>& replays, ListRecord kind) {
  JournalRecord record;
  record.type =
      kind == ListRecord::ChunkMore ? JournalRecord::BatchListAlong : JournalRecord::BatchList;
  record.log = log;
  record.newFile = newList;
  record.hostPath = listHostPath;
  record.replays = replays;
  if (IoFailure f = RecordWholeFile(record, newListPath); f.failed()) return f;
  // A chunk's records wait for one common flush, which saves a flush for each list.
  // JournalFlushRecords must come before the first list of the chunk is replaced.
  return AppendRecord(record, kind == ListRecord::Alone ? AppendFlush::Now : AppendFlush::Later);
}

// Needs the journal to be open already, which holds once a record of the chunk has been appended.
IoFailure JournalFlushRecords() {
  return FailureOf("cannot write", kJournalFileName, SyncFile(State().file));
}

IoFailure JournalBatchEnd(const FileIdentity& log, std::string_view logPath,
                          const LogPosition& position) {
  JournalRecord record;
  IoFailure f = PositionRecord(JournalRecord::BatchEnd, log, logPath, position, record);
  if (f.failed()) return f;
  Unsettle(State().logs, log, position, logPath);
  // The batch's downloads are reported by now, so replays before its end would not be asked for
  // again.
  DropReplaysBefore(State().replays, log, position.at.offset);
  return AppendRecord(record);
}

bool JournalReplayOf(const FileIdentity& log, std::int64_t offset, std::string& counters) {
  const std::vector<LogReplay>& replays = State().replays;
  // Finds the first replay at this offset; lines of different logs can start at the same offset,
  // so the loop walks over the equal ones until the log matches too.
  auto at = std::lower_bound(
      replays.begin(), replays.end(), offset,
      [](const LogReplay& r, std::int64_t value) { return r.replay.offset < value; });
  for (; at != replays.end() && at->replay.offset == offset; ++at) {
    if (SameFile(at->log, log)) {
      counters = at->replay.counters;
      return true;
    }
  }
  return false;
}

IoFailure JournalGiveUpReplacedLog(std::string_view logPath, const FileIdentity* current) {
  std::string wanted;
  if (!HostPathOf(logPath, wanted)) return IoFailure{};
  // The logs are collected first and settled in a second loop, because JournalSettled alters the
  // state that this loop walks over.
  std::vector<FileIdentity> gone;
  for (const LogState& s : State().logs) {
    std::string named;
    // Both names are compared as host paths, so different spellings that resolve alike match. A
    // log whose path was never recorded cannot be matched and keeps its entry.
    if (s.settled || s.path.empty() || !HostPathOf(s.path, named) || named != wanted) continue;
    // The log now under this name is the one being counted, so its position must stay.
    if (current != nullptr && SameFile(s.log, *current)) continue;
    gone.push_back(s.log);
  }
  for (const FileIdentity& log : gone) {
    WriteWarning(logPath,
                 "another file stands under this name than the log that a stopped run was "
                 "counting; what that run had not counted of the old log is not counted");
    if (IoFailure f = JournalSettled(log); f.failed()) return f;
  }
  return IoFailure{};
}

IoFailure FinishCounting() {
  JournalState& j = State();
  for (const LogState& log : j.logs) {
    // One unsettled log is enough to keep the journal: its position is needed by the next run, so
    // the file is only closed.
    if (!log.settled) return FailureOf("cannot close", kJournalFileName, CloseFile(j.file));
  }
  IoFailure f = FailureOf("cannot close", kJournalFileName, CloseFile(j.file));
  if (f.failed()) return f;
  // With nothing left to resume the entries go as well, and the journal is closed before it is
  // erased.
  j.logs.clear();
  return EraseIfThere(kJournalFileName);
}

}  // namespace taly
