// The maintenance pass as a process: the real binary over BBS trees in a scratch directory,
// with its console output and the rewritten lists compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace taly::test {
namespace {

// The console output of a whole maintenance run: banner, the two empty lines, the header
// lines, what the lists printed, the closing count.
std::string PassOutput(const std::vector<std::string>& headers, const std::string& body,
                       std::uint64_t processed) {
  // The body follows the header lines directly, and the line end in front of the count closes
  // whatever stands last on the screen, since a progress text ends without one. With an empty body
  // an empty line therefore comes before the count.
  return Banner() + "\r\n\r\n" + CrLf(headers) + body + "\r\n " + std::to_string(processed) +
         " Files processed\r\n Done processing.\r\n";
}

// The leading CR has no LF beside it, so a terminal writes the next path over the last one. In the
// captured bytes the texts of two lists simply stand one after the other, which is why tests join
// them with a plain +.
std::string Progress(const std::string& lowerPath) {
  return "\rProcessing " + lowerPath;
}

const char kAdding[] = "Adding counters to new file description";

// Gives 0 when the file cannot be looked up. That matches none of the modes the permission test
// sets, so a missing file fails the comparison too. The mask drops the file type bits and keeps
// the rest.
mode_t ModeOf(const std::string& hostPath) {
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// One run over one list. The text in before is also the expected backup, so a case belongs here
// only if its switches change at least one byte; cases that leave the list as it is go into
// ListCase further down.
struct SwitchCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> headers;
  std::string before;
  std::string after;
  std::uint64_t processed;
};

// The counts follow from the first byte of a line: a space, a tab or a hyphen there means the line
// is passed over and not counted, while an empty line counts. The first case has ten lines, three
// of them passed over, so 7 are processed.
TEST(MaintenanceE2E, EachSwitchRewritesTheListsLines) {
  // Several cases pin how switches act on one another. With /i /n1 the line "ARC.ZIP (   5)
  // Archiver" has no counter of the new style, so it gains "[   0] ", and the old group then turns
  // into "[   5]". With /r /n1 the style to remove is the new one, so "(   4)" survives the
  // removal and is converted to "[   4]".
  const SwitchCase cases[] = {
      {"/i adds a fresh counter where none is",
       {"/i"},
       {kAdding},
       CrLf({"ARC.ZIP Archiver", "ZIP.ZIP (  12) Zipper", "-- Archivers --", " continued",
             "\t\t  continued after tabs", "", "ONE.ZIP", "FLAG.ZIP /b Flagged",
             "BRK.ZIP [   3] Other style", "LONG_FILE_NAME.LHA    (   0) 7K Long"}),
       CrLf({"ARC.ZIP (   0) Archiver", "ZIP.ZIP (  12) Zipper", "-- Archivers --", " continued",
             "\t\t  continued after tabs", "", "ONE.ZIP (   0) ", "FLAG.ZIP /b  (   0) Flagged",
             "BRK.ZIP (   0) [   3] Other style", "LONG_FILE_NAME.LHA    (   0) 7K Long"}),
       7},
      {"/i /z counts from 0000",
       {"/i", "/z"},
       {kAdding},
       CrLf({"ARC.ZIP Archiver"}),
       CrLf({"ARC.ZIP (0000) Archiver"}),
       1},
      {"/c1 /i uses square brackets",
       {"/c1", "/i"},
       {kAdding},
       CrLf({"ARC.ZIP Archiver", "OLD.ZIP [  99] Has one"}),
       CrLf({"ARC.ZIP [   0] Archiver", "OLD.ZIP [  99] Has one"}),
       2},
      {"/r removes counters of the selected style only",
       {"/r"},
       {"Removing counters of type ()"},
       CrLf({"ARC.ZIP (   0) Archiver", "BETA.ZIP (beta) Archiver", "BRK.ZIP [   3] x",
             "LONGNAME.EXT        (   0) x", "LONGNAME.EXTENSION x (   0) y", " (   0) passed over",
             "\t(   0) passed over"}),
       CrLf({"ARC.ZIP  Archiver", "BETA.ZIP  Archiver", "BRK.ZIP [   3] x",
             "LONGNAME.EXT         x", "LONGNAME.EXTENSION x (   0) y", " (   0) passed over",
             "\t(   0) passed over"}),
       5},
      {"/r /i: a removed counter is not replaced",
       {"/r", "/i"},
       {"Removing counters of type ()", kAdding},
       CrLf({"A.ZIP (   5) x", "B.ZIP y"}),
       CrLf({"A.ZIP  x", "B.ZIP (   0) y"}),
       2},
      {"/t squeezes spaces and empties a line that starts with the bracket",
       {"/t"},
       {"Removing extra spaces from FILES.BBS"},
       CrLf({"ARC.ZIP    (   0)   Archiver   for    files", "B.ZIP (a   b)  c  d ", "(x) foo",
             "-  keep   this"}),
       CrLf({"ARC.ZIP (   0) Archiver for files", "B.ZIP (a   b) c d ", "", "-  keep   this"}),
       3},
      {"/i /t: the counter is added before the spaces are squeezed",
       {"/t", "/i"},
       {kAdding, "Removing extra spaces from FILES.BBS"},
       CrLf({"ARC.ZIP   Archiver"}),
       CrLf({"ARC.ZIP (   0) Archiver"}),
       1},
      {"/n1 gives the first short group the new brackets",
       {"/n1"},
       {"Changing bracket type to []"},
       CrLf({"ARC.ZIP (   0) Archiver (c) and more", "B.ZIP {   0} Archiver (c)",
             "C.ZIP (abcdef) x", " (   0) passed over"}),
       CrLf({"ARC.ZIP [   0] Archiver (c) and more", "B.ZIP {   0} Archiver [c]",
             "C.ZIP (abcdef) x", " (   0) passed over"}),
       3},
      {"/i /n1 adds a second counter to a line of the old style",
       {"/i", "/n1"},
       {kAdding, "Changing bracket type to []"},
       CrLf({"ARC.ZIP (   5) Archiver", "B.ZIP [   7] x"}),
       CrLf({"ARC.ZIP [   0] [   5] Archiver", "B.ZIP [   7] x"}),
       2},
      {"/r /n1 removes only counters that already have the new style",
       {"/r", "/n1"},
       {"Removing counters of type []", "Changing bracket type to []"},
       CrLf({"A.ZIP [   3] x", "B.ZIP (   4) y"}),
       CrLf({"A.ZIP  x", "B.ZIP [   4] y"}),
       2},
      {"/z alone rewrites the list with CR LF after every line",
       {"/z"},
       {},
       "A.ZIP x\nB.ZIP y\rC.ZIP (   1) z\r\n\n-- end",
       CrLf({"A.ZIP x", "B.ZIP y", "C.ZIP (   1) z", "", "-- end"}),
       4},
  };
  // A fresh tree per case keeps the list and backup of one case from reaching the next.
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs;
    bbs.Areas({{.downloadDir = "C:\\FILES\\"}});
    WriteFile(bbs.C("FILES/FILES.BBS"), c.before);
    const RunResult r = bbs.Run(c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, PassOutput(c.headers, Progress("c:\\files\\files.bbs"), c.processed));
    EXPECT_EQ(ReadFile(bbs.C("FILES/FILES.BBS")), c.after);
    // The backup must match to the byte, odd line ends included: the /z case mixes LF, CR and CR
    // LF, and its backup still has them.
    EXPECT_EQ(ReadFile(bbs.C("FILES/FILES.OLD")), c.before);
    // The exact listing also proves that the temporary file is gone. The outer parentheses are
    // needed because the preprocessor would otherwise split the macro's arguments at the comma
    // inside the braces.
    EXPECT_EQ(ListDir(bbs.C("FILES")), (std::vector<std::string>{"FILES.BBS", "FILES.OLD"}));
  }
}

// The headers come as remove, add, change, squeeze, whatever the order of the arguments. /w and /z
// print none, and the removal header already names the brackets chosen by /n3.
TEST(MaintenanceE2E, HeaderLinesComeInTheirOwnOrder) {
  Bbs bbs;
  // Six bytes of AREA.DAT keep the pass from reaching any list, so the output is the headers and a
  // count of 0.
  bbs.Areas({}, "123456");  // no whole record
  const RunResult r = bbs.Run({"/t", "/n3", "/i", "/r", "/w", "/z"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            PassOutput({"Removing counters of type {}", kAdding, "Changing bracket type to {}",
                        "Removing extra spaces from FILES.BBS"},
                       "", 0));
}

// An area file that exists but is too short is no error: the run ends with code 0 and a count of
// 0, unlike a missing area file, which gives code 10. The largest size, 1119 bytes, is still short
// of a record.
TEST(MaintenanceE2E, AnAreaFileWithoutAWholeRecord) {
  for (std::size_t size : {std::size_t{6}, std::size_t{700}, std::size_t{1119}}) {
    SCOPED_TRACE(size);
    Bbs bbs;
    // A record cut short: even its list path is never looked at.
    std::string bytes = AreaRecordBytes({.downloadDir = "C:\\FILES\\"}).substr(0, size);
    WriteFile(bbs.dir / "AREA.DAT", bytes);
    WriteFile(bbs.C("FILES/FILES.BBS"), "A.ZIP x\r\n");
    const RunResult r = bbs.Run({"/i"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, PassOutput({kAdding}, "", 0));
    // /i would have added a counter to this list and made a backup, so a directory without
    // FILES.OLD shows that the list was not rewritten.
    EXPECT_EQ(ListDir(bbs.C("FILES")), std::vector<std::string>{"FILES.BBS"});
  }
}

// Both lists would change under /i. The tail's directory therefore shows by a backup if the cut
// record is ever taken for an area.
TEST(MaintenanceE2E, TheLastWholeRecordIsHandledOnceAndAShortTailIgnored) {
  Bbs bbs;
  bbs.Areas({{.downloadDir = "C:\\FILES\\"}},
            AreaRecordBytes({.downloadDir = "C:\\TAIL\\"}).substr(0, 1119));
  WriteFile(bbs.C("FILES/FILES.BBS"), "A.ZIP x\r\n");
  WriteFile(bbs.C("TAIL/FILES.BBS"), "T.ZIP x\r\n");
  const RunResult r = bbs.Run({"/i"});
  // Handling the last record a second time would show here, as a repeated progress text and a
  // count of 2, even though a second rewrite of the same list finds nothing left to change.
  EXPECT_EQ(r.out, PassOutput({kAdding}, Progress("c:\\files\\files.bbs"), 1));
  EXPECT_EQ(ReadFile(bbs.C("FILES/FILES.OLD")), "A.ZIP x\r\n") << "rewritten once";
  EXPECT_EQ(ListDir(bbs.C("TAIL")), std::vector<std::string>{"FILES.BBS"});
}

// The area file is looked for before the header lines are printed: neither /r nor /i leaves a
// trace in the output, and there is no closing count.
TEST(MaintenanceE2E, MissingAreaFileEndsTheRunWithCode10) {
  Bbs bbs;
  WriteFile(bbs.C("FILES/FILES.BBS"), "A.ZIP x\r\n");
  const RunResult r = bbs.Run({"/r", "/i"});
  EXPECT_EQ(r.exitCode, 10);
  EXPECT_EQ(r.out, Banner() + "\r\n" + "\r\n" + "Cant find AREA.DAT \r\n");
  EXPECT_EQ(r.err, "");
  // The scratch directory holds just the tree for drive C, so the failed run has created no
  // AREA.DAT and no other file beside it.
  EXPECT_EQ(ListDir(bbs.dir.path), std::vector<std::string>{"c"});
}

// /w prints the paths in the case of the record, where the progress text is in lower case. Five
// areas give four lines: the one without a drive is left out, the one whose directory does not
// exist is still listed, and "C:\FILES" runs straight into the file name.
TEST(MaintenanceE2E, ConfidenceCheckListsThePathsAsBuiltAndTouchesNothing) {
  Bbs bbs;
  bbs.Areas({{.downloadDir = "c:\\files\\one\\"},
             {.downloadDir = "C:\\FILES\\TWO\\", .listFile = "C:\\MAX\\AREA2.LST"},
             {.downloadDir = "C:\\NOWHERE\\"},
             {.downloadDir = "FILES\\THREE\\"},
             {.downloadDir = "C:\\FILES"}});
  WriteFile(bbs.C("files/one/FILES.BBS"), "A.ZIP x\r\n");
  WriteFile(bbs.C("MAX/AREA2.LST"), "B.ZIP y\r\n");
  // Both runs use the same tree, which works because /w changes nothing. The second run shows that
  // /w wins over /i: the header for adding is printed, yet no counter is added.
  for (const auto& args : std::vector<std::vector<std::string>>{{"/w"}, {"/w", "/i"}}) {
    SCOPED_TRACE(args.size());
    const RunResult r = bbs.Run(args);
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> headers =
        args.size() == 1 ? std::vector<std::string>{} : std::vector<std::string>{kAdding};
    // The count stays 0 because no list is read. The last path ends with CR LF and the closing
    // text begins with one, so an empty line stands between them.
    EXPECT_EQ(r.out, PassOutput(headers,
                                CrLf({"c:\\files\\one\\FILES.BBS", "C:\\MAX\\AREA2.LST",
                                      "C:\\NOWHERE\\FILES.BBS", "C:\\FILESFILES.BBS"}),
                                0));
    EXPECT_EQ(ReadFile(bbs.C("files/one/FILES.BBS")), "A.ZIP x\r\n");
    EXPECT_EQ(ReadFile(bbs.C("MAX/AREA2.LST")), "B.ZIP y\r\n");
    EXPECT_EQ(ListDir(bbs.C("files/one")), std::vector<std::string>{"FILES.BBS"});
    EXPECT_EQ(ListDir(bbs.C("MAX")), std::vector<std::string>{"AREA2.LST"});
  }
}

// A list that cannot be opened costs a message and no more: the pass goes on, the exit code stays
// 0, and the count holds just the one line of the third area.
TEST(MaintenanceE2E, ListsThatCannotBeOpenedAreReportedAndPassedOver) {
  Bbs bbs;
  // No separator is put between the directory and FILES.BBS; drive D is not mapped.
  bbs.Areas({{.downloadDir = "C:\\FILES"},
             {.downloadDir = "d:\\files\\"},
             {.downloadDir = "C:\\FILES\\"}});
  WriteFile(bbs.C("FILES/FILES.BBS"), "A.ZIP x\r\n");
  const RunResult r = bbs.Run({"/i"});
  EXPECT_EQ(r.exitCode, 0);
  // No progress text comes before these messages, as the list is opened first. The path in the
  // message is in upper case even for the record written as "d:\files\", while the progress text
  // is in lower case.
  EXPECT_EQ(r.out, PassOutput({kAdding},
                              "\r\nCant open C:\\FILESFILES.BBS\r\n"
                              "\r\nCant open D:\\FILES\\FILES.BBS\r\n" +
                                  Progress("c:\\files\\files.bbs"),
                              1));
  EXPECT_EQ(ReadFile(bbs.C("FILES/FILES.BBS")), "A.ZIP (   0) x\r\n");
}

TEST(MaintenanceE2E, ATemporaryFileLeftOverFromAnEarlierRunIsOverwritten) {
  Bbs bbs;
  bbs.Areas({{.downloadDir = "C:\\FILES\\"}});
  WriteFile(bbs.C("FILES/FILES.BBS"), "A.ZIP x\r\n");
  // The old file is far longer than the new list of 16 bytes, so a temporary file that was not
  // emptied first would leave a tail of j's in the result. Its name is in lower case here, so the
  // listing below also fails if it stays behind next to a new one.
  WriteFile(bbs.C("FILES/files.$$$"), std::string(5000, 'j'));
  const RunResult r = bbs.Run({"/i"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(bbs.C("FILES/FILES.BBS")), "A.ZIP (   0) x\r\n");
  EXPECT_EQ(ListDir(bbs.C("FILES")), (std::vector<std::string>{"FILES.BBS", "FILES.OLD"}));
}

// A path counts as having a drive only if the text starts with one letter and a colon.
// "FILES:\TWO\" has the colon too late, "MAX\C:\AREA2.LST" has its drive in the middle, and the
// third record sets neither text.
TEST(MaintenanceE2E, AnAreaWithoutADriveOnEitherTextIsPassedOver) {
  Bbs bbs;
  bbs.Areas({{.downloadDir = "FILES\\ONE\\", .listFile = "\\MAX\\AREA1.LST"},
             {.downloadDir = "FILES:\\TWO\\", .listFile = "MAX\\C:\\AREA2.LST"},
             {}});
  // Where the texts would lead if they were taken as host paths.
  WriteFile(bbs.dir / "FILES/ONE/FILES.BBS", "A.ZIP x\r\n");
  WriteFile(bbs.dir / "MAX/AREA1.LST", "B.ZIP y\r\n");
  const RunResult r = bbs.Run({"/i"});
  EXPECT_EQ(r.exitCode, 0);
  // Such areas are silent: no "Cant open" message and no progress text, in contrast to a path with
  // a drive that leads nowhere.
  EXPECT_EQ(r.out, PassOutput({kAdding}, "", 0));
  EXPECT_EQ(ListDir(bbs.dir / "FILES/ONE"), std::vector<std::string>{"FILES.BBS"});
  EXPECT_EQ(ListDir(bbs.dir / "MAX"), std::vector<std::string>{"AREA1.LST"});
}

// A list path with a drive is taken as it stands. The second area's list path has none, so the
// pass falls back to FILES.BBS in the download directory. The count of 3 is one line from the
// first list and two from the second.
TEST(MaintenanceE2E, TheAreasOwnListWinsOverFilesBbsInItsDirectory) {
  Bbs bbs;
  bbs.Areas({{.downloadDir = "C:\\FILES\\AREA1\\", .listFile = "C:\\MAX\\LISTS\\AREA1.LST"},
             {.downloadDir = "C:\\FILES\\AREA2\\", .listFile = "\\MAX\\AREA2.LST"}});
  const std::string list1 = CrLf({"A.ZIP First area"});
  const std::string list2 = CrLf({"B.ZIP Second area", "C.ZIP More"});
  WriteFile(bbs.C("MAX/LISTS/AREA1.LST"), list1);
  WriteFile(bbs.C("FILES/AREA1/FILES.BBS"), "UNUSED.ZIP x\r\n");
  WriteFile(bbs.C("FILES/AREA2/FILES.BBS"), list2);
  const RunResult r = bbs.Run({"/i"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, PassOutput({kAdding},
                              Progress("c:\\max\\lists\\area1.lst") +
                                  Progress("c:\\files\\area2\\files.bbs"),
                              3));
  // The list of another extension keeps its name; its old text is the backup .OLD.
  EXPECT_EQ(ListDir(bbs.C("MAX/LISTS")), (std::vector<std::string>{"AREA1.LST", "AREA1.OLD"}));
  EXPECT_EQ(ReadFile(bbs.C("MAX/LISTS/AREA1.LST")), CrLf({"A.ZIP (   0) First area"}));
  EXPECT_EQ(ReadFile(bbs.C("MAX/LISTS/AREA1.OLD")), list1);
  // No backup here means the first area's FILES.BBS was not rewritten, though /i would have
  // changed it.
  EXPECT_EQ(ListDir(bbs.C("FILES/AREA1")), std::vector<std::string>{"FILES.BBS"});
  EXPECT_EQ(ReadFile(bbs.C("FILES/AREA2/FILES.BBS")),
            CrLf({"B.ZIP (   0) Second area", "C.ZIP (   0) More"}));
  EXPECT_EQ(ReadFile(bbs.C("FILES/AREA2/FILES.OLD")), list2);
}

// Its backup would be the list itself: it keeps its name and is rewritten without one.
TEST(MaintenanceE2E, AListWithTheBackupsExtensionIsRewrittenWithoutABackup) {
  Bbs bbs;
  // The record names a list but no download directory; the list path alone is enough.
  bbs.Areas({{.listFile = "C:\\MAX\\AREA1.OLD"}});
  WriteFile(bbs.C("MAX/AREA1.OLD"), CrLf({"A.ZIP x"}));
  // This neighbour shares the base name of the list. It must come through untouched, which rules
  // out a rewrite that goes by way of the .BBS name.
  WriteFile(bbs.C("MAX/AREA1.BBS"), "another list\r\n");
  const RunResult r = bbs.Run({"/i"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, PassOutput({kAdding}, Progress("c:\\max\\area1.old"), 1));
  EXPECT_EQ(ListDir(bbs.C("MAX")), (std::vector<std::string>{"AREA1.BBS", "AREA1.OLD"}));
  EXPECT_EQ(ReadFile(bbs.C("MAX/AREA1.OLD")), CrLf({"A.ZIP (   0) x"}));
  EXPECT_EQ(ReadFile(bbs.C("MAX/AREA1.BBS")), "another list\r\n");
}

// The temporary file would have the name of the list itself, so creating it would destroy the text
// being read. The pass refuses with a message, leaves the list alone and goes on to the next area.
TEST(MaintenanceE2E, AListWithTheTemporaryExtensionIsNotRewritten) {
  Bbs bbs;
  bbs.Areas({{.listFile = "C:\\MAX\\AREA1.$$$"}, {.downloadDir = "C:\\FILES\\"}});
  WriteFile(bbs.C("MAX/AREA1.$$$"), "A.ZIP x\r\n");
  WriteFile(bbs.C("FILES/FILES.BBS"), "B.ZIP y\r\n");
  const RunResult r = bbs.Run({"/i"});
  EXPECT_EQ(r.exitCode, 0);
  // The temporary file is opened before the progress text is printed, so the first area shows the
  // message alone. Its line is not counted either; the 1 comes from the second list.
  EXPECT_EQ(r.out, PassOutput({kAdding},
                              "\r\nCant open temporary file ($$$)c:\\max\\area1.$$$\r\n" +
                                  Progress("c:\\files\\files.bbs"),
                              1));
  EXPECT_EQ(ListDir(bbs.C("MAX")), std::vector<std::string>{"AREA1.$$$"});
  EXPECT_EQ(ReadFile(bbs.C("MAX/AREA1.$$$")), "A.ZIP x\r\n");
}

// One generation of backup is kept: the earlier FILES.OLD is given up, and the text from just
// before this run takes its place.
TEST(MaintenanceE2E, AnExistingBackupIsReplacedByTheListAsItWas) {
  Bbs bbs;
  bbs.Areas({{.downloadDir = "C:\\FILES\\"}});
  const std::string list = CrLf({"A.ZIP x"});
  WriteFile(bbs.C("FILES/FILES.BBS"), list);
  WriteFile(bbs.C("FILES/FILES.OLD"), "An older backup\r\n");
  const RunResult r = bbs.Run({"/i"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(bbs.C("FILES/FILES.OLD")), list);
  EXPECT_EQ(ReadFile(bbs.C("FILES/FILES.BBS")), CrLf({"A.ZIP (   0) x"}));
  EXPECT_EQ(ListDir(bbs.C("FILES")), (std::vector<std::string>{"FILES.BBS", "FILES.OLD"}));
}

// The two records reach the same file, one through its directory and one through a list path in
// lower case. Nothing filters out the repeat, so the progress text appears twice and two lines
// count as 4.
TEST(MaintenanceE2E, TwoRecordsNamingOneListRewriteItTwice) {
  Bbs bbs;
  bbs.Areas({{.downloadDir = "C:\\FILES\\"}, {.listFile = "c:\\files\\files.bbs"}});
  const std::string list = CrLf({"A.ZIP   x", "B.ZIP    y"});
  WriteFile(bbs.C("FILES/FILES.BBS"), list);
  const RunResult r = bbs.Run({"/i", "/t"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            PassOutput({kAdding, "Removing extra spaces from FILES.BBS"},
                       Progress("c:\\files\\files.bbs") + Progress("c:\\files\\files.bbs"), 4));
  const std::string result = CrLf({"A.ZIP (   0) x", "B.ZIP (   0) y"});
  EXPECT_EQ(ReadFile(bbs.C("FILES/FILES.BBS")), result);
  // The second rewrite finds nothing to change: the list and the first one's backup stay.
  EXPECT_EQ(ListDir(bbs.C("FILES")), (std::vector<std::string>{"FILES.BBS", "FILES.OLD"}));
  // A backup made by the second rewrite would hold the lines that already have counters, and the
  // original text would be lost.
  EXPECT_EQ(ReadFile(bbs.C("FILES/FILES.OLD")), list) << "the backup holds the list as it was";
}

// The header line of a single switch (none for /z).
std::vector<std::string> HeadersOf(const std::string& option) {
  if (option == "/i") return {kAdding};
  if (option == "/t") return {"Removing extra spaces from FILES.BBS"};
  // Any switch other than the two above ends here, /r and /n included although they do print a
  // header. A new list case for one of those needs its own line in this function.
  return {};
}

// The expected header is derived from the first argument, so a case should carry a single switch.
// Unlike in SwitchCase, before and after may be equal, and the test then expects that no backup
// exists.
struct ListCase {
  const char* name;
  std::vector<std::string> args;
  std::string before;
  std::string after;
  std::uint64_t processed;
};

// The cases cover where a line ends, where the list ends, and the limit of 255 bytes within which
// a line is edited. Bytes beyond that limit are carried over unchanged and never cut off.
TEST(MaintenanceE2E, HowTheListsBytesAreReadAndWritten) {
  const std::string longDescription(292, 'D');  // "BIG.ZIP " + 292 = 300
  // Starts with a space, so this 300-byte line is passed over: it keeps all its bytes and adds
  // nothing to the count.
  const std::string longPassedOver = " " + std::string(299, 'p');
  const std::string longBracket = "(x) " + std::string(296, 'q');
  // The name takes 6 bytes and each of the 98 groups 3, which gives 300. The first 255 bytes hold
  // exactly 83 groups, as 6 + 83 * 3 = 255.
  std::string spaced = "SP.ZIP";  // 300 bytes; its first 255 end with "  y"
  for (int i = 0; i < 98; ++i) spaced += "  y";
  // The 98 groups split into 82 that are squeezed, one at the edge that keeps both spaces, and 15
  // beyond the limit.
  std::string squeezed = "SP.ZIP";
  for (int i = 0; i < 82; ++i) squeezed += " y";
  squeezed += "  y";  // one byte follows this run within the first 255: two spaces stay
  for (int i = 0; i < 15; ++i) squeezed += "  y";  // beyond the 255th byte: unchanged
  // There is no space in this line, so the counter can only go at its end, which takes the line
  // past 255 bytes.
  const std::string oneWord(255, 'W');
  // A Ctrl-Z inside a line leaves the part before it as a line of its own: "B.ZI" gets a counter
  // and a line end and is counted. A Ctrl-Z at the start of a line leaves no line at all. In the
  // last case three of seven lines are passed over, by backspace, hyphen and space, so 4 are
  // counted.
  const ListCase cases[] = {
      {"a Ctrl-Z in a line ends the list there",
       {"/i"},
       "A.ZIP x\r\nB.ZI\x1aP y\r\nC.ZIP z\r\n",
       "A.ZIP (   0) x\r\nB.ZI (   0) \r\n",
       2},
      {"a Ctrl-Z after the last line end drops the tail",
       {"/i"},
       "A.ZIP x\r\n\x1a\r\nB.ZIP tail\r\n",
       "A.ZIP (   0) x\r\n",
       1},
      {"LF line ends keep every line",
       {"/i"},
       "A.ZIP x\nB.ZIP y\n\nC.ZIP\n",
       "A.ZIP (   0) x\r\nB.ZIP (   0) y\r\n\r\nC.ZIP (   0) \r\n",
       4},
      {"a last line without line end gets one",
       {"/i"},
       "A.ZIP x\r\nB.ZIP y",
       "A.ZIP (   0) x\r\nB.ZIP (   0) y\r\n",
       2},
      {"an empty list stays empty", {"/i"}, "", "", 0},
      {"a 300-byte line keeps every byte and its counter goes into its first 255",
       {"/i"},
       "BIG.ZIP " + longDescription + "\r\n" + longPassedOver + "\r\n",
       "BIG.ZIP (   0) " + longDescription + "\r\n" + longPassedOver + "\r\n",
       1},
      {"a counter appended at the 255th byte is not cut",
       {"/i"},
       oneWord + "\r\n",
       oneWord + " (   0) \r\n",
       1},
      {"spaces are squeezed in the first 255 bytes only",
       {"/t"},
       spaced + "\r\n",
       squeezed + "\r\n",
       1},
      {"a long line that starts with the bracket is emptied whole",
       {"/t"},
       longBracket + "\r\nA.ZIP x\r\n",
       "\r\nA.ZIP x\r\n",
       2},
      {"empty lines are counted, passed-over lines are not",
       {"/z"},
       CrLf({"", "", "\bBS", "-rule", " blank", "A.ZIP", ""}),
       CrLf({"", "", "\bBS", "-rule", " blank", "A.ZIP", ""}),
       4},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs;
    bbs.Areas({{.downloadDir = "C:\\FILES\\"}});
    WriteFile(bbs.C("FILES/FILES.BBS"), c.before);
    const RunResult r = bbs.Run(c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              PassOutput(HeadersOf(c.args[0]), Progress("c:\\files\\files.bbs"), c.processed));
    EXPECT_EQ(ReadFile(bbs.C("FILES/FILES.BBS")), c.after);
    // The comparison is of whole texts, so a list whose line ends alone differ still gets a
    // backup. The text after a Ctrl-Z is gone from the new list but must still be in the backup.
    if (c.after == c.before) {
      EXPECT_FALSE(PathExists(bbs.C("FILES/FILES.OLD"))) << "nothing changed: no backup is made";
    } else {
      EXPECT_EQ(ReadFile(bbs.C("FILES/FILES.OLD")), c.before);
    }
  }
}

TEST(MaintenanceE2E, AListStoredInLowerCaseIsRewrittenInPlace) {
  Bbs bbs;
  bbs.Areas({{.downloadDir = "C:\\FILES\\"}});
  WriteFile(bbs.C("files/files.bbs"), "A.ZIP x\r\n");
  const RunResult r = bbs.Run({"/i"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, PassOutput({kAdding}, Progress("c:\\files\\files.bbs"), 1));
  // Upper case sorts before lower case in byte order, hence FILES.OLD first.
  EXPECT_EQ(ListDir(bbs.C("files")), (std::vector<std::string>{"FILES.OLD", "files.bbs"}));
  EXPECT_EQ(ReadFile(bbs.C("files/files.bbs")), "A.ZIP (   0) x\r\n");
  EXPECT_EQ(ReadFile(bbs.C("files/FILES.OLD")), "A.ZIP x\r\n");
}

TEST(MaintenanceE2E, ProcessedLinesAddUpOverAllLists) {
  Bbs bbs;
  bbs.Areas({{.downloadDir = "C:\\ONE\\"}, {.downloadDir = "C:\\TWO\\"}});
  // Ten counted lines each: seven file lines and three empty ones, then ten file lines;
  // the passed-over lines of the first list do not count.
  WriteFile(bbs.C("ONE/FILES.BBS"),
            CrLf({"-- Header --", "A.ZIP a", "B.ZIP b", "", "C.ZIP c", " more about C", "D.ZIP d",
                  "", "E.ZIP e", "F.ZIP f", "\bX", "G.ZIP g", ""}));
  std::vector<std::string> ten;
  // Gives A.ZIP to J.ZIP, ten lines that /z leaves as they are; lines are counted whether or not
  // they change.
  for (char c = 'A'; c < 'K'; ++c) ten.push_back(std::string(1, c) + ".ZIP (   1) x");
  WriteFile(bbs.C("TWO/FILES.BBS"), CrLf(ten));
  const RunResult r = bbs.Run({"/z"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            PassOutput({}, Progress("c:\\one\\files.bbs") + Progress("c:\\two\\files.bbs"), 20));
}

// Empty lines count, so 70000 of them make the smallest list that passes the limit. A 16-bit
// counter would show 70000 - 65536 = 4464.
TEST(MaintenanceE2E, TheLineCountDoesNotWrapAt16Bits) {
  Bbs bbs;
  bbs.Areas({{.downloadDir = "C:\\FILES\\"}});
  std::string list;
  for (int i = 0; i < 70000; ++i) list += "\r\n";
  WriteFile(bbs.C("FILES/FILES.BBS"), list);
  const RunResult r = bbs.Run({"/z"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, PassOutput({}, Progress("c:\\files\\files.bbs"), 70000));
}

// The new list starts as a different file, so its mode has to be carried over from the old one.
// The three modes vary the group and other bits separately, so a fixed default cannot match them
// all.
TEST(MaintenanceE2E, TheRewrittenListKeepsThePermissionBits) {
  for (mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0600}}) {
    SCOPED_TRACE(mode);
    Bbs bbs;
    bbs.Areas({{.downloadDir = "C:\\FILES\\"}});
    WriteFile(bbs.C("FILES/FILES.BBS"), "A.ZIP x\r\n");
    // The mode is set after the file is written, because the mode at creation depends on the umask
    // of the test process.
    ASSERT_EQ(chmod(bbs.C("FILES/FILES.BBS").c_str(), mode), 0);
    const RunResult r = bbs.Run({"/i"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadFile(bbs.C("FILES/FILES.BBS")), "A.ZIP (   0) x\r\n");
    EXPECT_EQ(ModeOf(bbs.C("FILES/FILES.BBS")), mode);
    EXPECT_EQ(ModeOf(bbs.C("FILES/FILES.OLD")), mode);
  }
}

// Free space and elapsed time differ from run to run, so the output cannot be compared whole. The
// test checks the fixed start, the shape of the free-space figure, the fixed text after it and the
// last few bytes.
TEST(MaintenanceE2E, VerboseShowsTheSpaceFiguresBeforeTheProgressLine) {
  Bbs bbs;
  bbs.Areas({{.downloadDir = "C:\\FILES\\"}});
  WriteFile(bbs.C("FILES/FILES.BBS"), std::string(1234, 'x') + "\r\n");  // 1,236 bytes
  const RunResult r = bbs.Run({"/z", "verbose"});
  EXPECT_EQ(r.exitCode, 0);
  const std::string start = Banner() + "\r\n\r\n";
  ASSERT_EQ(r.out.substr(0, start.size()), start);
  // "Space left:    " and the free space of the host's disk, which moves as other programs
  // work: through "###,###,###" below 1 GB, whole from there on. Then the list size under
  // the same mask.
  const std::string rest = r.out.substr(start.size());
  // 33 is the shortest possible first line without its line end: 15 bytes of label, 11 of figure
  // and 7 for " bytes.". The check also keeps the substr calls below from starting past the end,
  // which would throw.
  ASSERT_GE(rest.size(), 33u);
  EXPECT_EQ(rest.substr(0, 15), "Space left:    ");
  const std::size_t figureEnd = rest.find(" bytes.", 15);
  ASSERT_NE(figureEnd, std::string::npos);
  const std::string figure = rest.substr(15, figureEnd - 15);
  // Below 1 GB the figure fills exactly 11 places with spaces on the left, as in "      1,236",
  // and has at most three groups of digits.
  const bool inPicture =
      figure.size() == 11 && std::regex_match(figure, std::regex(R"( *\d{1,3}(,\d{3}){0,2})"));
  // From 1,000,000,000 on there are at least four groups, no padding and no leading zero.
  const bool whole = std::regex_match(figure, std::regex(R"([1-9]\d{0,2}(,\d{3}){3,})"));
  EXPECT_TRUE(inPicture || whole) << figure;
  const std::string after = " bytes.\r\nFiles.bbs size:      1,236 bytes.\r\n" +
                            Progress("c:\\files\\files.bbs") +
                            "\r\n 1 Files processed\r\n Done processing.\r\n Elapsed time = ";
  // The comparison starts at the end of the figure, so its width, which grows on large disks, does
  // not matter.
  EXPECT_EQ(rest.substr(figureEnd, after.size()), after);
  EXPECT_EQ(rest.substr(rest.size() - 8), " secs.\r\n");
}

// A real list from a shareware CD-ROM: /i gives every file line a counter in front of its
// description, /r takes it away again. What comes back is the original list with CR LF line
// ends and without the Ctrl-Z after its last line; each file line keeps one more space in
// front of its description (the space that followed the counter), every other line comes
// back byte for byte.
TEST(MaintenanceE2E, ARealListThroughAddAndRemove) {
  const std::string realDir = "/work/shared/realdata/ansi-bbs-files_bbs";
  for (const char* name :
       {"files_bbs-night_owl_7-1992.bbs", "files_bbs-aminet_amiga_cdrom-walnut_creek.bbs"}) {
    SCOPED_TRACE(name);
    const std::string source = realDir + "/" + name;
    // The skip leaves the whole test, not just this turn of the loop: if the first list is absent,
    // the second is not tried.
    if (!std::filesystem::exists(source)) GTEST_SKIP() << "real list not present: " << source;
    std::string original = ReadFile(source);
    // The expected lines come from the text in front of the mark, while the full original goes
    // into the tree and must come back whole as the first backup.
    const std::size_t mark = original.find('\x1a');
    const std::string text = mark == std::string::npos ? original : original.substr(0, mark);

    // The lines as a DOS reader sees them, and what the two passes make of each.
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find("\r\n", at);
      // Without this check a missing line end would give npos, and npos + 2 wraps round to 1, so
      // the loop would start again near the beginning of the text.
      ASSERT_NE(end, std::string::npos) << "these lists end every line with CR LF";
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    std::string added;
    std::string removed;
    std::uint64_t counted = 0;
    for (const std::string& line : lines) {
      // Mirrors the rule of the pass for lines that are neither changed nor counted. The test for
      // an empty line comes first, as line[0] says nothing about an empty one.
      const bool passedOver =
          !line.empty() && (line[0] == '\b' || line[0] == '-' || line[0] == ' ' || line[0] == '\r');
      if (line.empty() || passedOver) {
        if (line.empty()) ++counted;
        added += line + "\r\n";
        removed += line + "\r\n";
        continue;
      }
      ++counted;
      // Every file line of these lists has a description whose first word starts within the
      // first 20 bytes and holds no round bracket in front of it.
      const std::size_t nameEnd = line.find(' ');
      // A line without any space gives npos in both searches, and the assertion below then stops
      // the test.
      const std::size_t second = line.find_first_not_of(' ', nameEnd);
      ASSERT_NE(second, std::string::npos) << line;
      ASSERT_LT(second, 20u) << line;
      ASSERT_EQ(line.substr(0, second).find_first_of("()"), std::string::npos) << line;
      // A counter such as "(   0)" has its closing bracket five bytes after the opening one. In
      // "ARC.ZIP (   0) x" these stand at 8 and 13. A line like that would get no second counter,
      // and the expected text below would be wrong.
      const std::size_t open = line.find('(');
      ASSERT_FALSE(open != std::string::npos && line.find(')') == open + 5 && open + 5 < 25)
          << "no counter yet: " << line;
      added += line.substr(0, second) + "(   0) " + line.substr(second) + "\r\n";
      // Removal takes the six bytes of the counter but not the space after it. "A.ZIP  Text"
      // becomes "A.ZIP  (   0) Text" and then "A.ZIP   Text", with three spaces where there were
      // two.
      removed += line.substr(0, second) + " " + line.substr(second) + "\r\n";
    }

    Bbs bbs;
    bbs.Areas({{.downloadDir = "C:\\CDROM\\"}});
    WriteFile(bbs.C("CDROM/FILES.BBS"), original);
    RunResult r = bbs.Run({"/i"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, PassOutput({kAdding}, Progress("c:\\cdrom\\files.bbs"), counted));
    EXPECT_EQ(ReadFile(bbs.C("CDROM/FILES.BBS")), added);
    EXPECT_EQ(ReadFile(bbs.C("CDROM/FILES.OLD")), original);

    // This run works on the output of the first. The count is the same because adding a counter
    // changes neither the number of lines nor the first byte of any.
    r = bbs.Run({"/r"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, PassOutput({"Removing counters of type ()"}, Progress("c:\\cdrom\\files.bbs"),
                                counted));
    EXPECT_EQ(ReadFile(bbs.C("CDROM/FILES.BBS")), removed);
    // The second run replaces the backup as well, so the original text is no longer in the tree
    // after it.
    EXPECT_EQ(ReadFile(bbs.C("CDROM/FILES.OLD")), added);
  }
}

}  // namespace
}  // namespace taly::test
