// Texts kept in the fields of one-line records (the pending downloads, the journal): the
// bytes that would end or split a record are written as %XX, everything else as it is.
#ifndef TALY_UTIL_ESCAPED_TEXT_H_
#define TALY_UTIL_ESCAPED_TEXT_H_

#include <string>
#include <string_view>

namespace taly {

// Every control byte (below 32, and 127), '%' and, with escapeBlank, the blank become '%'
// and two upper-case hexadecimal digits. Bytes from 128 on stay: they are text in the PC
// character set.
std::string EscapeField(std::string_view text, bool escapeBlank);

// The text of an escaped field. False when a '%' is not followed by two hexadecimal digits.
bool UnescapeField(std::string_view field, std::string& text);

}  // namespace taly

#endif  // TALY_UTIL_ESCAPED_TEXT_H_
