/*
 * Pins down which state and count CounterOfLine gives for a line, and which open bracket
 * OtherStyleOfLine finds when another style is selected. The first test runs a table of lines
 * under round brackets; both tests build their styles with Pair.
 */
#include "examine/list_counters.h"

#include <gtest/gtest.h>

#include <string>

namespace taly {
namespace {

// Only the two brackets are set; the rest of the style keeps its defaults.
CounterStyle Pair(char open, char close) {
  CounterStyle style;
  style.openBracket = open;
  style.closeBracket = close;
  return style;
}

TEST(ListCountersTest, CounterOfALineInTheSelectedStyle) {
  const CounterStyle round = Pair('(', ')');
  const struct Case {
    std::string line;
    CounterState state;
    std::uint16_t count;
  } cases[] = {
      {"ARC.ZIP  ( 150) Archiver", CounterState::Count, 150},
      {"ARC.ZIP  (0012) Archiver", CounterState::Count, 12},
      {"ARC.ZIP  (    ) Archiver", CounterState::Count, 0},
      {"ARC.ZIP  (beta) Archiver", CounterState::NotANumber, 0},
      {"ARC.ZIP  Archiver", CounterState::None, 0},
      {"ARC.ZIP  [  12] Archiver", CounterState::None, 0},
      // The field must close five places after it opens, before column 26.
      {"ARC.ZIP  (12) Archiver", CounterState::None, 0},
      // Lines that are no file lines have no counter.
      {" ( 150) continued", CounterState::None, 0},
      {"-( 150)", CounterState::None, 0},
      {"", CounterState::None, 0},
  };
  for (const Case& c : cases) {
    // Names the line in a failure message, since the expectations below are shared by the whole
    // table.
    SCOPED_TRACE(c.line);
    const LineCounter counter = CounterOfLine(c.line, round);
    EXPECT_EQ(counter.state, c.state);
    EXPECT_EQ(counter.count, c.count);
  }
  // A square field, which is no counter under round brackets in the table above, is read once its
  // own pair is selected.
  EXPECT_EQ(CounterOfLine("ARC.ZIP  [  12] x", Pair('[', ']')).count, 12);
}

TEST(ListCountersTest, CountersInAnotherStyle) {
  const CounterStyle round = Pair('(', ')');
  EXPECT_EQ(OtherStyleOfLine("ARC.ZIP  [  12] Archiver", round), '[');
  // Four blanks count as 0 and still make a counter, so the state decides here and not the count.
  EXPECT_EQ(OtherStyleOfLine("ARC.ZIP  {    } Archiver", round), '{');
  EXPECT_EQ(OtherStyleOfLine("ARC.ZIP  <0001> Archiver", round), '<');
  // A bracketed word is no counter of another style.
  EXPECT_EQ(OtherStyleOfLine("ARC.ZIP  [beta] Archiver", round), 0);
  EXPECT_EQ(OtherStyleOfLine("ARC.ZIP  Archiver", round), 0);
  // The square pair is skipped as the selected one, and the round pair is the next to be tried.
  EXPECT_EQ(OtherStyleOfLine("ARC.ZIP  ( 150) Archiver", Pair('[', ']')), '(');
}

}  // namespace
}  // namespace taly
