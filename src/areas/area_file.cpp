#include "areas/area_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "util/text.h"

namespace taly {

namespace {

constexpr std::size_t kRecordsPerRead = 58;  // about 64 KiB
constexpr std::size_t kBufferBytes = kAreaRecordBytes * kRecordsPerRead;

ShortString Field(const char* recordBytes, std::size_t offset) {
  return TrimBlanks(ShortString(std::string_view(recordBytes + offset, kAreaFieldBytes)));
}

}  // namespace

AreaRecord ParseAreaRecord(const char* recordBytes) {
  return AreaRecord{Field(recordBytes, kDownloadDirOffset), Field(recordBytes, kListFileOffset)};
}

IoStatus OpenAreaFile(AreaFileReader& reader, std::string_view dosPath) {
  reader = AreaFileReader();
  IoStatus s = OpenForReading(dosPath, reader.file);
  if (s.ok()) reader.buffer.reset(new char[kBufferBytes]);
  return s;
}

AreaRead ReadAreaRecordBytes(AreaFileReader& reader, const char*& recordBytes, IoStatus& status) {
  status = IoStatus{};
  while (reader.end - reader.begin < kAreaRecordBytes) {
    if (reader.ended) return AreaRead::End;
    // Keep the piece of a record that is already here and read on behind it.
    const std::size_t kept = reader.end - reader.begin;
    std::memmove(reader.buffer.get(), reader.buffer.get() + reader.begin, kept);
    reader.begin = 0;
    reader.end = kept;
    std::size_t got = 0;
    status = ReadBytes(reader.file, reader.buffer.get() + kept, kBufferBytes - kept, got);
    if (!status.ok()) return AreaRead::Failed;
    if (got == 0) reader.ended = true;
    reader.end += got;
  }
  recordBytes = reader.buffer.get() + reader.begin;
  reader.begin += kAreaRecordBytes;
  return AreaRead::Record;
}

AreaRead ReadAreaRecord(AreaFileReader& reader, AreaRecord& record, IoStatus& status) {
  const char* bytes = nullptr;
  const AreaRead r = ReadAreaRecordBytes(reader, bytes, status);
  if (r == AreaRead::Record) record = ParseAreaRecord(bytes);
  return r;
}

std::string_view AreaFileRest(const AreaFileReader& reader) {
  if (!reader.ended || !reader.buffer) return std::string_view();
  return std::string_view(reader.buffer.get() + reader.begin, reader.end - reader.begin);
}

IoStatus CloseAreaFile(AreaFileReader& reader) {
  reader.buffer.reset();
  return CloseFile(reader.file);
}

IoFailure CheckAreaHeader() {
  if (!FileExists(kAreaFileName)) return IoFailure{};
  OsFile file;
  IoStatus s = OpenForReading(kAreaFileName, file);
  if (!s.ok()) return FailureOf("cannot open", kAreaFileName, s);
  char head[6];
  std::size_t total = 0;
  while (total < sizeof head) {
    std::size_t got = 0;
    s = ReadBytes(file, head + total, sizeof head - total, got);
    if (!s.ok()) {
      CloseFile(file);
      return FailureOf("cannot read", kAreaFileName, s);
    }
    if (got == 0) break;
    total += got;
  }
  if (total < sizeof head) {
    CloseFile(file);
    return IoFailure{"cannot read", ShortString(kAreaFileName), 0, "file holds fewer than 6 bytes"};
  }
  return FailureOf("cannot close", kAreaFileName, CloseFile(file));
}

namespace {

// Kept open for the whole run: the lock goes when the process ends.
OsFile& RunLockFile() {
  static OsFile lockFile;
  return lockFile;
}

}  // namespace

IoFailure LockAreaFile(std::string_view dosPath, OsFile& file) {
  while (true) {
    IoStatus s = OpenForReading(dosPath, file);
    if (!s.ok()) return FailureOf("cannot open", dosPath, s);
    s = LockExclusive(file);
    FileIdentity locked;
    FileIdentity named;
    if (s.ok()) s = IdentityOfFile(file, locked);
    if (s.ok()) s = IdentityOfPath(dosPath, named);
    if (s.ok() && locked.device == named.device && locked.inode == named.inode) return IoFailure{};
    // The holder before put a new file in this one's place (or removed it): the lock on the
    // old one keeps nobody out. The new one is locked instead.
    CloseFile(file);
    if (!s.ok() && s.error != ENOENT) return FailureOf("cannot lock", dosPath, s);
  }
}

IoFailure LockAreaFileForRun() {
  if (!FileExists(kAreaFileName)) return IoFailure{};
  const IoFailure failure = LockAreaFile(kAreaFileName, RunLockFile());
  // AREA.DAT removed meanwhile: there is nothing to lock, as when there was none.
  if (failure.error == ENOENT) return IoFailure{};
  return failure;
}

void UnlockAreaFileForRun() {
  CloseFile(RunLockFile());
}

bool StartsWithDrive(const ShortString& text) {
  return text.Pos(':') == 2;
}

bool ListPathOfArea(const AreaRecord& area, ShortString& listPath) {
  if (StartsWithDrive(area.listFile)) {
    listPath = area.listFile;
  } else if (StartsWithDrive(area.downloadDir)) {
    listPath = area.downloadDir + "FILES.BBS";
  } else {
    return false;
  }
  return true;
}

namespace {

// AREA.DAT as the run's lookups hold it: the two fields of every whole record, trimmed, in
// one block of text, and an index from the upper-cased download directory to the first
// record that has it. It is read again whenever the file under the name is not the one read
// (another file, size, modification or change time).
struct AreaTable {
  bool loaded = false;
  FileIdentity identity;
  std::string text;  // each record's directory, then its list file
  struct Entry {
    std::uint32_t at = 0;
    std::uint8_t directoryBytes = 0;
    std::uint8_t listBytes = 0;
  };
  std::vector<Entry> entries;
  std::vector<std::uint32_t> slots;  // entry number + 1, 0 for a free slot
};

AreaTable& Table() {
  static AreaTable table;
  return table;
}

std::string_view DirectoryOf(const AreaTable& t, const AreaTable::Entry& e) {
  return std::string_view(t.text).substr(e.at, e.directoryBytes);
}

std::string_view ListFileOf(const AreaTable& t, const AreaTable::Entry& e) {
  return std::string_view(t.text).substr(e.at + e.directoryBytes, e.listBytes);
}

// A field's 80 bytes trimmed of blanks and control bytes at both ends, as ParseAreaRecord.
std::string_view TrimmedField(const char* recordBytes, std::size_t offset) {
  std::string_view v(recordBytes + offset, kAreaFieldBytes);
  while (!v.empty() && static_cast<unsigned char>(v.back()) <= 32) v.remove_suffix(1);
  while (!v.empty() && static_cast<unsigned char>(v.front()) <= 32) v.remove_prefix(1);
  return v;
}

std::uint32_t UpperHash(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= UpperChar(static_cast<unsigned char>(c));
    hash *= 16777619u;
  }
  return hash;
}

// The same text without regard to letter case, as UpperCase compares: a text of another
// length is passed over before any byte is folded.
bool SameUpper(std::string_view stored, std::string_view upperWanted) {
  if (stored.size() != upperWanted.size()) return false;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (UpperChar(static_cast<unsigned char>(stored[i])) !=
        static_cast<unsigned char>(upperWanted[i])) {
      return false;
    }
  }
  return true;
}

void IndexTable(AreaTable& t) {
  std::size_t count = 16;
  while (count < t.entries.size() * 2) count *= 2;
  t.slots.assign(count, 0);
  const std::size_t mask = count - 1;
  for (std::size_t n = 0; n < t.entries.size(); ++n) {
    const std::string_view dir = DirectoryOf(t, t.entries[n]);
    const std::string upper = UpperCase(ShortString(dir)).str();
    for (std::size_t i = UpperHash(dir) & mask;; i = (i + 1) & mask) {
      if (t.slots[i] == 0) {
        t.slots[i] = static_cast<std::uint32_t>(n + 1);
        break;
      }
      // The first record with a directory wins; a later one is never found.
      if (SameUpper(DirectoryOf(t, t.entries[t.slots[i] - 1]), upper)) break;
    }
  }
}

// Reads AREA.DAT into the table. NoAreaFile when it cannot be opened, Failed (with the
// failure) when it cannot be read or closed; the table is then empty.
AreaLookup::Result LoadTable(AreaTable& t, IoFailure& failure) {
  t = AreaTable();
  AreaFileReader reader;
  IoStatus s = OpenAreaFile(reader);
  if (!s.ok()) return AreaLookup::NoAreaFile;
  s = IdentityOfFile(reader.file, t.identity);
  while (s.ok()) {
    const char* bytes = nullptr;
    const AreaRead r = ReadAreaRecordBytes(reader, bytes, s);
    if (r != AreaRead::Record) break;
    const std::string_view dir = TrimmedField(bytes, kDownloadDirOffset);
    const std::string_view list = TrimmedField(bytes, kListFileOffset);
    t.entries.push_back(AreaTable::Entry{static_cast<std::uint32_t>(t.text.size()),
                                         static_cast<std::uint8_t>(dir.size()),
                                         static_cast<std::uint8_t>(list.size())});
    t.text.append(dir);
    t.text.append(list);
  }
  if (!s.ok()) {
    CloseAreaFile(reader);
    t = AreaTable();
    failure = FailureOf("cannot read", kAreaFileName, s);
    return AreaLookup::Failed;
  }
  failure = FailureOf("cannot close", kAreaFileName, CloseAreaFile(reader));
  if (failure.failed()) {
    t = AreaTable();
    return AreaLookup::Failed;
  }
  IndexTable(t);
  t.loaded = true;
  return AreaLookup::Found;
}

}  // namespace

AreaLookup FindAreaByDirectory(const ShortString& directory) {
  AreaLookup lookup;
  lookup.directory = TrimBlanks(directory);
  AreaTable& t = Table();
  // One look at the file tells whether the table still holds it: the file the run holds
  // locked, while it still has its name (taly-areas build puts a new one in its place only
  // with the lock), or else the file under the name.
  FileIdentity now;
  const OsFile& locked = RunLockFile();
  bool same = t.loaded && IsOpen(locked) && IdentityOfFile(locked, now).ok() && now.links > 0 &&
              now == t.identity && now.changedNs == t.identity.changedNs;
  if (!same) {
    same = t.loaded && IdentityOfPath(kAreaFileName, now).ok() && now == t.identity &&
           now.changedNs == t.identity.changedNs;
  }
  if (!same) {
    const AreaLookup::Result loaded = LoadTable(t, lookup.failure);
    if (loaded != AreaLookup::Found) {
      lookup.result = loaded;
      return lookup;
    }
  }
  const ShortString wanted = UpperCase(lookup.directory);
  const std::size_t mask = t.slots.size() - 1;
  for (std::size_t i = UpperHash(wanted.view()) & mask; t.slots[i] != 0; i = (i + 1) & mask) {
    const AreaTable::Entry& e = t.entries[t.slots[i] - 1];
    if (!SameUpper(DirectoryOf(t, e), wanted.view())) continue;
    lookup.result = AreaLookup::Found;
    const ShortString storedDir(DirectoryOf(t, e));
    const ShortString listFile(ListFileOf(t, e));
    if (StartsWithDrive(storedDir) && StartsWithDrive(listFile)) {
      lookup.directory = listFile;
    } else {
      lookup.directory = storedDir;
      lookup.listName = "FILES.BBS";
    }
    break;
  }
  return lookup;
}

}  // namespace taly
