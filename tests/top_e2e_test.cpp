// taly --top N: the most downloaded files as a DOS-text bulletin.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace taly::test {
namespace {

// Three areas with known counters, in () and one list in [].
struct TopBbs {
  ScratchDir dir;
  TopBbs() {
    WriteFile(dir / "AREA.DAT", AreaDatBytes({{"C:\\UTIL\\", ""},
                                              {"C:\\GAMES\\", ""},
                                              {"C:\\DOCS\\", "C:\\LISTS\\DOCS.LST"},
                                              {"D:\\CDROM\\", ""}}));
    WriteFile(dir / "c/UTIL/FILES.BBS",
              CrLf({"PKZ204G.EXE  ( 150) PKZIP", "ARC602.EXE   (  12) ARC",
                    "                    continued ( 999)", "LHA213.EXE   (   0) never downloaded",
                    "UNZIP.ZIP    (beta) no number", "ZOO.ZIP      (    ) fresh",
                    "4DOS.ZIP /b  (  40) shell", "-- ( 500) a heading"}));
    // Unix line ends, a name longer than 12 characters, a tie with ARC602.EXE.
    WriteFile(dir / "c/GAMES/FILES.BBS",
              "DOOM12.ZIP   (  12) Doom\nA_LONG_NAME.LHA (0040) long\nWOLF.ZIP (9999) top\n");
    WriteFile(dir / "c/LISTS/DOCS.LST",
              CrLf({"MAXDOC.ZIP   [  27] Maximus", "FTSC.ZIP     [0004] FidoNet"}));
  }
  RunResult Run(const std::vector<std::string>& args) const {
    return RunTaly({.args = args, .cwd = dir.path, .env = {{"TALY_DRIVE_C", dir / "c"}}});
  }
};

TEST(TopE2E, TheTableBytesIncluded) {
  TopBbs bbs;
  const RunResult r = bbs.Run({"--top"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "Top 10 downloads\r\n"
            "\r\n"
            "Rank Count  File          Area\r\n"
            "   1  9999  WOLF.ZIP      C:\\GAMES\\\r\n"
            "   2   150  PKZ204G.EXE   C:\\UTIL\\\r\n"
            "   3    40  4DOS.ZIP      C:\\UTIL\\\r\n"
            "   3    40  A_LONG_NAME.LHA  C:\\GAMES\\\r\n"
            "   5    12  ARC602.EXE    C:\\UTIL\\\r\n"
            "   5    12  DOOM12.ZIP    C:\\GAMES\\\r\n");
  // The drive of the fourth area has no mapping: its list is passed over with a warning.
  EXPECT_EQ(r.err,
            "taly: warning: D:\\CDROM\\FILES.BBS: drive D: is not mapped; set TALY_DRIVE_D\n");
  EXPECT_EQ(ListDir(bbs.dir.path), (std::vector<std::string>{"AREA.DAT", "c"}));
}

TEST(TopE2E, FewerRowsTiesInListOrderOtherStyleAndOneArea) {
  TopBbs bbs;
  RunResult r = bbs.Run({"--top", "4"});
  EXPECT_EQ(
      r.out,
      CrLf({"Top 4 downloads", "", "Rank Count  File          Area",
            "   1  9999  WOLF.ZIP      C:\\GAMES\\", "   2   150  PKZ204G.EXE   C:\\UTIL\\",
            "   3    40  4DOS.ZIP      C:\\UTIL\\", "   3    40  A_LONG_NAME.LHA  C:\\GAMES\\"}));
  // Of the two files with 12 only the first in list order fits.
  r = bbs.Run({"--top=5"});
  EXPECT_NE(r.out.find("   5    12  ARC602.EXE    C:\\UTIL\\\r\n"), std::string::npos);
  EXPECT_EQ(r.out.find("DOOM12"), std::string::npos);

  r = bbs.Run({"/c1", "--top"});
  EXPECT_EQ(r.out,
            CrLf({"Top 10 downloads", "", "Rank Count  File          Area",
                  "   1    27  MAXDOC.ZIP    C:\\DOCS\\", "   2     4  FTSC.ZIP      C:\\DOCS\\"}));

  r = bbs.Run({"--top", "3", "--area", "c:\\util"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            CrLf({"Top 3 downloads in C:\\UTIL\\", "", "Rank Count  File          Area",
                  "   1   150  PKZ204G.EXE   C:\\UTIL\\", "   2    40  4DOS.ZIP      C:\\UTIL\\",
                  "   3    12  ARC602.EXE    C:\\UTIL\\"}));
}

TEST(TopE2E, NothingDownloadedYetGivesTheHeadingAlone) {
  ScratchDir dir;
  WriteFile(dir / "AREA.DAT", AreaDatBytes({{"C:\\A\\", ""}}));
  WriteFile(dir / "c/A/FILES.BBS", CrLf({"A.ZIP  (   0) a", "B.ZIP  no counter"}));
  const RunResult r =
      RunTaly({.args = {"--top", "20"}, .cwd = dir.path, .env = {{"TALY_DRIVE_C", dir / "c"}}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, CrLf({"Top 20 downloads", "", "Rank Count  File          Area"}));
}

TEST(TopE2E, FailuresGoToStandardError) {
  ScratchDir dir;
  RunResult r = RunTaly({.args = {"--top"}, .cwd = dir.path});
  EXPECT_EQ(r.exitCode, 10);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "taly: cannot open: AREA.DAT: No such file or directory\n");

  TopBbs bbs;
  r = bbs.Run({"--top", "--area", "C:\\NONE\\"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "taly: no area has the download directory C:\\NONE\\ in AREA.DAT\n");

  // A bulletin cut short by a full disk does not pass.
  r = RunTaly({.args = {"-c", "exec \"$0\" --top >/dev/full", TALY_BINARY},
               .program = "/bin/sh",
               .cwd = bbs.dir.path,
               .env = {{"TALY_DRIVE_C", bbs.dir / "c"}}});
  EXPECT_EQ(r.exitCode, 74);
  EXPECT_NE(r.err.find("taly: cannot write: standard output: No space left on device\n"),
            std::string::npos)
      << r.err;

  // A count that is no number from 1 to 9999 is refused, a negative one as well as zero.
  for (const std::string count : {"0", "-1", "+3", "12x"}) {
    r = bbs.Run({"--top", count});
    EXPECT_EQ(r.exitCode, 2) << count;
    EXPECT_EQ(r.out, "") << count;
    EXPECT_EQ(r.err, "taly: --top wants a number from 1 to 9999, not '" + count +
                         "'\nTry 'taly --help' for more information.\n")
        << count;
  }

  // A wrong bracket digit must not end up in the bulletin.
  r = bbs.Run({"--top", "/c7"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "taly: Incorrect switch parameters. Should be /c1 /c2 /c3 /c4\n"
            "Try 'taly --help' for more information.\n");
}

}  // namespace
}  // namespace taly::test
