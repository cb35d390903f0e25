/*
 * Buffered reading and writing of text lines over the byte calls of the file layer. ReadTextLine
 * cuts lines from the bytes between begin and end and has Refill fetch more when the two meet.
 * WriteText gathers bytes in the writer's buffer and passes them on only when it is full, so a
 * caller knows that they were handed to the file only once a flush, sync or close has succeeded.
 * Reader and writer own their buffers, which exist from a successful open until the close.
 */
#include "util/text_file.h"

#include <cstring>

namespace taly {

namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kEndOfFileMark = 26;

// Reads more bytes into the buffer. False at the physical end or on a failure.
bool Refill(TextReader& reader, IoStatus& status) {
  reader.begin = 0;
  reader.end = 0;
  std::size_t got = 0;
  status = ReadBytes(reader.file, reader.buffer.get(), reader.capacity, got);
  if (!status.ok()) return false;
  reader.end = got;
  // A successful read of no bytes is the physical end, and ended spares later calls another read.
  // A failed read leaves ended false, so the next call tries again.
  if (got == 0) reader.ended = true;
  return got > 0;
}

// Adds bytes to the line being read: the first 255 to line, the others to rest.
void Take(const char* bytes, std::size_t count, ShortString& line, std::string* rest) {
  // A line may arrive in several pieces, so the room is worked out each time. With 250 bytes in
  // line, a piece of 10 puts 5 in line and 5 in rest; without rest the surplus is dropped.
  const std::size_t room = ShortString::kMaxLength - line.size();
  const std::size_t head = count < room ? count : room;
  line.Append(std::string_view(bytes, head));
  if (rest != nullptr && count > head) rest->append(bytes + head, count - head);
}

bool IsLineByte(char c) {
  return c != kCarriageReturn && c != kLineFeed && c != kEndOfFileMark;
}

}  // namespace

IoStatus OpenTextReader(std::string_view dosPath, TextReader& reader, std::size_t bufferBytes) {
  reader = TextReader();
  IoStatus s = OpenForReading(dosPath, reader.file);
  if (!s.ok()) return s;
  // With a capacity of 0 every read would get no bytes, which Refill takes for the end of the
  // file.
  reader.capacity = bufferBytes < 16 ? 16 : bufferBytes;
  reader.buffer.reset(new char[reader.capacity]);
  return IoStatus{};
}

// A line ends at a carriage return, a line feed, the pair of both, the end mark or the physical
// end. The bytes "A\r\n\nB" give "A", "" and "B", then End.
LineRead ReadTextLine(TextReader& reader, ShortString& line, std::string* rest, IoStatus& status) {
  line.Clear();
  if (rest != nullptr) rest->clear();
  status = IoStatus{};
  // Tells a last line without a line end, which is still returned, from no text at all, which is
  // End.
  bool started = false;
  while (true) {
    if (reader.begin == reader.end) {
      if (reader.ended) return started ? LineRead::Line : LineRead::End;
      if (!Refill(reader, status)) {
        if (!status.ok()) return LineRead::Failed;
        return started ? LineRead::Line : LineRead::End;
      }
    }
    // The line feed of a CR LF pair is dropped on the next call, because the carriage return may
    // have been the last byte in the buffer. The flag outlives the refill.
    if (reader.skipLineFeed) {
      reader.skipLineFeed = false;
      if (reader.buffer[reader.begin] == kLineFeed) {
        ++reader.begin;
        continue;
      }
    }
    const char* data = reader.buffer.get();
    std::size_t i = reader.begin;
    while (i < reader.end && IsLineByte(data[i])) ++i;
    if (i > reader.begin) {
      Take(data + reader.begin, i - reader.begin, line, rest);
      started = true;
    }
    reader.begin = i;
    if (i == reader.end) continue;  // the line goes on in the next buffer
    const char c = data[i];
    // The mark ends the text wherever it stands. Emptying the range and setting ended makes each
    // later call return End.
    if (c == kEndOfFileMark) {
      reader.ended = true;
      reader.begin = reader.end;
      return started ? LineRead::Line : LineRead::End;
    }
    ++reader.begin;
    if (c == kCarriageReturn) reader.skipLineFeed = true;
    return LineRead::Line;
  }
}

IoStatus CloseTextReader(TextReader& reader) {
  // Bytes still buffered go with the buffer, so a later read meets the closed file.
  reader.buffer.reset();
  reader.begin = 0;
  reader.end = 0;
  reader.ended = false;
  reader.skipLineFeed = false;
  return CloseFile(reader.file);
}

namespace {

void PrepareWriter(TextWriter& writer, std::size_t bufferBytes) {
  // A capacity of 0 would keep WriteText looping for ever, since a flush could never make room.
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
  // Reset before the write, so bytes of a failed write are given up and not sent again by the next
  // flush or by the close.
  writer.used = 0;
  return WriteBytes(writer.file, writer.buffer.get(), count);
}

IoStatus WriteText(TextWriter& writer, std::string_view bytes) {
  // The buffer is made only after a successful open, so its absence marks a writer that is not
  // open.
  if (!writer.buffer) return IoStatus{EBADF};
  while (!bytes.empty()) {
    // A full buffer is flushed only when more bytes come. With capacity 16 and 12 used, a text of
    // 10 bytes puts in 4, flushes, and leaves 6 waiting.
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

IoStatus WriteTextLine(TextWriter& writer, std::string_view line) {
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
  // The file is closed even when the flush failed; the flush error, being the earlier one, is then
  // the one returned.
  const IoStatus closed = CloseFile(writer.file);
  writer.buffer.reset();
  writer.used = 0;
  return s.ok() ? closed : s;
}

}  // namespace taly
