#include "os/last_match.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "util/short_string.h"
#include "util/text.h"

namespace taly {

namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr std::size_t kBlock = kTextBufferBytes;

bool IsLineEnd(char c) {
  return c == kCarriageReturn || c == kLineFeed;
}

// Reads [offset, offset + count) whole, or up to the end of the file; got says how much.
IoStatus ReadRange(OsFile& file, std::int64_t offset, char* buffer, std::size_t count,
                   std::size_t& got) {
  got = 0;
  while (got < count) {
    std::size_t n = 0;
    const IoStatus s =
        ReadBytesAt(file, offset + static_cast<std::int64_t>(got), buffer + got, count - got, n);
    if (!s.ok()) return s;
    if (n == 0) break;
    got += n;
  }
  return IoStatus{};
}

// The last start s < limit of the needle in data[0, size) with the whole needle inside,
// found with memrchr on its key byte; false when there is none.
bool LastNeedleBefore(const char* data, std::size_t size, std::size_t limit,
                      std::string_view needle, std::size_t key, std::size_t& start) {
  const std::size_t n = needle.size();
  if (size < n || limit == 0) return false;
  // The key byte of a start s stands at s + key, for s from 0 to the last start.
  std::size_t last = std::min(limit - 1, size - n);
  while (true) {
    const void* p = memrchr(data + key, needle[key], last + 1);
    if (p == nullptr) return false;
    const std::size_t s = static_cast<std::size_t>(static_cast<const char*>(p) - data) - key;
    if (std::memcmp(data + s, needle.data(), n) == 0) {
      start = s;
      return true;
    }
    if (s == 0) return false;
    last = s - 1;
  }
}

// True when the needle at data[m] stands at one of the places of its line. data[0] is at
// file offset base; the bytes from column + 1 before m on are held, or reach the file's start.
bool AtPlace(const char* data, std::int64_t base, std::size_t m, std::size_t needleSize,
             std::span<const NeedlePlace> places) {
  for (const NeedlePlace& place : places) {
    const std::size_t column = place.column;
    if (column + needleSize > ShortString::kMaxLength) continue;
    if (place.prefix.size() > column + needleSize) continue;
    const std::int64_t lineStart =
        base + static_cast<std::int64_t>(m) - static_cast<std::int64_t>(column);
    if (lineStart < 0) continue;
    const std::size_t s = m - column;
    // A line starts at the file's start or after a CR or LF, and holds none before the needle.
    if (lineStart > 0 && !IsLineEnd(data[s - 1])) continue;
    if (std::memchr(data + s, kCarriageReturn, column) != nullptr) continue;
    if (std::memchr(data + s, kLineFeed, column) != nullptr) continue;
    if (std::memcmp(data + s, place.prefix.data(), place.prefix.size()) == 0) return true;
  }
  return false;
}

// Where the line after the one whose needle ends at offset from starts: after its first CR or
// LF, read forwards up to the physical end, which stands for it when there is none.
IoStatus LineAfter(OsFile& file, std::int64_t from, char* buffer, LineAfterMatch& match) {
  while (true) {
    std::size_t got = 0;
    const IoStatus s = ReadBytesAt(file, from, buffer, kBlock, got);
    if (!s.ok()) return s;
    if (got == 0) {
      match.offset = from;
      match.skipLineFeed = false;
      return IoStatus{};
    }
    const char* cr = static_cast<const char*>(std::memchr(buffer, kCarriageReturn, got));
    const char* lf = static_cast<const char*>(std::memchr(buffer, kLineFeed, got));
    const char* e = cr == nullptr ? lf : lf == nullptr ? cr : std::min(cr, lf);
    if (e != nullptr) {
      match.offset = from + (e - buffer) + 1;
      match.skipLineFeed = *e == kCarriageReturn;
      return IoStatus{};
    }
    from += static_cast<std::int64_t>(got);
  }
}

}  // namespace

IoStatus FindLineAfterLastMatchFromEnd(OsFile& file, std::string_view needle,
                                       std::span<const NeedlePlace> places, LineAfterMatch& match) {
  match = LineAfterMatch();
  if (needle.empty() || places.empty()) return IoStatus{};
  const std::int64_t size = FileSize(file);
  if (size < 0) return IoStatus{EBADF};
  // Each block is read with the bytes in front of it that the start of a needle's line and
  // the byte before it take, and the bytes behind it that a needle begun in it takes.
  std::size_t front = 0;
  for (const NeedlePlace& place : places) front = std::max(front, place.column + 1);
  const std::size_t back = needle.size() - 1;
  const std::size_t key = RarestByteIndex(needle);
  std::unique_ptr<char[]> buffer(new char[front + kBlock + back]);
  char* const data = buffer.get();
  for (std::int64_t high = size; high > 0;) {
    const std::int64_t low = std::max<std::int64_t>(0, high - static_cast<std::int64_t>(kBlock));
    const std::int64_t base = std::max<std::int64_t>(0, low - static_cast<std::int64_t>(front));
    const std::int64_t top = std::min(size, high + static_cast<std::int64_t>(back));
    std::size_t got = 0;
    const IoStatus s = ReadRange(file, base, data, static_cast<std::size_t>(top - base), got);
    if (!s.ok()) return s;
    // Needles that begin in [low, high), the last first.
    const std::size_t first = static_cast<std::size_t>(low - base);
    std::size_t limit = static_cast<std::size_t>(high - base);
    std::size_t m = 0;
    while (limit > first && LastNeedleBefore(data, got, limit, needle, key, m) && m >= first) {
      if (AtPlace(data, base, m, needle.size(), places)) {
        match.found = true;
        return LineAfter(file, base + static_cast<std::int64_t>(m + needle.size()), data, match);
      }
      limit = m;
    }
    high = low;
  }
  return IoStatus{};
}

}  // namespace taly
