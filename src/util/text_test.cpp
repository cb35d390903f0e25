#include "util/text.h"

#include <gtest/gtest.h>

namespace taly {
namespace {

TEST(TrimBlanks, DropsControlAndBlankBytesAtBothEnds) {
  EXPECT_EQ(TrimBlanks(ShortString("  A B  ")), "A B");
  EXPECT_EQ(TrimBlanks(ShortString(std::string_view(" \0\t\0 ", 5))), "");
  EXPECT_EQ(TrimBlanks(ShortString(std::string_view("C:\\\0X\0\0", 7))),
            std::string_view("C:\\\0X", 5));
}

}  // namespace
}  // namespace taly
