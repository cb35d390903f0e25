/*
 * Works on code page 437 text: trimming, splitting into words, changing case, padding and
 * converting numbers. Case changes use two 256-entry tables built at compile time from short pair
 * lists, and MapChars applies the chosen rule to each byte. The word functions share one walker,
 * so they agree that a word is a run of bytes outside the delimiter set. Bytes are cast to
 * unsigned char before they index a table or set, since char may be signed.
 */
#include "util/text.h"

#include <cstdio>

namespace taly {

namespace {

// Case forms of bytes 128 to 165 (code page 437) as (byte, other case) pairs; bytes not
// listed stay unchanged.
struct CasePair {
  unsigned char from;
  unsigned char to;
};
// The mapping is not reversible, because several accented letters share a plain capital: 130
// becomes 69, "E", which lowers to "e" and not back to 130.
constexpr CasePair kHighUpperPairs[] = {{129, 154}, {130, 69},  {131, 65}, {132, 142}, {133, 65},
                                        {134, 143}, {135, 128}, {136, 69}, {137, 69},  {138, 69},
                                        {139, 73},  {140, 73},  {141, 73}, {145, 146}, {147, 79},
                                        {148, 153}, {149, 79},  {150, 85}, {151, 85},  {152, 89},
                                        {160, 65},  {161, 73},  {162, 79}, {163, 85},  {164, 165}};
constexpr CasePair kHighLowerPairs[] = {{128, 135}, {142, 132}, {143, 134}, {144, 130},
                                        {146, 145}, {153, 148}, {154, 129}, {165, 164}};

struct HighTable {
  unsigned char to[256];
};

template <std::size_t N>
constexpr HighTable MakeTable(const CasePair (&pairs)[N]) {
  HighTable t{};
  // The identity must come first, so that bytes without a pair map to themselves and the pairs
  // then overwrite their own entries.
  for (int c = 0; c < 256; ++c) t.to[c] = static_cast<unsigned char>(c);
  for (const CasePair& p : pairs) t.to[p.from] = p.to;
  return t;
}

constexpr HighTable kHighUpperTable = MakeTable(kHighUpperPairs);
constexpr HighTable kHighLowerTable = MakeTable(kHighLowerPairs);

bool IsBlankOrControl(unsigned char c) {
  return c <= 32;
}

}  // namespace

const CharSet& SpaceDelimiters() {
  static const CharSet set = [] {
    CharSet s;
    s.set(' ');
    return s;
  }();
  return set;
}

ShortString TrimBlanks(const ShortString& text) {
  std::string_view v = text.view();
  while (!v.empty() && IsBlankOrControl(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  while (!v.empty() && IsBlankOrControl(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  return ShortString(v);
}

namespace {

bool IsDelimiter(const CharSet& delimiters, char c) {
  return delimiters.test(static_cast<unsigned char>(c));
}

// Walks the words of text; stops when the count reaches stopAt (0: never) and returns the
// 0-based index of that word's first byte in *start.
unsigned WalkWords(std::string_view text, const CharSet& delimiters, unsigned stopAt,
                   std::size_t* start) {
  unsigned count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsDelimiter(delimiters, text[i])) ++i;
    if (i >= text.size()) break;
    ++count;
    if (count == stopAt) {
      *start = i;
      return count;
    }
    while (i < text.size() && !IsDelimiter(delimiters, text[i])) ++i;
  }
  return count;
}

}  // namespace

std::uint8_t WordStart(std::uint8_t n, std::string_view text, const CharSet& delimiters) {
  if (n == 0) return 0;
  std::size_t start = 0;
  // A smaller count means the text has fewer than n words, and start was not set. For the second
  // word of "  ab cd", split at blanks, start is 5 and the result 6.
  if (WalkWords(text, delimiters, n, &start) != n) return 0;
  return static_cast<std::uint8_t>(start + 1);
}

ShortString NthWord(std::uint8_t n, std::string_view text, const CharSet& delimiters) {
  const std::size_t pos = WordStart(n, text, delimiters);
  if (pos == 0) return ShortString();
  std::size_t end = pos - 1;
  while (end < text.size() && !IsDelimiter(delimiters, text[end])) ++end;
  return ShortString(text.substr(pos - 1, end - (pos - 1)));
}

unsigned char UpperChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (c >= 128) return kHighUpperTable.to[c];
  return c;
}

unsigned char LowerChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  // No range check is needed: below 128 the table maps each byte to itself.
  return kHighLowerTable.to[c];
}

void MapChars(char* text, std::size_t length, unsigned char (*rule)(unsigned char)) {
  for (std::size_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>(rule(static_cast<unsigned char>(text[i])));
  }
}

namespace {

ShortString MapShort(const ShortString& text, unsigned char (*rule)(unsigned char)) {
  char buffer[ShortString::kMaxLength];
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) buffer[i] = text.data()[i];
  MapChars(buffer, n, rule);
  return ShortString(std::string_view(buffer, n));
}

}  // namespace

ShortString UpperCase(const ShortString& text) {
  return MapShort(text, UpperChar);
}
ShortString LowerCase(const ShortString& text) {
  return MapShort(text, LowerChar);
}

std::string UpperCaseLong(std::string_view text) {
  std::string s(text);
  MapChars(s.data(), s.size(), UpperChar);
  return s;
}

// Pads up to length but never cuts: "7" filled with "0" to 3 gives "007", and a longer text comes
// back unchanged.
ShortString PadLeftWith(const ShortString& text, char fill, std::uint8_t length) {
  if (text.size() >= length) return text;
  ShortString result(std::string(length - text.size(), fill));
  result.Append(text.view());
  return result;
}

int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// On failure value holds the 1-based position where the parse stopped, leading blanks included:
// "12a" gives 3, an empty text 1, a lone "$" 2. On success it holds the low 16 bits, so "70000"
// gives 4464 and "-1" gives 65535.
bool TextToWord(const ShortString& text, std::uint16_t& value) {
  std::string_view t = text.view();
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  std::size_t i = 0;  // 0-based index into t
  while (i < t.size() && t[i] == ' ') ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  auto fail = [&value](std::size_t index0) {
    value = static_cast<std::uint16_t>(index0 + 1);
    return false;
  };
  std::uint64_t number = 0;
  if (i < t.size() && t[i] == '$') {
    ++i;
    if (i >= t.size()) return fail(i);
    for (; i < t.size(); ++i) {
      const int digit = HexDigitValue(static_cast<unsigned char>(t[i]));
      if (digit < 0) return fail(i);
      number = number * 16 + static_cast<unsigned>(digit);
      // Tested after each digit, so the 64-bit number stays far from overflow.
      if (number > 0xFFFFFFFFull) return fail(i);
    }
  } else {
    if (i >= t.size()) return fail(i);
    for (; i < t.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(t[i]);
      if (c < '0' || c > '9') return fail(i);
      number = number * 10 + (c - '0');
      // The limit is on the magnitude, before the sign is applied, so "-2147483648" fails on its
      // last digit.
      if (number > 0x7FFFFFFFull) return fail(i);
    }
  }
  std::uint32_t bits = static_cast<std::uint32_t>(number);
  // Two's complement in unsigned arithmetic, where wrapping is defined.
  if (negative) bits = ~bits + 1u;
  value = static_cast<std::uint16_t>(bits & 0xFFFFu);
  return true;
}

ShortString LongToText(std::int32_t value) {
  // The longest text, "-2147483648", takes 11 characters and a NUL.
  char buffer[16];
  const int n = std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(value));
  return ShortString(std::string_view(buffer, static_cast<std::size_t>(n)));
}

// Ranks blanks lowest, then small letters, then everything else, and returns the first byte of the
// highest rank found: "the Zip" gives 4, the "Z". An empty needle also gives 0, where there is no
// byte to read.
std::size_t RarestByteIndex(std::string_view needle) {
  auto rank = [](char c) {
    if (c == ' ') return 0;
    if (c >= 'a' && c <= 'z') return 1;
    return 2;
  };
  std::size_t key = 0;
  for (std::size_t i = 1; i < needle.size(); ++i) {
    if (rank(needle[i]) > rank(needle[key])) key = i;
  }
  return key;
}

}  // namespace taly
