#include "filelist/list_rewrite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/fault.h"
#include "os/file_io.h"
#include "os/text_file.h"
#include "test_support.h"

namespace taly {
namespace {

using test::ListDir;
using test::PathExists;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// Drive Q of the DOS paths is a scratch directory for as long as the object lives. Fault
// rules set during the test are dropped at the end.
struct DriveQ {
  DriveQ() { setenv("TALY_DRIVE_Q", dir.path.c_str(), 1); }
  ~DriveQ() {
    unsetenv("TALY_DRIVE_Q");
#ifdef TALY_FAULT_SEAM
    ClearFaultRules();
#endif
  }
  std::string Host(const std::string& name) const {
    return dir / name;
  }
  ScratchDir dir;
};

mode_t ModeOf(const std::string& hostPath) {
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

#ifdef TALY_FAULT_SEAM
void InjectFaults(const char* rules) {
  std::vector<FaultRule> parsed;
  ASSERT_TRUE(ParseFaultRules(rules, parsed)) << rules;
  SetFaultRules(parsed);
}
#endif

// A temporary file beside the list, written with text and still open.
void WriteTemporary(const std::string& dosPath, const std::string& text, TextWriter& writer) {
  ASSERT_TRUE(CreateTextWriter(dosPath, writer).ok()) << dosPath;
  ASSERT_TRUE(WriteText(writer, text).ok());
}

TEST(ListRewriteGuard, NeedsOneHundredBytesMoreThanTheList) {
  struct Case {
    std::int64_t freeBytes;
    std::int64_t listBytes;
    bool enough;
  };
  const Case cases[] = {
      {1100, 1000, true},   // free = size + 100: rewritten
      {1099, 1000, false},  // one byte short
      {1100, 1001, false},  // a list one byte longer
      {1101, 1000, true},
      {100, 0, true},  // an empty list
      {99, 0, false},
      {0, 0, false},
      // Beyond the 32-bit range on both sides.
      {5'000'000'100, 5'000'000'000, true},
      {5'000'000'099, 5'000'000'000, false},
      {2'147'483'747, 2'147'483'647, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EnoughSpaceFor(c.freeBytes, c.listBytes), c.enough)
        << "free " << c.freeBytes << ", list " << c.listBytes;
  }
}

TEST(ListRewriteFreeBytes, FigureOfTheFileSystemThatHoldsTheList) {
  DriveQ q;
  WriteFile(q.Host("FILES/FILES.BBS"), "x\r\n");
  struct statvfs before;
  ASSERT_EQ(statvfs(q.Host("FILES").c_str(), &before), 0);
  std::int64_t freeBytes = -1;
  ASSERT_TRUE(DriveFreeBytes("Q:\\FILES\\FILES.BBS", freeBytes));
  struct statvfs after;
  ASSERT_EQ(statvfs(q.Host("FILES").c_str(), &after), 0);
  // Other programs may use the disk meanwhile: the figure lies between the two readings,
  // give or take a little.
  const std::int64_t a = static_cast<std::int64_t>(before.f_bavail * before.f_frsize);
  const std::int64_t b = static_cast<std::int64_t>(after.f_bavail * after.f_frsize);
  const std::int64_t slack = 64 * 1024 * 1024;
  EXPECT_GE(freeBytes, std::min(a, b) - slack);
  EXPECT_LE(freeBytes, std::max(a, b) + slack);
  // The drive letter may be given in either case; the list itself need not exist.
  std::int64_t lower = -1;
  EXPECT_TRUE(DriveFreeBytes("q:\\FILES\\NEW.BBS", lower));
  EXPECT_GT(lower, 0);
}

TEST(ListRewriteFreeBytes, NoFigureForAnUnmappedDriveOrAMissingDirectory) {
  DriveQ q;
  unsetenv("TALY_DRIVE_R");
  std::int64_t freeBytes = 1234;
  EXPECT_FALSE(DriveFreeBytes("R:\\FILES\\FILES.BBS", freeBytes));
  EXPECT_FALSE(DriveFreeBytes("Q:\\NO\\SUCH\\DIR\\FILES.BBS", freeBytes));
}

TEST(ListRewriteFreeBytes, NoFigureWhenTheQueryFails) {
#ifndef TALY_FAULT_SEAM
  GTEST_SKIP() << "built without the fault seam";
#else
  DriveQ q;
  WriteFile(q.Host("FILES/FILES.BBS"), "x\r\n");
  InjectFaults("freespace");
  std::int64_t freeBytes = 0;
  EXPECT_FALSE(DriveFreeBytes("Q:\\FILES\\FILES.BBS", freeBytes));
  EXPECT_TRUE(DriveFreeBytes("Q:\\FILES\\FILES.BBS", freeBytes)) << "only the first call fails";
#endif
}

TEST(ListRewriteUnchanged, AnyChangeOfFileSizeOrTimeIsSeen) {
  struct Case {
    const char* name;
    void (*change)(const std::string& hostPath, const std::string& scratch);
    bool unchanged;
  };
  const Case cases[] = {
      {"untouched", [](const std::string&, const std::string&) {}, true},
      {"read again", [](const std::string& p, const std::string&) { (void)ReadFile(p); }, true},
      {"a line appended",
       [](const std::string& p, const std::string&) {
         WriteFile(p, ReadFile(p) + "NEW.ZIP Upload\r\n");
       },
       false},
      {"same size, later time",
       [](const std::string& p, const std::string&) {
         struct stat st;
         stat(p.c_str(), &st);
         WriteFile(p, "B.ZIP y\r\n");
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         times[1].tv_sec += 2;
         utimensat(AT_FDCWD, p.c_str(), times, 0);
       },
       false},
      {"replaced by another file with the same bytes and time",
       [](const std::string& p, const std::string& scratch) {
         struct stat st;
         stat(p.c_str(), &st);
         const std::string other = scratch + "/other";
         WriteFile(other, ReadFile(p));
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         utimensat(AT_FDCWD, other.c_str(), times, 0);
         rename(other.c_str(), p.c_str());
       },
       false},
      {"erased", [](const std::string& p, const std::string&) { unlink(p.c_str()); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveQ q;
    const std::string host = q.Host("FILES/FILES.BBS");
    WriteFile(host, "A.ZIP x\r\n");
    OsFile list;
    ASSERT_TRUE(OpenForReading("Q:\\FILES\\FILES.BBS", list).ok());
    FileIdentity identity;
    ASSERT_TRUE(IdentityOfFile(list, identity).ok());
    c.change(host, q.dir.path);
    EXPECT_EQ(ListUnchanged("Q:\\FILES\\FILES.BBS", identity), c.unchanged);
    // The list is named without regard to letter case, as everywhere else.
    EXPECT_EQ(ListUnchanged("q:\\files\\files.bbs", identity), c.unchanged);
    CloseFile(list);
  }
}

TEST(ListRewriteFinish, TemporaryFileGetsTheListsPermissionsAndItsBytesOnDisk) {
  for (mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0600}}) {
    SCOPED_TRACE(mode);
    DriveQ q;
    const std::string listHost = q.Host("FILES.BBS");
    WriteFile(listHost, "old\r\n");
    ASSERT_EQ(chmod(listHost.c_str(), mode), 0);
    OsFile list;
    ASSERT_TRUE(OpenForReading("Q:\\FILES.BBS", list).ok());
    TextWriter temporary;
    WriteTemporary("Q:\\FILES.$$$", "new\r\n", temporary);
    ASSERT_TRUE(FinishTemporaryFile(temporary, list).ok());
    EXPECT_EQ(ModeOf(q.Host("FILES.$$$")), mode);
    EXPECT_EQ(ReadFile(q.Host("FILES.$$$")), "new\r\n") << "written out before it is closed";
    EXPECT_TRUE(IsOpen(temporary.file));
    CloseTextWriter(temporary);
    CloseFile(list);
  }
}

TEST(ListRewriteFinish, AFailureRemovesTheTemporaryFile) {
#ifndef TALY_FAULT_SEAM
  GTEST_SKIP() << "built without the fault seam";
#else
  for (const char* rules : {"write@FILES.$$$=ENOSPC", "chmod@FILES.$$$", "sync@FILES.$$$"}) {
    SCOPED_TRACE(rules);
    DriveQ q;
    WriteFile(q.Host("FILES.BBS"), "old\r\n");
    OsFile list;
    ASSERT_TRUE(OpenForReading("Q:\\FILES.BBS", list).ok());
    TextWriter temporary;
    WriteTemporary("Q:\\FILES.$$$", "new\r\n", temporary);
    InjectFaults(rules);
    const IoStatus s = FinishTemporaryFile(temporary, list);
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(IsOpen(temporary.file));
    EXPECT_EQ(ListDir(q.dir.path), std::vector<std::string>{"FILES.BBS"});
    EXPECT_EQ(ReadFile(q.Host("FILES.BBS")), "old\r\n");
    CloseFile(list);
    ClearFaultRules();
  }
#endif
}

TEST(ListRewriteDiscard, NothingHeldBackIsWrittenAndTheFileGoes) {
  DriveQ q;
  TextWriter temporary;
  WriteTemporary("Q:\\FILES.$$$", "never written\r\n", temporary);
  DiscardTemporaryFile(temporary);
  EXPECT_FALSE(IsOpen(temporary.file));
  EXPECT_TRUE(ListDir(q.dir.path).empty());
}

// The old list as the rewrite holds it: open, with its identity when it was read.
struct OpenedList {
  explicit OpenedList(const std::string& dosPath) {
    EXPECT_TRUE(OpenTextReader(dosPath, reader).ok()) << dosPath;
    EXPECT_TRUE(IdentityOfFile(reader.file, identity).ok());
  }
  TextReader reader;
  FileIdentity identity;
};

TEST(ListRewritePutInPlace, TheNewListTakesTheOldOnesName) {
  DriveQ q;
  WriteFile(q.Host("FILES/FILES.BBS"), "old\r\n");
  OpenedList old("Q:\\FILES\\FILES.BBS");
  TextWriter temporary;
  WriteTemporary("Q:\\FILES\\FILES.$$$", "new\r\n", temporary);
  EXPECT_EQ(PutNewListInPlace(temporary, old.reader, old.identity, "Q:\\FILES\\FILES.BBS",
                              "Q:\\FILES\\FILES.BBS"),
            Replacement::Done);
  EXPECT_FALSE(IsOpen(temporary.file));
  EXPECT_EQ(ListDir(q.Host("FILES")), std::vector<std::string>{"FILES.BBS"});
  EXPECT_EQ(ReadFile(q.Host("FILES/FILES.BBS")), "new\r\n");
}

TEST(ListRewritePutInPlace, AListStoredInLowerCaseIsReplacedWhereItIs) {
  DriveQ q;
  WriteFile(q.Host("files/files.bbs"), "old\r\n");
  OpenedList old("Q:\\FILES\\FILES.BBS");
  TextWriter temporary;
  WriteTemporary("Q:\\FILES\\FILES.$$$", "new\r\n", temporary);
  EXPECT_EQ(PutNewListInPlace(temporary, old.reader, old.identity, "Q:\\FILES\\FILES.BBS",
                              "Q:\\FILES\\FILES.BBS"),
            Replacement::Done);
  EXPECT_EQ(ListDir(q.Host("files")), std::vector<std::string>{"files.bbs"});
  EXPECT_EQ(ReadFile(q.Host("files/files.bbs")), "new\r\n");
}

TEST(ListRewritePutInPlace, AListOfAnotherNameIsErasedAfterTheNewOneIsInPlace) {
  DriveQ q;
  WriteFile(q.Host("MAX/AREA1.LST"), "old\r\n");
  OpenedList old("Q:\\MAX\\AREA1.LST");
  TextWriter temporary;
  WriteTemporary("Q:\\MAX\\AREA1.$$$", "new\r\n", temporary);
  EXPECT_EQ(PutNewListInPlace(temporary, old.reader, old.identity, "Q:\\MAX\\AREA1.LST",
                              "Q:\\MAX\\AREA1.BBS"),
            Replacement::Done);
  EXPECT_EQ(ListDir(q.Host("MAX")), std::vector<std::string>{"AREA1.BBS"});
  EXPECT_EQ(ReadFile(q.Host("MAX/AREA1.BBS")), "new\r\n");
}

TEST(ListRewritePutInPlace, AnotherFileUnderTheNewNameIsNotOverwritten) {
  DriveQ q;
  WriteFile(q.Host("MAX/AREA1.LST"), "old\r\n");
  WriteFile(q.Host("MAX/area1.bbs"), "another list\r\n");
  OpenedList old("Q:\\MAX\\AREA1.LST");
  TextWriter temporary;
  WriteTemporary("Q:\\MAX\\AREA1.$$$", "new\r\n", temporary);
  EXPECT_EQ(PutNewListInPlace(temporary, old.reader, old.identity, "Q:\\MAX\\AREA1.LST",
                              "Q:\\MAX\\AREA1.BBS"),
            Replacement::RenameFailed);
  EXPECT_FALSE(IsOpen(temporary.file));
  EXPECT_EQ(ReadFile(q.Host("MAX/area1.bbs")), "another list\r\n");
  EXPECT_EQ(ReadFile(q.Host("MAX/AREA1.LST")), "old\r\n");
  EXPECT_EQ(ReadFile(q.Host("MAX/AREA1.$$$")), "new\r\n");
}

TEST(ListRewritePutInPlace, AFailedRenameLeavesBothFilesComplete) {
#ifndef TALY_FAULT_SEAM
  GTEST_SKIP() << "built without the fault seam";
#else
  DriveQ q;
  WriteFile(q.Host("FILES/FILES.BBS"), "old\r\n");
  OpenedList old("Q:\\FILES\\FILES.BBS");
  TextWriter temporary;
  WriteTemporary("Q:\\FILES\\FILES.$$$", "new\r\n", temporary);
  InjectFaults("rename@FILES.$$$");
  EXPECT_EQ(PutNewListInPlace(temporary, old.reader, old.identity, "Q:\\FILES\\FILES.BBS",
                              "Q:\\FILES\\FILES.BBS"),
            Replacement::RenameFailed);
  EXPECT_FALSE(IsOpen(temporary.file));
  EXPECT_EQ(ReadFile(q.Host("FILES/FILES.BBS")), "old\r\n");
  EXPECT_EQ(ReadFile(q.Host("FILES/FILES.$$$")), "new\r\n");
#endif
}

TEST(ListRewritePutInPlace, AnOldNameThatCannotBeErasedIsReported) {
#ifndef TALY_FAULT_SEAM
  GTEST_SKIP() << "built without the fault seam";
#else
  DriveQ q;
  WriteFile(q.Host("MAX/AREA1.LST"), "old\r\n");
  OpenedList old("Q:\\MAX\\AREA1.LST");
  TextWriter temporary;
  WriteTemporary("Q:\\MAX\\AREA1.$$$", "new\r\n", temporary);
  InjectFaults("erase@AREA1.LST");
  EXPECT_EQ(PutNewListInPlace(temporary, old.reader, old.identity, "Q:\\MAX\\AREA1.LST",
                              "Q:\\MAX\\AREA1.BBS"),
            Replacement::EraseFailed);
  // The old name stays the list; the new text is back under the temporary name.
  EXPECT_EQ(ListDir(q.Host("MAX")), (std::vector<std::string>{"AREA1.$$$", "AREA1.LST"}));
  EXPECT_EQ(ReadFile(q.Host("MAX/AREA1.$$$")), "new\r\n");
  EXPECT_EQ(ReadFile(q.Host("MAX/AREA1.LST")), "old\r\n");
#endif
}

TEST(ListRewritePutInPlace, WhatIsAppendedToTheOldListMeanwhileIsCarriedOver) {
  DriveQ q;
  WriteFile(q.Host("FILES/FILES.BBS"), "OLD.ZIP old\r\n");
  OpenedList old("Q:\\FILES\\FILES.BBS");
  TextWriter temporary;
  WriteTemporary("Q:\\FILES\\FILES.$$$", "OLD.ZIP (   0) old\r\n", temporary);
  // The BBS appends an upload line after the last check, before the rename.
  WriteFile(q.Host("FILES/FILES.BBS"), "OLD.ZIP old\r\nUPLOAD.ZIP new upload\r\n");
  EXPECT_EQ(PutNewListInPlace(temporary, old.reader, old.identity, "Q:\\FILES\\FILES.BBS",
                              "Q:\\FILES\\FILES.BBS"),
            Replacement::Done);
  EXPECT_FALSE(IsOpen(old.reader.file));
  EXPECT_EQ(ReadFile(q.Host("FILES/FILES.BBS")), "OLD.ZIP (   0) old\r\nUPLOAD.ZIP new upload\r\n");
}

}  // namespace
}  // namespace taly
