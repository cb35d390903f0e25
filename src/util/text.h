// Text and word utilities: trimming, words, case folding (code page 437), padding and the
// conversions between counters and numbers.
#ifndef TALY_UTIL_TEXT_H_
#define TALY_UTIL_TEXT_H_

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/short_string.h"

namespace taly {

// A set of byte values used as word delimiters.
using CharSet = std::bitset<256>;

// The only delimiter set the program uses: the space alone.
const CharSet& SpaceDelimiters();

// Drops leading and trailing bytes of code 0 to 32.
ShortString TrimBlanks(const ShortString& text);

// 1-based position of the first byte of word n; 0 when there is no such word (or n is 0).
std::uint8_t WordStart(std::uint8_t n, std::string_view text, const CharSet& delimiters);
ShortString NthWord(std::uint8_t n, std::string_view text, const CharSet& delimiters);

unsigned char UpperChar(unsigned char c);
unsigned char LowerChar(unsigned char c);
// Applies rule to every byte of text, in place. UpperCase and LowerCase differ only in the
// rule they pass.
void MapChars(char* text, std::size_t length, unsigned char (*rule)(unsigned char));
ShortString UpperCase(const ShortString& text);
ShortString LowerCase(const ShortString& text);
// The same for texts that may exceed 255 bytes.
std::string UpperCaseLong(std::string_view text);

// The index of the byte of needle that is likely rarest in text, by a rough rank: capitals and
// digits are rarer than small letters, and those rarer than blanks. A search that finds its
// candidates with memchr on that byte is several times faster than memmem.
std::size_t RarestByteIndex(std::string_view needle);

// fill copies in front of text up to length; a text that is long enough stays as it is.
ShortString PadLeftWith(const ShortString& text, char fill, std::uint8_t length);

// The value of a hexadecimal digit in either case, -1 for any other byte.
int HexDigitValue(unsigned char c);

// Parses text as a number (optional sign, decimal or "$" hexadecimal). On success value
// receives the low 16 bits and the result is true; on failure value receives the 1-based
// position of the first unusable byte (counted after trailing spaces are dropped).
bool TextToWord(const ShortString& text, std::uint16_t& value);

ShortString LongToText(std::int32_t value);

}  // namespace taly

#endif  // TALY_UTIL_TEXT_H_
