/*
 * Drives the log through its public functions and compares the bytes left in TALY.LOG with literal
 * text. Each test that touches the file works in its own scratch directory, and most put an
 * existing TALY.LOG there first, so that opening appends and adds no header. They then open,
 * write, close and read the file back. Failures are provoked by a directory in the log's place or
 * by fault rules, which are set around a single call and cleared before the results are checked.
 */
#include "run/activity_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "os/fault.h"
#include "run/counter_style.h"
#include "test_support.h"

namespace taly {
namespace {

using test::CrLf;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// A scratch directory that is the current directory for the life of the object. The log is
// process-wide, so it is closed again on the way out whatever the test did.
struct InScratchDir {
  // A destructor's body runs before its members are destroyed, so the log is closed while the
  // scratch directory still exists.
  ~InScratchDir() { CloseActivityLog(); }
  std::string Log() const { return ReadFile(dir / "TALY.LOG"); }
  test::InScratchDir scratch;
  // Must stay below scratch: members are initialised in the order of declaration, and this one
  // refers into it.
  const ScratchDir& dir = scratch.dir;
};

CounterStyle Brackets(char open, char close) {
  // The entry writers read only the two brackets, so the last field makes no difference to these
  // tests.
  return CounterStyle{open, close, false};
}

// Today's local date as "dd nnn".
std::string TodayText() {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d %s", local.tm_mday, kMonths[local.tm_mon]);
  return text;
}

TEST(ActivityLogTest, NameFieldIsPaddedWithDotsToSixteen) {
  struct Case {
    std::string name;
    std::string field;
  };
  // The blank counts towards the 16, so the empty name gets 15 dots and a name of 14 characters
  // just one. From 15 characters on there are no dots, and a longer name is kept whole instead of
  // being cut.
  const std::vector<Case> cases = {
      {"FOO.ZIP", "........ FOO.ZIP"},
      {"A", ".............. A"},
      {"", "............... "},
      {"ABCDEFGH.ZIP", "... ABCDEFGH.ZIP"},  // 12 characters
      {"ABCDEFGHIJ.ZIP", ". ABCDEFGHIJ.ZIP"},
      {"ABCDEFGHIJK.ZIP", " ABCDEFGHIJK.ZIP"},  // 15 characters: no dots
      {"ABCDEFGHIJKLMNOPQR.ZIP", " ABCDEFGHIJKLMNOPQR.ZIP"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameField(ShortString(c.name)), c.field) << c.name;
  }
}

TEST(ActivityLogTest, DiskSpaceEntryIsTwoLinesWithBothFigures) {
  struct Case {
    std::string listPath;
    std::int64_t freeBytes;
    std::int64_t listBytes;
    std::string lines;
  };
  // The drive letter is raised in the second line only: "d:" stays as given in the path and
  // becomes "D". The free figure is 11 wide and the list figure 7, so 999,999,999 just fits, while
  // 1,000,000 takes 9 characters and pushes the rest of its line along.
  const std::vector<Case> cases = {
      {"C:\\FILES\\FILES.BBS", 1234, 12345,
       CrLf({"Not enough disk space to update: C:\\FILES\\FILES.BBS",
             "Space left on drive C:       1,234 bytes.Files.bbs size:  12,345 bytes."})},
      {"d:\\max\\area1.lst", 1234567, 999999,
       CrLf({"Not enough disk space to update: d:\\max\\area1.lst",
             "Space left on drive D:   1,234,567 bytes.Files.bbs size: 999,999 bytes."})},
      {"E:\\X\\FILES.BBS", 0, 0,
       CrLf({"Not enough disk space to update: E:\\X\\FILES.BBS",
             "Space left on drive E:           0 bytes.Files.bbs size:       0 bytes."})},
      // Figures too wide for their picture are written whole.
      {"C:\\BIG\\FILES.BBS", 5000000000, 1234567,
       CrLf({"Not enough disk space to update: C:\\BIG\\FILES.BBS",
             "Space left on drive C: 5,000,000,000 bytes.Files.bbs size: 1,234,567 bytes."})},
      {"C:\\BIG\\FILES.BBS", 999999999, 1000000,
       CrLf({"Not enough disk space to update: C:\\BIG\\FILES.BBS",
             "Space left on drive C: 999,999,999 bytes.Files.bbs size: 1,000,000 bytes."})},
  };
  for (const Case& c : cases) {
    InScratchDir here;
    WriteFile(here.dir / "TALY.LOG", "");  // an existing log gets no header
    ASSERT_FALSE(OpenActivityLog().failed());
    EXPECT_FALSE(WriteDiskSpaceEntry(ShortString(c.listPath), c.freeBytes, c.listBytes).failed());
    EXPECT_FALSE(CloseActivityLog().failed());
    // Closed: a later entry has no log to go to.
    EXPECT_EQ(WriteDiskSpaceEntry(ShortString(c.listPath), c.freeBytes, c.listBytes).error, EBADF);
    // Also shows that the refused entry left nothing behind: only the lines of the first call are
    // there.
    EXPECT_EQ(here.Log(), c.lines);
  }
}

TEST(ActivityLogTest, DownloadEntry) {
  struct Case {
    std::string fileName;
    std::string counter;
    char open, close;
    std::string caller;
    std::string line;
  };
  // The counter keeps its leading blanks inside the brackets. Where the name fills its field, two
  // blanks follow the time: the separator and the one that begins the name field. An empty caller
  // leaves nothing after the bracket.
  const std::vector<Case> cases = {
      {"FOO.ZIP", "0012", '[', ']', " A Caller",
       "DL:   05 Mar 21:07:45 ........ FOO.ZIP [0012] A Caller"},
      {"ABCDEFGH.ZIP", "   5", '(', ')', " Joe Bloggs",
       "DL:   05 Mar 21:07:45 ... ABCDEFGH.ZIP (   5) Joe Bloggs"},
      {"ABCDEFGHIJK.ZIP", "1000", '{', '}', "", "DL:   05 Mar 21:07:45  ABCDEFGHIJK.ZIP {1000}"},
      {"ABCDEFGHIJKLMNOP.ZIP", "  12", '<', '>', " X",
       "DL:   05 Mar 21:07:45  ABCDEFGHIJKLMNOP.ZIP <  12> X"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so every log starts empty and is closed before the next one
    // begins.
    InScratchDir here;
    WriteFile(here.dir / "TALY.LOG", "");
    OpenActivityLog();
    WriteDownloadEntry("05 Mar 21:07:45", ShortString(c.fileName), ShortString(c.counter),
                       ShortString(c.caller), Brackets(c.open, c.close));
    CloseActivityLog();
    EXPECT_EQ(here.Log(), c.line + "\r\n");
  }
}

TEST(ActivityLogTest, RequestEntryCarriesTodaysDateAndNoCaller) {
  InScratchDir here;
  WriteFile(here.dir / "TALY.LOG", "");
  const std::string before = TodayText();
  OpenActivityLog();
  WriteRequestEntry("21:07:45", "FOO.ZIP", "0012", Brackets('[', ']'));
  WriteRequestEntry("09:05:07", "ABCDEFGH.ZIP", "   7", Brackets('(', ')'));
  CloseActivityLog();
  const std::string after = TodayText();
  const std::string log = here.Log();
  // The date is read when the entry is written; a test run across midnight may see either.
  std::string expected;
  // If neither date matches, expected keeps the text for the later one, and the check after the
  // loop reports the difference against that.
  for (const std::string& today : {before, after}) {
    expected = CrLf({"Freq: " + today + " 21:07:45 ........ FOO.ZIP [0012]",
                     "Freq: " + today + " 09:05:07 ... ABCDEFGH.ZIP (   7)"});
    if (log == expected) break;
  }
  EXPECT_EQ(log, expected);
}

TEST(ActivityLogTest, EntriesFollowEachOtherAndTheExistingLines) {
  InScratchDir here;
  WriteFile(here.dir / "TALY.LOG", CrLf({"earlier line"}));
  OpenActivityLog();
  // Entries of both kinds are mixed to show that they land in the order of the calls, after the
  // line that was already there.
  WriteDownloadEntry("05 Mar 21:07:45", "FOO.ZIP", "0012", " A Caller", Brackets('[', ']'));
  WriteDiskSpaceEntry("C:\\FILES\\FILES.BBS", 1234, 12345);
  WriteDownloadEntry("05 Mar 21:08:00", "BAR.ARJ", "0001", " B Caller", Brackets('[', ']'));
  CloseActivityLog();
  EXPECT_EQ(here.Log(),
            CrLf({"earlier line", "DL:   05 Mar 21:07:45 ........ FOO.ZIP [0012] A Caller",
                  "Not enough disk space to update: C:\\FILES\\FILES.BBS",
                  "Space left on drive C:       1,234 bytes.Files.bbs size:  12,345 bytes.",
                  "DL:   05 Mar 21:08:00 ........ BAR.ARJ [0001] B Caller"}));
}

TEST(ActivityLogTest, OpeningAnExistingLogCutsItAtTheFirstEndMarkOfItsTail) {
  struct Case {
    const char* name;
    std::string before;
    std::string kept;
  };
  // The Ctrl-Z character, which marks the end of a text file under DOS.
  const std::string z(1, '\x1a');
  // The mark has 200 bytes after it, well outside the last 128, so the whole text is to be kept.
  const std::string early = CrLf({"a"}) + z + std::string(200, 'x');
  // Only the last 128 bytes are searched. A mark followed by 127 bytes is the first byte of that
  // tail and cuts the file; followed by 128 it lies one byte before it and stays. In the case with
  // two marks both are in the tail, at offsets 300 and 341, and the cut falls at 300.
  const std::vector<Case> cases = {
      {"a short file", "ab" + z + "cd" + z, "ab"},
      {"the first of two marks in the tail",
       std::string(300, 'p') + z + std::string(40, 'q') + z + std::string(20, 'r'),
       std::string(300, 'p')},
      {"a mark just inside the last 128 bytes", "a" + z + std::string(127, 'x'), "a"},
      {"a mark earlier than the last 128 bytes", early, early},
      {"a mark just outside the last 128 bytes", z + std::string(128, 'x'),
       z + std::string(128, 'x')},
      {"a mark as the last byte", CrLf({"line"}) + z, CrLf({"line"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InScratchDir here;
    WriteFile(here.dir / "TALY.LOG", c.before);
    OpenActivityLog();
    WriteRequestEntry("21:07:45", "FOO.ZIP", "0012", Brackets('[', ']'));
    CloseActivityLog();
    const std::string log = here.Log();
    // Has to stop the test here, because substr throws when its start lies beyond the end of the
    // string.
    ASSERT_GE(log.size(), c.kept.size());
    EXPECT_EQ(log.substr(0, c.kept.size()), c.kept);
    EXPECT_EQ(log.substr(c.kept.size(), 6), "Freq: ") << "no header, the entry follows";
    // The first line end after the kept part is also the last two bytes of the file, so exactly
    // one line follows.
    EXPECT_EQ(log.find("\r\n", c.kept.size()), log.size() - 2) << "one line added";
  }
}

TEST(ActivityLogTest, CreatingTheLogWritesTheHeaderLine) {
  InScratchDir here;
  // No TALY.LOG was put in the directory, so this call takes the creating branch.
  ASSERT_FALSE(OpenActivityLog().failed());
  ASSERT_FALSE(CloseActivityLog().failed());
  const std::string log = here.Log();
  // "TALY Vers. 1.029 Log  Created dd nnn hh:mm:ss"; the time itself is checked under a
  // frozen clock by the program's own tests.
  const std::string head = "TALY Vers. 1.029 Log  Created ";
  // After the head come 6 characters of date, a blank, 8 of time and the line end. The fixed
  // length also keeps the substr and index calls below in range.
  ASSERT_EQ(log.size(), head.size() + 6 + 1 + 8 + 2) << log;
  // The head spells out the version, so a change to kVersionText has to be made in this test too.
  EXPECT_EQ(log.substr(0, head.size()), head);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  // Laid out like "05 Mar 21:07:45": blanks at 2 and 6, colons at 9 and 12.
  const std::string stamp = log.substr(head.size(), 15);
  EXPECT_EQ(stamp[2], ' ');
  EXPECT_EQ(stamp[6], ' ');
  EXPECT_EQ(stamp[9], ':');
  EXPECT_EQ(stamp[12], ':');
}

TEST(ActivityLogTest, CloseWithoutOpenDoesNothing) {
  InScratchDir here;
  EXPECT_FALSE(CloseActivityLog().failed());
  // Closing must not create the log as a side effect either.
  EXPECT_TRUE(test::ListDir(here.dir.path).empty());
}

TEST(ActivityLogTest, AnEntryWhileTheLogCouldNotBeCreatedIsAFailure) {
  InScratchDir here;
  // A directory of that name does not count as an existing log, so creating is tried and fails
  // with EISDIR. The error is held back until the first entry asks for the file.
  test::MakeDirs(here.dir / "TALY.LOG");
  EXPECT_FALSE(OpenActivityLog().failed()) << "the run goes on after its message";
  const IoFailure f =
      WriteDownloadEntry("05 Mar 21:07:45", "FOO.ZIP", "0012", " A", Brackets('[', ']'));
  EXPECT_EQ(f.what, "cannot write");
  EXPECT_EQ(f.dosPath, "TALY.LOG");
  EXPECT_EQ(f.error, EISDIR) << "why the log could not be created";
}

TEST(ActivityLogTest, AnExistingLogThatCannotBeOpenedIsAFailure) {
  InScratchDir here;
  WriteFile(here.dir / "TALY.LOG", "old\r\n");
  std::vector<FaultRule> rules;
  // Makes the opening for appending fail with EACCES although the file itself could be opened.
  ASSERT_TRUE(ParseFaultRules("append@TALY.LOG=EACCES", rules));
  SetFaultRules(rules);
  const IoFailure f = OpenActivityLog();
  ClearFaultRules();
  EXPECT_EQ(f.what, "cannot open for appending");
  EXPECT_EQ(f.dosPath, "TALY.LOG");
  EXPECT_EQ(f.error, EACCES);
  // The old line is still there alone: a failed opening neither cuts the log nor starts a new one
  // with a header.
  EXPECT_EQ(here.Log(), "old\r\n");
}

TEST(ActivityLogTest, AFailedWriteIsAFailure) {
  InScratchDir here;
  WriteFile(here.dir / "TALY.LOG", "");
  ASSERT_FALSE(OpenActivityLog().failed());
  std::vector<FaultRule> rules;
  ASSERT_TRUE(ParseFaultRules("write@TALY.LOG=ENOSPC", rules));
  // Set only after the log is open, so the entry's write is the call that meets the fault.
  SetFaultRules(rules);
  const IoFailure f = WriteDiskSpaceEntry("C:\\FILES\\FILES.BBS", 1, 2);
  ClearFaultRules();
  EXPECT_EQ(f.what, "cannot write");
  EXPECT_EQ(f.dosPath, "TALY.LOG");
  EXPECT_EQ(f.error, ENOSPC);
  // A failed write leaves the log open, and closing it afterwards reports no error of its own.
  EXPECT_FALSE(CloseActivityLog().failed());
  EXPECT_EQ(here.Log(), "");
}

}  // namespace
}  // namespace taly
