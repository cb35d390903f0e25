#include "filelist/list_line.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace taly {

namespace {

constexpr char kCarriageReturn = 13;

// The last position a counter field's close bracket may have.
constexpr std::size_t kLastClosePos = 25;

// A word of a line: 1-based start (0 when there is no such word) and length.
struct WordSpan {
  std::size_t start;
  std::size_t length;
};

// The 1-based position of the first byte c in text, 0 when there is none.
std::size_t PosOf(std::string_view text, char c) {
  const void* hit = text.empty() ? nullptr : std::memchr(text.data(), c, text.size());
  return hit == nullptr ? 0
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) + 1;
}

// The n-th space-delimited word of text. The word walk of the text utilities counts in 8 bits;
// an unbounded line can be longer than 255 bytes, so this one counts in std::size_t.
WordSpan NthWordSpan(std::string_view text, std::size_t n) {
  const CharSet& spaces = SpaceDelimiters();
  const auto isSpace = [&spaces](char c) { return spaces.test(static_cast<unsigned char>(c)); };
  // Where the set holds the space alone, the end of a word is found with memchr.
  static const bool spaceAlone = spaces.count() == 1 && spaces[' '];
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i >= text.size()) break;
    const std::size_t begin = i;
    if (spaceAlone) {
      const void* end = std::memchr(text.data() + i, ' ', text.size() - i);
      i = end == nullptr ? text.size()
                         : static_cast<std::size_t>(static_cast<const char*>(end) - text.data());
    } else {
      while (i < text.size() && !isSpace(text[i])) ++i;
    }
    if (++count == n) return WordSpan{begin + 1, i - begin};
  }
  return WordSpan{0, 0};
}

// Where the description starts: the first byte of word 2, or of word 3 when word 2 is a flag
// word (where AddCounter puts a fresh field). 0 when there is no such word.
std::size_t DescriptionStart(std::string_view line) {
  const WordSpan second = NthWordSpan(line, 2);
  if (second.start == 0) return 0;
  if (!IsFlagWord(line.substr(second.start - 1, second.length))) return second.start;
  return NthWordSpan(line, 3).start;
}

// The position of the first byte c in text, its size when there is none.
std::size_t FirstOf(std::string_view text, char c) {
  const void* hit = text.empty() ? nullptr : std::memchr(text.data(), c, text.size());
  return hit == nullptr ? text.size()
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

// The four bytes of a fresh counter.
std::string_view FreshDigits(const CounterStyle& style) {
  return style.leadingZeros ? std::string_view("0000") : std::string_view("   0");
}

// The position of the first two adjacent spaces, or size when there are none. Eight pairs at a
// time: a byte of the or of the two words xor spaces is zero where both bytes are spaces.
std::size_t FirstPairOfSpacesByWords(const char* data, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  constexpr std::uint64_t kSpaces = 0x2020202020202020ull;
  std::size_t i = 0;
  const auto pairAmong = [data](std::size_t at) {  // the eight pairs that start at at
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, data + at, 8);
    std::memcpy(&b, data + at + 1, 8);
    const std::uint64_t x = (a ^ kSpaces) | (b ^ kSpaces);
    return ((x - kOnes) & ~x & kHighBits) != 0;
  };
  for (; i + 9 <= size; i += 8) {
    if (pairAmong(i)) break;
  }
  // The last pairs, as eight that end at the line's end.
  if (i + 9 > size && size >= 9 && i + 1 < size && !pairAmong(size - 9)) return size;
  for (; i + 1 < size; ++i) {
    if (data[i] == ' ' && data[i + 1] == ' ') return i;
  }
  return size;
}

#if defined(__SSE2__)
// The pairs of spaces among the sixteen that start at data: bit k set where data[k] and
// data[k + 1] are both spaces.
unsigned PairsAmongSixteen(const char* data) {
  const __m128i spaces = _mm_set1_epi8(' ');
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 1));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, spaces), _mm_cmpeq_epi8(b, spaces))));
}
#endif

// FirstPairOfSpacesByWords, sixteen pairs at a time where the processor compares sixteen
// bytes at once.
std::size_t FirstPairOfSpaces(const char* data, std::size_t size) {
#if defined(__SSE2__)
  if (size >= 17) {
    std::size_t i = 0;
    for (; i + 17 <= size; i += 16) {
      if (const unsigned pairs = PairsAmongSixteen(data + i)) {
        return i + static_cast<std::size_t>(__builtin_ctz(pairs));
      }
    }
    // The last pairs, as sixteen that end at the line's end; those before i hold none.
    const std::size_t last = size - 17;
    const unsigned pairs = PairsAmongSixteen(data + last);
    return pairs != 0 ? last + static_cast<std::size_t>(__builtin_ctz(pairs)) : size;
  }
#endif
  return FirstPairOfSpacesByWords(data, size);
}

// The brackets of the style in a line, met in order: where the next open and close brackets
// stand, each looked for with memchr among the bytes not yet passed only once it matters
// (until then only a bound is known: none stands before it).
struct BracketWalk {
  const char* data;
  std::size_t size;
  char open;
  char close;
  std::size_t nextOpen;   // the next open bracket, or a bound of it
  std::size_t nextClose;  // the same for the close bracket
  bool openKnown;
  bool closeKnown;
  bool inside = false;  // after an open bracket, until the next close bracket

  std::size_t Find(char c, std::size_t from) const {
    const void* at = from < size ? std::memchr(data + from, c, size - from) : nullptr;
    return at == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(at) - data);
  }
  // Where the first brackets stand is known (size where there is none), or is to be found.
  BracketWalk(const char* text, std::size_t length, const CounterStyle& style,
              std::size_t firstOpen, std::size_t firstClose, bool openFound, bool closeFound)
      : data(text),
        size(length),
        open(style.openBracket),
        close(style.closeBracket),
        nextOpen(openFound ? firstOpen : 0),
        nextClose(closeFound ? firstClose : 0),
        openKnown(openFound),
        closeKnown(closeFound) {}
  // Takes the brackets before position end: inside then tells the state after the last of
  // them.
  void PassTo(std::size_t end) {
    while (true) {
      if (!openKnown && nextOpen < end) {
        nextOpen = Find(open, nextOpen);
        openKnown = true;
      }
      if (!closeKnown && nextClose < end) {
        nextClose = Find(close, nextClose);
        closeKnown = true;
      }
      // An unknown one stands at its bound or after it, at end or after it.
      const bool openBefore = openKnown && nextOpen < end;
      const bool closeBefore = closeKnown && nextClose < end;
      if (!openBefore && !closeBefore) return;
      if (openBefore && (!closeBefore || nextOpen < nextClose)) {
        inside = true;
        openKnown = false;
        ++nextOpen;
      } else {
        inside = false;
        closeKnown = false;
        ++nextClose;
      }
    }
  }
};

// Where AddCounter put the fresh field: its first byte, the open bracket's offset in it, and
// whether it went in front of the second word (without a space of its own in front).
struct FreshField {
  std::size_t at;
  std::size_t open;
  bool beforeWord;
};

// AddCounter on a file line whose first space stands at firstSpace (its size when it has none).
FreshField InsertFreshField(std::string& line, const CounterStyle& style, std::size_t firstSpace) {
  // The field with a space on each side: ' ', openBracket, the fresh counter, closeBracket, ' '.
  char spaced[8];
  spaced[0] = ' ';
  spaced[1] = style.openBracket;
  std::memcpy(spaced + 2, FreshDigits(style).data(), 4);
  spaced[6] = style.closeBracket;
  spaced[7] = ' ';
  // A file line starts with its first word; the second starts after the spaces behind it.
  const char* const data = line.data();
  std::size_t second = firstSpace;
  while (second < line.size() && data[second] == ' ') ++second;
  if (second == line.size()) {  // one word: append
    const std::size_t at = line.size();
    line.append(spaced, sizeof spaced);
    return FreshField{at, 1, false};
  }
  // Only a word that begins with '/' can be a flag word.
  if (data[second] == '/') {
    const void* end = std::memchr(data + second, ' ', line.size() - second);
    const std::size_t secondEnd =
        end == nullptr ? line.size()
                       : static_cast<std::size_t>(static_cast<const char*>(end) - data);
    if (IsFlagWord(std::string_view(line).substr(second, secondEnd - second))) {
      // In front of the second byte after the flag word; past the end it is appended.
      const std::size_t at = std::min(secondEnd + 1, line.size());
      line.insert(at, spaced, sizeof spaced);
      return FreshField{at, 1, false};
    }
  }
  line.insert(second, spaced + 1, sizeof spaced - 1);
  return FreshField{second, 0, true};
}

// A run of spaces that the squeeze cuts down: the bytes [at + keep, end) go.
struct SpaceCut {
  std::size_t at;
  std::size_t keep;
  std::size_t end;
};

// SqueezeSpaces on a line that does not begin with the open bracket, from its first two adjacent
// spaces; where its first brackets stand may be known already. The runs to cut are found first,
// with the line as it is, and then cut in one pass that moves every kept byte to its place once.
void SqueezeLine(std::string& line, const CounterStyle& style, std::size_t firstOpen,
                 std::size_t firstClose, bool openKnown, bool closeKnown, std::size_t firstPair) {
  char* const data = line.data();
  const std::size_t size = line.size();
  std::size_t from = firstPair;
  if (from == size) return;  // nothing to squeeze
  BracketWalk brackets(data, size, style, firstOpen, firstClose, openKnown, closeKnown);
  constexpr std::size_t kHeld = 32;
  SpaceCut held[kHeld];
  std::vector<SpaceCut> more;  // for a line with many runs
  std::size_t cuts = 0;
  while (from < size) {
    brackets.PassTo(from);
    std::size_t end = from + 2;
    while (end < size && data[end] == ' ') ++end;
    const std::size_t run = end - from;
    const std::size_t after = size - end;
    const std::size_t keep =
        brackets.inside ? run : std::min(run, after >= 2 ? std::size_t{1} : 3 - after);
    if (keep < run) {
      const SpaceCut cut{from, keep, end};
      if (cuts < kHeld) {
        held[cuts] = cut;
      } else {
        more.push_back(cut);
      }
      ++cuts;
    }
    from = end + FirstPairOfSpaces(data + end, size - end);
  }
  if (cuts == 0) return;
  std::size_t to = held[0].at + held[0].keep;
  for (std::size_t i = 0; i < cuts; ++i) {
    const SpaceCut& cut = i < kHeld ? held[i] : more[i - kHeld];
    const std::size_t next = i + 1 == cuts   ? size
                             : i + 1 < kHeld ? held[i + 1].at + held[i + 1].keep
                                             : more[i + 1 - kHeld].at + more[i + 1 - kHeld].keep;
    // The kept bytes from the end of this run to the kept spaces of the next one.
    std::memmove(data + to, data + cut.end, next - cut.end);
    to += next - cut.end;
  }
  line.resize(to);
}

}  // namespace

CounterField FindCounterField(std::string_view line, const CounterStyle& style) {
  CounterField field{false, PosOf(line, style.openBracket), PosOf(line, style.closeBracket)};
  // Early in the line, or where a fresh field goes: a long file name pushes the description,
  // and the field in front of it, past the early columns.
  field.found = field.openPos >= 1 && field.closePos == field.openPos + 5 &&
                (field.closePos <= kLastClosePos || field.openPos == DescriptionStart(line));
  return field;
}

void RemoveCounterField(std::string& line, const CounterField& field) {
  if (!field.found || field.openPos < 1 || field.closePos > line.size()) return;
  line.erase(field.openPos - 1, field.closePos - field.openPos + 1);
}

ShortString FreshCounterText(const CounterStyle& style) {
  return ShortString(FreshDigits(style));
}

bool IsFlagWord(std::string_view word) {
  // Upper-casing keeps the length, so only words of two or three bytes can match.
  if (word.size() < 2 || word.size() > 3) return false;
  const auto upper = [word](std::size_t i) {
    return UpperChar(static_cast<unsigned char>(word[i]));
  };
  if (upper(0) != '/') return false;
  const unsigned char a = upper(1);
  if (word.size() == 2) return a == 'B' || a == 'T';
  const unsigned char b = upper(2);
  return (a == 'B' && b == 'T') || (a == 'T' && b == 'B');
}

void AddCounter(std::string& line, const CounterStyle& style) {
  // Only file lines get a counter. An empty line is not one and stays empty.
  if (KindOfLine(line) != LineKind::File) return;
  const void* space = std::memchr(line.data(), ' ', line.size());
  InsertFreshField(line, style,
                   space == nullptr
                       ? line.size()
                       : static_cast<std::size_t>(static_cast<const char*>(space) - line.data()));
}

void ChangeBrackets(std::string& line, const CounterStyle& style) {
  if (!line.empty() && (line.front() == ' ' || line.front() == kCarriageReturn)) return;
  static constexpr char kPairs[4][2] = {{'(', ')'}, {'[', ']'}, {'{', '}'}, {'<', '>'}};
  for (const auto& pair : kPairs) {
    const std::size_t o = PosOf(line, pair[0]);
    const std::size_t c = PosOf(line, pair[1]);
    if (o >= 1 && o < c && c < o + 6) {
      line[o - 1] = style.openBracket;
      line[c - 1] = style.closeBracket;
      return;
    }
  }
}

void SqueezeSpaces(std::string& line, const CounterStyle& style) {
  // A run of spaces outside a bracketed group keeps one space when two or more bytes follow
  // it, two when one byte follows, three at the end of the line; a group runs from an open
  // bracket to the next close bracket (or the end of the line).
  if (!line.empty() && line.front() == style.openBracket) {
    line.clear();
    return;
  }
  SqueezeLine(line, style, 0, 0, false, false, FirstPairOfSpaces(line.data(), line.size()));
}

void EditFileLine(std::string& line, const LineEdits& edits, const CounterStyle& style) {
  const std::size_t size = line.size();
  std::size_t firstOpen = FirstOf(line, style.openBracket);
  // Without an open bracket there is no field; the first close bracket is looked for only if
  // the squeeze comes to need it.
  bool closeKnown = firstOpen < size;
  std::size_t firstClose = closeKnown ? FirstOf(line, style.closeBracket) : 0;
  const CounterField field{
      closeKnown && firstClose < size && firstClose == firstOpen + 5 &&
          (firstClose < kLastClosePos || firstOpen + 1 == DescriptionStart(line)),
      firstOpen < size ? firstOpen + 1 : 0, closeKnown && firstClose < size ? firstClose + 1 : 0};
  // Where two adjacent spaces stand that may have to be cut: a fresh field put in front of the
  // second word brings only spaces inside it, and the line's own move behind it.
  std::size_t firstPair = edits.squeezeSpaces ? FirstPairOfSpaces(line.data(), size) : size;
  bool pairKnown = true;
  if (edits.removeCounters && field.found) {
    RemoveCounterField(line, field);
    firstOpen = FirstOf(line, style.openBracket);
    firstClose = FirstOf(line, style.closeBracket);
    closeKnown = true;
    pairKnown = false;
  }
  if (edits.addCounters && !field.found && KindOfLine(line) == LineKind::File) {
    // The fresh field's brackets come first unless the line has one in front of it.
    const FreshField fresh = InsertFreshField(line, style, FirstOf(line, ' '));
    const std::size_t count = line.size() - size;
    if (firstOpen >= fresh.at) firstOpen = fresh.at + fresh.open;
    if (closeKnown && firstClose >= fresh.at) firstClose = fresh.at + fresh.open + 5;
    if (firstPair >= fresh.at) firstPair += count;
    pairKnown = fresh.beforeWord;
  }
  if (edits.squeezeSpaces) {
    if (!line.empty() && line.front() == style.openBracket) {
      line.clear();
    } else {
      if (!pairKnown) firstPair = FirstPairOfSpaces(line.data(), line.size());
      if (firstPair < line.size()) {
        SqueezeLine(line, style, firstOpen, firstClose, true, closeKnown, firstPair);
      }
    }
  }
  if (edits.changeBrackets) ChangeBrackets(line, style);
}

}  // namespace taly
