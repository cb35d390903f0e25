// Fuzzes the list-line operations (filelist/list_line.h).
//
// Input: one option byte (bracket pair, leading zeros, which maintenance switches), then the
// line. Checked: no crash or undefined behaviour; the counter-field test and the bracket
// change agree with a direct reading of their rules; AddCounter leaves passed-over and empty
// lines alone and otherwise only inserts the seven or eight bytes of a fresh field;
// SqueezeSpaces only deletes spaces (or empties a line that begins with the open bracket),
// leaves no double space where it must not, is idempotent and gives what the plain form that
// erases one space at a time gives; a field that AddCounter put into a line without brackets
// is found again; ChangeBrackets keeps the length and changes at most two bytes; the fused edit
// of a file line gives what the operations give one after the other, and what their direct
// readings give.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "filelist/list_line.h"
#include "fuzz_support.h"
#include "plain_forms.h"
#include "util/short_string.h"
#include "util/text.h"

namespace {

using taly::CounterStyle;
using taly::LineKind;

bool IsPassedOverByte(char c) {
  return c == 8 || c == 9 || c == '-' || c == ' ' || c == 13;
}

std::string Field(const CounterStyle& options) {
  return std::string(1, options.openBracket) + (options.leadingZeros ? "0000" : "   0") +
         options.closeBracket;
}

// 1-based position of the first c, 0 when there is none.
std::size_t FirstPos(std::string_view line, char c) {
  const std::size_t i = line.find(c);
  return i == std::string_view::npos ? 0 : i + 1;
}

void CheckKind(const std::string& line) {
  const LineKind kind = taly::KindOfLine(line);
  if (line.empty()) {
    FUZZ_CHECK(kind == LineKind::Empty);
  } else if (IsPassedOverByte(line[0])) {
    FUZZ_CHECK(kind == LineKind::PassedOver);
  } else {
    FUZZ_CHECK(kind == LineKind::File);
  }
}

// 1-based start of the n-th word of the line split at spaces only, 0 when there is none.
std::size_t WordStartOf(const std::string& line, std::size_t n) {
  std::size_t words = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != ' ' && (i == 0 || line[i - 1] == ' ') && ++words == n) return i + 1;
  }
  return 0;
}

void CheckCounterField(const std::string& line, const CounterStyle& options) {
  const taly::CounterField field = taly::FindCounterField(line, options);
  const std::size_t open = FirstPos(line, options.openBracket);
  const std::size_t close = FirstPos(line, options.closeBracket);
  FUZZ_CHECK(field.openPos == open);
  FUZZ_CHECK(field.closePos == close);
  // Early in the line, or at the start of the description (word 3 after a flag word).
  std::size_t description = WordStartOf(line, 2);
  if (description != 0) {
    const std::size_t second = description - 1;
    const std::size_t end = line.find(' ', second);
    const std::string_view word = std::string_view(line).substr(
        second, end == std::string::npos ? std::string::npos : end - second);
    if (taly::IsFlagWord(word)) description = WordStartOf(line, 3);
  }
  FUZZ_CHECK(field.found ==
             (open >= 1 && close == open + 5 && (close < 26 || open == description)));

  std::string removed = line;
  taly::RemoveCounterField(removed, field);
  if (field.found) {
    FUZZ_CHECK(removed == line.substr(0, open - 1) + line.substr(open + 5));
  } else {
    FUZZ_CHECK(removed == line);
  }
}

// True when result is original with insert placed at one position.
bool IsOneInsertion(const std::string& original, const std::string& result,
                    const std::string& insert) {
  if (result.size() != original.size() + insert.size()) return false;
  std::size_t prefix = 0;
  while (prefix < original.size() && original[prefix] == result[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < original.size() &&
         original[original.size() - 1 - suffix] == result[result.size() - 1 - suffix]) {
    ++suffix;
  }
  // The insertion point k keeps original[0, k) in front and original[k, end) behind.
  for (std::size_t k = original.size() - suffix; k <= prefix; ++k) {
    if (result.compare(k, insert.size(), insert) == 0) return true;
  }
  return false;
}

// The insertion rule read directly: the words of the line split at spaces only.
std::string ExpectedAddCounter(const std::string& line, const CounterStyle& options) {
  if (line.empty() || IsPassedOverByte(line[0])) return line;
  std::size_t words = 0;
  std::size_t secondStart = 0;
  std::size_t secondLength = 0;
  for (std::size_t i = 0; i < line.size();) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) break;
    const std::size_t begin = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (++words == 2) {
      secondStart = begin;
      secondLength = i - begin;
      break;
    }
  }
  const std::string field = Field(options);
  std::string result = line;
  if (words < 2) return result + " " + field + " ";
  if (taly::IsFlagWord(std::string_view(line).substr(secondStart, secondLength))) {
    const std::size_t at = secondStart + secondLength + 1;
    result.insert(at < result.size() ? at : result.size(), " " + field + " ");
  } else {
    result.insert(secondStart, field + " ");
  }
  return result;
}

void CheckAddCounter(const std::string& line, const CounterStyle& options) {
  std::string added = line;
  taly::AddCounter(added, options);
  if (line.empty() || IsPassedOverByte(line[0])) {
    FUZZ_CHECK(added == line);
  } else {
    const std::string field = Field(options);
    FUZZ_CHECK(IsOneInsertion(line, added, field + " ") ||
               IsOneInsertion(line, added, " " + field + " "));
  }
  FUZZ_CHECK(added == ExpectedAddCounter(line, options));
  if (added != line && line.find(options.openBracket) == std::string::npos &&
      line.find(options.closeBracket) == std::string::npos) {
    FUZZ_CHECK(taly::FindCounterField(added, options).found);
  }
}

// True when result is original with some spaces deleted and nothing else changed.
bool OnlySpacesDeleted(const std::string& original, const std::string& result) {
  std::size_t j = 0;
  for (const char c : original) {
    if (j < result.size() && result[j] == c) {
      ++j;
    } else if (c != ' ') {
      return false;
    }
  }
  return j == result.size();
}

// The effect of the squeeze read directly: outside bracketed groups a run of spaces keeps one
// space when two or more bytes follow it in the line, two when one byte follows, three at
// the end of the line.
std::string ExpectedSqueeze(const std::string& line, const CounterStyle& options) {
  if (!line.empty() && line[0] == options.openBracket) return std::string();
  std::string result;
  bool inside = false;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] != ' ') {
      if (line[i] == options.openBracket) inside = true;
      if (line[i] == options.closeBracket && inside) inside = false;
      result.push_back(line[i++]);
      continue;
    }
    std::size_t run = 0;
    while (i + run < line.size() && line[i + run] == ' ') ++run;
    const std::size_t after = line.size() - i - run;
    const std::size_t keep = inside ? run : std::min(run, after >= 2 ? 1 : 3 - after);
    result.append(keep, ' ');
    i += run;
  }
  return result;
}

void CheckSqueezeSpaces(const std::string& line, const CounterStyle& options) {
  std::string squeezed = line;
  taly::SqueezeSpaces(squeezed, options);
  if (!line.empty() && line[0] == options.openBracket) {
    FUZZ_CHECK(squeezed.empty());
  } else {
    FUZZ_CHECK(OnlySpacesDeleted(line, squeezed));
    // Outside bracketed groups no two spaces stand together before the last three bytes.
    bool inside = false;
    for (std::size_t i = 0; i + 3 < squeezed.size(); ++i) {
      if (squeezed[i] == options.openBracket) inside = true;
      if (squeezed[i] == options.closeBracket && inside) inside = false;
      FUZZ_CHECK(inside || squeezed[i] != ' ' || squeezed[i + 1] != ' ');
    }
    if (line.size() < 4) FUZZ_CHECK(squeezed == line);
  }
  FUZZ_CHECK(squeezed == ExpectedSqueeze(line, options));
  FUZZ_CHECK(squeezed ==
             taly::plain::SqueezeSpaces(line, options.openBracket, options.closeBracket));
  std::string again = squeezed;
  taly::SqueezeSpaces(again, options);
  FUZZ_CHECK(again == squeezed);
}

void CheckChangeBrackets(const std::string& line, const CounterStyle& options) {
  std::string changed = line;
  taly::ChangeBrackets(changed, options);
  FUZZ_CHECK(changed.size() == line.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < line.size(); ++i) differ += line[i] != changed[i] ? 1 : 0;
  FUZZ_CHECK(differ <= 2);

  std::string expected = line;
  if (line.empty() || (line[0] != ' ' && line[0] != 13)) {
    static constexpr char kPairs[4][2] = {{'(', ')'}, {'[', ']'}, {'{', '}'}, {'<', '>'}};
    for (const auto& pair : kPairs) {
      const std::size_t o = FirstPos(line, pair[0]);
      const std::size_t c = FirstPos(line, pair[1]);
      if (o >= 1 && o < c && c < o + 6) {
        expected[o - 1] = options.openBracket;
        expected[c - 1] = options.closeBracket;
        break;
      }
    }
  }
  FUZZ_CHECK(changed == expected);
}

// The operations chained as the maintenance pass chains them.
void CheckChain(const std::string& line, const CounterStyle& options, std::uint8_t switches) {
  if (taly::KindOfLine(line) != LineKind::File) return;
  std::string text = line;
  const taly::CounterField field = taly::FindCounterField(text, options);
  if ((switches & 1) != 0 && field.found) taly::RemoveCounterField(text, field);
  if ((switches & 2) != 0 && !field.found) taly::AddCounter(text, options);
  if ((switches & 4) != 0) taly::SqueezeSpaces(text, options);
  if ((switches & 8) != 0) taly::ChangeBrackets(text, options);
  FUZZ_CHECK(text.size() <= line.size() + 8);
  // The fused edit gives the same, and so does the chain with the plain squeeze.
  taly::LineEdits edits;
  edits.removeCounters = (switches & 1) != 0;
  edits.addCounters = (switches & 2) != 0;
  edits.squeezeSpaces = (switches & 4) != 0;
  edits.changeBrackets = (switches & 8) != 0;
  std::string fused = line;
  taly::EditFileLine(fused, edits, options);
  FUZZ_CHECK(fused == text);
  std::string plain = line;
  if (edits.removeCounters && field.found) taly::RemoveCounterField(plain, field);
  if (edits.addCounters && !field.found) plain = ExpectedAddCounter(plain, options);
  if (edits.squeezeSpaces) {
    plain = taly::plain::SqueezeSpaces(plain, options.openBracket, options.closeBracket);
  }
  if (edits.changeBrackets) taly::ChangeBrackets(plain, options);
  FUZZ_CHECK(fused == plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  taly_fuzz::FuzzBytes input{data, size};
  const std::uint8_t optionByte = input.TakeByte();
  const CounterStyle options = taly_fuzz::StyleFromByte(optionByte);
  const std::string line = input.Rest();

  CheckKind(line);
  CheckCounterField(line, options);
  CheckAddCounter(line, options);
  CheckSqueezeSpaces(line, options);
  CheckChangeBrackets(line, options);
  CheckChain(line, options, static_cast<std::uint8_t>(optionByte >> 3));
  return 0;
}
