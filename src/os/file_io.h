// The file layer: the only code of the program that asks the operating system for files.
//
// Paths come in their DOS form, as AREA.DAT, the logs and the command line give them, and are
// turned into host paths here: a drive letter X is the directory named by TALY_DRIVE_X (an
// unmapped drive does not exist) and the path below it never leaves that directory (".." is
// worked out on the text; at the drive's root it stays there, as on DOS), backslashes become
// slashes, and every component is found without regard to letter case (the exact spelling
// first, then the first entry in byte order whose upper-case form equals it, else the
// spelling as given). Every operation reports through its result; none prints anything.
// Each operation that can fail passes the fault seam (os/fault.h); SeekFile and the queries
// FileExists, FileSize, DirectoryIdentityOf, OpenFileLimit and HostPathOf do not.
#ifndef TALY_OS_FILE_IO_H_
#define TALY_OS_FILE_IO_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/short_string.h"

namespace taly {

// 0 when the operation succeeded, otherwise the operating system's error number or one of
// the file layer's own below.
struct IoStatus {
  int error = 0;
  bool ok() const { return error == 0; }
};

// The file layer's own refusals, beside the operating system's error numbers.
// A FIFO, a device or a socket where a file is wanted.
constexpr int kErrorNotRegularFile = 0x7401;
// A symbolic link that is owned neither by the running user nor by root, on a file the
// program would write to.
constexpr int kErrorLinkOfAnotherOwner = 0x7402;

// A name that leads to another file than the one the program has open under it: that file
// was renamed away or removed, and another one put in its place.
constexpr int kErrorReplaced = 0x7403;

// True for a refusal of the file layer's own (one of the two above).
bool IsRefusal(const IoStatus& status);

// Turns a DOS path into a host path. False when the path names a drive that is not mapped.
// The DOS path is cut at its first NUL byte.
bool HostPathOf(std::string_view dosPath, std::string& hostPath);

// HostPathOf for a path in whose directory the program is going to write (create, rename,
// link or erase a name): it is refused with kErrorLinkOfAnotherOwner when a symbolic link on
// the way to that directory is owned neither by the running user nor by root (see LinkRule).
// Only the part below the drive's directory is looked at (the directory itself is the
// sysop's own setting); for a path without a drive, the whole path as given (the current
// directory is taken on trust). The last component is not looked at: an operation that
// writes through it checks it itself. ENOENT for a drive that is not mapped.
IoStatus ResolveForWriting(std::string_view dosPath, std::string& hostPath);

// True for an existing entry that is not a directory (links followed). An empty name is
// false at once.
bool FileExists(std::string_view dosPath);

// What identifies the content of a file: the same file, size and modification time. The
// inode's change time comes along for a check that a file is the very one seen before (an
// inode number can be used again by a later file); it is no part of ==, since a new link or
// owner changes it and not the content.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  std::uint64_t links = 0;  // names the file has; 0 once it was removed or replaced
  // Its permission bits, owner and group as the look found them (no part of == either).
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedNs == b.modifiedNs;
  }
};
// An open file, or none. A handle is the only owner of its descriptor: it can be moved, never
// copied, and one that goes away still open closes its file (without the fault seam; every
// close the program means to make is CloseFile).
struct OsFile {
  OsFile() = default;
  OsFile(OsFile&& other) noexcept;
  OsFile& operator=(OsFile&& other) noexcept;
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;
  ~OsFile();

  int fd = -1;
  std::string dosPath;  // as the system holds it, for messages and the fault seam
  bool device = false;  // a character device (a log sent to /dev/null): nothing to flush
};

inline bool IsOpen(const OsFile& file) {
  return file.fd >= 0;
}

// Which symbolic links an open follows. A file that the program is going to write (a log, the
// activity log, a list) is reached through a link only when every link on the way is owned
// by the running user or by root, the rule Linux applies in shared sticky directories:
// otherwise another account that may write to the directory could point a run as root at
// any file. "On the way" means every component below the drive's directory (or of a path
// without a drive), a link to a directory as well as one at the end, and the links that
// those lead through. A refused link gives kErrorLinkOfAnotherOwner.
enum class LinkRule { FollowAny, OwnLinksOnly };

// Which kinds of file an open accepts. Only a regular file is ever read or written; a log may
// also be a character device (/dev/null). Anything else (a FIFO, which would make the open
// wait for a writer forever, a socket, another device) gives kErrorNotRegularFile; a
// directory gives EISDIR. The kind is checked on the open file, which is opened without
// waiting.
enum class FileKinds { RegularOnly, RegularOrCharDevice };

// Opens an existing file for reading.
IoStatus OpenForReading(std::string_view dosPath, OsFile& file,
                        LinkRule links = LinkRule::FollowAny);
// Creates a new file for writing. Whatever stands under the name (a file, a second name of
// another file, a symbolic link, a FIFO) is removed first and the file is created new and
// exclusively: nothing is ever opened with truncation or written through a link. The
// directory is reached as ResolveForWriting allows.
IoStatus CreateForWriting(std::string_view dosPath, OsFile& file);
// What opening for appending cuts off the file first.
enum class EndMarkCut {
  LastRecord,  // everything from the first end-of-file mark (Ctrl-Z) among the last 128 bytes
  None,        // nothing: the file's own bytes are all text (the logs, the program's own files)
};

// Opens an existing file for appending, following only links of the user's own or root's.
// It is first cut as cut says; every write goes to the end of the file. With sameAs, the
// name must still lead to the file that sameAs is open on (in a dry run: the file that the
// name shows the run), or kErrorReplaced is given before anything is cut or written.
IoStatus OpenForAppending(std::string_view dosPath, OsFile& file,
                          FileKinds kinds = FileKinds::RegularOnly,
                          EndMarkCut cut = EndMarkCut::LastRecord, const OsFile* sameAs = nullptr);

// Reads up to capacity bytes; got is 0 at the end of the file.
IoStatus ReadBytes(OsFile& file, char* buffer, std::size_t capacity, std::size_t& got);
// Reads up to capacity bytes from the given offset, without moving the file's position.
IoStatus ReadBytesAt(OsFile& file, std::int64_t offset, char* buffer, std::size_t capacity,
                     std::size_t& got);
// Moves the file's position to the byte offset from its start.
IoStatus SeekFile(OsFile& file, std::int64_t offset);
// Writes all bytes.
IoStatus WriteBytes(OsFile& file, const char* bytes, std::size_t count);
// Appends the bytes in one piece and forces them to the disk (AppendFlush::Later leaves that
// to a SyncFile of the caller's, after more appends); landedAt is the offset at which they
// begin (other programs may append to the same file at any moment). When writing or flushing
// fails, whatever part of the bytes reached the file is cut off again, unless another program
// has appended behind it meanwhile: the file holds them whole or not at all.
enum class AppendFlush { Now, Later };
IoStatus AppendWhole(OsFile& file, std::string_view bytes, std::int64_t& landedAt,
                     AppendFlush flush = AppendFlush::Now);
// Cuts the open file to its first size bytes; the next write goes to the new end.
IoStatus TruncateFile(OsFile& file, std::int64_t size);
// Flushes the file's data to the disk; a character device has nothing to flush.
IoStatus SyncFile(OsFile& file);
// Many files, or the directories that hold them, forced to the disk together: one syncfs(2)
// for each file system among them instead of a flush of each. An item is an open file, the
// DOS path the fault seam knows it by, and the device that holds it.
struct SyncItem {
  const OsFile* file = nullptr;
  std::string_view dosPath;
  std::uint64_t device = 0;
};
// The data of the files (each item passes the seam as SyncFile does). On a failure, failed is
// the index of the item it is laid to: the one whose seam rule struck (the items before it are
// on the disk then), or the first one on the file system whose flush failed.
IoStatus SyncFilesTogether(const SyncItem* items, std::size_t count, std::size_t& failed);
// The same for the directories that hold the files, after renames in them (each item passes
// the seam as SyncDirectoryOf does, with its path).
IoStatus SyncDirectoriesTogether(const SyncItem* items, std::size_t count, std::size_t& failed);
// Either flush in two halves, for one that runs on another thread (os/background_sync.h):
// the plan passes the fault seam for each item and picks one open file of each file system
// among the items before the one whose rule struck; running it makes only the syncfs calls,
// and gives what SyncFilesTogether (directories false) or SyncDirectoriesTogether gives.
struct SyncPlan {
  struct FileSystem {
    int fd = -1;  // -1: the item is not open
    std::size_t item = 0;
  };
  std::size_t count = 0;
  std::size_t struck = 0;  // the item whose seam rule struck, or count
  int injected = 0;        // the error of that rule
  std::vector<FileSystem> fileSystems;
};
SyncPlan PlanSyncTogether(bool directories, const SyncItem* items, std::size_t count);
IoStatus RunSyncPlan(const SyncPlan& plan, std::size_t& failed);
// Closes the file; a closed file stays closed and gives success.
IoStatus CloseFile(OsFile& file);

// Size in bytes of an open file, without moving its position; -1 for a closed file or on a
// failure.
std::int64_t FileSize(const OsFile& file);

// True when two DOS paths name one directory entry of the host, after the cut at a NUL and
// the look-up without regard to case: the same name in the same directory (the directory
// known by its identity), or names that differ only in letter case on one existing file (a
// file system that ignores case). A second name of the same file is another entry.
bool SameHostEntry(std::string_view dosPathA, std::string_view dosPathB);

// Where a path leads: the path itself when its last component is no symbolic link (or does
// not exist); otherwise the file that its links, each of them the user's own or root's, lead
// to, as its absolute host path written with backslashes (which the file layer takes as a
// path without a drive). A link of another owner on the way gives kErrorLinkOfAnotherOwner; a
// target whose path does not fit 255 bytes ENAMETOOLONG, and one that holds a backslash
// EINVAL. (For a path whose last component is no link, the links on the way are looked at
// by the open that writes it.)
IoStatus WhereLinksLead(std::string_view dosPath, ShortString& target);

// Rename, erase and link reach the directories of their paths as ResolveForWriting allows.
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

IoStatus IdentityOfFile(const OsFile& file, FileIdentity& identity);
// IdentityOfFile as the open found the file (the same seam), for a caller that looks at a file
// it has just opened: no second look.
IoStatus IdentityAtOpen(const OsFile& file, FileIdentity& identity);
// CopyPermissions with the permission bits, owner and group of an identity taken before.
IoStatus GivePermissions(const FileIdentity& from, OsFile& to);
IoStatus IdentityOfPath(std::string_view dosPath, FileIdentity& identity);
// The identity (device and inode) of the directory that holds the path, a query like
// FileExists: false when it cannot be had.
bool DirectoryIdentityOf(std::string_view dosPath, FileIdentity& identity);

// The spellings of a few names of one directory (the DOS paths of files in it, the first one
// naming the directory), found with one read of the directory and kept until as many
// ForgetSpellings of a path in it: the look-ups of those names without regard to case then
// read nothing. The program's own creates, renames, links and erases there keep them up to
// date; a name that another program makes there meanwhile in another case is not seen (as
// it would not be a moment later). A directory that does not exist under its own spelling,
// and a dry run, remember nothing: then false, and no ForgetSpellings is to follow.
// While remembered, the directory is also held open when the links on its way are the user's
// own or root's and lead to it (as ResolveForWriting looks at them, once): every operation on
// a name in it then works relative to it, without looking at those links again, so a link put
// on the way meanwhile does not change where it writes. It takes one open file.
bool RememberSpellings(const std::string_view* dosPaths, std::size_t count);
void ForgetSpellings(std::string_view dosPath);

// How many files the program may have open at once (its soft limit), a query.
int OpenFileLimit();

// Free bytes available to the program on the file system that holds the path (statvfs of
// its directory). False when the figure cannot be had.
bool FreeBytesFor(std::string_view dosPath, std::int64_t& freeBytes);

// Waits for an exclusive advisory lock on the open file; it lasts until the file is closed.
IoStatus LockExclusive(OsFile& file);

// The operating system's text for an error number.
std::string ErrorText(int error);

}  // namespace taly

#endif  // TALY_OS_FILE_IO_H_
