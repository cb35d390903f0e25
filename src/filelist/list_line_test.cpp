#include "filelist/list_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "plain_forms.h"

namespace taly {
namespace {

CounterStyle Pair(char open, char close, bool leadingZeros = false) {
  return CounterStyle{open, close, leadingZeros};
}

const CounterStyle kRound = Pair('(', ')');
const CounterStyle kSquare = Pair('[', ']');

struct LineCase {
  CounterStyle style;
  std::string before;
  std::string after;
};

// Runs one operation on every case.
void ExpectEdits(const std::vector<LineCase>& cases,
                 void (*edit)(std::string&, const CounterStyle&)) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE("line '" + c.before + "'");
    std::string line = c.before;
    edit(line, c.style);
    EXPECT_EQ(line, c.after);
  }
}

TEST(ListLineKind, ByFirstByte) {
  EXPECT_EQ(KindOfLine("\bARC.ZIP x"), LineKind::PassedOver);
  EXPECT_EQ(KindOfLine("-- Archivers --"), LineKind::PassedOver);
  EXPECT_EQ(KindOfLine(" ARC.ZIP x"), LineKind::PassedOver);
  EXPECT_EQ(KindOfLine("\rARC.ZIP"), LineKind::PassedOver);
  EXPECT_EQ(KindOfLine(""), LineKind::Empty);
  EXPECT_EQ(KindOfLine("ARC.ZIP Archiver"), LineKind::File);
  // A tab-indented continuation line, as lists from CD-ROMs have them.
  EXPECT_EQ(KindOfLine("\t\t  musical sound track"), LineKind::PassedOver);
  EXPECT_EQ(KindOfLine("\tARC.ZIP"), LineKind::PassedOver);
  EXPECT_EQ(KindOfLine("ARC.ZIP\tArchiver"), LineKind::File);
  EXPECT_EQ(KindOfLine("(   0) x"), LineKind::File);
}

TEST(ListLineFlagWord, FourFlagsInAnyCase) {
  for (const char* word : {"/B", "/b", "/T", "/t", "/BT", "/bt", "/Bt", "/tB", "/TB"}) {
    EXPECT_TRUE(IsFlagWord(word)) << word;
  }
  for (const char* word : {"", "/", "B", "/X", "/BB", "/TT", "/BTB", "/B/", "\\B", "B/", "/B\t"}) {
    EXPECT_FALSE(IsFlagWord(word)) << word;
  }
}

TEST(ListLineFreshCounter, SpacesOrLeadingZeros) {
  EXPECT_EQ(FreshCounterText(kRound), "   0");
  EXPECT_EQ(FreshCounterText(Pair('(', ')', true)), "0000");
}

TEST(ListLineAddCounter, Table) {
  const CounterStyle zeros = Pair('(', ')', true);
  ExpectEdits(
      {
          {kRound, "ARC.ZIP", "ARC.ZIP (   0) "},
          {kRound, "ARC.ZIP   ", "ARC.ZIP    (   0) "},
          {kRound, "ARC.ZIP Archiver", "ARC.ZIP (   0) Archiver"},
          {kRound, "ARC.ZIP  Archiver", "ARC.ZIP  (   0) Archiver"},
          {kRound, "ARC.ZIP /b Archiver", "ARC.ZIP /b  (   0) Archiver"},
          {kRound, "ARC.ZIP /Tb  Archiver", "ARC.ZIP /Tb  (   0)  Archiver"},
          {kRound, "ARC.ZIP /B", "ARC.ZIP /B (   0) "},
          {kRound, "ARC.ZIP /X Archiver", "ARC.ZIP (   0) /X Archiver"},
          {kRound, "-- Archivers --", "-- Archivers --"},
          {zeros, "ARC.ZIP Archiver", "ARC.ZIP (0000) Archiver"},
          // Other passed-over lines.
          {kRound, " ARC.ZIP Archiver", " ARC.ZIP Archiver"},
          {kRound, "\bARC.ZIP Archiver", "\bARC.ZIP Archiver"},
          {kRound, "\rARC.ZIP Archiver", "\rARC.ZIP Archiver"},
          {kRound, "\tARC.ZIP Archiver", "\tARC.ZIP Archiver"},
          // Within the line a tab belongs to its word.
          {kRound, "ARC.ZIP\tArchiver", "ARC.ZIP\tArchiver (   0) "},
          {kRound, "ARC.ZIP /bt Archiver", "ARC.ZIP /bt  (   0) Archiver"},
          // The flag word followed by one byte: the position is just past the end.
          {kRound, "ARC.ZIP /tb ", "ARC.ZIP /tb  (   0) "},
          {kRound, "ARC.ZIP   /T", "ARC.ZIP   /T (   0) "},
          // Only the second word can be a flag.
          {kRound, "ARC.ZIP Archiver /B", "ARC.ZIP (   0) Archiver /B"},
          {kRound, "ARC.ZIP /BB x", "ARC.ZIP (   0) /BB x"},
          // An existing counter is not looked at.
          {kRound, "ARC.ZIP (   5) x", "ARC.ZIP (   0) (   5) x"},
          {Pair('<', '>', true), "ARC.ZIP x", "ARC.ZIP <0000> x"},
      },
      AddCounter);
}

TEST(ListLineAddCounter, UnboundedLineKeepsEverything) {
  std::string line = "ARC.ZIP " + std::string(247, 'x');
  AddCounter(line, kRound);
  EXPECT_EQ(line.size(), 262u);
  EXPECT_EQ(line, "ARC.ZIP (   0) " + std::string(247, 'x'));
}

TEST(ListLineAddCounter, UnboundedLineWithSecondWordPast255) {
  // The second word starts at 262, beyond what an 8-bit word position can hold.
  const std::string name(260, 'N');
  std::string line = name + " /B x";
  AddCounter(line, kRound);
  EXPECT_EQ(line, name + " /B  (   0) x");

  line = name + " Archiver";
  AddCounter(line, kRound);
  EXPECT_EQ(line, name + " (   0) Archiver");

  line = name;
  AddCounter(line, kRound);
  EXPECT_EQ(line, name + " (   0) ");
}

TEST(ListLineSqueezeSpaces, Table) {
  ExpectEdits(
      {
          {kRound, "ARC.ZIP    (   0)   Archiver   for    files",
           "ARC.ZIP (   0) Archiver for files"},
          {kRound, "ARC.ZIP (a   b)  c  d ", "ARC.ZIP (a   b) c d "},
          {kRound, "A   B", "A  B"},
          {kRound, "AB   CD", "AB CD"},
          {kRound, "A  B  C", "A B  C"},
          {kRound, "ABC       ", "ABC   "},
          {kRound, "(x) foo", ""},
          // Fewer than four bytes: unchanged unless it begins with the open bracket.
          {kRound, "A  ", "A  "},
          {kRound, "(  ", ""},
          // Brackets of another pair do not make a group.
          {kRound, "ARC.ZIP [a   b]  cd", "ARC.ZIP [a b] cd"},
          {kSquare, "ARC.ZIP (a   b)  [c   d]  ef", "ARC.ZIP (a b) [c   d] ef"},
          {kSquare, "(x) foo   bar", "(x) foo bar"},
          {kSquare, "[x] foo", ""},
          // An open bracket without a close keeps every later space.
          {kRound, "ARC.ZIP  (a   b   c", "ARC.ZIP (a   b   c"},
          // A close bracket outside a group does nothing.
          {kRound, "ARC.ZIP)   b   cd", "ARC.ZIP) b cd"},
          // A second open inside a group does not need a second close.
          {kRound, "A ((x   y)   zz", "A ((x   y) zz"},
          {kRound, "ARC.ZIP\t\t  xy", "ARC.ZIP\t\t xy"},
      },
      SqueezeSpaces);
}

// The one-pass squeeze gives what erasing one space at a time gives, on lines made of the
// bytes that matter: spaces, both brackets of two pairs and a letter.
TEST(ListLineSqueezeSpaces, AgreesWithThePlainForm) {
  std::mt19937 random(20261222);
  const char bytes[] = {' ', ' ', ' ', '(', ')', '[', ']', 'x'};
  for (int round = 0; round < 20000; ++round) {
    // Mostly short lines, where every byte counts; some as long as list lines get.
    std::string line(round % 8 == 0 ? random() % 300 : random() % 24, ' ');
    for (char& c : line) c = bytes[random() % sizeof bytes];
    for (const CounterStyle& style : {kRound, kSquare}) {
      std::string squeezed = line;
      SqueezeSpaces(squeezed, style);
      ASSERT_EQ(squeezed, plain::SqueezeSpaces(line, style.openBracket, style.closeBracket))
          << "line '" << line << "' with " << style.openBracket;
    }
  }
}

// More runs to cut than the squeeze holds at hand, in a short and an unbounded line.
TEST(ListLineSqueezeSpaces, ManyRunsToCut) {
  for (const std::size_t runs :
       {std::size_t{31}, std::size_t{32}, std::size_t{33}, std::size_t{200}}) {
    std::string line = "A";
    std::string expected = "A";
    for (std::size_t i = 0; i < runs; ++i) {
      line += std::string(2 + i % 4, ' ') + "xy";
      expected += " xy";
    }
    SqueezeSpaces(line, kRound);
    EXPECT_EQ(line, expected) << runs << " runs";
  }
}

TEST(ListLineSqueezeSpaces, UnboundedLineSqueezesPast255) {
  std::string line = std::string(260, 'x') + "    y     zz";
  SqueezeSpaces(line, kRound);
  EXPECT_EQ(line, std::string(260, 'x') + " y zz");
}

// The maintenance edits one after the other, the squeeze in its plain form.
std::string EditsOneByOne(std::string line, const LineEdits& edits, const CounterStyle& style) {
  const CounterField field = FindCounterField(line, style);
  if (edits.removeCounters && field.found) RemoveCounterField(line, field);
  if (edits.addCounters && !field.found) AddCounter(line, style);
  if (edits.squeezeSpaces) line = plain::SqueezeSpaces(line, style.openBracket, style.closeBracket);
  if (edits.changeBrackets) ChangeBrackets(line, style);
  return line;
}

TEST(ListLineEditFileLine, Table) {
  LineEdits addAndSqueeze;
  addAndSqueeze.addCounters = true;
  addAndSqueeze.squeezeSpaces = true;
  LineEdits removeAndSqueeze;
  removeAndSqueeze.removeCounters = true;
  removeAndSqueeze.squeezeSpaces = true;
  const struct {
    LineEdits edits;
    CounterStyle style;
    std::string before;
    std::string after;
  } cases[] = {
      {addAndSqueeze, kRound, "FL000004.ZIP the fixes BBS source",
       "FL000004.ZIP (   0) the fixes BBS source"},
      {addAndSqueeze, kRound, "FL000015.ZIP (1851) archiver   for   door   virus",
       "FL000015.ZIP (1851) archiver for door virus"},
      {addAndSqueeze, kRound, "FL000016.ZIP DOS   game   a door",
       "FL000016.ZIP (   0) DOS game a door"},
      {addAndSqueeze, kRound, "FL000011.ZIP /b  ANSI and   door",
       "FL000011.ZIP /b (   0) ANSI and door"},
      {addAndSqueeze, kRound, "ONEWORD.ZIP", "ONEWORD.ZIP (   0) "},
      {addAndSqueeze, Pair('[', ']', true), "ARC.ZIP (a   b)  x", "ARC.ZIP [0000] (a b)  x"},
      {addAndSqueeze, kRound, "ARC.ZIP (a   b  x", "ARC.ZIP (   0) (a   b  x"},
      {removeAndSqueeze, kRound, "ARC.ZIP (  12) files   here", "ARC.ZIP files here"},
      {removeAndSqueeze, kRound, "ARC.ZIP  ( 123)  x", "ARC.ZIP  x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line '" + c.before + "'");
    std::string line = c.before;
    EditFileLine(line, c.edits, c.style);
    EXPECT_EQ(line, c.after);
    EXPECT_EQ(line, EditsOneByOne(c.before, c.edits, c.style));
  }
}

// The fused edit gives what the operations give one after the other, for every choice of
// switches and styles, on lines made of the bytes that matter: spaces, brackets, a flag word's
// bytes and letters, some of them long.
TEST(ListLineEditFileLine, AgreesWithTheOperationsOneByOne) {
  std::mt19937 random(20261223);
  const char bytes[] = {' ', ' ', ' ', ' ', '(', ')', '[', ']', '/', 'b', 'T', 'x', 'y', '0'};
  const CounterStyle styles[] = {kRound, kSquare, Pair('(', ')', true)};
  for (int round = 0; round < 20000; ++round) {
    std::string line(round % 8 == 0 ? random() % 300 : random() % 40, ' ');
    for (char& c : line) c = bytes[random() % sizeof bytes];
    if (!line.empty() && round % 2 == 0) line[0] = 'F';  // mostly file lines
    const unsigned switches = random() % 16;
    LineEdits edits;
    edits.removeCounters = (switches & 1) != 0;
    edits.addCounters = (switches & 2) != 0;
    edits.squeezeSpaces = (switches & 4) != 0;
    edits.changeBrackets = (switches & 8) != 0;
    const CounterStyle& style = styles[random() % 3];
    std::string edited = line;
    EditFileLine(edited, edits, style);
    ASSERT_EQ(edited, EditsOneByOne(line, edits, style))
        << "line '" << line << "' switches " << switches << " with " << style.openBracket;
  }
}

TEST(ListLineChangeBrackets, Table) {
  const CounterStyle angle = Pair('<', '>');
  ExpectEdits(
      {
          {kSquare, "ARC.ZIP (   0) Archiver", "ARC.ZIP [   0] Archiver"},
          {kSquare, "ARC.ZIP (   0) Archiver (c) and more", "ARC.ZIP [   0] Archiver (c) and more"},
          {kSquare, "ARC.ZIP {   0} Archiver (c)", "ARC.ZIP {   0} Archiver [c]"},
          {kSquare, "ARC.ZIP <1234> (a) x", "ARC.ZIP <1234> [a] x"},
          {kSquare, "ARC.ZIP () x", "ARC.ZIP [] x"},
          {kSquare, "ARC.ZIP (abcdef) x", "ARC.ZIP (abcdef) x"},
          // The close at open + 5 is accepted, at open + 6 it is not.
          {kSquare, "ARC.ZIP (abcd) x", "ARC.ZIP [abcd] x"},
          {kSquare, "ARC.ZIP (abcde) x", "ARC.ZIP (abcde) x"},
          // The first close before the first open: that pair fails, the next one is tried.
          {kSquare, "A) (b) {c}", "A) (b) [c]"},
          {angle, "ARC.ZIP (abcdef) [   0] x", "ARC.ZIP (abcdef) <   0> x"},
          {kRound, "ARC.ZIP [   0] x", "ARC.ZIP (   0) x"},
          {kSquare, "ARC.ZIP Archiver", "ARC.ZIP Archiver"},
          // No position limit.
          {kSquare, "LONGNAME.EXT                        (   0) x",
           "LONGNAME.EXT                        [   0] x"},
          // Only a leading space or carriage return keeps the line as it is.
          {kSquare, " ARC.ZIP (   0) x", " ARC.ZIP (   0) x"},
          {kSquare, "\rARC.ZIP (   0) x", "\rARC.ZIP (   0) x"},
          {kSquare, "-(a) x", "-[a] x"},
          {kSquare, "", ""},
      },
      ChangeBrackets);
}

TEST(ListLineChangeBrackets, UnboundedLineGroupPast255) {
  std::string line = std::string(280, 'x') + " (   7) y";
  ChangeBrackets(line, kSquare);
  EXPECT_EQ(line, std::string(280, 'x') + " [   7] y");
}

struct FieldCase {
  CounterStyle style;
  std::string line;
  bool found;
  std::size_t openPos;
  std::size_t closePos;
};

TEST(ListLineCounterField, Table) {
  const std::vector<FieldCase> cases = {
      {kRound, "ARC.ZIP (   0) Archiver", true, 9, 14},
      {kRound, "(   0) ARC.ZIP", true, 1, 6},
      // Past column 25 only where a fresh field goes: at the start of the description.
      {kRound, "LONGNAME.EXT        (   0) x", true, 21, 26},
      {kRound, "Base64Coders.lha     (   0) 7K Fast base64", true, 22, 27},
      {kRound, "LONGNAME.EXTENSION (   0) ", true, 20, 25},
      {kRound, "LONG_FILE_NAME.EXTENSION (0000) x", true, 26, 31},
      {kRound, "LONG_FILE_NAME.EXTENSION /b  (   0) x", true, 30, 35},
      {kRound, "LONG_FILE_NAME.EXTENSION /TB (   0) x", true, 30, 35},
      {kRound, "LONG_FILE_NAME.EXTENSION (beta) x", true, 26, 31},
      {kSquare, "LONG_FILE_NAME.EXTENSION [   0] x", true, 26, 31},
      // Anywhere else past column 25 it is no counter.
      {kRound, "LONG_FILE_NAME.EXTENSION x (   0)", false, 28, 33},
      {kRound, "LONG_FILE_NAME.EXTENSION /X (   0) x", false, 29, 34},
      {kRound, "LONG_FILE_NAME.EXTENSION /b x (   0)", false, 31, 36},
      {kRound, "LONG_FILE_NAME.EXTENSION x(   0) y", false, 27, 32},
      {kRound, "LONG_FILE_NAME.EXTENSION (12345) x", false, 26, 32},
      {kRound, "LONG_FILE_NAME.EXTENSION (   0", false, 26, 0},
      // The first brackets of the line decide.
      {kRound, "LONG_FILE_NAME(1).EXTENSION (   0) x", false, 15, 17},
      {kRound, "LONG_FILE_NAME.EXTENSION (   0) (   1)", true, 26, 31},
      {kRound, "A) (1234)", false, 4, 2},
      {kRound, "ARC.ZIP (beta) Archiver", true, 9, 14},
      // The last place a field may close.
      {kRound, "LONGNAME.EXT       (   0) x", true, 20, 25},
      {kRound, "ARC.ZIP Archiver", false, 0, 0},
      {kRound, "ARC.ZIP (   0 x", false, 9, 0},
      {kRound, "ARC.ZIP (12345) x", false, 9, 15},
      {kRound, "ARC.ZIP (123) x", false, 9, 13},
      // Only the selected pair counts.
      {kRound, "ARC.ZIP [   0] x", false, 0, 0},
      {kSquare, "ARC.ZIP [   0] x", true, 9, 14},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE("line '" + c.line + "'");
    const CounterField field = FindCounterField(c.line, c.style);
    EXPECT_EQ(field.found, c.found);
    EXPECT_EQ(field.openPos, c.openPos);
    EXPECT_EQ(field.closePos, c.closePos);
  }
}

TEST(ListLineCounterField, RemovalLeavesTheSpacesAround) {
  std::string line = "ARC.ZIP (beta) Archiver";
  RemoveCounterField(line, FindCounterField(line, kRound));
  EXPECT_EQ(line, "ARC.ZIP  Archiver");

  line = "(   0) ARC.ZIP";
  RemoveCounterField(line, FindCounterField(line, kRound));
  EXPECT_EQ(line, " ARC.ZIP");

  line = "LONGNAME.EXT        (   0) x";
  RemoveCounterField(line, FindCounterField(line, kRound));
  EXPECT_EQ(line, "LONGNAME.EXT         x");

  line = "LONGNAME.EXTENSION x (   0)";
  RemoveCounterField(line, FindCounterField(line, kRound));
  EXPECT_EQ(line, "LONGNAME.EXTENSION x (   0)");
}

// A field that AddCounter put in is found again, however long the file name, so a second /i
// adds nothing and /r takes away what /i added.
TEST(ListLineCounterField, AFreshFieldIsFoundAgain) {
  const std::string longName(40, 'N');
  const std::vector<std::string> lines = {
      "ARC.ZIP Archiver",
      "ARC.ZIP",
      "Base64Coders.lha     7K Fast base64 (MIME) decoder/encoder. V1.0",
      longName + " x",
      longName + "   /b   flagged",
      longName + " /Tb",
      longName + " /B x",
      longName + "\tdescription after a tab",
      std::string(300, 'L') + " beyond 255 bytes",
  };
  for (const CounterStyle& style : {kRound, kSquare, Pair('<', '>', true)}) {
    for (const std::string& original : lines) {
      SCOPED_TRACE("line '" + original + "'");
      ASSERT_FALSE(FindCounterField(original, style).found);
      std::string line = original;
      AddCounter(line, style);
      const CounterField field = FindCounterField(line, style);
      ASSERT_TRUE(field.found) << line;
      EXPECT_EQ(line.substr(field.openPos - 1, 6),
                style.openBracket + FreshCounterText(style).str() + style.closeBracket);
      RemoveCounterField(line, field);
      EXPECT_FALSE(FindCounterField(line, style).found) << line;
    }
  }
}

}  // namespace
}  // namespace taly
