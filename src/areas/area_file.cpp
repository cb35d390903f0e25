#include "areas/area_file.h"

#include <cerrno>
#include <cstring>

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

AreaLookup FindAreaByDirectory(const ShortString& directory) {
  AreaLookup lookup;
  lookup.directory = TrimBlanks(directory);
  AreaFileReader reader;
  IoStatus s = OpenAreaFile(reader);
  if (!s.ok()) {
    lookup.result = AreaLookup::NoAreaFile;
    return lookup;
  }
  const ShortString wanted = UpperCase(lookup.directory);
  AreaRecord record;
  while (lookup.result == AreaLookup::NotFound) {
    const AreaRead r = ReadAreaRecord(reader, record, s);
    if (r == AreaRead::Failed) {
      CloseAreaFile(reader);
      lookup.result = AreaLookup::Failed;
      lookup.failure = FailureOf("cannot read", kAreaFileName, s);
      return lookup;
    }
    if (r == AreaRead::End) break;
    if (UpperCase(record.downloadDir) != wanted) continue;
    lookup.result = AreaLookup::Found;
    if (StartsWithDrive(record.downloadDir) && StartsWithDrive(record.listFile)) {
      lookup.directory = record.listFile;
    } else {
      lookup.directory = record.downloadDir;
      lookup.listName = "FILES.BBS";
    }
  }
  lookup.failure = FailureOf("cannot close", kAreaFileName, CloseAreaFile(reader));
  if (lookup.failure.failed()) lookup.result = AreaLookup::Failed;
  return lookup;
}

}  // namespace taly
