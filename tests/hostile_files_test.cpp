// Files that another account on the BBS machine (or a damaged AREA.DAT) can put in the way of
// a run: names that are really the list, second names of the list, links to other people's
// files, FIFOs and devices. None of them may cost a list, get anything written outside the
// file it was meant for, or make a run wait forever.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "downloads_fixture.h"
#include "test_support.h"

namespace taly::test {
namespace {

const std::string kListText = CrLf({"FOO.ZIP  A file", "BAR.ZIP  (  12) Other file"});
const std::string kBarLog = CrLf({Caller("Joe Caller"), Download("C:\\FILES\\UTIL\\BAR.ZIP")});

// Runs taly in the BBS and waits for it, but no longer than a minute: a run that still waits
// then (in an open of a FIFO, say) is killed, and the test fails.
BackgroundResult RunOrKill(const Bbs& bbs, const std::vector<std::string>& args) {
  const BackgroundRun run = StartInBackground(bbs.Request(args), bbs.dir / "run");
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  BackgroundResult result;
  while (!PollRun(run, result)) {
    if (Clock::now() > deadline) {
      kill(run.pid, SIGKILL);
      result = WaitForRun(run);
      ADD_FAILURE() << "the run hung and was killed";
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return result;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// ---- Names that are the list itself --------------------------------------------------------

// The host path is cut at a NUL, so the temporary and backup names formed from such a path
// are the list's own name: the list must be left as it is, never truncated or erased.
TEST(HostileFilesE2E, ANulInAnAreaDatPathNeverCostsTheList) {
  const std::string nulList = std::string("C:\\FILES\\UTIL\\FILES.BBS\0.X", 26);
  const std::string nulDir = std::string("C:\\FILES\\UTIL\\FILES.BBS\0.\\", 26);
  struct Case {
    const char* name;
    AreaSpec area;
    std::vector<std::string> args;
    std::string log;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/i, list file", {kUtil, nulList}, {"/i"}, "", "Cant open temporary file ($$$)"},
      {"/r, list file", {kUtil, nulList}, {"/r"}, "", "Cant open temporary file ($$$)"},
      {"/t /z, list file", {kUtil, nulList}, {"/t", "/z"}, "", "Cant open temporary file ($$$)"},
      {"/u, list file", {kUtil, nulList}, {"/u"}, kBarLog, "Cant update C:\\FILES\\UTIL\\"},
      {"/i, download directory", {nulDir, ""}, {"/i"}, "", "Cant open temporary file ($$$)"},
      {"/u, download directory",
       {nulDir, ""},
       {"/u"},
       CrLf({Caller("Joe Caller"), Download(nulDir + "BAR.ZIP")}),
       "Cant update C:\\FILES\\UTIL\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs({c.area}, kNow);
    WriteFile(bbs.List(), kListText);
    if (!c.log.empty()) WriteFile(bbs.Log(), c.log);
    const RunResult r = bbs.Run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(bbs.List()), kListText);
    EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")), std::vector<std::string>{"FILES.BBS"});
  }
}

// FILES.$$$ as a second name of FILES.BBS: the temporary file is a new file, so the list
// (and with /i its backup) keeps its text.
TEST(HostileFilesE2E, ASecondNameOfTheListUnderTheTemporaryNameEmptiesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string list;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"/i",
       {"/i"},
       CrLf({"FOO.ZIP  (   0) A file", "BAR.ZIP  (  12) Other file"}),
       {"FILES.BBS", "FILES.OLD"}},
      {"/u", {"/u"}, CrLf({"FOO.ZIP  A file", "BAR.ZIP  (  13) Other file"}), {"FILES.BBS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), kListText);
    WriteFile(bbs.Log(), kBarLog);
    ASSERT_EQ(link(bbs.List().c_str(), bbs.Temporary().c_str()), 0);
    const RunResult r = bbs.Run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(bbs.List()), c.list);
    EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")), c.files);
    if (c.files.size() == 2) {
      EXPECT_EQ(ReadFile(bbs.C("FILES/UTIL/FILES.OLD")), kListText);
    }
  }
}

// ---- Links to files of others --------------------------------------------------------------

// The account the BBS runs under plants links in the BBS directory, where a cron job runs
// taly as root: each must be refused unless it is root's or the running user's own, with the
// message the failed open has anyway and a line on standard error that names the link.
TEST(HostileFilesE2E, LinksOfAnotherOwnerAreNotWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link another owner needs root";
  const std::string kTarget = "# a shell start-up file\n\x1a tail\n";
  struct Case {
    const char* name;
    std::string link;  // below the BBS directory
    std::vector<std::string> args;
    int exitCode;
    std::string message;  // on the console
    std::string err;
  };
  const std::string refused = ": symbolic link owned by another user, not followed\n";
  const std::vector<Case> cases = {
      {"TALY.LOG",
       "TALY.LOG",
       {"/u", "/f"},
       74,
       "",
       "taly: cannot open for appending: TALY.LOG" + refused},
      {"MAX.LOG",
       "MAX.LOG",
       {"/u"},
       0,
       "Error opening log file for appending\r\n",
       "taly: cannot open for appending: MAX.LOG" + refused +
           "taly: warning: MAX.LOG: nothing of it counted: cannot open for appending" + refused},
      {"the mailer log",
       "MAILER.LOG",
       {"/mMAILER.LOG"},
       0,
       "Error openingmailer.log for appending\r\n",
       "taly: cannot open for appending: mailer.log" + refused +
           "taly: warning: mailer.log: nothing of it counted: cannot open for appending" + refused},
      {"the list, /i",
       "c/FILES/UTIL/FILES.BBS",
       {"/i"},
       0,
       "\r\nCant open C:\\FILES\\UTIL\\FILES.BBS\r\n",
       "taly: cannot open: C:\\FILES\\UTIL\\FILES.BBS" + refused},
      // The download waits for the list to be fixed.
      {"the list, /u",
       "c/FILES/UTIL/FILES.BBS",
       {"/u"},
       0,
       "Cant open C:\\FILES\\UTIL\\FILES.BBS\r\n",
       "taly: cannot open: C:\\FILES\\UTIL\\FILES.BBS" + refused +
           "taly: warning: C:\\FILES\\UTIL\\BAR.ZIP: kept pending: cannot open "
           "C:\\FILES\\UTIL\\FILES.BBS" +
           refused},
  };
  for (const bool ownLink : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (ownLink ? ", link of root's own" : ", link of another"));
      Bbs bbs(kUtilArea, kNow);
      WriteFile(bbs.List(), kListText);
      WriteFile(bbs.Log(), kBarLog);
      WriteFile(bbs.Mailer(), CrLf({Sent("C:\\FILES\\UTIL\\BAR.ZIP")}));
      WriteFile(bbs.ActivityLog(), CrLf({"TALY Vers. 1.029 Log  Created 04 Mar 20:00:00"}));
      const std::string link = bbs.dir / c.link;
      const std::string target = bbs.dir / "target";
      // The link takes the place of the file; the target holds what the file held (for a
      // log), or a text of its own that nothing may change.
      const bool isList = c.link.find("FILES.BBS") != std::string::npos;
      if (ownLink && isList) continue;  // a list's own link is replaced today
      const std::string targetText = isList ? kListText : kTarget + ReadFile(link);
      WriteFile(target, targetText);
      ASSERT_EQ(unlink(link.c_str()), 0);
      ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
      if (!ownLink) {
        ASSERT_EQ(lchown(link.c_str(), 4242, 4242), 0);
      }

      const BackgroundResult r = RunOrKill(bbs, c.args);
      EXPECT_TRUE(IsLink(link)) << "the link stays";
      if (ownLink) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(ReadFile(target), targetText) << "a link of root's own is followed";
        continue;
      }
      EXPECT_EQ(r.exitCode, c.exitCode);
      EXPECT_EQ(r.err, c.err);
      if (!c.message.empty()) {
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      }
      EXPECT_EQ(ReadFile(target), targetText) << "nothing cut, nothing appended";
    }
  }
}

// ---- FIFOs and devices ---------------------------------------------------------------------

// A FIFO under any name that a run opens would make the open wait for its other end forever,
// with AREA.DAT locked, so that every later run on every node would wait too. Only regular
// files are read or written; anything else fails as an open fails.
TEST(HostileFilesE2E, AFifoOrADeviceNeverHangsARun) {
  struct Case {
    const char* name;
    std::string path;  // below the BBS directory
    bool device;       // a link to /dev/zero, not a FIFO
    std::vector<std::string> args;
    int exitCode;
    std::string message;  // on the console
    std::string err;
  };
  const std::string notRegular = ": not a regular file\n";
  const std::vector<Case> cases = {
      {"FILES.BBS, /i",
       "c/FILES/UTIL/FILES.BBS",
       false,
       {"/i"},
       0,
       "\r\nCant open C:\\FILES\\UTIL\\FILES.BBS\r\n",
       "taly: cannot open: C:\\FILES\\UTIL\\FILES.BBS" + notRegular},
      {"FILES.BBS, /u",
       "c/FILES/UTIL/FILES.BBS",
       false,
       {"/u"},
       0,
       "Cant open C:\\FILES\\UTIL\\FILES.BBS\r\n",
       "taly: cannot open: C:\\FILES\\UTIL\\FILES.BBS" + notRegular +
           "taly: warning: C:\\FILES\\UTIL\\BAR.ZIP: kept pending: cannot open "
           "C:\\FILES\\UTIL\\FILES.BBS" +
           notRegular},
      {"FILES.BBS a device, /i",
       "c/FILES/UTIL/FILES.BBS",
       true,
       {"/i"},
       0,
       "\r\nCant open C:\\FILES\\UTIL\\FILES.BBS\r\n",
       "taly: cannot open: C:\\FILES\\UTIL\\FILES.BBS" + notRegular},
      {"FILES.$$$, /i", "c/FILES/UTIL/FILES.$$$", false, {"/i"}, 0, " 2 Files processed", ""},
      {"FILES.$$$, /u", "c/FILES/UTIL/FILES.$$$", false, {"/u"}, 0, " Updating: ", ""},
      {"MAX.LOG",
       "MAX.LOG",
       false,
       {"/u"},
       0,
       " Cant open log file\r\n",
       "taly: cannot open: MAX.LOG" + notRegular +
           "taly: warning: MAX.LOG: nothing of it counted: cannot open" + notRegular},
      {"MAX.LOG a device",
       "MAX.LOG",
       true,
       {"/u"},
       0,
       " Cant open log file\r\n",
       "taly: cannot open: MAX.LOG" + notRegular +
           "taly: warning: MAX.LOG: nothing of it counted: cannot open" + notRegular},
      {"the mailer log",
       "MAILER.LOG",
       false,
       {"/mMAILER.LOG"},
       0,
       " Cant open mailer.log\r\n",
       "taly: cannot open: mailer.log" + notRegular +
           "taly: warning: mailer.log: nothing of it counted: cannot open" + notRegular},
      {"AREA.DAT", "AREA.DAT", false, {"/i"}, 74, "", "taly: cannot open: area.dat" + notRegular},
      {"TALY.LOG",
       "TALY.LOG",
       false,
       {"/i", "/f"},
       74,
       "",
       "taly: cannot open for appending: TALY.LOG" + notRegular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), kListText);
    WriteFile(bbs.Log(), kBarLog);
    WriteFile(bbs.Mailer(), CrLf({Sent("C:\\FILES\\UTIL\\BAR.ZIP")}));
    const std::string path = bbs.dir / c.path;
    unlink(path.c_str());
    if (c.device) {
      ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
    } else {
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    }
    const BackgroundResult r = RunOrKill(bbs, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    if (c.path.find("FILES.$$$") != std::string::npos) {
      EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")).front(), "FILES.BBS");
      EXPECT_FALSE(PathExists(bbs.Temporary())) << "the FIFO went, the new list took its place";
      EXPECT_NE(ReadFile(bbs.List()), kListText);
    }
  }
}

// /dev/null as TALY.LOG (a sysop who wants no activity log but keeps /f in the batch file):
// it is written like a file and never flushed, which a device refuses.
TEST(HostileFilesE2E, TheNullDeviceAsActivityLogEndsACompleteRunNormally) {
  struct Case {
    const char* name;
    bool link;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"a link to /dev/null, /u /f", true, {"/u", "/f"}},
      {"a link to /dev/null, /i /f", true, {"/i", "/f"}},
      {"the device node itself, /u /f", false, {"/u", "/f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.link && geteuid() != 0) {
      std::printf("[ skipped  ] %s: making a device node needs root\n", c.name);
      continue;
    }
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), kListText);
    WriteFile(bbs.Log(), kBarLog);
    if (c.link) {
      ASSERT_EQ(symlink("/dev/null", bbs.ActivityLog().c_str()), 0);
    } else {
      ASSERT_EQ(mknod(bbs.ActivityLog().c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    const BackgroundResult r = RunOrKill(bbs, c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(" Done processing.\r\n"), std::string::npos) << r.out;
    EXPECT_NE(ReadFile(bbs.List()), kListText) << "the list was rewritten";
    struct stat st;
    ASSERT_EQ(stat(bbs.ActivityLog().c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "TALY.LOG is still the device";
  }
}

}  // namespace
}  // namespace taly::test
