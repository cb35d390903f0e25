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

// The tests' BBS (test_support.h) has a 64 KiB tmpfs as its drive C; AREA.DAT and TALY.LOG
// stay in the run's directory on the ordinary disk. The one area's list is C:\FILES\FILES.BBS.
void MakeOneArea(Bbs& bbs, const std::string& list) {
  bbs.listOnC = "FILES/FILES.BBS";
  bbs.Areas({{.downloadDir = "C:\\FILES\\"}});
  WriteFile(bbs.List(), list);
}

#define REQUIRE_SMALL_DISK(disk)                                    \
  do {                                                              \
    if (!(disk).mounted) GTEST_SKIP() << (disk).why;                \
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
  SmallDisk disk(bbs.driveC, "64k");
  REQUIRE_SMALL_DISK(disk);
  const std::string list = ListOfSize(40000);  // ten of the sixteen pages
  MakeOneArea(bbs, list);
  ASSERT_EQ(disk.FreeBytes(), 24576);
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
    EXPECT_EQ(ListDir(disk.point + "/FILES"), std::vector<std::string>{"FILES.BBS"});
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
    SmallDisk disk(bbs.driveC, "64k");
    REQUIRE_SMALL_DISK(disk);
    // /t takes one space out of the first line, so the new list fits where the old one was.
    const std::string rest = ListOfSize(32668 - 7);
    const std::string list = "B  yz\r\n" + rest;
    MakeOneArea(bbs, list);
    ASSERT_EQ(disk.FreeBytes(), 32768);
    const RunResult r = bbs.Run({"/t", "verbose"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const std::string expected = PassStart("Removing extra spaces from FILES.BBS") +
                                 "Space left:         32,768 bytes.\r\n"
                                 "Files.bbs size:     32,668 bytes.\r\n" +
                                 kProgress + "\r\n 6532 Files processed\r\n Done processing.\r\n";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    EXPECT_TRUE(ReadFile(bbs.List()) == "B yz\r\n" + rest);
    EXPECT_TRUE(ReadFile(disk.point + "/FILES/FILES.OLD") == list);
    EXPECT_EQ(ListDir(disk.point + "/FILES"), (std::vector<std::string>{"FILES.BBS", "FILES.OLD"}));
  }
  {
    SCOPED_TRACE("one byte more: refused");
    Bbs bbs;
    SmallDisk disk(bbs.driveC, "64k");
    REQUIRE_SMALL_DISK(disk);
    const std::string list = ListOfSize(32669);
    MakeOneArea(bbs, list);
    ASSERT_EQ(disk.FreeBytes(), 32768);
    const RunResult r = bbs.Run({"/z"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, PassStart("") +
                         " Not enough disk space to update: C:\\FILES\\FILES.BBS\r\n"
                         "Space left on C      32,768 bytes.Files.bbs size: 32,669 bytes.\r\n"
                         "\r\n"
                         "\r\n 0 Files processed\r\n Done processing.\r\n");
    EXPECT_EQ(ListDir(disk.point + "/FILES"), std::vector<std::string>{"FILES.BBS"});
  }
}

// The list fits the guard, but /i makes it grow past the free space: the write fails.
TEST(MaintenanceTmpfs, ADiskThatFillsUpDuringTheRewrite) {
  Bbs bbs;
  SmallDisk disk(bbs.driveC, "64k");
  REQUIRE_SMALL_DISK(disk);
  const std::string list = ListOfSize(20000);  // 4,000 lines that grow from 5 to 12 bytes
  MakeOneArea(bbs, list);
  const std::int64_t freeBefore = disk.FreeBytes();
  ASSERT_EQ(freeBefore, 45056);
  const RunResult r = bbs.Run({"/i"});
  EXPECT_EQ(r.exitCode, 74);
  EXPECT_EQ(r.err, "taly: cannot write: C:\\FILES\\FILES.$$$: No space left on device\n");
  EXPECT_EQ(r.out, PassStart(kAdding) + kProgress);
  EXPECT_EQ(ReadFile(bbs.List()), list);
  EXPECT_EQ(ListDir(disk.point + "/FILES"), std::vector<std::string>{"FILES.BBS"});
  EXPECT_EQ(disk.FreeBytes(), freeBefore) << "the partial temporary file is gone";
}

// A disk of more than 1 GB: the figures that do not fit their picture are shown whole, on
// the console and in TALY.LOG, by the maintenance pass and by the counter update. The disk
// is a tmpfs of 3 GiB that holds one page; the list that does not fit is sparse.
TEST(MaintenanceTmpfs, FiguresOfABigDiskAreShownWhole) {
  Bbs bbs;
  SmallDisk disk(bbs.driveC, "3g");
  REQUIRE_SMALL_DISK(disk);
  MakeOneArea(bbs, ListOfSize(1000));
  ASSERT_EQ(disk.FreeBytes(), 3221221376);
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
  ASSERT_FALSE(PathExists(disk.point + "/FILES/FILES.OLD")) << "/z changed nothing";
  ASSERT_EQ(disk.FreeBytes(), 3221221376);
  WriteFile(bbs.dir / "TALY.LOG", "An earlier entry\r\n");
  WriteFile(bbs.dir / "MAX.LOG", "= 05 Mar 21:07:45 MAX  DL-Z C:\\FILES\\A\r\n");
  r = bbs.Run({"/i", "/u", "/f"});
  EXPECT_EQ(r.exitCode, 0);
  // The download waits in the pending file for a run with room.
  EXPECT_EQ(r.err,
            "taly: warning: C:\\FILES\\A: kept pending: not enough disk space to update "
            "C:\\FILES\\FILES.BBS\n");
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
  EXPECT_EQ(ListDir(disk.point + "/FILES"), std::vector<std::string>{"FILES.BBS"});
}

// Two lists of three pages each with backups of three pages: 12 of the 16 pages are taken.
// Each list fits the guard on its own (16,384 bytes free), but not beside the other's new list
// in the same chunk: the chunk is put in place first (the older backup goes) and the second
// list is judged again, as one list at a time would judge it, with the same figures.
TEST(MaintenanceTmpfs, TheGuardCountsTheListsOfAChunk) {
  Bbs bbs;
  SmallDisk disk(bbs.driveC, "64k");
  REQUIRE_SMALL_DISK(disk);
  bbs.Areas({{.downloadDir = "C:\\A\\"}, {.downloadDir = "C:\\B\\"}});
  // /t takes one space out of the first line.
  const std::string list = "B  yz\r\n" + ListOfSize(12000 - 7);
  for (const char* dir : {"A", "B"}) {
    WriteFile(disk.point + "/" + dir + "/FILES.BBS", list);
    WriteFile(disk.point + "/" + dir + "/FILES.OLD", ListOfSize(12000));
  }
  ASSERT_EQ(disk.FreeBytes(), 16384);
  const RunResult r = bbs.Run({"/t", "verbose"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  const std::string figures =
      "Space left:         16,384 bytes.\r\n"
      "Files.bbs size:     12,000 bytes.\r\n";
  const std::string expected = PassStart("Removing extra spaces from FILES.BBS") + figures +
                               "\rProcessing c:\\a\\files.bbs" + figures +
                               "\rProcessing c:\\b\\files.bbs\r\n ";
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_EQ(r.out.find("Not enough"), std::string::npos);
  for (const char* dir : {"A", "B"}) {
    SCOPED_TRACE(dir);
    EXPECT_TRUE(ReadFile(disk.point + "/" + dir + "/FILES.BBS") ==
                list.substr(0, 1) + list.substr(2));
    EXPECT_TRUE(ReadFile(disk.point + "/" + dir + "/FILES.OLD") == list);
    EXPECT_EQ(ListDir(disk.point + "/" + dir),
              (std::vector<std::string>{"FILES.BBS", "FILES.OLD"}));
  }
}

TEST(MaintenanceTmpfs, AReadOnlyFileSystem) {
  Bbs bbs;
  SmallDisk disk(bbs.driveC, "64k");
  REQUIRE_SMALL_DISK(disk);
  const std::string list = ListOfSize(1000);
  MakeOneArea(bbs, list);
  ASSERT_TRUE(disk.RemountReadOnly()) << std::strerror(errno);
  const RunResult r = bbs.Run({"/i"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, PassStart(kAdding) +
                       "\r\nCant open temporary file ($$$)c:\\files\\files.bbs\r\n"
                       "\r\n 0 Files processed\r\n Done processing.\r\n");
  EXPECT_EQ(ReadFile(bbs.List()), list);
  EXPECT_EQ(ListDir(disk.point + "/FILES"), std::vector<std::string>{"FILES.BBS"});
}

}  // namespace
}  // namespace taly::test
