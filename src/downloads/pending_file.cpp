/*
 * Keeps pending downloads as lines of six tab-separated fields and changes them in two ways: one
 * entry is appended in place, while a set of decisions is carried out by writing a second file
 * that replaces the first. The pass that makes the decisions and the rewrite both read through
 * ReadPendingEntry, whose numbering ties a decision to its line. WriteNewPendingFile must run
 * before PutNewPendingFileInPlace, and the two share g_newPendingSlot, the registration that lets
 * an unfinished new file be removed.
 */
#include "downloads/pending_file.h"

#include <cerrno>

#include "os/temporary_files.h"
#include "run/warnings.h"
#include "util/escaped_text.h"

namespace taly {

namespace {

constexpr char kSeparator = '\t';
constexpr std::size_t kFields = 6;

std::string_view KindName(DownloadSource source) {
  return source == DownloadSource::BbsDownload ? "DL" : "Freq";
}

// Accepts digits only, so a sign or a space fails. At most nine digits keep the value at or below
// 999999999, which fits a 32-bit int, so the multiplication cannot overflow. "17" gives 1, then 1
// * 10 + 7 = 17.
bool ParseAttempts(std::string_view text, int& attempts) {
  if (text.empty() || text.size() > 9) return false;
  attempts = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    attempts = attempts * 10 + (c - '0');
  }
  return true;
}

// A text field of at most 255 bytes.
bool ParseText(std::string_view field, ShortString& text) {
  std::string bytes;
  if (!UnescapeField(field, bytes) || bytes.size() > ShortString::kMaxLength) return false;
  text = ShortString(bytes);
  return true;
}

// The whole line of the reader's text: its first 255 bytes and the rest.
LineRead ReadWholeLine(TextReader& text, std::string& line, IoStatus& status) {
  ShortString head;
  std::string rest;
  const LineRead r = ReadTextLine(text, head, &rest, status);
  line.assign(head.view());
  line.append(rest);
  return r;
}

}  // namespace

std::string PendingEntryLine(const PendingEntry& entry) {
  const DownloadEvent& e = entry.event;
  // Escaping keeps a tab inside a text from looking like a separator; ParsePendingEntry relies on
  // this when it splits at every tab.
  std::string line(KindName(e.source));
  for (const std::string& field : {std::to_string(entry.attempts), EscapeField(e.directory, false),
                                   EscapeField(e.fileName, false), EscapeField(e.timeText, false),
                                   EscapeField(e.callerText, false)}) {
    line.push_back(kSeparator);
    line.append(field);
  }
  return line;
}

bool ParsePendingEntry(std::string_view line, PendingEntry& entry) {
  std::string_view fields[kFields];
  std::size_t n = 0;
  while (true) {
    const std::size_t tab = line.find(kSeparator);
    // Checked before the store, so a seventh field never writes past the array. Five tabs make six
    // fields, and a line that ends in its fifth tab has an empty last field.
    if (n == kFields) return false;  // more fields than an entry has
    fields[n++] = line.substr(0, tab);
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  if (n != kFields) return false;
  // Filled aside and copied at the end, so a rejected line leaves the caller's entry as it was.
  PendingEntry parsed;
  if (fields[0] == "DL") {
    parsed.event.source = DownloadSource::BbsDownload;
  } else if (fields[0] == "Freq") {
    parsed.event.source = DownloadSource::MailerRequest;
  } else {
    return false;
  }
  if (!ParseAttempts(fields[1], parsed.attempts) || !ParseText(fields[2], parsed.event.directory) ||
      !ParseText(fields[3], parsed.event.fileName) ||
      !ParseText(fields[4], parsed.event.timeText) ||
      !ParseText(fields[5], parsed.event.callerText)) {
    return false;
  }
  entry = parsed;
  return true;
}

bool OpenPendingFile(PendingReader& reader, IoStatus& status) {
  reader = PendingReader();
  status = IoStatus{};
  if (!FileExists(kPendingFileName)) return false;
  status = OpenTextReader(kPendingFileName, reader.text);
  return status.ok();
}

PendingRead ReadPendingEntry(PendingReader& reader, PendingEntry& entry, std::uint64_t& number,
                             IoStatus& status) {
  std::string line;
  while (true) {
    const LineRead r = ReadWholeLine(reader.text, line, status);
    if (r == LineRead::End) return PendingRead::End;
    if (r == LineRead::Failed) return PendingRead::Failed;
    if (line.empty()) continue;  // an empty line is no entry and has no number
    // A line that fails to parse uses up a number too, so each entry gets the same number in every
    // pass over an unchanged file.
    number = reader.next++;
    return ParsePendingEntry(line, entry) ? PendingRead::Entry : PendingRead::NoEntry;
  }
}

IoStatus ClosePendingFile(PendingReader& reader) {
  return CloseTextReader(reader.text);
}

IoStatus PendingFileSize(std::int64_t& size) {
  size = 0;
  if (!FileExists(kPendingFileName)) return IoStatus{};
  FileIdentity identity;
  const IoStatus s = IdentityOfPath(kPendingFileName, identity);
  if (s.ok()) size = identity.size;
  return s;
}

IoStatus AppendPendingEntry(const PendingEntry& entry, std::int64_t& sizeAfter) {
  OsFile file;
  IoStatus s =
      FileExists(kPendingFileName)
          ? OpenForAppending(kPendingFileName, file, FileKinds::RegularOnly, EndMarkCut::None)
          : CreateForWriting(kPendingFileName, file);
  if (!s.ok()) return s;
  const std::string line = PendingEntryLine(entry) + "\r\n";
  std::int64_t landedAt = 0;
  s = AppendWhole(file, line, landedAt);
  // landedAt is the offset where the line begins: 120 with a line of 40 bytes, CR LF included,
  // gives 160.
  sizeAfter = s.ok() ? landedAt + static_cast<std::int64_t>(line.size()) : 0;
  const IoStatus closed = CloseFile(file);
  if (s.ok()) s = closed;
  // A new file's name must be on the disk too.
  if (s.ok() && landedAt == 0) s = SyncDirectoryOf(kPendingFileName);
  return s;
}

IoStatus CutPendingFileTo(std::int64_t size) {
  if (!FileExists(kPendingFileName)) return IoStatus{};
  OsFile file;
  IoStatus s = OpenForAppending(kPendingFileName, file, FileKinds::RegularOnly, EndMarkCut::None);
  if (!s.ok()) return s;
  if (FileSize(file) > size) {
    s = TruncateFile(file, size);
    if (s.ok()) s = SyncFile(file);
  }
  const IoStatus closed = CloseFile(file);
  return s.ok() ? closed : s;
}

namespace {

// The registry slot of the new pending file while it is written.
int g_newPendingSlot = kNotRegistered;

PendingDecision DecisionOf(const std::vector<PendingDecision>& decisions, std::uint64_t number) {
  return number < decisions.size() ? decisions[number] : PendingDecision::Unchanged;
}

// Whether the entry is given up after this run could not apply it.
bool OutOfAttempts(const PendingEntry& entry, PendingDecision decision) {
  // This run's attempt is counted in: an entry at 999 reaches 1000 and goes, one at 998 stays. An
  // Unchanged entry never runs out, whatever its number.
  return decision == PendingDecision::KeptAgain && entry.attempts + 1 >= kPendingAttempts;
}

// How many entries would stay before the limit on their number is applied.
IoStatus CountStaying(const std::vector<PendingDecision>& decisions, std::uint64_t& staying) {
  // Applies the same tests as the loop in WriteNewPendingFile. If the two differed, the excess
  // worked out from this number would give up too many entries or too few.
  staying = 0;
  PendingReader reader;
  IoStatus s;
  if (!OpenPendingFile(reader, s)) return s;
  PendingEntry entry;
  std::uint64_t number = 0;
  while (true) {
    const PendingRead r = ReadPendingEntry(reader, entry, number, s);
    if (r == PendingRead::End || r == PendingRead::Failed) break;
    if (r == PendingRead::NoEntry) continue;
    const PendingDecision d = DecisionOf(decisions, number);
    if (d == PendingDecision::Applied || d == PendingDecision::Dropped) continue;
    if (!OutOfAttempts(entry, d)) ++staying;
  }
  const IoStatus closed = ClosePendingFile(reader);
  return s.ok() ? closed : s;
}

}  // namespace

IoStatus WriteNewPendingFile(const std::vector<PendingDecision>& decisions,
                             std::uint64_t& entriesLeft, FileIdentity& identity,
                             std::int64_t& size) {
  entriesLeft = 0;
  size = 0;
  identity = FileIdentity();
  std::uint64_t staying = 0;
  IoStatus s = CountStaying(decisions, staying);
  if (!s.ok()) return s;
  // Beyond the limit the oldest entries, the first ones in the file, are given up.
  std::uint64_t excess = staying > kMostPendingEntries ? staying - kMostPendingEntries : 0;

  PendingReader reader;
  if (!OpenPendingFile(reader, s)) return s;
  TextWriter writer;
  s = CreateTextWriter(kNewPendingFileName, writer);
  if (!s.ok()) {
    ClosePendingFile(reader);
    return s;
  }
  // An early end of the run removes it.
  g_newPendingSlot = RegisterTemporaryFile(kNewPendingFileName);
  PendingEntry entry;
  std::uint64_t number = 0;
  while (s.ok()) {
    const PendingRead r = ReadPendingEntry(reader, entry, number, s);
    if (r == PendingRead::End || r == PendingRead::Failed) break;
    if (r == PendingRead::NoEntry) continue;  // a line that holds no download goes
    const PendingDecision d = DecisionOf(decisions, number);
    if (d == PendingDecision::Applied || d == PendingDecision::Dropped) continue;
    // Tested before excess, because such an entry was not counted in staying and must not use up a
    // part of the excess.
    if (OutOfAttempts(entry, d)) {
      WriteWarning(DownloadPath(entry.event), "given up after " + std::to_string(kPendingAttempts) +
                                                  " runs that could not count it");
      continue;
    }
    if (excess > 0) {
      --excess;
      WriteWarning(
          DownloadPath(entry.event),
          "given up: more than " + std::to_string(kMostPendingEntries) + " downloads are pending");
      continue;
    }
    // After the test above, the raised number is 999 at most.
    if (d == PendingDecision::KeptAgain) ++entry.attempts;
    s = WriteTextLine(writer, PendingEntryLine(entry));
    ++entriesLeft;
  }
  const IoStatus closedIn = ClosePendingFile(reader);
  if (s.ok()) s = closedIn;
  // The sync and the identity need the writer still open, so both come before it is closed.
  if (s.ok()) s = SyncTextWriter(writer);
  if (s.ok()) s = IdentityOfFile(writer.file, identity);
  const IoStatus closedOut = CloseTextWriter(writer);
  if (s.ok()) s = closedOut;
  size = identity.size;
  // A failed or empty new file goes at once, together with its registration. size was copied from
  // identity above, so both are cleared.
  if (!s.ok() || entriesLeft == 0) {
    EraseFile(kNewPendingFileName);
    ForgetTemporaryFile(g_newPendingSlot);
    g_newPendingSlot = kNotRegistered;
    identity = FileIdentity();
    size = 0;
  }
  return s;
}

IoStatus PutNewPendingFileInPlace(std::uint64_t entriesLeft) {
  IoStatus s = entriesLeft > 0 ? RenameFile(kNewPendingFileName, kPendingFileName)
                               : EraseFile(kPendingFileName);
  // After the rename the new name no longer exists, so its registration is dropped. When the
  // rename fails the slot is kept, and the end of the run can still remove the file.
  if (entriesLeft > 0 && s.ok()) {
    ForgetTemporaryFile(g_newPendingSlot);
    g_newPendingSlot = kNotRegistered;
  }
  // An old file that is already gone is the wanted result when no entry is left. A rename that
  // fails with ENOENT stays a failure.
  if (s.error == ENOENT && entriesLeft == 0) s = IoStatus{};
  if (s.ok()) s = SyncDirectoryOf(kPendingFileName);
  return s;
}

}  // namespace taly
