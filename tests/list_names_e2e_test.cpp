// Where a rewritten list ends up: under its own name whatever its extension, left alone when
// nothing in it changes, and at the file its symbolic link leads to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "downloads_fixture.h"
#include "test_support.h"

namespace taly::test {
namespace {

struct Stat {
  bool exists = false;
  ino_t inode = 0;
  struct timespec modified = {};
  bool link = false;
};

Stat StatOf(const std::string& path) {
  Stat s;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.link = S_ISLNK(st.st_mode);
  if (s.link && stat(path.c_str(), &st) != 0) return s;
  s.inode = st.st_ino;
  s.modified = st.st_mtim;
  return s;
}

bool SameFileAndTime(const Stat& a, const Stat& b) {
  return a.exists && b.exists && a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec &&
         a.modified.tv_nsec == b.modified.tv_nsec;
}

// Back-dates a file, so that a rewrite within the same clock tick would still show.
void BackDate(const std::string& path) {
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// ---- A list keeps its own name ---------------------------------------------------------------

// The BBS reads the list that AREA.DAT names: after /i and two /u runs it still finds it, and
// every download is counted there.
TEST(ListNamesE2E, AListOfAnotherExtensionKeepsItsName) {
  Bbs bbs({{kUtil, "C:\\MAX\\DOCS.LST"}}, kNow);
  const std::string list =
      CrLf({"MAXDOC.ZIP  Maximus documentation", "FTSC.ZIP  (   4) Standards"});
  WriteFile(bbs.C("MAX/DOCS.LST"), list);
  RunResult r = bbs.Run({"/i"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ListDir(bbs.C("MAX")), (std::vector<std::string>{"DOCS.LST", "DOCS.OLD"}));
  EXPECT_EQ(ReadFile(bbs.C("MAX/DOCS.OLD")), list);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    WriteFile(bbs.Log(), CrLf({Download(kUtil + "MAXDOC.ZIP")}));
    r = bbs.Run({"/u"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Out({" Using MAX.LOG",
                          " Updating: ..... MAXDOC.ZIP (   " + std::to_string(run) + ")"}));
    EXPECT_EQ(ReadFile(bbs.C("MAX/DOCS.LST")),
              CrLf({"MAXDOC.ZIP  (   " + std::to_string(run) + ") Maximus documentation",
                    "FTSC.ZIP  (   4) Standards"}));
    EXPECT_EQ(ListDir(bbs.C("MAX")), (std::vector<std::string>{"DOCS.LST", "DOCS.OLD"}));
  }
}

// A list named *.OLD would be its own backup: it is rewritten without one (counting makes
// none anyway). A list named *.$$$ would be its own temporary file: it is left alone, with the
// message of a temporary file that cannot be created.
TEST(ListNamesE2E, AListNamedLikeItsBackupOrItsTemporaryFile) {
  struct Case {
    const char* name;
    std::string file;  // in C:\MAX
    std::vector<std::string> args;
    std::string after;
    std::string message;
    std::string err = "";
  };
  const std::string before = CrLf({"FOO.ZIP  (   2) Foo", "BAR.ZIP  Bar"});
  const std::vector<Case> cases = {
      {"*.OLD, /i",
       "AREA.OLD",
       {"/i"},
       CrLf({"FOO.ZIP  (   2) Foo", "BAR.ZIP  (   0) Bar"}),
       "\rProcessing c:\\max\\area.old"},
      {"*.OLD, /u",
       "AREA.OLD",
       {"/u"},
       CrLf({"FOO.ZIP  (   3) Foo", "BAR.ZIP  Bar"}),
       " Updating: ........ FOO.ZIP (   3)\r\n"},
      {"*.$$$, /i",
       "AREA.$$$",
       {"/i"},
       before,
       "\r\nCant open temporary file ($$$)c:\\max\\area.$$$\r\n"},
      // It never will be: the download is not kept for a later run.
      {"*.$$$, /u",
       "AREA.$$$",
       {"/u"},
       before,
       "Cant update C:\\MAX\\AREA.$$$\r\n",
       "taly: warning: C:\\FILES\\UTIL\\FOO.ZIP: not counted: cannot create "
       "C:\\MAX\\AREA.$$$: the list itself has the temporary file's name\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs({{kUtil, "C:\\MAX\\" + c.file}}, kNow);
    WriteFile(bbs.C("MAX/" + c.file), before);
    WriteFile(bbs.Log(), CrLf({Download(kUtil + "FOO.ZIP")}));
    const RunResult r = bbs.Run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(PathExists(bbs.dir / "TALY.PND")) << "nothing waits";
    EXPECT_EQ(ListDir(bbs.C("MAX")), std::vector<std::string>{c.file})
        << "no backup, no other file";
    EXPECT_EQ(ReadFile(bbs.C("MAX/" + c.file)), c.after);
  }
}

// ---- A list whose new text is its old one is left alone -----------------------------------------

TEST(ListNamesE2E, AListWithNothingToChangeIsLeftAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string list;
    std::string console;  // what follows the banner
  };
  const std::string counted = CrLf({"FOO.ZIP (   3) Foo", "", "  continued", "BAR.ZIP (  12) Bar"});
  const std::string pass = "\r\n\r\n";
  const std::vector<Case> cases = {
      {"/z alone",
       {"/z"},
       counted,
       pass + "\rProcessing c:\\files\\util\\files.bbs\r\n 3 Files processed\r\n Done "
              "processing.\r\n"},
      {"/t on a squeezed list",
       {"/t"},
       counted,
       pass + "Removing extra spaces from FILES.BBS\r\n\rProcessing c:\\files\\util\\files.bbs"
              "\r\n 3 Files processed\r\n Done processing.\r\n"},
      {"/i on counted lines",
       {"/i"},
       counted,
       pass + "Adding counters to new file description\r\n\rProcessing "
              "c:\\files\\util\\files.bbs\r\n 3 Files processed\r\n Done processing.\r\n"},
      {"/u of a file in no line", {"/u"}, counted, " Using MAX.LOG\r\n Done processing.\r\n"},
      {"/u of a counter that stays at 9999",
       {"/u"},
       CrLf({"QUX.ZIP  (9999) Popular", "BAR.ZIP  (  12) Bar"}),
       " Using MAX.LOG\r\n Updating: ........ QUX.ZIP (9999)\r\n Done processing.\r\n"},
      {"a line over 255 bytes",
       {"/i"},
       CrLf({"FOO.ZIP  (   3) " + std::string(400, 'x')}),
       pass + "Adding counters to new file description\r\n\rProcessing "
              "c:\\files\\util\\files.bbs\r\n 1 Files processed\r\n Done processing.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), c.list);
    WriteFile(bbs.C("FILES/UTIL/FILES.OLD"), "the backup of the last real change\r\n");
    WriteFile(bbs.Temporary(), "left over from a killed run");
    WriteFile(bbs.Log(), CrLf({Download(kUtil + "QUX.ZIP")}));
    BackDate(bbs.List());
    const Stat list = StatOf(bbs.List());
    const Stat backup = StatOf(bbs.C("FILES/UTIL/FILES.OLD"));
    const RunResult r = bbs.Run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Banner() + c.console);
    EXPECT_TRUE(SameFileAndTime(StatOf(bbs.List()), list)) << "the list is not touched";
    EXPECT_EQ(ReadFile(bbs.List()), c.list);
    EXPECT_TRUE(SameFileAndTime(StatOf(bbs.C("FILES/UTIL/FILES.OLD")), backup));
    EXPECT_EQ(ReadFile(bbs.C("FILES/UTIL/FILES.OLD")), "the backup of the last real change\r\n");
    EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")), (std::vector<std::string>{"FILES.BBS", "FILES.OLD"}))
        << "the leftover temporary file is gone";
  }
}

// The new text has CR LF after every line and nothing else: a list that differs from it in
// its line ends or its end is replaced as before, and its backup is made.
TEST(ListNamesE2E, AListThatDiffersOnlyInItsLineEndsIsReplaced) {
  const std::string lines = "FOO.ZIP  (   3) Foo\r\nBAR.ZIP  (  12) Bar";
  struct Case {
    const char* name;
    std::string list;
  };
  const std::vector<Case> cases = {
      {"LF line ends", "FOO.ZIP  (   3) Foo\nBAR.ZIP  (  12) Bar\n"},
      {"a CR alone", "FOO.ZIP  (   3) Foo\rBAR.ZIP  (  12) Bar\r\n"},
      {"no final line end", lines},
      {"an end-of-file mark", lines + "\r\n\x1a"},
      {"text after an end-of-file mark", lines + "\r\n\x1aOLD.ZIP gone\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), c.list);
    const Stat list = StatOf(bbs.List());
    const RunResult r = bbs.Run({"/z"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(bbs.List()), lines + "\r\n");
    EXPECT_NE(StatOf(bbs.List()).inode, list.inode) << "a new file took the list's name";
    EXPECT_EQ(ReadFile(bbs.C("FILES/UTIL/FILES.OLD")), c.list);
  }
}

// ---- A list that is a symbolic link -----------------------------------------------------------

// The list the link points to (often shared with a web listing or another area) is updated;
// the temporary file and the backup are made beside it, and the link stays.
TEST(ListNamesE2E, ASymlinkedListIsUpdatedWhereTheLinkPoints) {
  struct Case {
    const char* name;
    std::string linkTarget;  // as the link holds it
    std::vector<std::string> args;
    std::string after;
    bool backup;
  };
  const std::string before = CrLf({"FOO.ZIP  (   2) Foo", "BAR.ZIP  Bar"});
  const std::vector<Case> cases = {
      {"a relative link, /i",
       "../../SHARED/ALL.LST",
       {"/i"},
       CrLf({"FOO.ZIP  (   2) Foo", "BAR.ZIP  (   0) Bar"}),
       true},
      {"an absolute link, /u", "", {"/u"}, CrLf({"FOO.ZIP  (   3) Foo", "BAR.ZIP  Bar"}), false},
      {"a link to a link, /i",
       "CHAIN",
       {"/i"},
       CrLf({"FOO.ZIP  (   2) Foo", "BAR.ZIP  (   0) Bar"}),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs(kUtilArea, kNow);
    const std::string target = bbs.C("SHARED/ALL.LST");
    WriteFile(target, before);
    MakeDirs(bbs.C("FILES/UTIL"));
    std::string to = c.linkTarget.empty() ? target : c.linkTarget;
    if (c.linkTarget == "CHAIN") {
      ASSERT_EQ(symlink("ALL.LST", bbs.C("SHARED/CHAIN.LST").c_str()), 0);
      to = bbs.C("SHARED/CHAIN.LST");
    }
    ASSERT_EQ(symlink(to.c_str(), bbs.List().c_str()), 0);
    WriteFile(bbs.Log(), CrLf({Download(kUtil + "FOO.ZIP")}));
    const RunResult r = bbs.Run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(StatOf(bbs.List()).link) << "the link stays";
    EXPECT_EQ(ReadFile(bbs.List()), c.after);
    EXPECT_EQ(ReadFile(target), c.after);
    EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")), std::vector<std::string>{"FILES.BBS"})
        << "no temporary file or backup beside the link";
    std::vector<std::string> shared = {"ALL.LST"};
    if (c.backup) shared.push_back("ALL.OLD");
    if (c.linkTarget == "CHAIN") shared.push_back("CHAIN.LST");
    EXPECT_EQ(ListDir(bbs.C("SHARED")), shared);
    if (c.backup) {
      EXPECT_EQ(ReadFile(bbs.C("SHARED/ALL.OLD")), before);
    }
  }
}

// The temporary file and the backup beside the target are still never written through links.
TEST(ListNamesE2E, TheTargetsTemporaryAndBackupNamesAreNotFollowed) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.C("SHARED/ALL.LST"), CrLf({"FOO.ZIP  Foo"}));
  WriteFile(bbs.dir / "victim", "precious\r\n");
  MakeDirs(bbs.C("FILES/UTIL"));
  ASSERT_EQ(symlink(bbs.C("SHARED/ALL.LST").c_str(), bbs.List().c_str()), 0);
  ASSERT_EQ(symlink((bbs.dir / "victim").c_str(), bbs.C("SHARED/ALL.$$$").c_str()), 0);
  ASSERT_EQ(symlink((bbs.dir / "victim").c_str(), bbs.C("SHARED/ALL.OLD").c_str()), 0);
  const RunResult r = bbs.Run({"/i"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(bbs.dir / "victim"), "precious\r\n");
  EXPECT_EQ(ReadFile(bbs.C("SHARED/ALL.LST")), CrLf({"FOO.ZIP  (   0) Foo"}));
  EXPECT_FALSE(StatOf(bbs.C("SHARED/ALL.OLD")).link);
  EXPECT_EQ(ReadFile(bbs.C("SHARED/ALL.OLD")), CrLf({"FOO.ZIP  Foo"}));
  EXPECT_EQ(ListDir(bbs.C("SHARED")), (std::vector<std::string>{"ALL.LST", "ALL.OLD"}));
}

}  // namespace
}  // namespace taly::test
