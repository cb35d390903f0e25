// taly-areas: AREA.DAT as text and back, every byte it does not describe kept.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace taly::test {
namespace {

using namespace std::string_literals;

// The tests only read from this folder; where build needs an existing AREA.DAT to write over, the
// sample is first copied into a scratch directory.
const std::string kSample = std::string(TALY_SOURCE_DIR) + "/examples/sample-bbs";

// Runs the taly-areas binary through the helper that otherwise runs taly. With cwd set, the tests
// can pass bare names such as areas.txt, which then appear unchanged in the expected messages; env
// carries the TALY_FAULTS setting of the failure test.
RunResult Areas(const std::vector<std::string>& args, const std::string& cwd = "",
                const std::map<std::string, std::string>& env = {}) {
  return RunTaly({.args = args, .program = TALY_AREAS_BINARY, .cwd = cwd, .env = env});
}

// Dump puts these lines before the areas. Each begins with #, which build passes over, so a dump
// can be fed back without being edited.
const std::string kHeader =
    "# AREA.DAT as text: one area a line, its download directory, a TAB, and its own list\n"
    "# file (empty when the list is FILES.BBS in the download directory). Bytes that cannot\n"
    "# stand in a line are written <XX>. taly-areas build turns this back into AREA.DAT.\n";

// Dumps the sample, then builds it again in two ways that must both give the original bytes. The
// list column is empty where the record names no list of its own, but the TAB before it is still
// written.
TEST(TalyAreas, TheSampleRoundTrip) {
  ScratchDir dir;
  RunResult r = Areas({"dump", kSample + "/bbs/AREA.DAT"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kHeader +
                       "C:\\FILES\\UTIL\\\t\n"
                       "C:\\FILES\\GAMES\t\n"
                       "C:\\FILES\\DOCS\\\tC:\\MAX\\LISTS\\DOCS.LST\n"
                       "D:\\UPLOADS\\\t\n"
                       "C:\\FILES\\MISC\\\t\\MAX\\LISTS\\MISC.LST\n");
  WriteFile(dir / "areas.txt", r.out);
  // From the text alone, and over a copy of the old file.
  r = Areas({"build", "--new", dir / "areas.txt", dir / "NEW.DAT"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // With --new nothing is taken from an older file, so equality holds only because the sample has
  // zero bytes wherever the text says nothing.
  EXPECT_EQ(ReadFile(dir / "NEW.DAT"), ReadFile(kSample + "/bbs/AREA.DAT"));
  WriteFile(dir / "AREA.DAT", ReadFile(kSample + "/bbs/AREA.DAT"));
  // The target is given in lower case although the file is AREA.DAT: build has to find the
  // existing file as DOS would, regardless of case.
  r = Areas({"build", "areas.txt", "area.dat"}, dir.path);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(ReadFile(dir / "AREA.DAT"), ReadFile(kSample + "/bbs/AREA.DAT"));
  // A single AREA.DAT shows that the lower-case name did not create a second file beside it.
  EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"AREA.DAT", "NEW.DAT", "areas.txt"}));
}

// Records in which every byte is set: a pattern outside the fields, and fields filled in
// the ways old programs leave them (blanks, NUL bytes, an old longer text behind a NUL).
std::string BusyAreaDat() {
  // The s suffix keeps the text behind each embedded NUL; a plain literal converted to std::string
  // would end at the first one.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"C:\\FILES\\UTIL\\" + std::string(66, ' '), "C:\\L\\UTIL.BBS\0ABCDEFGH"s},
      {"C:\\FILES\\GAMES\0\0\0OLDER\\TEXT"s, std::string(80, ' ')},
      {" D:\\CD\\ ", "x\0\0\0y"s},
  };
  std::string bytes;
  for (std::size_t n = 0; n < fields.size(); ++n) {
    std::string record(1120, '\0');
    for (std::size_t i = 0; i < record.size(); ++i) {
      // As 7 is odd, the pattern runs through all 256 byte values before it repeats, and n * 13
      // shifts it per record: the first bytes are 1, 14 and 27. A byte moved within a record or
      // taken from the wrong record therefore shows up.
      record[i] = static_cast<char>((i * 7 + n * 13 + 1) % 256);
    }
    std::string dir = fields[n].first;
    std::string list = fields[n].second;
    // Both fields must be exactly 80 bytes, or replace would change the record's length and shift
    // everything behind it.
    dir.resize(80, '\0');
    list.resize(80, '\0');
    record.replace(398, 80, dir);
    record.replace(638, 80, list);
    bytes += record;
  }
  return bytes + "trailing piece";
}

// Dump trims blanks and shows inner NUL bytes as <00>, so its text does not tell how a field was
// padded. Build must therefore leave a field's bytes alone when its text still matches the
// template's, and rewrite only the edited ones.
TEST(TalyAreas, EveryOtherByteOfEveryRecordIsKept) {
  ScratchDir dir;
  const std::string busy = BusyAreaDat();
  WriteFile(dir / "AREA.DAT", busy);
  // Build replaces AREA.DAT by renaming a temporary file, so the mode has to be carried over to
  // the new file.
  chmod((dir / "AREA.DAT").c_str(), 0640);
  RunResult r = Areas({"dump", "AREA.DAT"}, dir.path);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string text = r.out;
  EXPECT_EQ(text, kHeader +
                      "C:\\FILES\\UTIL\\\tC:\\L\\UTIL.BBS<00>ABCDEFGH\n"
                      "C:\\FILES\\GAMES<00><00><00>OLDER\\TEXT\t\n"
                      "D:\\CD\\\tx<00><00><00>y\n"
                      "# 14 bytes after the last whole record (taly does not read them)\n");
  WriteFile(dir / "areas.txt", text);

  r = Areas({"build", "areas.txt", "AREA.DAT"}, dir.path);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "AREA.DAT"), busy);
  struct stat st;
  ASSERT_EQ(stat((dir / "AREA.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the permission bits stay";

  // An edited field is written as its text and NUL bytes; nothing else changes.
  std::string edited = text;
  const std::string gamesText = "C:\\FILES\\GAMES<00><00><00>OLDER\\TEXT";
  edited.replace(edited.find(gamesText), gamesText.size(), "C:\\FILES\\GAMES\\");
  WriteFile(dir / "areas.txt", edited);
  r = Areas({"build", "areas.txt", "AREA.DAT"}, dir.path);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string expected = busy;
  // The second record starts at 1120, so its directory field is at 1518. The new text has 15 bytes
  // and 65 NUL bytes fill the field, which also wipes the old OLDER\TEXT.
  expected.replace(1120 + 398, 80, "C:\\FILES\\GAMES\\" + std::string(65, '\0'));
  EXPECT_EQ(ReadFile(dir / "AREA.DAT"), expected);

  // Another file as the template; and from zero bytes.
  WriteFile(dir / "OLD.DAT", busy);
  r = Areas({"build", "--template", "OLD.DAT", "areas.txt", "OTHER.DAT"}, dir.path);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "OTHER.DAT"), expected);
  r = Areas({"build", "--new", "areas.txt", "AREA.DAT"}, dir.path);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "AREA.DAT"),
            AreaDatBytes({{"C:\\FILES\\UTIL\\", "C:\\L\\UTIL.BBS\0ABCDEFGH"s},
                          {"C:\\FILES\\GAMES\\", ""},
                          {"D:\\CD\\", "x\0\0\0y"s}}));
}

// A differing count is a warning, not an error. Records are matched by position: surplus ones are
// dropped, added ones start from zero bytes, and the piece after the last record stays at the end.
TEST(TalyAreas, MoreOrFewerAreasThanTheTemplate) {
  ScratchDir dir;
  const std::string busy = BusyAreaDat();
  WriteFile(dir / "AREA.DAT", busy);
  WriteFile(dir / "areas.txt", "C:\\A\\\t\n");
  RunResult r = Areas({"build", "areas.txt", "AREA.DAT"}, dir.path);
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err,
            "taly-areas: warning: areas.txt has 1 areas and AREA.DAT 3 records; each area keeps "
            "the other bytes of the record at its position\n");
  std::string expected = busy.substr(0, 1120) + "trailing piece";
  expected.replace(398, 80, "C:\\A\\" + std::string(75, '\0'));
  expected.replace(638, 80, std::string(80, '\0'));  // the text names no own list
  EXPECT_EQ(ReadFile(dir / "AREA.DAT"), expected);

  WriteFile(dir / "areas.txt", "C:\\A\\\t\nC:\\B\\\t\n");
  r = Areas({"build", "areas.txt", "AREA.DAT"}, dir.path);
  ASSERT_EQ(r.exitCode, 0);
  // The file now holds one record, so the second area has no record to take bytes from; its new
  // record goes in before the trailing piece.
  expected = expected.substr(0, 1120) + AreaRecordBytes({"C:\\B\\", ""}) + "trailing piece";
  EXPECT_EQ(ReadFile(dir / "AREA.DAT"), expected);
}

TEST(TalyAreas, AnInvalidLineIsRefusedAndNothingIsWritten) {
  ScratchDir dir;
  const std::string old = ReadFile(kSample + "/bbs/AREA.DAT");
  WriteFile(dir / "AREA.DAT", old);
  WriteFile(dir / "areas.txt",
            "# the areas\r\n"
            "C:\\FILES\\UTIL\\\t\r\n"
            "C:\\FILES\\GAMES\\    C:\\MAX\\GAMES.BBS\r\n"
            "\r\n"
            "C:\\" +
                std::string(78, 'X') +
                "\t\r\n"
                "D:\\UPLOADS\\\t\r\n");
  // Taken after both input files are written, so any difference later is build's doing.
  const Tree withText = SnapshotTree(dir.path);
  const RunResult r = Areas({"build", "areas.txt", "AREA.DAT"}, dir.path);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "taly-areas: areas.txt:3: no TAB between the download directory and the own list "
            "file\n"
            "taly-areas: areas.txt:5: download directory of 81 bytes; a field holds at most 80\n"
            "taly-areas: 2 invalid lines: nothing written\n");
  EXPECT_EQ(SnapshotTree(dir.path), withText);
  EXPECT_EQ(ReadFile(dir / "AREA.DAT"), old);
}

// Each fault breaks a different step: reading the text, or creating, writing, syncing or renaming
// AREA.$$$. The rounds share one directory, which works because each must leave it as it was.
TEST(TalyAreas, AFailureLeavesTheOldFileAndNoTemporaryFile) {
  ScratchDir dir;
  WriteFile(dir / "AREA.DAT", BusyAreaDat());
  WriteFile(dir / "areas.txt", "C:\\NEW\\\t\n");
  for (const char* fault : {"write@AREA.$$$", "sync@AREA.$$$", "rename@AREA.$$$=EACCES",
                            "create@AREA.$$$=ENOSPC", "read@areas.txt#2"}) {
    SCOPED_TRACE(fault);
    const RunResult r =
        Areas({"build", "areas.txt", "AREA.DAT"}, dir.path, {{"TALY_FAULTS", fault}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("taly-areas: ", 0), 0u) << r.err;
    EXPECT_EQ(ReadFile(dir / "AREA.DAT"), BusyAreaDat());
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"AREA.DAT", "areas.txt"}));
  }
}

TEST(TalyAreas, BuildWaitsForARunningTaly) {
  ScratchDir dir;
  WriteFile(dir / "AREA.DAT", AreaDatBytes({{"C:\\OLD\\", ""}}));
  WriteFile(dir / "areas.txt", "C:\\NEW\\\t\n");
  // Close-on-exec: the build must not inherit the locked file.
  const int fd = open((dir / "AREA.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The lock must be held before build starts, or build could finish first.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);  // as a taly run holds it
  const BackgroundRun run = StartInBackground(
      {.args = {"build", "areas.txt", "AREA.DAT"}, .program = TALY_AREAS_BINARY, .cwd = dir.path},
      dir / "build");
  // Gives build time to reach the lock; a slow start cannot make the check below fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(HasEnded(run)) << "build went ahead while AREA.DAT was locked";
  EXPECT_EQ(ReadFile(dir / "AREA.DAT"), AreaDatBytes({{"C:\\OLD\\", ""}}));
  // An flock lock lasts until every copy of the descriptor is closed. This is the only copy, so
  // closing it lets build go on.
  close(fd);
  const BackgroundResult result = WaitForRun(run);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ReadFile(dir / "AREA.DAT"), AreaDatBytes({{"C:\\NEW\\", ""}}));
}

// Usage errors exit with 2, failures while working with 1. AREA.$$$ is refused as a target because
// build uses that name for its temporary file.
TEST(TalyAreas, WrongCommandLines) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"show", "AREA.DAT"},
                                             {"dump"},
                                             {"build", "areas.txt"},
                                             {"build", "--fast", "a", "b"},
                                             {"build", "--new", "--template", "X", "a", "b"},
                                             {"build", "a", "AREA.$$$"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = Areas(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Try 'taly-areas --help' for more information.\n"), std::string::npos);
  }
  const RunResult help = Areas({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: taly-areas dump AREA.DAT\n", 0), 0u);
  // After -c and the script, sh takes the next arguments as $0 and $1, here the binary and the
  // sample. Writes to /dev/full fail with ENOSPC, and exec makes the exit code that of taly-areas
  // itself.
  const RunResult full = RunTaly({.args = {"-c", "exec \"$0\" dump \"$1\" >/dev/full",
                                           TALY_AREAS_BINARY, kSample + "/bbs/AREA.DAT"},
                                  .program = "/bin/sh"});
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_EQ(full.err, "taly-areas: cannot write: standard output: No space left on device\n");
  const RunResult version = Areas({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "taly-areas Vers. 1.029\n");
  const RunResult missing = Areas({"dump", "/nonexistent/AREA.DAT"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err,
            "taly-areas: cannot open: /nonexistent/AREA.DAT: No such file or directory\n");
}

}  // namespace
}  // namespace taly::test
