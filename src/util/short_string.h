// ShortString: a text of 0 to 255 bytes, positions counted from 1.
//
// Every text of the program is a ShortString unless it must hold more (a list line with its
// overlong rest). The 255-byte rule lives here and nowhere else: every operation that could
// make the text longer keeps its first 255 bytes. Bytes are code page 437; nothing here knows
// about character encodings.
#ifndef TALY_UTIL_SHORT_STRING_H_
#define TALY_UTIL_SHORT_STRING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace taly {

class ShortString {
 public:
  static constexpr std::size_t kMaxLength = 255;

  ShortString() = default;
  ShortString(std::string_view text) { Assign(text); }  // NOLINT: implicit by design
  ShortString(const char* text) : ShortString(std::string_view(text)) {}  // NOLINT

  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  const char* data() const { return chars_; }
  std::string_view view() const { return std::string_view(chars_, length_); }
  std::string str() const { return std::string(chars_, length_); }
  operator std::string_view() const { return view(); }  // NOLINT: implicit by design

  // The byte at 1-based position pos; 0 when pos is outside the text.
  unsigned char At(std::size_t pos) const {
    return (pos >= 1 && pos <= length_) ? static_cast<unsigned char>(chars_[pos - 1]) : 0;
  }
  // Replaces the byte at 1-based position pos; nothing happens outside the text.
  void Set(std::size_t pos, unsigned char c) {
    if (pos >= 1 && pos <= length_) chars_[pos - 1] = static_cast<char>(c);
  }
  unsigned char First() const { return At(1); }
  unsigned char Last() const { return At(length_); }

  void Assign(std::string_view text);
  void Clear() { length_ = 0; }
  // Keeps the first n bytes (no effect when the text is not longer).
  void Truncate(std::size_t n) {
    if (n < length_) length_ = static_cast<std::uint8_t>(n);
  }
  // Appends, keeping the first 255 bytes of the result.
  void Append(std::string_view text);
  void Append(char c) { Append(std::string_view(&c, 1)); }
  // Inserts text in front of 1-based position pos; a position past the end appends.
  // The result keeps its first 255 bytes.
  void Insert(std::string_view text, std::size_t pos);
  // Deletes count bytes from 1-based position pos; nothing when pos is outside the text.
  void Delete(std::size_t pos, std::size_t count);
  // The up to count bytes from 1-based position pos (empty when pos is past the end).
  ShortString Copy(std::size_t pos, std::size_t count) const;
  // 1-based position of the first occurrence of needle, 0 when there is none. An empty
  // needle is never found.
  std::size_t Pos(std::string_view needle) const;
  std::size_t Pos(char c) const;

  friend bool operator==(const ShortString& a, const ShortString& b) {
    return a.view() == b.view();
  }
  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortString& a, const char* b) {
    return a.view() == std::string_view(b);
  }

 private:
  std::uint8_t length_ = 0;
  char chars_[kMaxLength] = {};
};

ShortString operator+(const ShortString& a, std::string_view b);

// 1-based position of the first occurrence of needle in text (0 when none; an empty needle
// is never found). Shared by ShortString and the unbounded line texts.
std::size_t FindPos(std::string_view text, std::string_view needle);

}  // namespace taly

#endif  // TALY_UTIL_SHORT_STRING_H_
