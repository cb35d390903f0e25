// Hints on standard error where a DOS message leaves the sysop guessing; standard output
// stays as the DOS messages have it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "downloads_fixture.h"
#include "test_support.h"

namespace taly::test {
namespace {

// Each test here sets up a Bbs, runs taly in it and compares standard error as a whole string, so
// an extra, missing, repeated or reordered hint fails.
TEST(HintsE2E, TheFirstListOnAnUnmappedDriveNamesTheVariable) {
  // Two areas share drive D, once in lower case, so the three lists that cannot be opened must
  // give two hints: one for D and one for E.
  Bbs bbs({{"d:\\one\\", ""}, {"D:\\TWO\\", ""}, {"E:\\CD\\", ""}, {kUtil, ""}});
  WriteFile(bbs.List(), "A.ZIP x\r\n");
  const RunResult r = bbs.Run({"/i"});
  EXPECT_EQ(r.exitCode, 0);
  // An unmapped drive does not end the pass: the list on C is still processed, and the 1 counts
  // its single entry, A.ZIP.
  EXPECT_EQ(r.out, Banner() +
                       CrLf({"", "", "Adding counters to new file description", "",
                             "Cant open D:\\ONE\\FILES.BBS", "", "Cant open D:\\TWO\\FILES.BBS", "",
                             "Cant open E:\\CD\\FILES.BBS"}) +
                       "\rProcessing c:\\files\\util\\files.bbs" +
                       CrLf({"", " 1 Files processed", " Done processing."}));
  EXPECT_EQ(r.err,
            "taly: hint: drive D: is not mapped; set TALY_DRIVE_D\n"
            "taly: hint: drive E: is not mapped; set TALY_DRIVE_E\n");
}

TEST(HintsE2E, ADownloadFromAnUnmappedDrive) {
  Bbs bbs(std::vector<AreaSetup>{{"D:\\CD\\", ""}});
  // Two downloads from one directory tell apart what is said once per run from what is said per
  // download.
  WriteFile(bbs.Log(), CrLf({Download("D:\\CD\\FOO.ZIP"), Download("D:\\CD\\BAR.ZIP")}));
  const RunResult r = bbs.Run({"/u"});
  EXPECT_EQ(r.out,
            Out({" Using MAX.LOG", "Cant open D:\\CD\\FILES.BBS", "Cant open D:\\CD\\FILES.BBS"}));
  // The hint comes once; each download waits for the drive, with its warning.
  EXPECT_EQ(r.err,
            "taly: hint: drive D: is not mapped; set TALY_DRIVE_D\n"
            "taly: warning: D:\\CD\\FOO.ZIP: kept pending: drive D: is not mapped; set "
            "TALY_DRIVE_D\n"
            "taly: warning: D:\\CD\\BAR.ZIP: kept pending: drive D: is not mapped; set "
            "TALY_DRIVE_D\n");
}

TEST(HintsE2E, ALogThatIsNotFoundSaysWhereItWasLookedFor) {
  Bbs bbs;
  // Neither log has been written, so both lookups fail in the same run, and without /l the BBS
  // log's name is MAX.LOG.
  RunResult r = bbs.Run({"/u", "/mbink\\binkley.log"});
  EXPECT_EQ(r.out, Out({" Cant find Maximus Log File ", " Cant find Mailer Log File "}));
  // The hint gives the DOS name first, then the host path: a name without a drive is looked up
  // below the current directory, with backslashes turned into slashes.
  EXPECT_EQ(r.err, "taly: hint: MAX.LOG was looked for as " + bbs.dir.path +
                       "/MAX.LOG; the current directory is " + bbs.dir.path +
                       "\n"
                       "taly: hint: bink\\binkley.log was looked for as " +
                       bbs.dir.path + "/bink/binkley.log; the current directory is " +
                       bbs.dir.path + "\n");
  // With a drive letter the path starts at that drive's directory instead, so c:\logs\max.log
  // becomes /logs/max.log below driveC.
  r = bbs.Run({"/u", "/lc:\\logs\\max.log"});
  EXPECT_EQ(r.err, "taly: hint: c:\\logs\\max.log was looked for as " + bbs.driveC +
                       "/logs/max.log; the current directory is " + bbs.dir.path + "\n");
  // X has no directory, so there is no host path to show, and the drive hint takes the place of
  // the lookup hint.
  r = bbs.Run({"/u", "/lx:\\max.log"});
  EXPECT_EQ(r.out, Out({" Cant find Maximus Log File "}));
  EXPECT_EQ(r.err, "taly: hint: drive X: is not mapped; set TALY_DRIVE_X\n");
}

}  // namespace
}  // namespace taly::test
