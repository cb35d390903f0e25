/*
 * Turns a text into a field that fits a one-line record, and back. Since EscapeField also escapes
 * the percent sign, UnescapeField can read every one it meets as the start of an escape.
 */
#include "util/escaped_text.h"

#include "util/text.h"

namespace taly {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::string EscapeField(std::string_view text, bool escapeBlank) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // The unsigned value keeps bytes from 128 on out of the control range where char is signed.
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127 || c == '%' || (escapeBlank && c == ' ')) {
      out.push_back('%');
      out.push_back(kHexDigits[b >> 4]);
      out.push_back(kHexDigits[b & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool UnescapeField(std::string_view field, std::string& text) {
  text.clear();
  text.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      text.push_back(field[i]);
      continue;
    }
    const int high =
        i + 1 < field.size() ? HexDigitValue(static_cast<unsigned char>(field[i + 1])) : -1;
    const int low =
        i + 2 < field.size() ? HexDigitValue(static_cast<unsigned char>(field[i + 2])) : -1;
    // After a failure text holds the part decoded so far: "a%G0" leaves "a".
    if (high < 0 || low < 0) return false;
    text.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

}  // namespace taly
