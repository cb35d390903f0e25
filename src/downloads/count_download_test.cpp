#include "downloads/count_download.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace taly {
namespace {

struct RaiseCase {
  std::string counter;
  bool leadingZeros;
  bool ok;
  std::string raised;  // when ok
};

TEST(RaiseCounter, Table) {
  const std::vector<RaiseCase> cases = {
      // The count is raised and padded the way the run asks, whatever padding it had.
      {"   3", false, true, "   4"},
      {"0003", false, true, "   4"},
      {"   3", true, true, "0004"},
      {"0003", true, true, "0004"},
      {"  99", false, true, " 100"},
      {"0999", true, true, "1000"},
      {"   0", false, true, "   1"},
      {"3   ", false, true, "   4"},
      {" +5 ", false, true, "   6"},
      {"$00A", false, true, "  11"},
      // Four blanks are a fresh counter: it is set, not raised.
      {"    ", false, true, "   0"},
      {"    ", true, true, "0000"},
      // The field holds four digits at most.
      {"9998", false, true, "9999"},
      {"9999", false, true, "9999"},
      {"9999", true, true, "9999"},
      // -1 is 65535 in 16 bits: one more wraps to 0. -2 is 65534: one more is above 9999.
      {"  -1", false, true, "   0"},
      {"-1", true, true, "0000"},
      {"  -2", false, true, "9999"},
      // Not a number.
      {"abcd", false, false, ""},
      {"12ab", false, false, ""},
      {"1 2 ", false, false, ""},
      {"", false, false, ""},
      {"  ", false, false, ""},
      {"   -", false, false, ""},
      {"\t  3", false, false, ""},
  };
  for (const RaiseCase& c : cases) {
    CounterStyle style;
    style.leadingZeros = c.leadingZeros;
    ShortString raised("unchanged");
    const bool ok = RaiseCounter(ShortString(c.counter), style, raised);
    EXPECT_EQ(ok, c.ok) << "'" << c.counter << "' /z=" << c.leadingZeros;
    if (ok && c.ok) {
      EXPECT_EQ(raised.str(), c.raised) << "'" << c.counter << "' /z=" << c.leadingZeros;
    }
  }
}

}  // namespace
}  // namespace taly
