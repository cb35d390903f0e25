// taly --check: every area, the logs, TALY.LOG and the pending downloads looked at, nothing
// changed; exit code 1 when there is a problem.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/path_probe.h"
#include "test_support.h"

namespace taly::test {
namespace {

namespace fs = std::filesystem;

// Builds a BBS tree in a scratch directory, runs the taly program on it with --check, and compares
// the exit code and the report text with what that tree must give. The trees are a copy of the
// sample below, the FaultyBbs, or a few files written by the test itself, so the sample in the
// source tree is read but not run in place. Expected lines are put together at run time, because
// they hold the scratch directory's path and sometimes the user's name. Warnings leave the exit
// code at 0; a single problem makes it 1.
const std::string kSample = std::string(TALY_SOURCE_DIR) + "/examples/sample-bbs";

// A copy of the sample BBS in a scratch directory, mapped as examples/demo.sh maps it.
struct SampleCopy {
  ScratchDir dir;
  // The recursive copy puts the contents of the sample, not its top directory, into dir.path, so
  // bbs, c and d lie directly under it, where Run expects them. dir is a member and therefore
  // constructed before this body uses it.
  SampleCopy() { fs::copy(kSample, dir.path, fs::copy_options::recursive); }
  // The run starts in bbs because taly looks for AREA.DAT and its logs in the current directory.
  // C: and D: are both mapped, so a test that needs a drive unmapped or other environment
  // variables has to call RunTaly itself.
  RunResult Run(const std::vector<std::string>& args) const {
    return RunTaly({.args = args,
                    .cwd = dir / "bbs",
                    .env = {{"TALY_DRIVE_C", dir / "c"}, {"TALY_DRIVE_D", dir / "d"}}});
  }
};

TEST(CheckE2E, TheSampleBbsFullyMappedHasWarningsButNoProblem) {
  SampleCopy sample;
  // Taken before the run and compared at the end of the test; taken any later, it would already
  // include whatever the run had changed.
  const Tree before = SnapshotTree(sample.dir.path);
  const RunResult r = sample.Run({"--check"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  const std::string d = sample.dir.path;
  EXPECT_EQ(
      r.out,
      CrLf({
          "AREA.DAT -> " + d + "/bbs/AREA.DAT: ok; 5 areas, counters in ()",
          "area 1: C:\\FILES\\UTIL\\ -> " + d +
              "/c/FILES/UTIL/, list C:\\FILES\\UTIL\\FILES.BBS -> " + d +
              "/c/FILES/UTIL/FILES.BBS: ok; 7 file lines, 3 with a counter",
          "area 2: C:\\FILES\\GAMES -> " + d +
              "/c/FILES/GAMES, list C:\\FILES\\GAMESFILES.BBS -> " + d +
              "/c/FILES/GAMESFILES.BBS: warning: the download directory does not end with a "
              "backslash, so no download from it is ever counted, and its list is looked for as "
              "C:\\FILES\\GAMESFILES.BBS",
          "area 3: C:\\FILES\\DOCS\\ -> " + d +
              "/c/FILES/DOCS/, own list C:\\MAX\\LISTS\\DOCS.LST -> " + d +
              "/c/MAX/LISTS/DOCS.LST: warning: the download directory is missing (taly itself "
              "needs only the own list); warning: 2 lines with a counter in [] but none in () "
              "(lines 1, 2); 3 file lines, 0 with a counter",
          "area 4: D:\\UPLOADS\\ -> " + d + "/d/UPLOADS/, list D:\\UPLOADS\\FILES.BBS -> " + d +
              "/d/UPLOADS/FILES.BBS: ok; 2 file lines, 1 with a counter",
          "area 5: C:\\FILES\\MISC\\ -> " + d +
              "/c/FILES/MISC/, list C:\\FILES\\MISC\\FILES.BBS -> " + d +
              "/c/FILES/MISC/FILES.BBS: warning: the own list \\MAX\\LISTS\\MISC.LST has no drive "
              "letter, so taly uses FILES.BBS in the download directory; 2 file lines, 2 with a "
              "counter",
          "BBS log MAX.LOG -> " + d +
              "/bbs/MAX.LOG: ok; found, appendable, last marker at line 3 of 18, 14 new lines (9 "
              "download lines)",
          "activity log TALY.LOG -> " + d + "/bbs/TALY.LOG: ok; not there yet, /f creates it",
          "pending downloads TALY.PND -> " + d + "/bbs/TALY.PND: ok; none",
          "summary: 5 areas, 0 problems, 4 warnings",
      }));
  EXPECT_EQ(SnapshotTree(sample.dir.path), before) << "--check changes no file";
}

TEST(CheckE2E, TheMailerLogAndAnotherBracketStyle) {
  SampleCopy sample;
  // /c1 changes the counters to [], so the two lines of DOCS.LST that gave a warning under () now
  // count as 2 file lines with a counter, and only the missing directory is left to warn about.
  // The area is found although its name is given in lower case and without the last backslash.
  const RunResult r = sample.Run({"/c1", "--check", "/mBinkley.Log", "--area", "c:\\files\\docs"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const std::string d = sample.dir.path;
  // The first line still gives all 5 areas of AREA.DAT, while the summary counts just the one
  // chosen with --area. The mailer log is named in lower case as binkley.log but found on disk as
  // BINKLEY.LOG; with no marker in it, all 5 lines are new.
  EXPECT_EQ(r.out,
            CrLf({
                "AREA.DAT -> " + d + "/bbs/AREA.DAT: ok; 5 areas, counters in []",
                "area 3: C:\\FILES\\DOCS\\ -> " + d +
                    "/c/FILES/DOCS/, own list C:\\MAX\\LISTS\\DOCS.LST -> " + d +
                    "/c/MAX/LISTS/DOCS.LST: warning: the download directory is missing "
                    "(taly itself needs only the own list); 3 file lines, 2 with a counter",
                "BBS log MAX.LOG -> " + d +
                    "/bbs/MAX.LOG: ok; found, appendable, last marker at line 3 of 18, 14 "
                    "new lines (9 download lines)",
                "mailer log binkley.log -> " + d +
                    "/bbs/BINKLEY.LOG: ok; found, appendable, no marker yet, 5 new lines (3 "
                    "sent-file lines)",
                "activity log TALY.LOG -> " + d + "/bbs/TALY.LOG: ok; not there yet, /f creates it",
                "pending downloads TALY.PND -> " + d + "/bbs/TALY.PND: ok; none",
                "summary: 1 area, 0 problems, 1 warning",
            }));
}

// A BBS with one fault of each kind. Rights that root always has are taken away through the
// fault seam: the probe of a path asks "access" for reading first, then for writing, and a
// list's directory is probed before the list.
struct FaultyBbs {
  ScratchDir dir;
  FaultyBbs() {
    // The order of the records gives the area numbers 1 to 10 in the report, so a record put in
    // between shifts the expected lines after it. The second string is the own list; empty, it
    // makes taly look for FILES.BBS in the download directory.
    WriteFile(dir / "AREA.DAT", AreaDatBytes({{"C:\\OK\\", ""},
                                              {"D:\\FILES\\", ""},
                                              {"C:\\NODIR\\", ""},
                                              {"C:\\NOLIST\\", ""},
                                              {"C:\\UNREAD\\", ""},
                                              {"C:\\RDONLY\\", ""},
                                              {"C:\\DIRRO\\", ""},
                                              {"C:\\BETA\\", ""},
                                              {"C:\\SQUARE\\", ""},
                                              {"C:\\FILES\\GAMES", ""}}));
    // The second line has no counter and is no fault: the report gives 2 file lines, 1 with a
    // counter, and says ok.
    WriteFile(dir / "c/OK/FILES.BBS", "OK.ZIP   ( 150) fine\r\nNEW.ZIP  no counter yet\r\n");
    // This directory stays empty, so only the list is missing. C:\NODIR is not made at all, which
    // must be told apart as a missing directory.
    MakeDirs(dir / "c/NOLIST");
    WriteFile(dir / "c/UNREAD/FILES.BBS", "U.ZIP  (   1) u\r\n");
    WriteFile(dir / "c/RDONLY/FILES.BBS", "R.ZIP  (   1) r\r\n");
    WriteFile(dir / "c/DIRRO/FILES.BBS", "D.ZIP  (   1) d\r\n");
    WriteFile(dir / "c/BETA/FILES.BBS", "A.ZIP  (   1) a\r\nBETA.ZIP  (beta) a test\r\n");
    WriteFile(dir / "c/SQUARE/FILES.BBS", "SQ.ZIP  [  12] square\r\n");
    // Not the file taly looks for: the record ends without a backslash, so the name becomes
    // C:\FILES\GAMESFILES.BBS. The expected line for area 10 therefore gives no count of file
    // lines.
    WriteFile(dir / "c/FILES/GAMES/FILES.BBS", "DOOM.ZIP  (   1) x\r\n");
    WriteFile(dir / "MAILER.LOG",
              "+ 21:00:00  TALY Begin Vers. 1.029\r\n\r\n* 21:10:00  Sent C:\\OK\\OK.ZIP\r\n");
    WriteFile(dir / "TALY.LOG", "TALY Vers. 1.029 Log  Created 05 Mar 21:00:00\r\n");
    // The same download twice and a blank line give 2 pending downloads: equal entries are not
    // merged and the blank line is not counted.
    WriteFile(dir / "TALY.PND", "C:\\OK\\OK.ZIP\r\nC:\\OK\\OK.ZIP\r\n\r\n");
  }
};

TEST(CheckE2E, OneFaultOfEachKindIsNamedAndTheExitCodeIsOne) {
  FaultyBbs bbs;
  const Tree before = SnapshotTree(bbs.dir.path);
  // TALY_DRIVE_D is left out on purpose, so that area 2 is on a drive that is not mapped. In the
  // faults, #1 makes the read probe of a path fail and #2 its write probe.
  const RunResult r =
      RunTaly({.args = {"--check", "/mmailer.log"},
               .cwd = bbs.dir.path,
               .env = {{"TALY_DRIVE_C", bbs.dir / "c"},
                       {"TALY_FAULTS",
                        "access@C:\\UNREAD\\FILES.BBS#1,access@C:\\RDONLY\\FILES.BBS#2,"
                        "access@C:\\DIRRO#2,access@MAILER.LOG#2,access@TALY.LOG#2"}}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  const std::string d = bbs.dir.path;
  const std::string user = RunningUserName();
  auto area = [&](int n, const std::string& name) {
    return "area " + std::to_string(n) + ": C:\\" + name + "\\ -> " + d + "/c/" + name +
           "/, list C:\\" + name + "\\FILES.BBS -> " + d + "/c/" + name + "/FILES.BBS: ";
  };
  // The 9 problems are areas 2, 3, 4, 5, 7 and 8, both BBS and mailer log, and TALY.LOG; the 4
  // warnings are areas 6, 9 and 10 and the pending downloads. A list that cannot be written is
  // only a warning, because taly replaces the file; a directory that cannot be written is a
  // problem, because the temporary file has to be made there.
  EXPECT_EQ(
      r.out,
      CrLf({
          "AREA.DAT -> " + d + "/AREA.DAT: ok; 10 areas, counters in ()",
          area(1, "OK") + "ok; 2 file lines, 1 with a counter",
          "area 2: D:\\FILES\\ -> (not mapped), list D:\\FILES\\FILES.BBS -> (not mapped): "
          "problem: drive D: is not mapped; set TALY_DRIVE_D",
          area(3, "NODIR") + "problem: its directory C:\\NODIR is missing",
          area(4, "NOLIST") + "problem: the list is missing",
          area(5, "UNREAD") + "problem: the list is not readable by user " + user,
          area(6, "RDONLY") + "warning: the list is not writable by user " + user +
              " (taly replaces it all the same, with the same permission bits); 1 file "
              "line, 1 with a counter",
          area(7, "DIRRO") + "problem: its directory is not writable by user " + user +
              " (no temporary file can be made); 1 file line, 1 with a counter",
          area(8, "BETA") +
              "problem: 1 counter in () that holds no number (line 2); 2 file lines, 1 "
              "with a counter",
          area(9, "SQUARE") +
              "warning: 1 line with a counter in [] but none in () (line 1); 1 file "
              "line, 0 with a counter",
          "area 10: C:\\FILES\\GAMES -> " + d +
              "/c/FILES/GAMES, list C:\\FILES\\GAMESFILES.BBS -> " + d +
              "/c/FILES/GAMESFILES.BBS: warning: the download directory does not end with "
              "a backslash, so no download from it is ever counted, and its list is "
              "looked for as C:\\FILES\\GAMESFILES.BBS",
          "BBS log MAX.LOG -> " + d + "/MAX.LOG: problem: not found; the current directory is " + d,
          "mailer log mailer.log -> " + d + "/MAILER.LOG: problem: not writable by user " + user +
              ", so no resume marker can be appended; found, last marker at line 1 of 3, 1 "
              "new line (1 sent-file line)",
          "activity log TALY.LOG -> " + d + "/TALY.LOG: problem: not writable by user " + user,
          "pending downloads TALY.PND -> " + d +
              "/TALY.PND: warning: 2 downloads not yet counted; the next /u or /m run "
              "applies them",
          "summary: 10 areas, 9 problems, 4 warnings",
      }));
  EXPECT_EQ(SnapshotTree(bbs.dir.path), before) << "--check changes no file";
}

TEST(CheckE2E, RealRightsOfTheRunningUser) {
  // As root the check runs as nobody, whose rights the file modes decide.
  const bool root = geteuid() == 0;
  // Only root needs setpriv to become another user; for anyone else the modes set below already
  // apply to the test's own user.
  if (root && access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs setpriv (Debian: apt-get install util-linux)";
  ScratchDir dir;
  WriteFile(dir / "AREA.DAT",
            AreaDatBytes({{"C:\\UNREAD\\", ""}, {"C:\\RDONLY\\", ""}, {"C:\\DIRRO\\", ""}}));
  WriteFile(dir / "c/UNREAD/FILES.BBS", "U.ZIP  (   1) u\r\n");
  WriteFile(dir / "c/RDONLY/FILES.BBS", "R.ZIP  (   1) r\r\n");
  WriteFile(dir / "c/DIRRO/FILES.BBS", "D.ZIP  (   1) d\r\n");
  // One download and no marker, so the whole log is new: 1 new line, 1 download line.
  WriteFile(dir / "MAX.LOG", "= 05 Mar 21:07:45 MAX  DL-Z C:\\RDONLY\\R.ZIP\r\n");
  WriteFile(dir / "TALY.LOG", "x\r\n");
  // Everything open to everyone, then the rights taken away that the check must find.
  for (const auto& e : fs::recursive_directory_iterator(dir.path)) {
    chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
  }
  // The iterator above gives what is inside the directory but not the directory itself, which
  // nobody must also be able to enter and write.
  chmod(dir.path.c_str(), 0777);
  // These modes must be set after the loop, which would open the files again. 0222 takes away
  // reading alone and 0444 writing alone; 0555 on DIRRO leaves its list readable but lets no new
  // file be made beside it.
  chmod((dir / "c/UNREAD/FILES.BBS").c_str(), 0222);
  chmod((dir / "c/RDONLY/FILES.BBS").c_str(), 0444);
  chmod((dir / "c/DIRRO").c_str(), 0555);
  chmod((dir / "MAX.LOG").c_str(), 0444);
  chmod((dir / "TALY.LOG").c_str(), 0444);
  RunRequest request{.args = {"--check"}, .cwd = dir.path, .env = {{"TALY_DRIVE_C", dir / "c"}}};
  std::string user = RunningUserName();
  // setpriv takes on the new user and group and then runs taly in its place, so the exit code and
  // the output are still taly's. The expected name changes too, since the report names the user
  // taly runs as, not the one running the test.
  if (root) {
    request.program = "/usr/bin/setpriv";
    request.args = {"--reuid=65534", "--regid=65534", "--clear-groups", TALY_BINARY, "--check"};
    user = "nobody";
  }
  const RunResult r = RunTaly(request);
  // Stops here with the error text when nothing was printed, for example because setpriv could not
  // start taly; the searches below would otherwise all fail without telling why.
  ASSERT_NE(r.out, "") << r.err;
  EXPECT_EQ(r.exitCode, 1);
  // A finding that ends in CR LF must also be the last on its line; the two without it may be
  // followed by more text, such as the count of file lines.
  for (const std::string& finding : std::vector<std::string>{
           "/c/UNREAD/FILES.BBS: problem: the list is not readable by user " + user + "\r\n",
           "/c/RDONLY/FILES.BBS: warning: the list is not writable by user " + user,
           "/c/DIRRO/FILES.BBS: problem: its directory is not writable by user " + user,
           "/MAX.LOG: problem: not writable by user " + user +
               ", so no resume marker can be appended; found, no marker yet, 1 new line (1 "
               "download line)\r\n",
           "/TALY.LOG: problem: not writable by user " + user + "\r\n",
           "summary: 3 areas, 4 problems, 1 warning\r\n"}) {
    EXPECT_NE(r.out.find(finding), std::string::npos) << finding << "\n" << r.out;
  }
}

TEST(CheckE2E, WithoutAreaDatTheLogsAreStillLookedAt) {
  ScratchDir dir;
  WriteFile(dir / "MAX.LOG", "");
  const RunResult r = RunTaly({.args = {"--check"}, .cwd = dir.path});
  EXPECT_EQ(r.exitCode, 1);
  const std::string d = dir.path;
  // The missing file is one problem and does not end the check: the logs and the pending downloads
  // follow, and the summary counts 0 areas. An empty MAX.LOG is ok, with 0 new lines.
  EXPECT_EQ(r.out,
            CrLf({
                "AREA.DAT -> " + d + "/area.dat: problem: not found in the current directory",
                "BBS log MAX.LOG -> " + d +
                    "/MAX.LOG: ok; found, appendable, no marker yet, 0 new lines (0 "
                    "download lines)",
                "activity log TALY.LOG -> " + d + "/TALY.LOG: ok; not there yet, /f creates it",
                "pending downloads TALY.PND -> " + d + "/TALY.PND: ok; none",
                "summary: 0 areas, 1 problem, 0 warnings",
            }));
  // TALY.LOG is reported as not there yet, and the check must not have created it.
  EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"MAX.LOG"});
}

// A Ctrl-Z inside a log is an ordinary byte to the scans, so the marker after it is the last
// marker, and only the download after that is new.
TEST(CheckE2E, ACtrlZInsideTheLogHidesNoMarker) {
  ScratchDir dir;
  WriteFile(dir / "MAX.LOG",
            "= 05 Mar 21:10:00 MAX  DL-Z C:\\FILES\\A.ZIP\r\n"
            "\x1a\r\n"
            "+ 05 Mar 21:14:07 TALY Begin Vers. 1.029\r\n"
            "= 05 Mar 21:16:20 MAX  DL-Z C:\\FILES\\B.ZIP\r\n");
  const RunResult r = RunTaly({.args = {"--check"}, .cwd = dir.path});
  // A scan that stopped at the Ctrl-Z would also find 1 new download line, the one for A.ZIP, so
  // the marker's line number is what tells the two apart. The exit code is not tested, as there is
  // no AREA.DAT here.
  const std::string finding =
      "/MAX.LOG: ok; found, appendable, last marker at line 3 of 4, 1 new "
      "line (1 download line)\r\n";
  EXPECT_NE(r.out.find(finding), std::string::npos) << r.out;
}

TEST(CheckE2E, OddRecordsOfAreaDat) {
  ScratchDir dir;
  // Made with a length because a NUL inside a plain string literal would end the text when it is
  // turned into a std::string.
  const std::string nul(1, '\0');
  // The last argument adds 4 bytes after the five records, too few for another one, which gives
  // the warning about bytes after the last whole record.
  WriteFile(dir / "AREA.DAT", AreaDatBytes({{"", ""},
                                            {"FILES\\REL\\", ""},
                                            {"C:\\A" + nul + "OLD\\", ""},
                                            {"\\NODRIVE\\", "C:\\L\\OWN.BBS"},
                                            {"C:\\UNKNOWN\\", "C:\\L\\OWN.BBS"}},
                                           "tail"));
  WriteFile(dir / "c/L/OWN.BBS", "A.ZIP  (   1) a\r\n");
  // Areas 4 and 5 share the list OWN.BBS, so this one leftover file is reported for both.
  WriteFile(dir / "c/L/OWN.$$$", "A.ZIP  (   2) a\r\n");
  WriteFile(dir / "MAX.LOG", "");
  const RunResult r =
      RunTaly({.args = {"--check"}, .cwd = dir.path, .env = {{"TALY_DRIVE_C", dir / "c"}}});
  EXPECT_EQ(r.exitCode, 1) << r.out;  // the directory of area 3 is missing
  const std::string d = dir.path;
  const std::string own = ", own list C:\\L\\OWN.BBS -> " + d + "/c/L/OWN.BBS: ";
  // In area 3 the DOS name is printed whole, NUL and all, but the mapped path ends at the NUL, so
  // the directory and its list both come out as /c/A. Area 2 has no drive letter and no leading
  // backslash and is mapped below the current directory.
  for (const std::string& line : std::vector<std::string>{
           "AREA.DAT -> " + d +
               "/AREA.DAT: warning: 4 bytes after the last whole record, which taly "
               "never reads; 5 areas, counters in ()\r\n",
           "area 1: (no download directory), no list: warning: an empty record: taly passes it "
           "over\r\n",
           "area 2: FILES\\REL\\ -> " + d +
               "/FILES/REL/, no list: warning: neither the download directory nor the own list "
               "begins with a drive letter: taly passes this area over\r\n",
           "area 3: C:\\A" + nul + "OLD\\ -> " + d + "/c/A, list C:\\A" + nul +
               "OLD\\FILES.BBS -> " + d +
               "/c/A: warning: the download directory holds a NUL byte with more text after it, "
               "which taly reads as part of the directory; problem: its directory C:\\A" +
               nul + "OLD is missing\r\n",
           "area 4: \\NODRIVE\\ -> /NODRIVE/" + own +
               "warning: the download directory has no drive letter: downloads are counted in "
               "\\NODRIVE\\FILES.BBS, not in the own list; warning: OWN.$$$ is left from an "
               "earlier "
               "run; 1 file line, 1 with a counter\r\n",
           "area 5: C:\\UNKNOWN\\ -> " + d + "/c/UNKNOWN/" + own +
               "warning: the download directory is missing (taly itself needs only the own list); "
               "warning: OWN.$$$ is left from an earlier run; 1 file line, 1 with a counter\r\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

TEST(CheckE2E, FailuresToReadAreProblemsOfTheirLine) {
  SampleCopy sample;
  // The request is built here because SampleCopy::Run has no way to pass TALY_FAULTS. The fault on
  // area.dat is set for its second read, so the five records are already in and their areas are
  // still checked.
  const RunResult r = RunTaly({.args = {"--check"},
                               .cwd = sample.dir / "bbs",
                               .env = {{"TALY_DRIVE_C", sample.dir / "c"},
                                       {"TALY_DRIVE_D", sample.dir / "d"},
                                       {"TALY_FAULTS",
                                        "read@UTIL\\FILES.BBS,read@MAX.LOG=EIO,"
                                        "read@area.dat#2"}}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  // All three failures show up in one run, beside the sample's usual 4 warnings. The one for
  // AREA.DAT is looked for with a CR LF before it, as it has a line of its own apart from the
  // first line of the report.
  for (const std::string& finding : std::vector<std::string>{
           "/c/FILES/UTIL/FILES.BBS: problem: the list cannot be read: Input/output error\r\n",
           "/bbs/MAX.LOG: problem: cannot be read: Input/output error\r\n",
           "\r\nAREA.DAT: problem: cannot be read after record 5: Input/output error\r\n",
           "summary: 5 areas, 3 problems, 4 warnings\r\n"}) {
    EXPECT_NE(r.out.find(finding), std::string::npos) << finding << "\n" << r.out;
  }
}

TEST(CheckE2E, AnAreaThatIsNotThere) {
  SampleCopy sample;
  // An area that matches no record counts as a problem but not as an area, hence 0 areas and 1
  // problem in the summary.
  const RunResult r = sample.Run({"--check", "--area=C:\\NONE\\"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("\r\narea C:\\NONE\\: problem: no area has this download directory\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("summary: 0 areas, 1 problem, 0 warnings\r\n"), std::string::npos);
}

TEST(CheckE2E, NothingStandsOutOutsideATerminal) {
  // The faulty BBS is used so that the report has problems in it, the lines that could be made to
  // stand out. The output is captured and is no terminal, so no escape character may be in it.
  FaultyBbs bbs;
  const RunResult r = RunTaly({.args = {"--check"}, .cwd = bbs.dir.path});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_TRUE(WholeCrLfLines(r.out));
}

}  // namespace
}  // namespace taly::test
