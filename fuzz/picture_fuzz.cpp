// Fuzzes the picture formatting of numbers (util/picture.h).
//
// Input: eight bytes that are the value (as a 64-bit whole number and as a double, NaN and
// infinities included), one byte that chooses the width of a plain "#" mask, then the mask
// (its first 255 bytes). Checked: every result has exactly the mask's length; the bytes
// outside the field stay as in the mask; the field holds only digits, blanks, stars, signs,
// "$" and separators; a plain "#" mask and "###,###,###" show exactly the decimal digits of
// a whole number that fits, and stars otherwise; a figure is its picture where that shows no
// stars and otherwise the whole number grouped by threes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "util/picture.h"
#include "util/short_string.h"

namespace {

using taly::ShortString;

bool IsPictureChar(char c) {
  return std::string_view("#@*$-+,.").find(c) != std::string_view::npos;
}

// The field: the first run of picture characters, as 0-based [begin, end).
struct Field {
  std::size_t begin;
  std::size_t end;
};

Field FieldOf(std::string_view mask) {
  std::size_t begin = 0;
  while (begin < mask.size() && !IsPictureChar(mask[begin])) ++begin;
  std::size_t end = begin;
  while (end < mask.size() && IsPictureChar(mask[end])) ++end;
  return Field{begin, end};
}

void CheckShape(const ShortString& mask, const ShortString& result) {
  FUZZ_CHECK(result.size() == mask.size());
  const Field field = FieldOf(mask);
  const std::string_view m = mask.view();
  const std::string_view r = result.view();
  FUZZ_CHECK(r.substr(0, field.begin) == m.substr(0, field.begin));
  FUZZ_CHECK(r.substr(field.end) == m.substr(field.end));
  for (std::size_t i = field.begin; i < field.end; ++i) {
    FUZZ_CHECK(std::string_view("0123456789 *$-+,.").find(r[i]) != std::string_view::npos);
  }
}

// A plain mask of "#" shows the decimal text right-aligned, or only stars when it is wider.
void CheckPlainMask(std::size_t width, std::int64_t value) {
  const ShortString mask(std::string(width, '#'));
  const ShortString result = taly::PictureLong(mask, value);
  const std::string digits = std::to_string(value);
  if (digits.size() <= width) {
    FUZZ_CHECK(result == std::string(width - digits.size(), ' ') + digits);
  } else {
    FUZZ_CHECK(result == std::string(width, '*'));
  }
}

// The number with a comma between groups of three digits.
std::string Grouped(std::int64_t value) {
  std::string grouped = std::to_string(value);
  const std::size_t firstDigit = value < 0 ? 1 : 0;
  for (std::size_t at = grouped.size(); at > firstDigit + 3; at -= 3) grouped.insert(at - 3, ",");
  return grouped;
}

// The grouping mask of the disk-space figures.
void CheckGroupedMask(std::int32_t value) {
  const ShortString result = taly::PictureLong("###,###,###", value);
  FUZZ_CHECK(result.size() == 11);
  const std::string digits = std::to_string(value);
  if (digits.size() > 9) {
    FUZZ_CHECK(result == "***,***,***");
    return;
  }
  // The number with a comma between groups of three digits, right-aligned.
  const std::string grouped = Grouped(value);
  FUZZ_CHECK(result == std::string(11 - grouped.size(), ' ') + grouped);
}

// The figures of the disk-space messages: the picture where it fits, else the whole number.
void CheckFigure(const ShortString& mask, std::int64_t value) {
  const ShortString pictured = taly::PictureLong(mask, value);
  const ShortString figure = taly::PictureFigure(mask, value);
  bool stars = false;
  const Field field = FieldOf(mask.view());
  for (std::size_t i = field.begin; i < field.end; ++i) {
    stars = stars || (pictured.view()[i] == '*' && mask.view()[i] != '*');
  }
  if (!stars) {
    FUZZ_CHECK(figure == pictured);
  } else {
    FUZZ_CHECK(figure == Grouped(value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  taly_fuzz::FuzzBytes input{data, size};
  const std::string valueBytes = input.Take(8) + std::string(8, '\0');
  std::int64_t whole = 0;
  double real = 0;
  std::memcpy(&whole, valueBytes.data(), sizeof whole);
  std::memcpy(&real, valueBytes.data(), sizeof real);
  const std::size_t plainWidth = 1 + input.TakeByte() % 24;
  const ShortString mask = taly_fuzz::Short(input.Rest());

  CheckShape(mask, taly::PictureReal(mask, real));
  CheckShape(mask, taly::PictureReal(mask, static_cast<double>(whole)));
  CheckShape(mask, taly::PictureLong(mask, whole));
  const std::int32_t small = static_cast<std::int32_t>(whole);
  CheckShape(mask, taly::PictureLong(mask, small));
  // Values near the ends of the ranges, which the mutations rarely reach on their own.
  CheckShape(mask, taly::PictureLong(mask, std::numeric_limits<std::int64_t>::min()));
  CheckShape(mask, taly::PictureReal(mask, std::numeric_limits<double>::max()));

  CheckPlainMask(plainWidth, whole);
  CheckPlainMask(plainWidth, small);
  CheckGroupedMask(small);
  for (const char* figureMask : {"###,###,###", "###,###"}) {
    CheckFigure(figureMask, whole);
    CheckFigure(figureMask, small);
  }
  return 0;
}
