#include "os/text_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "util/text.h"

namespace taly {

namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kEndOfFileMark = 26;

// Reads more bytes into the buffer. False at the physical end or on a failure.
bool Refill(TextReader& reader, IoStatus& status) {
  reader.bufferOffset += static_cast<std::int64_t>(reader.end);
  reader.begin = 0;
  reader.end = 0;
  std::size_t got = 0;
  status = ReadBytes(reader.file, reader.buffer.get(), reader.capacity, got);
  if (!status.ok()) return false;
  reader.end = got;
  reader.nextEnd = TextReader::kUnknown;
  if (got == 0) reader.ended = true;
  return got > 0;
}

// Notes the bytes just added to the line: how many, and how many marks end the line now.
void NoteLineBytes(TextReader& reader, const char* bytes, std::size_t count) {
  reader.lineBytes += count;
  if (reader.endMark != EndMark::Ordinary) return;
  std::size_t marks = 0;
  while (marks < count && bytes[count - 1 - marks] == kEndOfFileMark) ++marks;
  reader.markRun = marks == count ? reader.markRun + count : marks;
}

// The last line of a log ends at the physical end: a run of marks at its end is no text. End
// when nothing else is left of it.
LineRead EndOfLastLine(TextReader& reader, ShortString& line, std::string* rest) {
  if (reader.endMark != EndMark::Ordinary || reader.markRun == 0) return LineRead::Line;
  reader.endMarks = reader.markRun;
  const std::size_t text = reader.lineBytes - reader.markRun;
  if (line.size() > text) line.Truncate(text);
  if (rest != nullptr && line.size() + rest->size() > text) rest->resize(text - line.size());
  return text == 0 ? LineRead::End : LineRead::Line;
}

// Where the bytes of the line at reader.begin stop in the buffer: the next CR, LF or (where it
// ends the text) end-of-file mark, or reader.end. Found once, and good until the reader passes
// it.
std::size_t LineBytesEnd(TextReader& reader) {
  if (reader.nextEnd == TextReader::kUnknown || reader.nextEnd < reader.begin) {
    // In a log an end-of-file mark is a byte like any other.
    reader.nextEnd = text_file_detail::FirstLineEndByte(
        reader.buffer.get(), reader.begin, reader.end, reader.endMark != EndMark::Ordinary);
  }
  return reader.nextEnd;
}

// The reader is at the physical end: what that means for the line being read.
void EndOfText(TextReader& reader, bool started) {
  if (reader.skipLineFeed || started) reader.plainCrLf = false;  // a CR alone, or no line end
  reader.skipLineFeed = false;
  reader.inRest = false;
  reader.lastLineAtEnd = started;
}

// Makes sure that the buffer holds an unread byte. False at the physical end or on a failure.
bool HaveByte(TextReader& reader, IoStatus& status) {
  if (reader.begin < reader.end) return true;
  if (reader.ended) return false;
  return Refill(reader, status);
}

// Reads the line end (or end-of-file mark) at the reader's position.
void TakeLineEnd(TextReader& reader) {
  const char c = reader.buffer[reader.begin];
  reader.inRest = false;
  if (c == kEndOfFileMark) {
    reader.ended = true;
    reader.begin = reader.end;
    reader.plainCrLf = false;
    return;
  }
  ++reader.begin;
  if (c == kCarriageReturn) {
    reader.skipLineFeed = true;
  } else {
    reader.plainCrLf = false;  // a line feed alone
  }
}

}  // namespace

IoStatus OpenTextReader(std::string_view dosPath, TextReader& reader, std::size_t bufferBytes,
                        LinkRule links) {
  reader = TextReader();
  IoStatus s = OpenForReading(dosPath, reader.file, links);
  if (!s.ok()) return s;
  reader.capacity = bufferBytes < 16 ? 16 : bufferBytes;
  reader.buffer.reset(new char[reader.capacity]);
  return IoStatus{};
}

namespace {

// ReadLineHead; with view, a line that stands whole in the buffer is not copied: view then
// points at it there, and at head otherwise.
LineRead ReadHead(TextReader& reader, ShortString& head, std::string_view* view, IoStatus& status) {
  head.Clear();
  status = IoStatus{};
  if (view != nullptr) *view = std::string_view();
  while (reader.inRest) {
    std::string_view unread;
    status = PeekLineRest(reader, unread);
    if (!status.ok()) return LineRead::Failed;
    SkipLineRest(reader, unread.size());
  }
  reader.lineBytes = 0;
  reader.markRun = 0;
  reader.lastLineAtEnd = false;
  bool started = false;
  while (true) {
    if (!HaveByte(reader, status)) {
      if (!status.ok()) return LineRead::Failed;
      EndOfText(reader, started);
      if (view != nullptr) *view = head.view();
      return started ? LineRead::Line : LineRead::End;
    }
    if (reader.skipLineFeed) {
      reader.skipLineFeed = false;
      if (reader.buffer[reader.begin] == kLineFeed) {
        ++reader.begin;
        continue;
      }
      reader.plainCrLf = false;  // a carriage return alone
    }
    const char* data = reader.buffer.get();
    const std::size_t lineEnd = LineBytesEnd(reader);
    if (lineEnd == reader.begin) {
      const bool mark = data[reader.begin] == kEndOfFileMark;
      TakeLineEnd(reader);
      if (view != nullptr) *view = head.view();
      return mark && !started ? LineRead::End : LineRead::Line;
    }
    if (view != nullptr && !started && lineEnd < reader.end &&
        lineEnd - reader.begin <= ShortString::kMaxLength) {
      // The whole line and its end are in the buffer.
      const std::size_t count = lineEnd - reader.begin;
      *view = std::string_view(data + reader.begin, count);
      NoteLineBytes(reader, data + reader.begin, count);
      reader.begin = lineEnd;
      TakeLineEnd(reader);
      return LineRead::Line;
    }
    const std::size_t room = ShortString::kMaxLength - head.size();
    if (room == 0) {
      reader.inRest = true;  // the line goes on beyond its head
      if (view != nullptr) *view = head.view();
      return LineRead::Line;
    }
    const std::size_t i = std::min(lineEnd, reader.begin + room);
    head.Append(std::string_view(data + reader.begin, i - reader.begin));
    NoteLineBytes(reader, data + reader.begin, i - reader.begin);
    reader.begin = i;
    started = true;
  }
}

}  // namespace

LineRead ReadLineHead(TextReader& reader, ShortString& head, IoStatus& status) {
  return ReadHead(reader, head, nullptr, status);
}

LineRead ReadLineHeadViewGeneral(TextReader& reader, ShortString& scratch, std::string_view& head,
                                 IoStatus& status) {
  return ReadHead(reader, scratch, &head, status);
}

IoStatus PeekLineRest(TextReader& reader, std::string_view& bytes) {
  bytes = std::string_view();
  if (!reader.inRest) return IoStatus{};
  IoStatus status;
  if (!HaveByte(reader, status)) {
    if (status.ok()) EndOfText(reader, true);
    return status;
  }
  const char* data = reader.buffer.get();
  const std::size_t i = LineBytesEnd(reader);
  if (i == reader.begin) {
    TakeLineEnd(reader);
    return IoStatus{};
  }
  bytes = std::string_view(data + reader.begin, i - reader.begin);
  return IoStatus{};
}

void SkipLineRest(TextReader& reader, std::size_t count) {
  NoteLineBytes(reader, reader.buffer.get() + reader.begin, count);
  reader.begin += count;
}

LineRead ReadTextLine(TextReader& reader, ShortString& line, std::string* rest, IoStatus& status) {
  if (rest != nullptr) rest->clear();
  const LineRead r = ReadLineHead(reader, line, status);
  if (r != LineRead::Line) return r;
  while (reader.inRest) {
    std::string_view bytes;
    status = PeekLineRest(reader, bytes);
    if (!status.ok()) return LineRead::Failed;
    if (rest != nullptr) rest->append(bytes);
    SkipLineRest(reader, bytes.size());
  }
  // The last line of a log ends at the physical end: a run of marks at its end is no text.
  if (reader.lastLineAtEnd) return EndOfLastLine(reader, line, rest);
  return LineRead::Line;
}

IoStatus CloseTextReader(TextReader& reader) {
  // Bytes still buffered go with the buffer, so a later read meets the closed file.
  reader.buffer.reset();
  reader.begin = 0;
  reader.end = 0;
  reader.ended = false;
  reader.skipLineFeed = false;
  reader.inRest = false;
  reader.nextEnd = TextReader::kUnknown;
  return CloseFile(reader.file);
}

namespace {

// The last CR or LF in [from, to), or nullptr.
const char* LastLineEnd(const char* from, const char* to) {
  const auto* lf =
      static_cast<const char*>(memrchr(from, kLineFeed, static_cast<std::size_t>(to - from)));
  const auto* cr =
      static_cast<const char*>(memrchr(from, kCarriageReturn, static_cast<std::size_t>(to - from)));
  return std::max(lf, cr, [](const char* a, const char* b) { return a < b; });
}

// The first CR or LF in [from, to), or nullptr.
const char* FirstLineEnd(const char* from, const char* to) {
  const std::size_t n = static_cast<std::size_t>(to - from);
  const auto* lf = static_cast<const char*>(std::memchr(from, kLineFeed, n));
  const auto* cr = static_cast<const char*>(std::memchr(from, kCarriageReturn, n));
  if (lf == nullptr) return cr;
  if (cr == nullptr) return lf;
  return std::min(lf, cr);
}

// The first occurrence of needle in [from, to), or nullptr. Candidates are found with memchr
// on the needle's rarest byte.
const char* FindNeedle(const char* from, const char* to, std::string_view needle) {
  const std::size_t key = RarestByteIndex(needle);
  const std::size_t n = needle.size();
  for (const char* p = from + key; p + (n - key) <= to;) {
    p = static_cast<const char*>(std::memchr(p, needle[key], static_cast<std::size_t>(to - p)));
    if (p == nullptr || p + (n - key) > to) return nullptr;
    const char* start = p - key;
    if (std::memcmp(start, needle.data(), n) == 0) return start;
    ++p;
  }
  return nullptr;
}

// True when the needle found at m stands at one of the places of its line, which starts at
// file offset lineStart (data holds the bytes from file offset base on).
bool AtOnePlace(const char* data, std::int64_t base, std::int64_t lineStart, const char* m,
                std::size_t needleSize, std::span<const NeedlePlace> places) {
  if (lineStart < base) return false;  // the line's start is no longer held
  const std::size_t lineAt = static_cast<std::size_t>(lineStart - base);
  const std::size_t column = static_cast<std::size_t>(m - data) - lineAt;
  for (const NeedlePlace& place : places) {
    if (column != place.column || column + needleSize > ShortString::kMaxLength) continue;
    if (place.prefix.size() > column + needleSize) continue;
    if (std::memcmp(data + lineAt, place.prefix.data(), place.prefix.size()) == 0) return true;
  }
  return false;
}

}  // namespace

IoStatus FindLineAfterLastMatch(OsFile& file, std::string_view needle,
                                std::span<const NeedlePlace> places, LineAfterMatch& match,
                                EndMark endMark) {
  match = LineAfterMatch();
  if (needle.empty() || places.empty()) return IoStatus{};
  IoStatus s;
  constexpr std::size_t kBlock = kTextBufferBytes;  // blocks that stay in the cache read fastest
  // The last bytes of a block go in front of the next one, so that a needle across the
  // boundary is found and the start of its line is still at hand.
  std::size_t reach = 0;
  for (const NeedlePlace& place : places) reach = std::max(reach, place.column + needle.size());
  const std::size_t keep = reach - 1;
  std::unique_ptr<char[]> buffer(new char[keep + kBlock]);
  char* const data = buffer.get();
  std::size_t kept = 0;          // bytes of the previous block in front of the new ones
  std::int64_t base = 0;         // file offset of data[0]
  std::int64_t lineStart = 0;    // start of the line that runs into the new block
  bool awaitingLineEnd = false;  // a matching line whose end is not read yet
  bool ended = false;
  while (!ended) {
    std::size_t got = 0;
    s = ReadBytes(file, data + kept, kBlock, got);
    if (!s.ok()) break;
    char* const fresh = data + kept;
    char* end = fresh + got;
    if (got == 0) ended = true;
    if (endMark == EndMark::EndsText) {
      if (char* mark = static_cast<char*>(std::memchr(fresh, kEndOfFileMark, got))) {
        end = mark;
        ended = true;
      }
    }
    if (awaitingLineEnd) {
      if (const char* e = FirstLineEnd(fresh, end)) {
        match.offset = base + (e - data) + 1;
        match.skipLineFeed = *e == kCarriageReturn;
        awaitingLineEnd = false;
      }
    }
    // Only needles that end in the new bytes are new; the others were looked at before.
    for (const char* at = fresh - std::min(kept, needle.size() - 1);;) {
      const char* m = FindNeedle(at, end, needle);
      if (m == nullptr) break;
      at = m + 1;
      const char* before = LastLineEnd(data, m);
      const std::int64_t start = before != nullptr ? base + (before - data) + 1 : lineStart;
      if (!AtOnePlace(data, base, start, m, needle.size(), places)) continue;
      match.found = true;
      const char* e = FirstLineEnd(m + needle.size(), end);
      awaitingLineEnd = e == nullptr;
      // A line that has not ended yet has no CR whose LF could follow.
      match.skipLineFeed = e != nullptr && *e == kCarriageReturn;
      if (e != nullptr) match.offset = base + (e - data) + 1;
    }
    if (const char* last = LastLineEnd(fresh, end)) lineStart = base + (last - data) + 1;
    const std::size_t total = static_cast<std::size_t>(end - data);
    const std::size_t carry = std::min(keep, total);
    std::memmove(data, end - carry, carry);
    base += static_cast<std::int64_t>(total - carry);
    kept = carry;
    if (ended && awaitingLineEnd) match.offset = base + static_cast<std::int64_t>(carry);
  }
  return s;
}

namespace {

// Puts the reader that holds an open file at start.
IoStatus StartReaderAt(const LineAfterMatch& start, TextReader& reader, EndMark endMark) {
  const IoStatus s = SeekFile(reader.file, start.offset);
  if (!s.ok()) {
    CloseTextReader(reader);
    return s;
  }
  reader.skipLineFeed = start.skipLineFeed;
  reader.bufferOffset = start.offset;
  reader.endMark = endMark;
  return IoStatus{};
}

}  // namespace

IoStatus OpenTextReaderAt(std::string_view dosPath, const LineAfterMatch& start, TextReader& reader,
                          std::size_t bufferBytes, EndMark endMark) {
  const IoStatus s = OpenTextReader(dosPath, reader, bufferBytes);
  if (!s.ok()) {
    CloseTextReader(reader);
    return s;
  }
  return StartReaderAt(start, reader, endMark);
}

IoStatus MoveTextReaderTo(TextReader& reader, const LineAfterMatch& start) {
  const IoStatus s = SeekFile(reader.file, start.offset);
  if (!s.ok()) return s;
  reader.begin = 0;
  reader.end = 0;
  reader.ended = false;
  reader.skipLineFeed = start.skipLineFeed;
  reader.nextEnd = TextReader::kUnknown;
  reader.bufferOffset = start.offset;
  reader.lineBytes = 0;
  reader.markRun = 0;
  reader.endMarks = 0;
  reader.lastLineAtEnd = false;
  reader.inRest = false;
  return IoStatus{};
}

IoStatus OpenTextReaderOn(OsFile&& file, const LineAfterMatch& start, TextReader& reader,
                          std::size_t bufferBytes, EndMark endMark) {
  reader = TextReader();
  reader.file = std::move(file);
  reader.capacity = bufferBytes < 16 ? 16 : bufferBytes;
  reader.buffer.reset(new char[reader.capacity]);
  return StartReaderAt(start, reader, endMark);
}

LineAfterMatch TextReaderPosition(const TextReader& reader) {
  LineAfterMatch at;
  at.found = true;
  at.offset = reader.bufferOffset + static_cast<std::int64_t>(reader.begin);
  at.skipLineFeed = reader.skipLineFeed;
  return at;
}

namespace {

void PrepareWriter(TextWriter& writer, std::size_t bufferBytes) {
  writer.capacity = bufferBytes < 16 ? 16 : bufferBytes;
  writer.buffer.reset(new char[writer.capacity]);
  writer.used = 0;
}

}  // namespace

IoStatus CreateTextWriter(std::string_view dosPath, TextWriter& writer, std::size_t bufferBytes) {
  writer = TextWriter();
  IoStatus s = CreateForWriting(dosPath, writer.file);
  if (s.ok()) PrepareWriter(writer, bufferBytes);
  return s;
}

IoStatus OpenTextAppender(std::string_view dosPath, TextWriter& writer, std::size_t bufferBytes) {
  writer = TextWriter();
  IoStatus s = OpenForAppending(dosPath, writer.file);
  if (s.ok()) PrepareWriter(writer, bufferBytes);
  return s;
}

IoStatus FlushTextWriter(TextWriter& writer) {
  if (writer.used == 0) return IoStatus{};
  const std::size_t count = writer.used;
  writer.used = 0;
  return WriteBytes(writer.file, writer.buffer.get(), count);
}

void DiscardBufferedText(TextWriter& writer) {
  writer.used = 0;
}

IoStatus WriteText(TextWriter& writer, std::string_view bytes) {
  if (!writer.buffer) return IoStatus{EBADF};
  while (!bytes.empty()) {
    if (writer.used == writer.capacity) {
      IoStatus s = FlushTextWriter(writer);
      if (!s.ok()) return s;
    }
    const std::size_t room = writer.capacity - writer.used;
    const std::size_t n = bytes.size() < room ? bytes.size() : room;
    std::memcpy(writer.buffer.get() + writer.used, bytes.data(), n);
    writer.used += n;
    bytes.remove_prefix(n);
  }
  return IoStatus{};
}

IoStatus WriteTextLineInPieces(TextWriter& writer, std::string_view line) {
  IoStatus s = WriteText(writer, line);
  if (s.ok()) s = WriteText(writer, "\r\n");
  return s;
}

IoStatus SyncTextWriter(TextWriter& writer) {
  IoStatus s = FlushTextWriter(writer);
  if (s.ok()) s = SyncFile(writer.file);
  return s;
}

IoStatus CloseTextWriter(TextWriter& writer) {
  IoStatus s = writer.buffer ? FlushTextWriter(writer) : IoStatus{};
  const IoStatus closed = CloseFile(writer.file);
  writer.buffer.reset();
  writer.used = 0;
  return s.ok() ? closed : s;
}

}  // namespace taly
