/*
 * Runs the probe on real files in a scratch directory mapped as drive C and compares the drive
 * letter, host path, existence and rights it reports. Paths are asked for in another letter case
 * than on disk, rights are changed with chmod, and injected faults make single calls fail. The
 * mapping lives in the environment, which the whole test process shares, so a guard object sets
 * and removes it.
 */
#include "os/path_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "os/fault.h"
#include "test_support.h"

namespace taly {
namespace {

using test::CurrentDir;
using test::MakeDirs;
using test::ScratchDir;
using test::WriteFile;

// Unsets the variable at the end instead of restoring an earlier value. Declared after the
// ScratchDir, it goes before the directory does.
struct DriveC {
  explicit DriveC(const std::string& dir) { setenv("TALY_DRIVE_C", dir.c_str(), 1); }
  ~DriveC() { unsetenv("TALY_DRIVE_C"); }
};

TEST(PathProbeTest, WhatAPathIsAndWhereItLeads) {
  ScratchDir root;
  WriteFile(root / "c/Files/List.Bbs", "x\r\n");
  DriveC drive(root / "c");
  unsetenv("TALY_DRIVE_Q");

  PathProbe p = ProbePath("c:\\FILES\\LIST.BBS");
  EXPECT_EQ(p.drive, 'C');
  EXPECT_TRUE(p.mapped);
  EXPECT_EQ(p.hostPath, root / "c/Files/List.Bbs");
  EXPECT_TRUE(p.exists);
  EXPECT_FALSE(p.isDirectory);
  EXPECT_TRUE(p.readable);
  EXPECT_TRUE(p.writable);

  p = ProbePath("C:\\FILES");
  EXPECT_TRUE(p.exists);
  EXPECT_TRUE(p.isDirectory);
  EXPECT_TRUE(p.writable);

  p = ProbePath("C:\\FILES\\NONE.BBS");
  EXPECT_FALSE(p.exists);
  EXPECT_EQ(p.error, ENOENT);
  // The directory takes its spelling from the disk, "Files"; the missing last name keeps the one
  // asked for.
  EXPECT_EQ(p.hostPath, root / "c/Files/NONE.BBS");

  p = ProbePath("Q:\\FILES.BBS");
  EXPECT_EQ(p.drive, 'Q');
  EXPECT_FALSE(p.mapped);
  EXPECT_FALSE(p.exists);
  EXPECT_EQ(p.hostPath, "");

  // A path without a drive is relative to the current directory, and shown absolute.
  CurrentDir here(root.path);
  p = ProbePath("c\\files");
  // The second character is a backslash, not a colon, so the leading c is a directory name.
  EXPECT_EQ(p.drive, 0);
  EXPECT_EQ(p.hostPath, root / "c/Files");
  EXPECT_TRUE(p.isDirectory);
  EXPECT_EQ(ProbePath("").hostPath, CurrentDirectory());
}

TEST(PathProbeTest, RightsOfTheRunningUser) {
  if (geteuid() == 0) GTEST_SKIP() << "root may read and write every file";
  ScratchDir root;
  WriteFile(root / "c/RO.BBS", "x\r\n");
  WriteFile(root / "c/NONE.BBS", "x\r\n");
  chmod((root / "c/RO.BBS").c_str(), 0444);
  chmod((root / "c/NONE.BBS").c_str(), 0);
  DriveC drive(root / "c");
  PathProbe p = ProbePath("C:\\RO.BBS");
  EXPECT_TRUE(p.readable);
  EXPECT_FALSE(p.writable);
  p = ProbePath("C:\\NONE.BBS");
  EXPECT_FALSE(p.readable);
  EXPECT_FALSE(p.writable);
  chmod((root / "c").c_str(), 0555);
  EXPECT_FALSE(ProbePath("C:\\").writable);
  // Removing entries from a directory needs write permission on it, so the right is given back
  // before the test ends.
  chmod((root / "c").c_str(), 0755);
}

#ifdef TALY_FAULT_SEAM
TEST(PathProbeTest, TheFaultSeamSeesTheLookAndEachRight) {
  ScratchDir root;
  WriteFile(root / "c/A.BBS", "x\r\n");
  DriveC drive(root / "c");
  // The numbers count the access calls: #1 asks for reading and #2 for writing, so each rule turns
  // off one right. A stat fault ends the probe before either is asked, and both stay false.
  const struct Case {
    const char* rules;
    bool exists, readable, writable;
  } cases[] = {
      {"stat@C:\\A.BBS=EACCES", false, false, false},
      {"access@C:\\A.BBS#1", true, false, true},
      {"access@C:\\A.BBS#2", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    std::vector<FaultRule> rules;
    ASSERT_TRUE(ParseFaultRules(c.rules, rules));
    SetFaultRules(rules);
    const PathProbe p = ProbePath("C:\\A.BBS");
    ClearFaultRules();
    EXPECT_EQ(p.exists, c.exists);
    EXPECT_EQ(p.readable, c.readable);
    EXPECT_EQ(p.writable, c.writable);
  }
}
#endif

TEST(PathProbeTest, DriveLettersAndTheirVariables) {
  EXPECT_EQ(DriveLetterOf("c:\\x"), 'C');
  EXPECT_EQ(DriveLetterOf("D:"), 'D');
  EXPECT_EQ(DriveLetterOf("\\x"), 0);
  EXPECT_EQ(DriveLetterOf("1:\\x"), 0);
  EXPECT_EQ(DriveLetterOf("C"), 0);
  EXPECT_EQ(DriveVariable('d'), "TALY_DRIVE_D");
  EXPECT_FALSE(RunningUserName().empty());
}

}  // namespace
}  // namespace taly
