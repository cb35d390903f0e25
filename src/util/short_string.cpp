/*
 * Carries out the ShortString operations that change, cut or search the text. Positions from
 * callers count from 1 and are turned into 0-based offsets before memory is touched. Operations
 * that can lengthen the text limit it to 255 bytes before storing, which also keeps the length
 * within its one-byte field.
 */
#include "util/short_string.h"

#include <algorithm>
#include <cstring>

namespace taly {

void ShortString::Assign(std::string_view text) {
  const std::size_t n = std::min(text.size(), kMaxLength);
  // This is memmove because text may be a view into this same string; the test for 0 keeps an
  // empty view's null pointer out of the call.
  if (n > 0) std::memmove(chars_, text.data(), n);
  length_ = static_cast<std::uint8_t>(n);
}

void ShortString::Append(std::string_view text) {
  const std::size_t room = kMaxLength - length_;
  const std::size_t n = std::min(text.size(), room);
  if (n > 0) std::memmove(chars_ + length_, text.data(), n);
  length_ = static_cast<std::uint8_t>(length_ + n);
}

void ShortString::Insert(std::string_view text, std::size_t pos) {
  if (pos < 1) pos = 1;
  if (pos > std::size_t{length_} + 1) pos = std::size_t{length_} + 1;
  // Limiting the insert to 255 bytes makes the scratch buffer large enough, at most 255 + 255.
  const std::string_view insert = text.substr(0, std::min(text.size(), kMaxLength));
  const std::size_t at = pos - 1;
  // Build in a scratch buffer: text may point into this string.
  char scratch[2 * kMaxLength];
  std::memcpy(scratch, chars_, at);
  std::memcpy(scratch + at, insert.data(), insert.size());
  std::memcpy(scratch + at + insert.size(), chars_ + at, length_ - at);
  // The tail gives way: 10 bytes put in front of 250 drop the last 5 old ones.
  const std::size_t total = std::min(std::size_t{length_} + insert.size(), kMaxLength);
  std::memcpy(chars_, scratch, total);
  length_ = static_cast<std::uint8_t>(total);
}

void ShortString::Delete(std::size_t pos, std::size_t count) {
  if (pos < 1 || pos > length_ || count == 0) return;
  const std::size_t at = pos - 1;
  // Comparing with the bytes left avoids pos + count, which could wrap for a huge count.
  const std::size_t n = std::min(count, length_ - at);
  std::memmove(chars_ + at, chars_ + at + n, length_ - at - n);
  length_ = static_cast<std::uint8_t>(length_ - n);
}

ShortString ShortString::Copy(std::size_t pos, std::size_t count) const {
  if (pos < 1) pos = 1;
  if (pos > length_) return ShortString();
  return ShortString(view().substr(pos - 1, count));
}

std::size_t FindPos(std::string_view text, std::string_view needle) {
  // find would report an empty needle at 0, which would come out as position 1.
  if (needle.empty()) return 0;
  const std::size_t at = text.find(needle);
  return at == std::string_view::npos ? 0 : at + 1;
}

std::size_t ShortString::Pos(std::string_view needle) const {
  return FindPos(view(), needle);
}

std::size_t ShortString::Pos(char c) const {
  const void* hit = length_ ? std::memchr(chars_, static_cast<unsigned char>(c), length_) : nullptr;
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - chars_) + 1 : 0;
}

ShortString operator+(const ShortString& a, std::string_view b) {
  ShortString r = a;
  r.Append(b);
  return r;
}

}  // namespace taly
