// Fuzzes the text and word utilities (util/text.h) and the counter raise
// (downloads/count_download.h).
//
// Input: one option byte (leading zeros, word number), one byte that joins the space in the
// delimiter set when it is not 0, then the text (its first 255 bytes). Checked: TextToWord
// agrees with a direct reading of the number rule, in its result, its value and the failure
// position, so a success means the text is a number; the case foldings keep the length and
// follow the code page 437 tables byte for byte; the word walk agrees with a direct one;
// TrimBlanks, PadLeftWith and LongToText keep their shapes; RaiseCounter gives four
// characters that read as the raised count.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "downloads/count_download.h"
#include "fuzz_support.h"
#include "util/short_string.h"
#include "util/text.h"

namespace {

using taly::ShortString;

struct Parsed {
  bool ok;
  std::uint16_t value;  // the low 16 bits, or the failure position
};

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Optional sign, then "$" and hexadecimal digits (32 bits) or decimal digits (up to
// 2^31 - 1), nothing after them; spaces around the number are allowed.
Parsed ParseNumber(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const auto fail = [](std::size_t at) {
    return Parsed{false, static_cast<std::uint16_t>(at + 1)};
  };
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  const std::uint64_t bound = hex ? 0xFFFFFFFFu : 0x7FFFFFFFu;
  if (i == text.size() || DigitValue(text[i], hex) < 0) return fail(i);
  std::uint64_t value = 0;
  for (; i < text.size() && DigitValue(text[i], hex) >= 0; ++i) {
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(DigitValue(text[i], hex));
    if (value > bound) return fail(i);
  }
  if (i != text.size()) return fail(i);
  std::uint32_t bits = static_cast<std::uint32_t>(value);
  if (negative) bits = 0u - bits;
  return Parsed{true, static_cast<std::uint16_t>(bits & 0xFFFFu)};
}

// The code page 437 case forms of bytes 128 to 165 that change: byte, upper, lower (0 where
// that form is the byte itself).
struct CaseForms {
  unsigned char code;
  unsigned char upper;
  unsigned char lower;
};
constexpr CaseForms kCaseForms[] = {
    {128, 0, 135}, {129, 154, 0}, {130, 'E', 0}, {131, 'A', 0}, {132, 142, 0}, {133, 'A', 0},
    {134, 143, 0}, {135, 128, 0}, {136, 'E', 0}, {137, 'E', 0}, {138, 'E', 0}, {139, 'I', 0},
    {140, 'I', 0}, {141, 'I', 0}, {142, 0, 132}, {143, 0, 134}, {144, 0, 130}, {145, 146, 0},
    {146, 0, 145}, {147, 'O', 0}, {148, 153, 0}, {149, 'O', 0}, {150, 'U', 0}, {151, 'U', 0},
    {152, 'Y', 0}, {153, 0, 148}, {154, 0, 129}, {160, 'A', 0}, {161, 'I', 0}, {162, 'O', 0},
    {163, 'U', 0}, {164, 165, 0}, {165, 0, 164}};

unsigned char ExpectedUpper(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  for (const CaseForms& f : kCaseForms) {
    if (f.code == c && f.upper != 0) return f.upper;
  }
  return c;
}

unsigned char ExpectedLower(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  for (const CaseForms& f : kCaseForms) {
    if (f.code == c && f.lower != 0) return f.lower;
  }
  return c;
}

void CheckTextToWord(const ShortString& text) {
  std::uint16_t value = 0xBEEF;
  const bool ok = taly::TextToWord(text, value);
  const Parsed expected = ParseNumber(text);
  FUZZ_CHECK(ok == expected.ok);
  FUZZ_CHECK(value == expected.value);
}

void CheckCase(const ShortString& text) {
  const ShortString upper = taly::UpperCase(text);
  const ShortString lower = taly::LowerCase(text);
  FUZZ_CHECK(upper.size() == text.size());
  FUZZ_CHECK(lower.size() == text.size());
  for (std::size_t i = 1; i <= text.size(); ++i) {
    const unsigned char c = text.At(i);
    FUZZ_CHECK(upper.At(i) == ExpectedUpper(c));
    FUZZ_CHECK(lower.At(i) == ExpectedLower(c));
    FUZZ_CHECK(upper.At(i) == taly::UpperChar(c));
    FUZZ_CHECK(lower.At(i) == taly::LowerChar(c));
    FUZZ_CHECK(!(upper.At(i) >= 'a' && upper.At(i) <= 'z'));
    FUZZ_CHECK(!(lower.At(i) >= 'A' && lower.At(i) <= 'Z'));
  }
  FUZZ_CHECK(taly::UpperCaseLong(text) == upper.view());
}

void CheckWords(const ShortString& text, const taly::CharSet& delimiters, std::uint8_t pick) {
  // The words found directly: 1-based start and length of each.
  std::string starts;
  std::size_t count = 0;
  std::size_t pickedStart = 0;
  std::size_t pickedLength = 0;
  const std::string_view v = text.view();
  for (std::size_t i = 0; i < v.size();) {
    while (i < v.size() && delimiters.test(static_cast<unsigned char>(v[i]))) ++i;
    if (i == v.size()) break;
    const std::size_t begin = i;
    while (i < v.size() && !delimiters.test(static_cast<unsigned char>(v[i]))) ++i;
    ++count;
    if (count == pick) {
      pickedStart = begin + 1;
      pickedLength = i - begin;
    }
  }
  FUZZ_CHECK(taly::WordStart(pick, text, delimiters) == pickedStart);
  const ShortString word = taly::NthWord(pick, text, delimiters);
  if (pickedStart == 0) {
    FUZZ_CHECK(word.empty());
  } else {
    FUZZ_CHECK(word == v.substr(pickedStart - 1, pickedLength));
  }
  FUZZ_CHECK(taly::WordStart(0, text, delimiters) == 0);
  FUZZ_CHECK(taly::NthWord(0, text, delimiters).empty());
}

void CheckShapes(const ShortString& text, std::uint8_t width) {
  const ShortString trimmed = taly::TrimBlanks(text);
  FUZZ_CHECK(text.view().find(trimmed.view()) != std::string_view::npos);
  FUZZ_CHECK(trimmed.empty() || (trimmed.First() > 32 && trimmed.Last() > 32));

  const ShortString padded = taly::PadLeftWith(text, '.', width);
  const std::size_t want = text.size() > width ? text.size() : width;
  FUZZ_CHECK(padded.size() == want);
  FUZZ_CHECK(padded.view().substr(want - text.size()) == text.view());
  FUZZ_CHECK(padded.view().substr(0, want - text.size()).find_first_not_of('.') ==
             std::string_view::npos);

  std::int32_t number = 0;
  for (std::size_t i = 1; i <= text.size() && i <= 4; ++i) {
    number = static_cast<std::int32_t>((static_cast<std::uint32_t>(number) << 8) |
                                       std::uint32_t{text.At(i)});
  }
  FUZZ_CHECK(taly::LongToText(number) == std::to_string(number));
}

void CheckRaiseCounter(const ShortString& counterText, const taly::CounterStyle& options) {
  ShortString raised;
  const bool ok = taly::RaiseCounter(counterText, options, raised);
  if (counterText == "    ") {
    FUZZ_CHECK(ok);
    FUZZ_CHECK(raised == (options.leadingZeros ? "0000" : "   0"));
    return;
  }
  const Parsed count = ParseNumber(counterText);
  FUZZ_CHECK(ok == count.ok);
  if (!ok) return;
  FUZZ_CHECK(raised.size() == 4);
  const std::uint16_t next = static_cast<std::uint16_t>(count.value + 1);
  const unsigned shown = next > 9999 ? 9999u : next;
  std::string expected = std::to_string(shown);
  expected.insert(0, 4 - expected.size(), options.leadingZeros ? '0' : ' ');
  FUZZ_CHECK(raised == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  taly_fuzz::FuzzBytes input{data, size};
  const std::uint8_t optionByte = input.TakeByte();
  const std::uint8_t extraDelimiter = input.TakeByte();
  const ShortString text = taly_fuzz::Short(input.Rest());
  const taly::CounterStyle options = taly_fuzz::StyleFromByte(optionByte);

  taly::CharSet delimiters = taly::SpaceDelimiters();
  CheckWords(text, delimiters, static_cast<std::uint8_t>(optionByte >> 3));
  if (extraDelimiter != 0) {
    delimiters.set(extraDelimiter);
    CheckWords(text, delimiters, static_cast<std::uint8_t>(optionByte >> 3));
  }
  CheckTextToWord(text);
  CheckCase(text);
  CheckShapes(text, extraDelimiter);
  CheckRaiseCounter(text, options);
  // The list update hands over the four bytes after the open bracket.
  CheckRaiseCounter(text.Copy(1, 4), options);
  return 0;
}
