// AREA.DAT: the BBS's file areas, fixed records of 1120 bytes, read and never written.
#ifndef TALY_AREAS_AREA_FILE_H_
#define TALY_AREAS_AREA_FILE_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "os/fatal.h"
#include "os/file_io.h"
#include "util/short_string.h"

namespace taly {

constexpr std::size_t kAreaRecordBytes = 1120;
constexpr std::string_view kAreaFileName = "area.dat";
constexpr std::size_t kDownloadDirOffset = 398;
constexpr std::size_t kListFileOffset = 638;
constexpr std::size_t kAreaFieldBytes = 80;

// The two fields of a record that the program uses, each its 80 bytes trimmed of blanks and
// control bytes at both ends (a NUL inside the text stays).
struct AreaRecord {
  ShortString downloadDir;  // bytes 398-477
  ShortString listFile;     // bytes 638-717
};

AreaRecord ParseAreaRecord(const char* recordBytes);

// Reads whole records one after another; a short last piece is never handed out.
struct AreaFileReader {
  OsFile file;
  std::unique_ptr<char[]> buffer;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool ended = false;
};

IoStatus OpenAreaFile(AreaFileReader& reader, std::string_view dosPath = kAreaFileName);
enum class AreaRead { Record, End, Failed };
AreaRead ReadAreaRecord(AreaFileReader& reader, AreaRecord& record, IoStatus& status);
// The same, handing out the record's 1120 bytes (valid until the next read).
AreaRead ReadAreaRecordBytes(AreaFileReader& reader, const char*& recordBytes, IoStatus& status);
// Once a read gave End: the bytes after the last whole record (a short last piece).
std::string_view AreaFileRest(const AreaFileReader& reader);
IoStatus CloseAreaFile(AreaFileReader& reader);

// Start-up check: when AREA.DAT exists it must be readable and hold at least six bytes. The
// failure, if any, is returned; the run is to end on it.
IoFailure CheckAreaHeader();

// Holds an exclusive advisory lock on AREA.DAT until the run ends, so that runs on several
// nodes of the BBS rewrite lists and append to logs one after another. Nothing happens when
// AREA.DAT does not exist; a failure to open or lock it is returned.
IoFailure LockAreaFileForRun();
// Opens the file at dosPath and waits for an exclusive lock on it. The holder before may have
// put a new file in its place meanwhile (taly-areas build does, while it holds the lock):
// then the new file is opened and locked instead, until the file locked is the one that
// stands under the name. Every holder of the AREA.DAT lock takes it this way.
IoFailure LockAreaFile(std::string_view dosPath, OsFile& file);
// Lets go of that lock before the run ends (a dry run, before it writes its report).
void UnlockAreaFileForRun();

// The area of a download directory, as FindAreaByDirectory found it.
struct AreaLookup {
  enum Result { Found, NotFound, NoAreaFile, Failed } result = NotFound;
  // The directory trimmed of blanks; on a match the stored directory, or the area's own list
  // file when both texts start with a drive letter.
  ShortString directory;
  ShortString listName;  // on a match "FILES.BBS", or empty beside the area's own list file
  IoFailure failure;     // Failed: reading or closing AREA.DAT failed
};

// Finds the area whose download directory is directory (letter case ignored, the whole text,
// no normalisation). The first matching record wins. NoAreaFile when AREA.DAT cannot be opened.
// The records are read once and kept (the run holds the file's lock); each lookup first looks
// at the file under the name, and reads it again when it is not the one read before.
AreaLookup FindAreaByDirectory(const ShortString& directory);

// True when the first colon of the text is its second byte (a drive letter and a colon).
bool StartsWithDrive(const ShortString& text);

// The list the pass over all areas works on: the area's own list file when it begins with
// a drive letter, otherwise FILES.BBS directly after the download directory when that begins
// with one. False for an area with neither, which the pass passes over.
bool ListPathOfArea(const AreaRecord& area, ShortString& listPath);

}  // namespace taly

#endif  // TALY_AREAS_AREA_FILE_H_
