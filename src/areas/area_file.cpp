#include "areas/area_file.h"

#include <cstring>

#include "console/console.h"
#include "os/fatal.h"
#include "util/text.h"

namespace taly {

namespace {

constexpr std::size_t kDownloadDirOffset = 398;
constexpr std::size_t kListFileOffset = 638;
constexpr std::size_t kFieldBytes = 80;
constexpr std::size_t kRecordsPerRead = 58;  // about 64 KiB
constexpr std::size_t kBufferBytes = kAreaRecordBytes * kRecordsPerRead;

ShortString Field(const char* recordBytes, std::size_t offset) {
  return TrimBlanks(ShortString(std::string_view(recordBytes + offset, kFieldBytes)));
}

}  // namespace

AreaRecord ParseAreaRecord(const char* recordBytes) {
  return AreaRecord{Field(recordBytes, kDownloadDirOffset), Field(recordBytes, kListFileOffset)};
}

IoStatus OpenAreaFile(AreaFileReader& reader) {
  reader = AreaFileReader();
  IoStatus s = OpenForReading(kAreaFileName, reader.file);
  if (s.ok()) reader.buffer.reset(new char[kBufferBytes]);
  return s;
}

AreaRead ReadAreaRecord(AreaFileReader& reader, AreaRecord& record, IoStatus& status) {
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
  record = ParseAreaRecord(reader.buffer.get() + reader.begin);
  reader.begin += kAreaRecordBytes;
  return AreaRead::Record;
}

IoStatus CloseAreaFile(AreaFileReader& reader) {
  reader.buffer.reset();
  return CloseFile(reader.file);
}

void ReadAreaHeader() {
  if (!FileExists(kAreaFileName)) return;
  OsFile file;
  IoStatus s = OpenForReading(kAreaFileName, file);
  if (!s.ok()) FatalIoError("cannot open", kAreaFileName, s.error);
  char head[6];
  std::size_t total = 0;
  while (total < sizeof head) {
    std::size_t got = 0;
    s = ReadBytes(file, head + total, sizeof head - total, got);
    if (!s.ok()) FatalIoError("cannot read", kAreaFileName, s.error);
    if (got == 0) break;
    total += got;
  }
  if (total < sizeof head) {
    FatalIoFailure("cannot read", kAreaFileName, "file holds fewer than 6 bytes");
  }
  s = CloseFile(file);
  if (!s.ok()) FatalIoError("cannot close", kAreaFileName, s.error);
}

void LockAreaFileForRun() {
  if (!FileExists(kAreaFileName)) return;
  // Kept open for the whole run: the lock goes when the process ends.
  static OsFile lockFile;
  IoStatus s = OpenForReading(kAreaFileName, lockFile);
  if (!s.ok()) FatalIoError("cannot open", kAreaFileName, s.error);
  s = LockExclusive(lockFile);
  if (!s.ok()) FatalIoError("cannot lock", kAreaFileName, s.error);
}

bool StartsWithDrive(const ShortString& text) {
  return text.Pos(':') == 2;
}

bool FindAreaByDirectory(ShortString& directory, ShortString& listName) {
  AreaFileReader reader;
  IoStatus s = OpenAreaFile(reader);
  if (!s.ok()) {
    ConsoleWriteLine("Cant find AREA.DAT ");
    EndRun(10);
  }
  directory = TrimBlanks(directory);
  const ShortString wanted = UpperCase(directory);
  bool found = false;
  AreaRecord record;
  while (!found) {
    const AreaRead r = ReadAreaRecord(reader, record, s);
    if (r == AreaRead::Failed) FatalIoError("cannot read", kAreaFileName, s.error);
    if (r == AreaRead::End) break;
    if (UpperCase(record.downloadDir) != wanted) continue;
    found = true;
    if (StartsWithDrive(record.downloadDir) && StartsWithDrive(record.listFile)) {
      directory = record.listFile;
      listName.Clear();
    } else {
      directory = record.downloadDir;
      listName = "FILES.BBS";
    }
  }
  s = CloseAreaFile(reader);
  if (!s.ok()) FatalIoError("cannot close", kAreaFileName, s.error);
  return found;
}

}  // namespace taly
