#include "util/picture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <system_error>

namespace taly {
namespace {

constexpr std::size_t kMaxDecimals = 11;

bool IsPictureChar(unsigned char c) {
  return c == '#' || c == '@' || c == '*' || c == '$' || c == '-' || c == '+' || c == ',' ||
         c == '.';
}

bool IsDigitSlot(unsigned char c) {
  return c == '#' || c == '@' || c == '*' || c == '$';
}

bool IsSeparator(unsigned char c) {
  return c == ',' || c == '.';
}

// The magnitude of a number as exact decimal digits: whole part and fraction part.
// A value without a decimal form (infinity, NaN) has finite == false.
struct DecimalNumber {
  bool negative = false;
  bool finite = true;
  std::string whole;
  std::string fraction;
};

// The magnitude with exactly `decimals` decimal places, a half rounded away from zero, and
// at least one digit before the point ("0.50"). No point when decimals is 0.
std::string FixedText(const DecimalNumber& number, std::size_t decimals) {
  std::string digits = number.whole.empty() ? std::string("0") : number.whole;
  std::string fraction = number.fraction;
  const bool roundUp = fraction.size() > decimals && fraction[decimals] >= '5';
  fraction.resize(decimals, '0');
  digits += fraction;
  if (roundUp) {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) {
      digits.insert(digits.begin(), '1');
    } else {
      ++digits[i - 1];
    }
  }
  std::size_t wholeEnd = digits.size() - decimals;
  std::size_t firstDigit = 0;
  while (firstDigit + 1 < wholeEnd && digits[firstDigit] == '0') ++firstDigit;
  std::string text = digits.substr(firstDigit, wholeEnd - firstDigit);
  if (decimals > 0) {
    text += '.';
    text += digits.substr(wholeEnd);
  }
  return text;
}

// Fills the field of mask from number; the heart of both picture operations. overflow tells
// whether the number did not fit (its digit slots show stars).
ShortString FormatField(const ShortString& mask, const DecimalNumber& number, bool& overflow) {
  ShortString result = mask;
  const std::size_t size = mask.size();
  std::size_t first = 0;
  for (std::size_t pos = 1; pos <= size; ++pos) {
    if (IsPictureChar(mask.At(pos))) {
      first = pos;
      break;
    }
  }
  overflow = false;
  if (first == 0) return result;
  std::size_t last = first;
  while (last < size && IsPictureChar(mask.At(last + 1))) ++last;

  char fill = ' ';
  bool currency = false;
  bool explicitSign = false;
  std::size_t point = 0;
  for (std::size_t pos = first; pos <= last; ++pos) {
    const unsigned char c = mask.At(pos);
    if (c == '*') fill = '*';
    if (c == '@') fill = '0';
    if (c == '$') currency = true;
    if (c == '+' || c == '-') explicitSign = true;
    if (IsSeparator(c)) point = pos;
  }
  if (fill == '0') currency = false;

  std::size_t slots = 0;
  std::size_t decimals = 0;
  for (std::size_t pos = first; pos <= last; ++pos) {
    if (!IsDigitSlot(mask.At(pos))) continue;
    ++slots;
    if (point != 0 && pos > point) ++decimals;
  }
  const std::size_t width = slots + std::size_t{decimals > 0};

  const bool negative = number.negative;
  const bool floatingMinus = negative && !explicitSign && fill == ' ';
  const std::size_t needed = std::size_t{currency} + std::size_t{floatingMinus};
  const char plusSign = negative ? '-' : '+';
  const char minusSign = negative ? '-' : ' ';

  std::string text;
  overflow = !number.finite;
  std::size_t lead = 0;
  if (!overflow) {
    text = FixedText(number, std::min(decimals, kMaxDecimals));
    if (text.size() > width) {
      overflow = true;
    } else {
      lead = width - text.size();
      text.insert(0, lead, ' ');
      overflow = lead < needed;
    }
  }

  if (overflow) {
    for (std::size_t pos = first; pos <= last; ++pos) {
      const unsigned char c = mask.At(pos);
      if (IsDigitSlot(c)) result.Set(pos, '*');
      if (c == '+') result.Set(pos, static_cast<unsigned char>(plusSign));
      if (c == '-') result.Set(pos, static_cast<unsigned char>(minusSign));
    }
    return result;
  }

  // The first `leading` characters of the text are fill, currency sign or floating minus;
  // the rest is the number itself.
  const std::size_t leading = lead;
  std::fill(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(lead), fill);
  if (currency) text[--lead] = '$';
  if (floatingMinus) text[lead - 1] = '-';

  // remaining: how many characters of the text are still to be placed; the next one is
  // text[remaining - 1]. The number's own decimal point is skipped because the field's
  // decimal point stands in its place.
  std::size_t remaining = text.size();
  auto take = [&]() -> unsigned char {
    if (remaining == 0) return static_cast<unsigned char>(fill);
    const char c = text[--remaining];
    if (remaining > 0 && text[remaining - 1] == '.') --remaining;
    return static_cast<unsigned char>(c);
  };
  for (std::size_t pos = last; pos >= first; --pos) {
    const unsigned char c = mask.At(pos);
    if (IsDigitSlot(c)) {
      result.Set(pos, take());
    } else if (c == '+') {
      result.Set(pos, static_cast<unsigned char>(plusSign));
    } else if (c == '-') {
      result.Set(pos, static_cast<unsigned char>(minusSign));
    } else if (pos != point && remaining <= leading) {
      // A grouping separator left of the number's first digit is one more slot.
      result.Set(pos, take());
    }
  }
  return result;
}

}  // namespace

ShortString PictureReal(const ShortString& mask, double value) {
  DecimalNumber number;
  number.negative = value < 0;
  bool overflow = false;
  if (!std::isfinite(value)) {
    number.finite = false;
    return FormatField(mask, number, overflow);
  }
  // The shortest decimal text that reads back as the same double: exact for every value
  // written with up to 15 significant digits, so decimal rounding on it treats 1.125 and
  // 99.995 as the halves they were written as.
  char buffer[512];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed);
  if (error != std::errc()) {
    number.finite = false;
    return FormatField(mask, number, overflow);
  }
  const std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t dot = digits.find('.');
  if (dot == std::string_view::npos) {
    number.whole = std::string(digits);
  } else {
    number.whole = std::string(digits.substr(0, dot));
    number.fraction = std::string(digits.substr(dot + 1));
  }
  return FormatField(mask, number, overflow);
}

namespace {

DecimalNumber WholeNumber(std::int64_t value) {
  DecimalNumber number;
  number.negative = value < 0;
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char buffer[24];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
  (void)error;  // 20 digits always fit
  number.whole.assign(buffer, end);
  return number;
}

ShortString FormatLong(const ShortString& mask, std::int64_t value, bool& overflow) {
  overflow = false;
  if (mask.empty()) return mask;
  const DecimalNumber number = WholeNumber(value);
  if (mask.size() == ShortString::kMaxLength) return FormatField(mask, number, overflow);
  ShortString extended = mask;
  extended.Append('.');
  ShortString result = FormatField(extended, number, overflow);
  result.Truncate(mask.size());
  return result;
}

}  // namespace

ShortString PictureLong(const ShortString& mask, std::int64_t value) {
  bool overflow = false;
  return FormatLong(mask, value, overflow);
}

ShortString PictureFigure(const ShortString& mask, std::int64_t value) {
  bool overflow = false;
  ShortString fitted = FormatLong(mask, value, overflow);
  if (!overflow) return fitted;
  const DecimalNumber number = WholeNumber(value);
  std::string text = number.negative ? "-" : "";
  for (std::size_t i = 0; i < number.whole.size(); ++i) {
    if (i > 0 && (number.whole.size() - i) % 3 == 0) text.push_back(',');
    text.push_back(number.whole[i]);
  }
  return ShortString(text);
}

}  // namespace taly
