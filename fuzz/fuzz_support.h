// Small helpers shared by the fuzz targets: a check that stops the run with a message, and a
// reader that takes option bytes off the front of the input.
#ifndef TALY_FUZZ_FUZZ_SUPPORT_H_
#define TALY_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "run/counter_style.h"
#include "util/short_string.h"

namespace taly_fuzz {

// Stops the fuzzer (it keeps the input as a crash artifact) when an invariant fails.
#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)

// The input as bytes, with option bytes taken off the front.
struct FuzzBytes {
  const std::uint8_t* data;
  std::size_t size;

  // The next byte, or 0 when the input is used up.
  std::uint8_t TakeByte() {
    if (size == 0) return 0;
    const std::uint8_t b = *data;
    ++data;
    --size;
    return b;
  }
  // Up to count bytes.
  std::string Take(std::size_t count) {
    const std::size_t n = count < size ? count : size;
    std::string text(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return text;
  }
  std::string Rest() { return Take(size); }
};

// One of the four bracket pairs and the leading-zeros switch, chosen by the low bits of b.
inline taly::CounterStyle StyleFromByte(std::uint8_t b) {
  static constexpr char kPairs[4][2] = {{'(', ')'}, {'[', ']'}, {'{', '}'}, {'<', '>'}};
  return taly::CounterStyle{kPairs[b & 3][0], kPairs[b & 3][1], (b & 4) != 0};
}

// The first 255 bytes, as the program holds a line.
inline taly::ShortString Short(std::string_view text) {
  return taly::ShortString(text);
}

}  // namespace taly_fuzz

#endif  // TALY_FUZZ_FUZZ_SUPPORT_H_
