// make demo: the bundled sample BBS through the main jobs, and the sample's AREA.DAT.
#include <gtest/gtest.h>

#include "test_support.h"

namespace taly::test {
namespace {

const std::string kSample = std::string(TALY_SOURCE_DIR) + "/examples/sample-bbs";

TEST(SampleBbs, AreaDatMatchesItsDescription) {
  ScratchDir dir;
  const RunResult r =
      RunTaly({.args = {"build", "--new", kSample + "/bbs/areas.txt", dir / "AREA.DAT"},
               .program = TALY_AREAS_BINARY});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "AREA.DAT"), ReadFile(kSample + "/bbs/AREA.DAT"))
      << "rebuild it with: make sample-area-dat";
  EXPECT_EQ(ReadFile(dir / "AREA.DAT"),
            AreaDatBytes({{"C:\\FILES\\UTIL\\", ""},
                          {"C:\\FILES\\GAMES", ""},
                          {"C:\\FILES\\DOCS\\", "C:\\MAX\\LISTS\\DOCS.LST"},
                          {"D:\\UPLOADS\\", ""},
                          {"C:\\FILES\\MISC\\", "\\MAX\\LISTS\\MISC.LST"}}));
}

TEST(Demo, RunsTheMainJobsOnAScratchCopy) {
  ScratchDir dir;
  const std::string demo = dir / "demo";
  const std::string before = ReadFile(kSample + "/c/FILES/UTIL/FILES.BBS");
  const RunResult r = RunTaly({.program = std::string(TALY_SOURCE_DIR) + "/examples/demo.sh",
                               .env = {{"TALY_BIN", TALY_BINARY}, {"DEMO_DIR", demo}},
                               .frozenTime = "2026-03-05 22:00:00"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The DOCS area's list keeps its name DOCS.LST: its downloads are counted, no warning.
  EXPECT_EQ(r.out.find("taly: warning: C:\\FILES\\DOCS\\"), std::string::npos) << r.out;
  // The sample itself is never touched.
  EXPECT_EQ(ReadFile(kSample + "/c/FILES/UTIL/FILES.BBS"), before);
  EXPECT_FALSE(PathExists(kSample + "/bbs/TALY.LOG"));

  EXPECT_EQ(ReadFile(demo + "/c/FILES/UTIL/FILES.BBS"),
            CrLf({"ARC602.EXE   (  12) SEA ARC version 6.02, the classic archiver",
                  "PKZ204G.EXE  ( 150) PKZIP 2.04g - the standard ZIP compressor",
                  "                    for DOS, with PKUNZIP and ZIP2EXE",
                  "LHA213.EXE   (   0) Yoshi's LHA archiver, version 2.13",
                  "4dos55.zip /b  (   0)  4DOS 5.5 command shell  - replacement for COMMAND.COM",
                  "", "-- Disk utilities -----------------------------------------------",
                  "DiskEdit.ZIP    (   1) Sector   editor   for   floppies   and   hard   disks",
                  "UNZIP.ZIP (   1) ",
                  // The long line keeps every byte.
                  "QEDIT31.ZIP  (   3) QEdit 3.1, a small fast text editor.  Shareware $54.95 "
                  "from SemWare; registered users get the full manual, a printed "
                  "quick-reference card, free upgrades for a year, and support on the SemWare "
                  "BBS in Marietta, Georgia, open 24 hours a day at 300 to 14400 baud, all three "
                  "lines, no ratios"}));
  // Backups hold the lists as they were before /i.
  EXPECT_EQ(ReadFile(demo + "/c/FILES/UTIL/FILES.OLD"), before);
  // The LF list came back with CR LF line ends.
  EXPECT_EQ(ReadFile(demo + "/c/FILES/MISC/FILES.BBS"),
            CrLf({"GIF-VIEW.ZIP  (   6) GIF viewer for VGA",
                  "Modem.Doc     (0010) Hayes AT command reference"}));
  EXPECT_EQ(ReadFile(demo + "/d/UPLOADS/FILES.BBS"),
            CrLf({"NEWUTIL.ZIP  (   0) Uploaded by a caller: a new utility",
                  "mystery.zip  (   1) No description given"}));
  // The area's own .LST list keeps its name, so its downloads are counted; the backup of
  // the /i run is DOCS.OLD.
  EXPECT_EQ(ListDir(demo + "/c/MAX/LISTS"), (std::vector<std::string>{"DOCS.LST", "DOCS.OLD"}));
  EXPECT_EQ(ReadFile(demo + "/c/MAX/LISTS/DOCS.LST"),
            CrLf({"MAXDOC.ZIP   (   1) [  27] Maximus 2.01 documentation",
                  "FTSC.ZIP     (   2) [0004] FidoNet technical standards",
                  " |  the FTS and FSC documents in one archive",
                  "BBSLIST.TXT  (   0) List of BBSes in the 706 area code"}));
  EXPECT_EQ(ReadFile(demo + "/c/MAX/LISTS/DOCS.OLD"), ReadFile(kSample + "/c/MAX/LISTS/DOCS.LST"));

  EXPECT_EQ(ReadFile(demo + "/bbs/TALY.LOG"),
            CrLf({"TALY Vers. 1.029 Log  Created 05 Mar 22:00:00",
                  "DL:   05 Mar 21:03:05 .... PKZ204G.EXE ( 149) Mary Jones",
                  "DL:   05 Mar 21:04:44 ...... unzip.zip (   1) Mary Jones",
                  "DL:   05 Mar 21:06:30 ..... MAXDOC.ZIP (   1) Mary Jones",
                  "DL:   05 Mar 21:07:12 ....... FTSC.ZIP (   1) Mary Jones",
                  "DL:   05 Mar 21:16:20 .... MYSTERY.ZIP (   1) Bob Brown",
                  "DL:   05 Mar 21:17:45 ... GIF-VIEW.ZIP (   6) Bob Brown",
                  "DL:   05 Mar 21:18:02 ... DISKEDIT.ZIP (   1) Bob Brown",
                  "Freq: 05 Mar 03:12:40 ....... FTSC.ZIP (   2)",
                  "Freq: 05 Mar 03:14:02 .... PKZ204G.EXE ( 150)"}));
  // One marker each: the second /u run found nothing new and appended nothing.
  const std::string maxLog = ReadFile(demo + "/bbs/MAX.LOG");
  const std::string originalMaxLog = ReadFile(kSample + "/bbs/MAX.LOG");
  EXPECT_EQ(maxLog, originalMaxLog + CrLf({"+ 05 Mar 22:00:00 TALY Begin Vers. 1.029", ""}));
  const std::string mailerLog = ReadFile(demo + "/bbs/BINKLEY.LOG");
  EXPECT_EQ(mailerLog, ReadFile(kSample + "/bbs/BINKLEY.LOG") +
                           CrLf({"", "+ 22:00:00  TALY Begin Vers. 1.029", ""}));

  // What the demo shows: the console of each run, the diffs, the log and the markers.
  EXPECT_NE(r.out.find("==== taly /w"), std::string::npos);
  EXPECT_NE(r.out.find("==== taly --check /mBINKLEY.LOG\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nsummary: 5 areas, 0 problems, 4 warnings\n"), std::string::npos);
  EXPECT_NE(r.out.find("==== taly --top 5\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n   1   150  PKZ204G.EXE   C:\\FILES\\UTIL\\\n"), std::string::npos);
  EXPECT_NE(r.out.find(" Updating: .... PKZ204G.EXE ( 150)"), std::string::npos);
  EXPECT_NE(r.out.find("+PKZ204G.EXE  ( 150) PKZIP 2.04g"), std::string::npos);
  EXPECT_NE(r.out.find("==== Lines appended to MAX.LOG\n+ 05 Mar 22:00:00 TALY Begin"),
            std::string::npos);
}

}  // namespace
}  // namespace taly::test
