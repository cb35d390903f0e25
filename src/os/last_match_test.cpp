#include "os/last_match.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "os/fault.h"
#include "test_support.h"

namespace taly {
namespace {

using test::ScratchDir;
using test::WriteFile;

// The two resume-marker forms of the logs, and the places of their words.
constexpr std::string_view kNeedle = "TALY Begin";
constexpr NeedlePlace kPlaces[] = {{"+ ", 18}, {"+ ", 12}};
const std::string kBbsMarker = "+ 05 Mar 21:14:07 TALY Begin Vers. 1.029";
const std::string kMailerMarker = "+ 21:14:07  TALY Begin Vers. 1.029";
// The words where no marker has them.
const std::string kCaller = "+ 05 Mar 21:07:45 MAX  TALY Begin calling (2400 baud)";

bool LineMatches(std::string_view line) {
  for (const NeedlePlace& place : kPlaces) {
    if (line.size() >= place.column + kNeedle.size() && line.starts_with(place.prefix) &&
        line.substr(place.column, kNeedle.size()) == kNeedle) {
      return true;
    }
  }
  return false;
}

// Exactly count bytes of whole log lines with line ends of the given kind (the last line
// made to fit), among them callers whose words are no marker.
std::string Filler(std::size_t count, std::string_view lineEnd = "\r\n") {
  const std::string lines[] = {"= 05 Mar 21:07:45 MAX  DL-Z C:\\FILES\\UTIL\\FOO.ZIP", kCaller,
                               "! 05 Mar 21:08:01 MAX  Err: carrier lost", ""};
  std::string text;
  for (std::size_t i = 0; text.size() + 2 * (60 + lineEnd.size()) < count; ++i) {
    text += lines[i % 4];
    text += lineEnd;
  }
  text += std::string(count - text.size() - lineEnd.size(), 'f');
  text += lineEnd;
  return text;
}

struct Answers {
  LineAfterMatch fromEnd;
  LineAfterMatch forward;
  LineAfterMatch byReading;
};

// The search from the end, the search from the start, and every line read with the reader of
// the scans (the position after the last matching line).
Answers Search(const std::string& path) {
  Answers a;
  OsFile file;
  EXPECT_TRUE(OpenForReading(path, file).ok());
  EXPECT_TRUE(FindLineAfterLastMatchFromEnd(file, kNeedle, kPlaces, a.fromEnd).ok());
  EXPECT_TRUE(SeekFile(file, 0).ok());
  EXPECT_TRUE(FindLineAfterLastMatch(file, kNeedle, kPlaces, a.forward, EndMark::Ordinary).ok());
  EXPECT_TRUE(CloseFile(file).ok());
  TextReader reader;
  EXPECT_TRUE(
      OpenTextReaderAt(path, LineAfterMatch{}, reader, kTextBufferBytes, EndMark::Ordinary).ok());
  ShortString line;
  IoStatus status;
  while (ReadTextLine(reader, line, nullptr, status) == LineRead::Line) {
    if (LineMatches(line.view())) a.byReading = TextReaderPosition(reader);
  }
  EXPECT_TRUE(status.ok());
  CloseTextReader(reader);
  return a;
}

void ExpectSame(const LineAfterMatch& a, const LineAfterMatch& b, const char* what) {
  EXPECT_EQ(a.found, b.found) << what;
  EXPECT_EQ(a.offset, b.offset) << what;
  EXPECT_EQ(a.skipLineFeed, b.skipLineFeed) << what;
}

// Checks the three answers for the text; returns the one from the end.
LineAfterMatch CheckAgreement(const ScratchDir& dir, const std::string& text) {
  const std::string path = dir / "MAX.LOG";
  WriteFile(path, text);
  const Answers a = Search(path);
  ExpectSame(a.fromEnd, a.forward, "from the end against from the start");
  ExpectSame(a.fromEnd, a.byReading, "from the end against every line read");
  return a.fromEnd;
}

constexpr std::size_t kBlock = kTextBufferBytes;

TEST(LastMatchFromEnd, AgreesWithTheForwardSearchOnATableOfLogs) {
  struct Case {
    const char* name;
    std::string text;
    bool found;
  };
  const std::string m = kBbsMarker;
  const std::string n = kMailerMarker;
  const std::string x300(300, 'x');
  const std::vector<Case> cases = {
      {"empty log", "", false},
      {"no marker at all", Filler(5 * kBlock), false},
      {"only the words of a caller", kCaller + "\r\n" + kCaller, false},
      {"marker in the last block", Filler(3 * kBlock) + m + "\r\n\r\n", true},
      {"marker and a few lines in the last block",
       Filler(3 * kBlock) + m + "\r\n\r\n" + Filler(2000), true},
      {"marker many blocks back", Filler(kBlock / 2) + m + "\r\n" + Filler(9 * kBlock + 77), true},
      {"the mailer form many blocks back", n + "\r\n" + Filler(4 * kBlock), true},
      {"the older of two markers is not the answer",
       m + "\r\n" + Filler(3 * kBlock) + n + "\r\n" + Filler(100), true},
      {"marker at the very start, alone", m, true},
      {"marker at the very start, then lines", m + "\r\n" + Filler(2 * kBlock), true},
      {"marker as the last line without line end", Filler(kBlock) + m, true},
      {"after a marker ended by CR, one without line end",
       Filler(100) + m + "\r" + Filler(kBlock) + n, true},
      {"marker line ended by CR alone", Filler(100, "\r") + m + "\r" + Filler(100, "\r"), true},
      {"marker line ended by LF alone", Filler(100, "\n") + m + "\n" + Filler(100, "\n"), true},
      {"a CR, then an empty line", m + "\r\r\nb\r\n", true},
      {"marker beyond byte 255 of a long line", x300 + m + "\r\nb\r\n", false},
      {"marker glued onto an unended line", "abc" + m + "\r\n", false},
      {"marker after a long line", x300 + "\r\n" + m + "\r\nb\r\n", true},
      {"marker line longer than a block", m + std::string(kBlock + 500, 'y') + "\r\nb\r\n", true},
      {"marker line longer than 255 bytes at the end", m + x300, true},
      {"marker one column late", " " + m + "\r\n", false},
      {"Ctrl-Z tail after the marker", Filler(kBlock) + m + "\r\n\r\n\x1a\x1a\x1a", true},
      {"Ctrl-Z tail on the marker line", Filler(kBlock) + m + "\x1a\x1a", true},
      {"Ctrl-Z tail without marker", Filler(kBlock) + "\x1a", false},
      {"Ctrl-Z inside, a marker behind it", "A\r\n\x1a" + m + "\r\nB\r\n", false},
      {"Ctrl-Z inside, a marker on the next line", "A\r\n\x1a\r\n" + m + "\r\nB\r\n", true},
      {"a block of Ctrl-Z after the marker", m + "\r\n" + std::string(2 * kBlock, '\x1a'), true},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckAgreement(dir, c.text).found, c.found);
  }
}

// A marker line at every place around the first and the second block boundary from the end,
// with every kind of line end: its start, its words and its CR LF fall on either side.
TEST(LastMatchFromEnd, AMarkerLineAcrossABlockBoundary) {
  ScratchDir dir;
  for (const std::string& form : {kBbsMarker, kMailerMarker, kCaller}) {
    for (const std::string lineEnd : {"\r\n", "\r", "\n"}) {
      for (const std::size_t blocks : {std::size_t{1}, std::size_t{2}}) {
        for (std::size_t j = 0; j <= form.size() + 2; ++j) {
          SCOPED_TRACE(form + " boundary at byte " + std::to_string(j) + " of its line, " +
                       std::to_string(blocks) + " blocks from the end");
          // The boundary lies at size - blocks * kBlock = head + j.
          const std::string head = Filler(1000, lineEnd);
          const std::size_t tail = blocks * kBlock + j - form.size() - lineEnd.size();
          const LineAfterMatch found =
              CheckAgreement(dir, head + form + lineEnd + Filler(tail, lineEnd));
          EXPECT_EQ(found.found, form != kCaller);
        }
      }
    }
  }
}

// Big random logs: markers rare or frequent or absent, line ends of every kind, long lines
// and Ctrl-Z bytes, all falling on block boundaries.
TEST(LastMatchFromEnd, AgreesWithTheForwardSearchOnBigRandomLogs) {
  ScratchDir dir;
  std::mt19937 random(20261222);
  const std::string pieces[] = {
      kBbsMarker, kMailerMarker,        kCaller, "\r\n", "\r", "\n", "abc ", " ", "TALY Beg",
      "\x1a",     std::string(300, 'y')};
  const int markerOdds[] = {0, 1, 20};  // in 100000 pieces
  for (int round = 0; round < 12; ++round) {
    const int odds = markerOdds[round % 3];
    std::string text;
    while (text.size() < 600000) {
      const int r = static_cast<int>(random() % 100000);
      if (r < odds) {
        text += pieces[random() % 2];
      } else if (r < 300) {
        text += pieces[2];
      } else if (r < 30000) {
        text += pieces[3 + random() % 3];
      } else if (r < 30200) {
        text += pieces[10];
      } else if (r < 30300) {
        text += pieces[9];
      } else {
        text += pieces[6 + random() % 3];
      }
    }
    SCOPED_TRACE("round " + std::to_string(round));
    CheckAgreement(dir, text);
  }
}

#ifdef TALY_FAULT_SEAM
// Nothing new after the marker: the search reads the last block and the marker line's end,
// two reads, where the search from the start needs one per block.
TEST(LastMatchFromEnd, ReadsOnlyTheLastBlockWhenTheMarkerIsInIt) {
  ScratchDir dir;
  const std::string path = dir / "MAX.LOG";
  WriteFile(path, Filler(20 * kBlock) + kBbsMarker + "\r\n\r\n");
  for (const bool fromEnd : {true, false}) {
    SCOPED_TRACE(fromEnd ? "from the end" : "from the start");
    std::vector<FaultRule> rules;
    ASSERT_TRUE(ParseFaultRules("read@MAX.LOG#3+=EIO", rules));
    SetFaultRules(std::move(rules));
    OsFile file;
    ASSERT_TRUE(OpenForReading(path, file).ok());
    LineAfterMatch match;
    const IoStatus s =
        fromEnd ? FindLineAfterLastMatchFromEnd(file, kNeedle, kPlaces, match)
                : FindLineAfterLastMatch(file, kNeedle, kPlaces, match, EndMark::Ordinary);
    ClearFaultRules();
    CloseFile(file);
    EXPECT_EQ(s.ok(), fromEnd);
    if (fromEnd) {
      EXPECT_TRUE(match.found);
      EXPECT_EQ(match.offset, static_cast<std::int64_t>(20 * kBlock + kBbsMarker.size() + 1));
      EXPECT_TRUE(match.skipLineFeed);
    }
  }
}
#endif

}  // namespace
}  // namespace taly
