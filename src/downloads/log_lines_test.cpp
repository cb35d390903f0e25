#include "downloads/log_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace taly {
namespace {

struct LineCase {
  std::string line;
  bool matches;
  std::string timeText;  // when it matches
  std::string path;
};

TEST(BbsDownloadOfLine, Table) {
  const std::vector<LineCase> cases = {
      {"= 05 Mar 21:07:45 MAX  DL-Z C:\\FILES\\UTIL\\FOO.ZIP", true, "05 Mar 21:07:45",
       "C:\\FILES\\UTIL\\FOO.ZIP"},
      // Only the first "DL-" counts; a later one in the path does no harm.
      {"= 05 Mar 21:07:45 MAX  DL-Z C:\\DL-\\FOO.ZIP", true, "05 Mar 21:07:45", "C:\\DL-\\FOO.ZIP"},
      // Nothing after column 28: an empty path.
      {"= 05 Mar 21:07:45 MAX  DL-Z ", true, "05 Mar 21:07:45", ""},
      {"= 05 Mar 21:07:45 MAX  DL-", true, "05 Mar 21:07:45", ""},
      // "DL-" one column early or late.
      {"= 05 Mar 21:07:45 MAX DL-Z C:\\FILES\\UTIL\\FOO.ZIP", false, "", ""},
      {"= 05 Mar 21:07:45 MAX   DL-Z C:\\FILES\\UTIL\\FOO.ZIP", false, "", ""},
      // An earlier "DL-" hides the one at 24.
      {"= 05 Mar DL-07:45 MAX  DL-Z C:\\FILES\\UTIL\\FOO.ZIP", false, "", ""},
      // "=" must be the first character.
      {"+ 05 Mar 21:07:45 MAX  DL-Z C:\\FILES\\UTIL\\FOO.ZIP", false, "", ""},
      {" = 5 Mar 21:07:45 MAX  DL-Z C:\\FILES\\UTIL\\FOO.ZIP", false, "", ""},
      {"= 05 Mar 21:07:45 MAX  dl-Z C:\\FILES\\UTIL\\FOO.ZIP", false, "", ""},
      {"", false, "", ""},
  };
  for (const LineCase& c : cases) {
    ShortString timeText("unset");
    ShortString path("unset");
    const bool matches = BbsDownloadOfLine(ShortString(c.line), timeText, path);
    EXPECT_EQ(matches, c.matches) << c.line;
    if (matches && c.matches) {
      EXPECT_EQ(timeText.str(), c.timeText) << c.line;
      EXPECT_EQ(path.str(), c.path) << c.line;
    }
  }
}

TEST(MailerSentOfLine, Table) {
  const std::vector<LineCase> cases = {
      // The path is everything from column 17, the blank after "Sent" included.
      {"* 21:10:00  Sent C:\\FILES\\UTIL\\BAR.ZIP; 1234 bytes", true, "21:10:00",
       " C:\\FILES\\UTIL\\BAR.ZIP"},
      // Without ";" the path runs to the end of the line.
      {"* 21:10:00  Sent C:\\FILES\\UTIL\\BAR.ZIP", true, "21:10:00", " C:\\FILES\\UTIL\\BAR.ZIP"},
      {"* 21:10:00  SentC:\\FILES\\UTIL\\BAR.ZIP", true, "21:10:00", "C:\\FILES\\UTIL\\BAR.ZIP"},
      // Cut at the first ";" only.
      {"* 21:10:00  Sent C:\\A\\B.ZIP;x;y", true, "21:10:00", " C:\\A\\B.ZIP"},
      // Leading blanks of the path and a blank before the ";" stay.
      {"* 21:10:00  Sent   C:\\FILES\\UTIL\\BAR.ZIP ; 1234 bytes", true, "21:10:00",
       "   C:\\FILES\\UTIL\\BAR.ZIP "},
      {"* 21:10:00  Sent;", true, "21:10:00", ""},
      {"* 21:10:00  Sent", true, "21:10:00", ""},
      // A later "Sent" in the path is no matter.
      {"* 21:10:00  Sent C:\\Sent\\BAR.ZIP", true, "21:10:00", " C:\\Sent\\BAR.ZIP"},
      // "Sent" at 12 or 14.
      {"* 21:10:00 Sent C:\\FILES\\UTIL\\BAR.ZIP; 1234 bytes", false, "", ""},
      {"* 21:10:00   Sent C:\\FILES\\UTIL\\BAR.ZIP; 1234 bytes", false, "", ""},
      // An earlier "Sent".
      {"* Sent:10:00  Sent C:\\FILES\\UTIL\\BAR.ZIP; 1234 bytes", false, "", ""},
      // "*" first, and the word in its own case.
      {"+ 21:10:00  Sent C:\\FILES\\UTIL\\BAR.ZIP; 1234 bytes", false, "", ""},
      {"* 21:10:00  SENT C:\\FILES\\UTIL\\BAR.ZIP; 1234 bytes", false, "", ""},
      {"", false, "", ""},
  };
  for (const LineCase& c : cases) {
    ShortString timeText("unset");
    ShortString path("unset");
    const bool matches = MailerSentOfLine(ShortString(c.line), timeText, path);
    EXPECT_EQ(matches, c.matches) << c.line;
    if (matches && c.matches) {
      EXPECT_EQ(timeText.str(), c.timeText) << c.line;
      EXPECT_EQ(path.str(), c.path) << c.line;
    }
  }
}

TEST(CallerOfLine, TheNameRunsUpToTheFirstCallingFromWordSeven) {
  struct Case {
    std::string line;
    bool matches;
    std::string caller;
  };
  const std::vector<Case> cases = {
      {"+ 05 Mar 21:00:01 MAX  A Caller calling (2400 baud)", true, " A Caller"},
      {"+ 05 Mar 21:00:01 MAX  John  Smith   calling", true, " John Smith"},
      // One word, three words, more.
      {"+ 05 Mar 21:00:01 MAX  Sysop calling (Local)", true, " Sysop"},
      {"+ 05 Mar 21:00:01 MAX  Mary Ann Smith calling (14400 baud)", true, " Mary Ann Smith"},
      {"+ 05 Mar 21:00:01 MAX  Dr.  J. R. R.   Tolkien calling", true, " Dr. J. R. R. Tolkien"},
      // The first "calling" from word 7 on ends the name; word 6 may be one.
      {"+ 05 Mar 21:00:01 MAX  calling calling (2400 baud)", true, " calling"},
      {"+ 05 Mar 21:00:01 MAX  Al calling calling", true, " Al"},
      {"+ 05 Mar 21:00:01 MAX  TALY Begin calling (2400 baud)", true, " TALY Begin"},
      // Only the word itself, in its own case.
      {"+ 05 Mar 21:00:01 MAX  A Caller Calling (2400 baud)", false, ""},
      {"+ 05 Mar 21:00:01 MAX  A Caller calling, (2400 baud)", false, ""},
      {"+ 05 Mar 21:00:01 MAX  A Caller callings", false, ""},
      {"+ 05 Mar 21:00:01 MAX  calling", false, ""},
      {"+ 05 Mar 21:00:01 MAX", false, ""},
      {"= 05 Mar 21:00:01 MAX  A Caller calling (2400 baud)", false, ""},
      {" + 5 Mar 21:00:01 MAX  A Caller calling (2400 baud)", false, ""},
      {"+", false, ""},
  };
  for (const Case& c : cases) {
    ShortString caller(" Earlier Caller");
    EXPECT_EQ(CallerOfLine(ShortString(c.line), caller), c.matches) << c.line;
    EXPECT_EQ(caller.str(), c.matches ? c.caller : " Earlier Caller") << c.line;
  }
  // A name that fills the line.
  const std::string longName(224, 'N');  // the line fills 255 bytes
  ShortString caller;
  ASSERT_TRUE(CallerOfLine(ShortString("+ 05 Mar 21:00:01 MAX  " + longName + " calling"), caller));
  EXPECT_EQ(caller.str(), " " + longName);
}

TEST(IsErrorLine, LettersInTheirOwnCase) {
  EXPECT_TRUE(IsErrorLine("! 05 Mar 21:00:05 MAX  Err: carrier lost"));
  EXPECT_TRUE(IsErrorLine("= 05 Mar 21:07:45 MAX  DL-Z C:\\Errata\\FOO.ZIP"));
  EXPECT_TRUE(IsErrorLine("Err"));
  EXPECT_FALSE(IsErrorLine("! 05 Mar 21:00:05 MAX  ERR: carrier lost"));
  EXPECT_FALSE(IsErrorLine("! 05 Mar 21:00:05 MAX  err: carrier lost"));
  EXPECT_FALSE(IsErrorLine("Er r"));
  EXPECT_FALSE(IsErrorLine(""));
}

// Whether the marker search of the scans takes the line for a marker: the search over a
// small log that holds the line between two others.
bool IsMarkerLine(const std::string& line) {
  test::ScratchDir dir;
  test::WriteFile(dir / "LOG", "before\r\n" + line + "\r\nafter\r\n");
  OsFile file;
  EXPECT_TRUE(OpenForReading(dir / "LOG", file).ok());
  LineAfterMatch match;
  EXPECT_TRUE(FindLineAfterLastMatch(file, kMarkerText, kMarkerPlaces, match).ok());
  CloseFile(file);
  // Found, the next line starts after the CR of the marker line (its LF goes with it).
  EXPECT_EQ(match.offset, match.found ? static_cast<std::int64_t>(8 + line.size() + 1) : 0);
  EXPECT_EQ(match.skipLineFeed, match.found);
  return match.found;
}

TEST(MarkerPlaces, OnlyWhereTheTwoMarkersPutTheWords) {
  const struct {
    const char* line;
    bool marker;
  } cases[] = {
      {"+ 05 Mar 21:14:07 TALY Begin Vers. 1.029", true},
      {"+ 21:14:07  TALY Begin Vers. 1.029", true},
      {"+ 05 Mar 21:14:07 TALY Begin", true},
      {"+ 21:14:07  TALY Begin", true},
      // Whatever stands between "+ " and the words, and after them.
      {"+ xxxxxxxxxxxxxxxxTALY Beginning", true},
      // A caller named TALY Begin, or the words elsewhere.
      {"+ 05 Mar 21:07:45 MAX  TALY Begin calling (2400 baud)", false},
      {"some text then TALY Begin", false},
      {"TALY Begin", false},
      {"x 05 Mar 21:14:07 TALY Begin Vers. 1.029", false},
      {"+05 Mar 21:14:07 TALY Begin Vers. 1.029", false},
      {" + 05 Mar 21:14:07 TALY Begin Vers. 1.029", false},
      {"+ 05 Mar 21:14:07  TALY Begin Vers. 1.029", false},
      {"+ 21:14:07 TALY Begin Vers. 1.029", false},
      {"+ 05 Mar 21:14:07 TALY begin Vers. 1.029", false},
      {"+ 05 Mar 21:14:07 TALY  Begin Vers. 1.029", false},
      {"+ 05 Mar 21:14:07 TALY Begi", false},
      {"+ ", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsMarkerLine(c.line), c.marker) << c.line;
    // The line check of a scan that goes on from the journal agrees with the search.
    EXPECT_EQ(IsResumeMarker(ShortString(c.line)), c.marker) << c.line;
  }
}

TEST(SplitLoggedPath, Table) {
  struct Case {
    std::string path;
    std::string directory;
    std::string fileName;
  };
  const std::vector<Case> cases = {
      {"C:\\FILES\\UTIL\\FOO.ZIP", "C:\\FILES\\UTIL\\", "FOO.ZIP"},
      // The root of a drive keeps its one backslash.
      {"C:\\FOO.ZIP", "C:\\", "FOO.ZIP"},
      {"E:FOO.ZIP", "E:\\", "FOO.ZIP"},
      {"\\FOO.ZIP", "\\", "FOO.ZIP"},
      {"FOO.ZIP", "\\", "FOO.ZIP"},
      {"C:\\FILES\\\\FOO.ZIP", "C:\\FILES\\", "FOO.ZIP"},
      // Leading blanks stay in front of the directory, trailing ones on the name.
      {"  C:\\FILES\\UTIL\\BAR.ZIP ", "  C:\\FILES\\UTIL\\", "BAR.ZIP "},
      // A path ending in a delimiter has no file name.
      {"C:\\FILES\\UTIL\\", "C:\\FILES\\UTIL\\", ""},
      {"C:", "C:\\", ""},
  };
  for (const Case& c : cases) {
    ShortString directory("unset");
    ShortString fileName("unset");
    SplitLoggedPath(ShortString(c.path), directory, fileName);
    EXPECT_EQ(directory.str(), c.directory) << c.path;
    EXPECT_EQ(fileName.str(), c.fileName) << c.path;
  }
}

TEST(IsQwkPacket, ExtensionInAnyCase) {
  for (const char* name : {"MAIL.QWK", "mail.qwk", "Mail.Qwk", "MAIL.QWK "}) {
    EXPECT_TRUE(IsQwkPacket(name)) << name;
  }
  for (const char* name : {"MAIL.ZIP", "MAIL.QW", "QWK", "MAIL.QWE", "QWK.ZIP", ""}) {
    EXPECT_FALSE(IsQwkPacket(name)) << name;
  }
}

// The marker lines carry the clock, so their shape is checked with every digit masked; the
// exact bytes under a fixed time are checked through the program itself.
std::string MaskDigits(const ShortString& line) {
  std::string s = line.str();
  for (char& c : s) {
    if (c >= '0' && c <= '9') c = '#';
  }
  return s;
}

TEST(MarkerLines, BbsMarkerShape) {
  const std::string masked = MaskDigits(BbsMarkerLine());
  ASSERT_EQ(masked.size(), 40u) << masked;
  const std::string month = masked.substr(5, 3);
  const std::vector<std::string> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  EXPECT_NE(std::find(months.begin(), months.end(), month), months.end()) << masked;
  EXPECT_EQ(masked.substr(0, 5) + "Mmm" + masked.substr(8),
            "+ ## Mmm ##:##:## TALY Begin Vers. #.###");
  EXPECT_EQ(BbsMarkerLine().str().substr(29), "Vers. 1.029");
  EXPECT_TRUE(IsMarkerLine(BbsMarkerLine().str()));
}

TEST(MarkerLines, MailerMarkerShape) {
  EXPECT_EQ(MaskDigits(MailerMarkerLine()), "+ ##:##:##  TALY Begin Vers. #.###");
  EXPECT_EQ(MailerMarkerLine().str().substr(23), "Vers. 1.029");
  EXPECT_TRUE(IsMarkerLine(MailerMarkerLine().str()));
}

}  // namespace
}  // namespace taly
