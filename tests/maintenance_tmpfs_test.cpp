// The maintenance pass on a small real file system (a tmpfs mounted for the test): the
// disk-space guard with the figures the file system gives, a disk that fills up during the
// rewrite, and a file system that turned read-only.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace taly::test {
namespace {

// A tmpfs of the given size mounted on a directory of its own, unmounted at the end.
struct SmallDisk {
  SmallDisk(const std::string& mountPoint, const std::string& size) : point(mountPoint) {
    MakeDirs(point);
    if (geteuid() != 0) {
      why = "mounting a tmpfs needs root";
      return;
    }
    const std::string options = "size=" + size + ",mode=0755";
    if (mount("tmpfs", point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why = "cannot mount a tmpfs: " + std::string(std::strerror(errno));
      return;
    }
    mounted = true;
  }
  ~SmallDisk() {
    if (mounted && umount(point.c_str()) != 0) umount2(point.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool RemountReadOnly() const {
    return mount("tmpfs", point.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                 nullptr) == 0;
  }
  std::int64_t FreeBytes() const {
    struct statvfs vfs;
    if (statvfs(point.c_str(), &vfs) != 0) return -1;
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
  }

  std::string point;
  bool mounted = false;
  std::string why;
};

// A BBS whose drive C is a tmpfs of 64 KiB (or the given size); AREA.DAT, MAX.LOG and
// TALY.LOG stay in the run's directory on the ordinary disk. The one area's list is
// C:\FILES\FILES.BBS.
struct Bbs {
  explicit Bbs(const std::string& size = "64k") : disk(dir / "c", size) {}
  ScratchDir dir;
  SmallDisk disk;

  std::string List() const { return disk.point + "/FILES/FILES.BBS"; }
  void Make(const std::string& list) const {
    WriteFile(dir / "AREA.DAT", AreaDatBytes({{.downloadDir = "C:\\FILES\\"}}));
    WriteFile(List(), list);
  }
  RunResult Run(const std::vector<std::string>& args) const {
    return RunTaly({.args = args, .cwd = dir.path, .env = {{"TALY_DRIVE_C", disk.point}}});
  }
};

#define REQUIRE_SMALL_DISK(bbs)                                     \
  do {                                                              \
    if (!(bbs).disk.mounted) GTEST_SKIP() << (bbs).disk.why;        \
    if (sysconf(_SC_PAGESIZE) != 4096) GTEST_SKIP() << "page size"; \
  } while (0)

// A list of the given size (at least 6 bytes): lines "A x" ending in CR LF, made up to the
// size by a last, passed-over line of dashes.
std::string ListOfSize(std::size_t size) {
  std::string list;
  while (size - list.size() >= 10 || size - list.size() == 5) list += "A x\r\n";
  if (list.size() < size) list += std::string(size - list.size() - 2, '-') + "\r\n";
  return list;
}

std::string PassStart(const std::string& header) {
  return Banner() + "\r\n\r\n" + (header.empty() ? "" : CrLf({header}));
}

const char kAdding[] = "Adding counters to new file description";
const std::string kProgress = "\rProcessing c:\\files\\files.bbs";

TEST(MaintenanceTmpfs, AListLargerThanTheFreeSpaceIsNotTouched) {
  Bbs bbs;
  REQUIRE_SMALL_DISK(bbs);
  const std::string list = ListOfSize(40000);  // ten of the sixteen pages
  bbs.Make(list);
  ASSERT_EQ(bbs.disk.FreeBytes(), 24576);
  WriteFile(bbs.dir / "TALY.LOG", "An earlier entry\r\n");
  for (bool logOn : {false, true}) {
    SCOPED_TRACE(logOn ? "/f" : "without /f");
    const RunResult r = logOn ? bbs.Run({"/i", "/f"}) : bbs.Run({"/i"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, PassStart(kAdding) +
                         " Not enough disk space to update: C:\\FILES\\FILES.BBS\r\n"
                         "Space left on C      24,576 bytes.Files.bbs size: 40,000 bytes.\r\n"
                         "\r\n"
                         "\r\n 0 Files processed\r\n Done processing.\r\n");
    EXPECT_EQ(ReadFile(bbs.List()), list);
    EXPECT_EQ(ListDir(bbs.disk.point + "/FILES"), std::vector<std::string>{"FILES.BBS"});
  }
  EXPECT_EQ(ReadFile(bbs.dir / "TALY.LOG"),
            "An earlier entry\r\n"
            "Not enough disk space to update: C:\\FILES\\FILES.BBS\r\n"
            "Space left on drive C:      24,576 bytes.Files.bbs size:  40,000 bytes.\r\n");
}

// On the tmpfs the figures are exact: a list of 32,668 bytes takes eight of the sixteen
// pages and leaves 32,768 bytes, its own size and 100 more.
TEST(MaintenanceTmpfs, TheGuardAtItsBoundary) {
  {
    SCOPED_TRACE("free = size + 100: rewritten");
    Bbs bbs;
    REQUIRE_SMALL_DISK(bbs);
    const std::string list = ListOfSize(32668);
    bbs.Make(list);
    ASSERT_EQ(bbs.disk.FreeBytes(), 32768);
    const RunResult r = bbs.Run({"/z", "verbose"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const std::string expected = PassStart("") +
                                 "Space left:         32,768 bytes.\r\n"
                                 "Files.bbs size:     32,668 bytes.\r\n" +
                                 kProgress + "\r\n 6532 Files processed\r\n Done processing.\r\n";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    EXPECT_EQ(ReadFile(bbs.List()), list);
    EXPECT_EQ(ListDir(bbs.disk.point + "/FILES"),
              (std::vector<std::string>{"FILES.BBS", "FILES.OLD"}));
  }
  {
    SCOPED_TRACE("one byte more: refused");
    Bbs bbs;
    REQUIRE_SMALL_DISK(bbs);
    const std::string list = ListOfSize(32669);
    bbs.Make(list);
    ASSERT_EQ(bbs.disk.FreeBytes(), 32768);
    const RunResult r = bbs.Run({"/z"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, PassStart("") +
                         " Not enough disk space to update: C:\\FILES\\FILES.BBS\r\n"
                         "Space left on C      32,768 bytes.Files.bbs size: 32,669 bytes.\r\n"
                         "\r\n"
                         "\r\n 0 Files processed\r\n Done processing.\r\n");
    EXPECT_EQ(ListDir(bbs.disk.point + "/FILES"), std::vector<std::string>{"FILES.BBS"});
  }
}

// The list fits the guard, but /i makes it grow past the free space: the write fails.
TEST(MaintenanceTmpfs, ADiskThatFillsUpDuringTheRewrite) {
  Bbs bbs;
  REQUIRE_SMALL_DISK(bbs);
  const std::string list = ListOfSize(20000);  // 4,000 lines that grow from 5 to 12 bytes
  bbs.Make(list);
  const std::int64_t freeBefore = bbs.disk.FreeBytes();
  ASSERT_EQ(freeBefore, 45056);
  const RunResult r = bbs.Run({"/i"});
  EXPECT_EQ(r.exitCode, 74);
  EXPECT_EQ(r.err, "taly: cannot write: C:\\FILES\\FILES.$$$: No space left on device\n");
  EXPECT_EQ(r.out, PassStart(kAdding) + kProgress);
  EXPECT_EQ(ReadFile(bbs.List()), list);
  EXPECT_EQ(ListDir(bbs.disk.point + "/FILES"), std::vector<std::string>{"FILES.BBS"});
  EXPECT_EQ(bbs.disk.FreeBytes(), freeBefore) << "the partial temporary file is gone";
}

// A disk of more than 1 GB: the figures that do not fit their picture are shown whole, on
// the console and in TALY.LOG, by the maintenance pass and by the counter update. The disk
// is a tmpfs of 3 GiB that holds one page; the list that does not fit is sparse.
TEST(MaintenanceTmpfs, FiguresOfABigDiskAreShownWhole) {
  Bbs bbs("3g");
  REQUIRE_SMALL_DISK(bbs);
  bbs.Make(ListOfSize(1000));
  ASSERT_EQ(bbs.disk.FreeBytes(), 3221221376);
  RunResult r = bbs.Run({"/z", "verbose"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  const std::string verbose = PassStart("") +
                              "Space left:    3,221,221,376 bytes.\r\n"
                              "Files.bbs size:      1,000 bytes.\r\n" +
                              kProgress + "\r\n 200 Files processed\r\n Done processing.\r\n";
  EXPECT_EQ(r.out.substr(0, verbose.size()), verbose);

  // A list of 4 GiB that takes no room: the guard refuses it.
  ASSERT_EQ(truncate(bbs.List().c_str(), 4294967296), 0);
  ASSERT_EQ(unlink((bbs.disk.point + "/FILES/FILES.OLD").c_str()), 0);
  ASSERT_EQ(bbs.disk.FreeBytes(), 3221221376);
  WriteFile(bbs.dir / "TALY.LOG", "An earlier entry\r\n");
  WriteFile(bbs.dir / "MAX.LOG", "= 05 Mar 21:07:45 MAX  DL-Z C:\\FILES\\A\r\n");
  r = bbs.Run({"/i", "/u", "/f"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, PassStart(kAdding) +
                       " Not enough disk space to update: C:\\FILES\\FILES.BBS\r\n"
                       "Space left on C 3,221,221,376 bytes.Files.bbs size:4,294,967,296 bytes.\r\n"
                       "\r\n"
                       "\r\n 0 Files processed\r\n"
                       " Using MAX.LOG\r\n Using TALY.LOG\r\n"
                       " Not enough disk space to update: C:\\FILES\\FILES.BBS\r\n"
                       " Space left on drive C: 3,221,221,376 bytes. Files.bbs size: 4,294,967,296 "
                       "bytes.\r\n"
                       "\r\n"
                       " Done processing.\r\n");
  const std::string entry =
      "Not enough disk space to update: C:\\FILES\\FILES.BBS\r\n"
      "Space left on drive C: 3,221,221,376 bytes.Files.bbs size: 4,294,967,296 bytes.\r\n";
  EXPECT_EQ(ReadFile(bbs.dir / "TALY.LOG"), "An earlier entry\r\n" + entry + entry);
  EXPECT_EQ(ListDir(bbs.disk.point + "/FILES"), std::vector<std::string>{"FILES.BBS"});
}

TEST(MaintenanceTmpfs, AReadOnlyFileSystem) {
  Bbs bbs;
  REQUIRE_SMALL_DISK(bbs);
  const std::string list = ListOfSize(1000);
  bbs.Make(list);
  ASSERT_TRUE(bbs.disk.RemountReadOnly()) << std::strerror(errno);
  const RunResult r = bbs.Run({"/i"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, PassStart(kAdding) +
                       "\r\nCant open temporary file ($$$)c:\\files\\files.bbs\r\n"
                       "\r\n 0 Files processed\r\n Done processing.\r\n");
  EXPECT_EQ(ReadFile(bbs.List()), list);
  EXPECT_EQ(ListDir(bbs.disk.point + "/FILES"), std::vector<std::string>{"FILES.BBS"});
}

}  // namespace
}  // namespace taly::test
