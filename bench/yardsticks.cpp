/*
 * Runs one stand-alone job of file work, chosen by a word on the command line, and ends the
 * process at the first failed step. A plan written earlier is read back into items, and each item
 * passes through a fixed order: copy to a temporary file, flush, compare, swap by rename, flush
 * the directory. One rewriter does this list by list, the other does each stage for a whole chunk
 * before starting the next. The remaining jobs read a log's tail, or read inputs in full, rewrite
 * the lists and then append to the log.
 */
#include "yardsticks.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

namespace bench {

namespace {

// Serves both as the size of every copy buffer and as the length of the log tail that is searched.
constexpr std::size_t kBlock = 64 * 1024;
constexpr std::string_view kMarker = "TALY Begin";

// Prints the reason from errno, so it must be called before another call can change errno.
// CheckRoom and LogTail set errno themselves, as no system call has failed there. The exit runs no
// destructors and removes nothing, so temporary files already made stay on disk.
[[noreturn]] void Fail(const std::string& what, const std::string& name) {
  std::fprintf(stderr, "yardstick: %s %s: %s\n", what.c_str(), name.c_str(), std::strerror(errno));
  _exit(1);
}

// One plan line and its working state. dirFd is borrowed from Directories, which closes it; listFd
// and temporaryFd are open from WriteTemporary until PutInPlace. The stat in opened is what
// PutInPlace later compares against.
struct Item {
  std::string dir;
  std::string list;
  std::string temporary;
  std::string backup;
  int dirFd = -1;
  int listFd = -1;
  int temporaryFd = -1;
  struct stat opened {};
};

std::vector<Item> ReadPlan(const char* path) {
  std::vector<Item> items;
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) Fail("cannot open", path);
  // A line with its line feed must fit in 4095 characters, otherwise fgets returns the rest as a
  // further item.
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string_view text(line);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    Item item;
    // The order here must match the order in which WritePlan prints the names.
    std::string* fields[] = {&item.dir, &item.list, &item.temporary, &item.backup};
    for (std::string* field : fields) {
      const std::size_t tab = text.find('\t');
      field->assign(text.substr(0, tab));
      // After the last TAB the remaining text becomes empty, so a line with too few fields leaves
      // the later ones empty: "d", TAB, "l" gives dir "d", list "l" and two empty names.
      text = tab == std::string_view::npos ? std::string_view() : text.substr(tab + 1);
    }
    items.push_back(std::move(item));
  }
  std::fclose(f);
  return items;
}

// One open descriptor per directory, opened when first needed.
struct Directories {
  std::map<std::string, int> open;
  int Of(const std::string& dir) {
    // A new entry is added only for a directory not seen before, so lists in the same directory
    // share one descriptor.
    auto [at, added] = open.try_emplace(dir, -1);
    if (added) {
      // The leading :: is needed because the map member named open hides the system call.
      at->second = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (at->second < 0) Fail("cannot open directory", dir);
    }
    return at->second;
  }
  // fsync of each directory, then all closed.
  void SyncAndClose() {
    for (auto& [dir, fd] : open) {
      if (fsync(fd) != 0) Fail("cannot flush directory", dir);
    }
    Close();
  }
  // Descriptors handed out by Of are invalid after this, so it must wait until the items no longer
  // use their dirFd.
  void Close() {
    for (auto& [dir, fd] : open) close(fd);
    open.clear();
  }
};

void CheckRoom(int dirFd, std::int64_t bytes, const std::string& dir) {
  struct statvfs vfs {};
  if (fstatvfs(dirFd, &vfs) != 0) Fail("cannot get free space of", dir);
  const auto free = static_cast<std::int64_t>(vfs.f_bavail * vfs.f_frsize);
  // Requires 100 bytes beyond the lists themselves: with 4096 bytes free, 3996 bytes of lists pass
  // and 3997 fail.
  if (free < bytes + 100) {
    errno = ENOSPC;
    Fail("no room for", dir);
  }
}

// Reads the list and writes its temporary file beside it, with its permission bits and
// owner. Both stay open.
void WriteTemporary(Item& item, char* buffer) {
  item.listFd = openat(item.dirFd, item.list.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // The stat is taken before the first read, so a change made while copying shows up in the later
  // comparison.
  if (item.listFd < 0 || fstat(item.listFd, &item.opened) != 0) Fail("cannot open", item.list);
  item.temporaryFd = openat(item.dirFd, item.temporary.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (item.temporaryFd < 0) Fail("cannot create", item.temporary);
  while (true) {
    const ssize_t got = read(item.listFd, buffer, kBlock);
    if (got < 0) Fail("cannot read", item.list);
    if (got == 0) break;
    if (write(item.temporaryFd, buffer, static_cast<std::size_t>(got)) != got) {
      Fail("cannot write", item.temporary);
    }
  }
  // The file is created with 0600 and gets the list's own bits only once its content is complete.
  // The mask drops the file type from st_mode.
  if (fchmod(item.temporaryFd, item.opened.st_mode & 07777) != 0) {
    Fail("cannot set the mode of", item.temporary);
  }
  // EPERM is accepted because an ordinary user may not give a file to another owner; the copy then
  // keeps the owner it was created with.
  if (fchown(item.temporaryFd, item.opened.st_uid, item.opened.st_gid) != 0 && errno != EPERM) {
    Fail("cannot set the owner of", item.temporary);
  }
}

// The unchanged check, the backup (with backup set), the rename, and the check for late
// appends to the old list. Both descriptors are closed.
void PutInPlace(Item& item, bool backup) {
  struct stat now {};
  // Compares the file now under the list's name with the one that was copied. Another inode, size
  // or modification time means the copy is out of date, and renaming it would lose the change.
  if (fstatat(item.dirFd, item.list.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      now.st_ino != item.opened.st_ino || now.st_size != item.opened.st_size ||
      now.st_mtim.tv_sec != item.opened.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != item.opened.st_mtim.tv_nsec) {
    Fail("changed under the yardstick:", item.list);
  }
  if (backup) {
    // linkat does not replace an existing name, so the old backup has to go first. ENOENT just
    // means there was none.
    if (unlinkat(item.dirFd, item.backup.c_str(), 0) != 0 && errno != ENOENT) {
      Fail("cannot remove", item.backup);
    }
    // The link must come before the rename: it gives the old content a second name, which remains
    // when the list's name moves to the new file.
    if (linkat(item.dirFd, item.list.c_str(), item.dirFd, item.backup.c_str(), 0) != 0) {
      Fail("cannot link", item.backup);
    }
  }
  if (renameat(item.dirFd, item.temporary.c_str(), item.dirFd, item.list.c_str()) != 0) {
    Fail("cannot rename", item.temporary);
  }
  struct stat after {};
  // listFd still refers to the old file after the rename, even if no name is left for it, so its
  // size reveals data appended since the copy began.
  if (fstat(item.listFd, &after) != 0 || after.st_size != item.opened.st_size) {
    Fail("late append to", item.list);
  }
  close(item.listFd);
  close(item.temporaryFd);
  item.listFd = item.temporaryFd = -1;
}

// How many lists one chunk of the batched pass may hold open (a list, its temporary file
// and maybe its own directory each).
std::size_t ChunkSize() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 64;
  // Raises the soft limit to the hard one. The limit is then read again, so the result rests on
  // what is in force even if the raise was refused.
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  getrlimit(RLIMIT_NOFILE, &files);
  // Keeps 32 descriptors aside and counts three per list: a limit of 1024 gives (1024 - 32) / 3 =
  // 330. The result is at least 16.
  return std::max<std::size_t>(16, (static_cast<std::size_t>(files.rlim_cur) - 32) / 3);
}

// How the batched pass makes a chunk durable.
enum class BatchFlush {
  SyncFs,    // one syncfs for the temporary files, one for the directories
  EachFile,  // writeback started on every temporary file, then fdatasync of each; fsync of
             // each directory
};

// The safe steps in chunks, with batched flushes; with backup the maintenance pass's, without
// it the counter update's.
void RewriteBatched(std::vector<Item>& items, BatchFlush flush, bool backup) {
  const std::size_t chunk = ChunkSize();
  static char buffer[kBlock];
  // With 1000 items and a chunk of 330, the chunks start at 0, 330, 660 and 990, and the last
  // holds 10 lists.
  for (std::size_t first = 0; first < items.size(); first += chunk) {
    const std::size_t last = std::min(items.size(), first + chunk);
    Directories dirs;
    std::int64_t bytes = 0;
    for (std::size_t i = first; i < last; ++i) {
      items[i].dirFd = dirs.Of(items[i].dir);
      struct stat st {};
      if (fstatat(items[i].dirFd, items[i].list.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        bytes += st.st_size;
      }
    }
    // The sum covers the whole chunk because all its temporary files exist beside the old lists at
    // once. This check and syncfs use only the first item's directory, so the lists of a chunk
    // must share one file system.
    CheckRoom(items[first].dirFd, bytes, items[first].dir);
    for (std::size_t i = first; i < last; ++i) WriteTemporary(items[i], buffer);
    // The new content must be on disk before any rename. Otherwise a crash could leave a list's
    // name on a file whose data never arrived.
    if (flush == BatchFlush::SyncFs) {
      if (syncfs(items[first].dirFd) != 0)
        Fail("cannot flush the file system of", items[first].dir);
    } else {
      for (std::size_t i = first; i < last; ++i) {
        // Offset 0 with length 0 means the whole file. This only starts the writing, so the disk
        // can work on many files while the fdatasync loop below waits for them in turn.
        if (sync_file_range(items[i].temporaryFd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
          Fail("cannot start writing", items[i].temporary);
        }
      }
      for (std::size_t i = first; i < last; ++i) {
        if (fdatasync(items[i].temporaryFd) != 0) Fail("cannot flush", items[i].temporary);
      }
    }
    for (std::size_t i = first; i < last; ++i) PutInPlace(items[i], backup);
    if (flush == BatchFlush::SyncFs) {
      if (syncfs(items[first].dirFd) != 0)
        Fail("cannot flush the file system of", items[first].dir);
      dirs.Close();
    } else {
      dirs.SyncAndClose();
    }
  }
}

int PassBatched(const char* planPath, BatchFlush flush) {
  std::vector<Item> items = ReadPlan(planPath);
  RewriteBatched(items, flush, true);
  return 0;
}

// The safe steps one list at a time; with backup the maintenance pass's, without it the
// counter update's.
void RewriteEach(std::vector<Item>& items, bool backup) {
  static char buffer[kBlock];
  Directories dirs;
  for (Item& item : items) {
    item.dirFd = dirs.Of(item.dir);
    struct stat st {};
    if (fstatat(item.dirFd, item.list.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      Fail("cannot see", item.list);
    }
    CheckRoom(item.dirFd, st.st_size, item.dir);
    WriteTemporary(item, buffer);
    if (fdatasync(item.temporaryFd) != 0) Fail("cannot flush", item.temporary);
    PutInPlace(item, backup);
    // Makes the rename durable before the next list is started, which is why the directories are
    // closed at the end without another flush.
    if (fsync(item.dirFd) != 0) Fail("cannot flush directory", item.dir);
  }
  dirs.Close();
}

int PassUnbatched(const char* planPath) {
  std::vector<Item> items = ReadPlan(planPath);
  RewriteEach(items, true);
  return 0;
}

int LogTail(const char* logPath) {
  static char buffer[kBlock];
  const int fd = open(logPath, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) Fail("cannot open", logPath);
  // Both operands are signed, so a short log gives a negative offset that is raised to 0. A log of
  // 100000 bytes is read from 34464.
  const std::int64_t from = std::max<std::int64_t>(0, st.st_size - static_cast<off_t>(kBlock));
  const ssize_t got = pread(fd, buffer, kBlock, from);
  if (got < 0) Fail("cannot read", logPath);
  close(fd);
  const std::string_view block(buffer, static_cast<std::size_t>(got));
  if (block.rfind(kMarker) == std::string_view::npos) {
    errno = ENOENT;
    Fail("no marker in the last block of", logPath);
  }
  return 0;
}

// Reads a whole file through the buffer; the number of line feeds.
long ReadAll(const char* path) {
  static char buffer[kBlock];
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open", path);
  long lines = 0;
  while (true) {
    const ssize_t got = read(fd, buffer, kBlock);
    if (got < 0) Fail("cannot read", path);
    if (got == 0) break;
    const char* at = buffer;
    const char* end = buffer + got;
    // Each search resumes just after the line feed found before. Text after the last line feed is
    // not counted, so "a\nb" gives 1.
    while ((at = static_cast<const char*>(
                std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr) {
      ++lines;
      ++at;
    }
  }
  close(fd);
  return lines;
}

int CatchUp(const char* planPath, const char* logPath, const char* areaPath, bool batched) {
  ReadAll(areaPath);
  if (ReadAll(logPath) == 0) {
    errno = ENODATA;
    Fail("empty log", logPath);
  }
  std::vector<Item> items = ReadPlan(planPath);
  if (batched) {
    RewriteBatched(items, BatchFlush::SyncFs, false);
  } else {
    RewriteEach(items, false);
  }
  // The log is touched only after every list is in place, so a failed rewrite leaves it without
  // the new marker. The appended text contains kMarker, which LogTail looks for.
  const int fd = open(logPath, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) Fail("cannot open for appending", logPath);
  const std::string_view marker = "+ 05 Mar 21:14:07 TALY Begin Vers. 1.029\r\n\r\n";
  if (write(fd, marker.data(), marker.size()) != static_cast<ssize_t>(marker.size()) ||
      fdatasync(fd) != 0 || close(fd) != 0) {
    Fail("cannot append to", logPath);
  }
  return 0;
}

}  // namespace

// The names must hold no TAB or line feed, as ReadPlan splits on these, and count must not exceed
// the number of areas.
void WritePlan(const Bbs& bbs, int count, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) Die("cannot create " + path);
  for (int a = 0; a < count; ++a) {
    const Area& area = bbs.areas[static_cast<std::size_t>(a)];
    std::fprintf(f, "%s\t%s\t%s\t%s\n", area.hostDir.c_str(), area.listName.c_str(),
                 area.temporaryName.c_str(), area.backupName.c_str());
  }
  // Output is buffered, so a full disk may show up only when fclose writes out the rest.
  if (std::fclose(f) != 0) Die("cannot write " + path);
}

// The kind is argv[2] and its arguments follow, so a plan alone makes argc 4 and a plan, log and
// area make it 6. A known kind with the wrong number of arguments also ends in the message and 2,
// while a job that fails exits with 1.
int YardstickMode(int argc, char** argv) {
  const std::string kind = argc > 2 ? argv[2] : "";
  if (kind == "pass-batched" && argc == 4) return PassBatched(argv[3], BatchFlush::SyncFs);
  if (kind == "pass-batched-each" && argc == 4) return PassBatched(argv[3], BatchFlush::EachFile);
  if (kind == "pass-unbatched" && argc == 4) return PassUnbatched(argv[3]);
  if (kind == "log-tail" && argc == 4) return LogTail(argv[3]);
  if (kind == "catch-up" && argc == 6) return CatchUp(argv[3], argv[4], argv[5], false);
  if (kind == "catch-up-batched" && argc == 6) return CatchUp(argv[3], argv[4], argv[5], true);
  std::fprintf(stderr, "yardstick: unknown %s\n", kind.c_str());
  return 2;
}

}  // namespace bench
