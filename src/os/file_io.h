// The file layer: the only code of the program that asks the operating system for files.
//
// Paths come in their DOS form, as AREA.DAT, the logs and the command line give them, and are
// turned into host paths here: a drive letter X is the directory named by TALY_DRIVE_X (an
// unmapped drive does not exist), backslashes become slashes, and every component is found
// without regard to letter case (the exact spelling first, then the first entry in byte
// order whose upper-case form equals it, else the spelling as given). Every operation reports
// through its result; none prints anything. Each operation that can fail passes the fault
// seam (os/fault.h); the queries FileExists, FileSize and HostPathOf do not.
#ifndef TALY_OS_FILE_IO_H_
#define TALY_OS_FILE_IO_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/short_string.h"

namespace taly {

// 0 when the operation succeeded, otherwise the operating system's error number.
struct IoStatus {
  int error = 0;
  bool ok() const { return error == 0; }
};

// Turns a DOS path into a host path. False when the path names a drive that is not mapped.
// The DOS path is cut at its first NUL byte.
bool HostPathOf(std::string_view dosPath, std::string& hostPath);

// True for an existing entry that is not a directory (links followed). An empty name is
// false at once.
bool FileExists(std::string_view dosPath);

struct OsFile {
  int fd = -1;
  ShortString dosPath;  // as the system holds it, for messages and the fault seam
};

bool IsOpen(const OsFile& file);

// Opens an existing file for reading. A directory cannot be opened (EISDIR).
IoStatus OpenForReading(std::string_view dosPath, OsFile& file);
// Creates a file for writing, emptying one that exists. A symbolic link under the name is
// replaced, never written through.
IoStatus CreateForWriting(std::string_view dosPath, OsFile& file);
// Opens an existing file for appending. It is first cut at the first end-of-file mark
// (Ctrl-Z) among its last 128 bytes; every write goes to the end of the file.
IoStatus OpenForAppending(std::string_view dosPath, OsFile& file);

// Reads up to capacity bytes; got is 0 at the end of the file.
IoStatus ReadBytes(OsFile& file, char* buffer, std::size_t capacity, std::size_t& got);
// Reads up to capacity bytes from the given offset, without moving the file's position.
IoStatus ReadBytesAt(OsFile& file, std::int64_t offset, char* buffer, std::size_t capacity,
                     std::size_t& got);
// Moves the file's position to the byte offset from its start.
IoStatus SeekFile(OsFile& file, std::int64_t offset);
// Writes all bytes.
IoStatus WriteBytes(OsFile& file, const char* bytes, std::size_t count);
// Flushes the file's data to the disk.
IoStatus SyncFile(OsFile& file);
// Closes the file; a closed file stays closed and gives success.
IoStatus CloseFile(OsFile& file);

// Size in bytes of an open file, without moving its position; -1 for a closed file or on a
// failure.
std::int64_t FileSize(const OsFile& file);

IoStatus RenameFile(std::string_view fromDosPath, std::string_view toDosPath);
IoStatus EraseFile(std::string_view dosPath);
// Gives an existing file a second name (hard link).
IoStatus LinkFile(std::string_view existingDosPath, std::string_view newDosPath);
// Copies a file's bytes to a new file and flushes the copy to the disk.
IoStatus CopyFileBytes(std::string_view fromDosPath, std::string_view toDosPath);
// Flushes the directory that holds the path, so that renames in it reach the disk.
IoStatus SyncDirectoryOf(std::string_view dosPath);
// Gives to the permission bits of from, and its owner and group where that is allowed.
IoStatus CopyPermissions(const OsFile& from, OsFile& to);

// What identifies the content of a file: the same file, size and modification time.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
IoStatus IdentityOfFile(const OsFile& file, FileIdentity& identity);
IoStatus IdentityOfPath(std::string_view dosPath, FileIdentity& identity);

// Free bytes available to the program on the file system that holds the path (statvfs of
// its directory). False when the figure cannot be had.
bool FreeBytesFor(std::string_view dosPath, std::int64_t& freeBytes);

// Waits for an exclusive advisory lock on the open file; it lasts until the file is closed.
IoStatus LockExclusive(OsFile& file);

// The operating system's text for an error number.
std::string ErrorText(int error);

}  // namespace taly

#endif  // TALY_OS_FILE_IO_H_
