// DOS text files: one buffered reader and one buffered writer for every list and log.
//
// Reading: a line ends at a carriage return (a line feed directly after it belongs to the
// line end) or at a line feed alone, so lists written by Unix tools keep their lines. An
// end-of-file mark (Ctrl-Z) or the physical end ends the file; a log is read to its physical
// end instead (EndMark::Ordinary). A line keeps its first 255
// bytes; the reader hands back the rest of a longer line when the caller asks for it, or
// streams it piece by piece.
// Writing: every line ends with CR LF and no end-of-file mark is ever written.
// Both stream through a fixed buffer, so memory does not grow with the file.
#ifndef TALY_OS_TEXT_FILE_H_
#define TALY_OS_TEXT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "os/file_io.h"
#include "util/short_string.h"

namespace taly {

constexpr std::size_t kTextBufferBytes = 64 * 1024;

// What an end-of-file mark (Ctrl-Z, code 26) is to a reader.
enum class EndMark {
  EndsText,  // lists and TALY.LOG: the mark ends the file, as the physical end does
  Ordinary,  // logs: a byte like any other, and the file is read to its physical end; only
             // a run of marks that ends the file is no part of its text
};

struct TextReader {
  OsFile file;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  std::size_t begin = 0;      // next unread byte in buffer
  std::size_t end = 0;        // bytes held in buffer
  bool ended = false;         // an end-of-file mark or the physical end was met
  bool skipLineFeed = false;  // the previous line ended with a carriage return
  // Where the next line end (CR, LF, or an end-of-file mark that ends the text) stands in
  // buffer (end when there is none), found once and good until the reader passes it; kUnknown
  // after a refill.
  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  std::size_t nextEnd = kUnknown;
  EndMark endMark = EndMark::EndsText;
  std::int64_t bufferOffset = 0;  // the file offset of buffer[0]
  std::size_t lineBytes = 0;      // of the line being read, with the bytes dropped
  std::size_t markRun = 0;        // marks at the end of the line being read (Ordinary)
  std::size_t endMarks = 0;       // the run of marks that ends the file, once it was met
  bool lastLineAtEnd = false;     // the line read last ended at the physical end
  bool inRest = false;            // the line read last may go on beyond its first 255 bytes
  // Every line so far ended with CR LF and no end-of-file mark was met: the text read is
  // exactly its lines as WriteTextLine writes them.
  bool plainCrLf = true;
};

// Opens a text file for reading; links as OpenForReading follows them.
IoStatus OpenTextReader(std::string_view dosPath, TextReader& reader,
                        std::size_t bufferBytes = kTextBufferBytes,
                        LinkRule links = LinkRule::FollowAny);

enum class LineRead { Line, End, Failed };

// Reads the next line into line (its first 255 bytes). When rest is given it receives the
// bytes beyond the 255th (empty for a shorter line); otherwise they are dropped. On Failed,
// status holds the reason.
LineRead ReadTextLine(TextReader& reader, ShortString& line, std::string* rest, IoStatus& status);

// Reads the first 255 bytes of the next line into head and stops there: the rest of a longer
// line stays in the file, to be streamed with PeekLineRest and SkipLineRest; whatever of it is
// still unread when the next line is asked for is skipped. (The run of end-of-file marks that
// ends a log is cut off by ReadTextLine only.)
LineRead ReadLineHead(TextReader& reader, ShortString& head, IoStatus& status);
// ReadLineHead without the copy where it can: head points at the line in the reader's buffer
// when the whole line stands there (good until the reader is used again), else into
// scratch, which then holds the head as ReadLineHead gives it. Inline, below.
inline LineRead ReadLineHeadView(TextReader& reader, ShortString& scratch, std::string_view& head,
                                 IoStatus& status);
// ReadLineHeadView for the lines that its inline part does not take.
LineRead ReadLineHeadViewGeneral(TextReader& reader, ShortString& scratch, std::string_view& head,
                                 IoStatus& status);
// The next unread bytes of the rest of the line read last, as many as the buffer holds in one
// piece; empty once the line has ended (its line end is then read). They stay unread until
// SkipLineRest.
IoStatus PeekLineRest(TextReader& reader, std::string_view& bytes);
// Takes count bytes of those that PeekLineRest showed.
void SkipLineRest(TextReader& reader, std::size_t count);

IoStatus CloseTextReader(TextReader& reader);

// Where the line after the last matching line starts.
struct LineAfterMatch {
  bool found = false;
  std::int64_t offset = 0;    // byte offset of the next line (the end of the text if none)
  bool skipLineFeed = false;  // the matching line ended with a CR: a LF at offset belongs to it
};

// One place a needle may stand in a matching line: at byte offset column from the line's
// start, in a line that begins with prefix.
struct NeedlePlace {
  std::string_view prefix;
  std::size_t column;
};

// Finds the last line of an open DOS text file that holds needle (a text without line ends)
// at one of the places, within the line's first 255 bytes, reading the file once from its
// start in large blocks. Lines are those ReadTextLine gives with the same endMark.
IoStatus FindLineAfterLastMatch(OsFile& file, std::string_view needle,
                                std::span<const NeedlePlace> places, LineAfterMatch& match,
                                EndMark endMark = EndMark::EndsText);

// Opens a text file for reading from a byte offset, as if the lines before it had been read.
IoStatus OpenTextReaderAt(std::string_view dosPath, const LineAfterMatch& start, TextReader& reader,
                          std::size_t bufferBytes = kTextBufferBytes,
                          EndMark endMark = EndMark::EndsText);

// The same on a file that is open already (the reader takes it over): lines read after a
// rename of the name still come from that file. The file is closed on a failure.
IoStatus OpenTextReaderOn(OsFile&& file, const LineAfterMatch& start, TextReader& reader,
                          std::size_t bufferBytes = kTextBufferBytes,
                          EndMark endMark = EndMark::EndsText);

// Puts an open reader at start, as if the lines before it had been read (to read a line
// again that has grown since).
IoStatus MoveTextReaderTo(TextReader& reader, const LineAfterMatch& start);

// Where the reader stands, as a start for OpenTextReaderAt: the offset of its next unread byte
// and whether a line feed there still belongs to the line before.
LineAfterMatch TextReaderPosition(const TextReader& reader);

namespace text_file_detail {

constexpr char kDetailCarriageReturn = 13;
constexpr char kDetailLineFeed = 10;
constexpr char kDetailEndOfFileMark = 26;

// The first CR, LF or, with markEnds, end-of-file mark among the bytes [from, to) of data, or
// to when there is none. Inline: it is asked for every line.
[[gnu::always_inline]] inline std::size_t FirstLineEndByte(const char* data, std::size_t from,
                                                           std::size_t to, bool markEnds) {
  const auto isEnd = [markEnds](char c) {
    return c == kDetailCarriageReturn || c == kDetailLineFeed ||
           (markEnds && c == kDetailEndOfFileMark);
  };
#if defined(__SSE2__)
  // The bytes of code 26 and less (the line ends, the mark and the rarer control codes), found
  // sixteen at a time with one comparison and each then looked at.
  const __m128i highest = _mm_set1_epi8(kDetailEndOfFileMark);
  const auto lowBytes = [data, highest](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, highest), v)));
  };
  // Thirty-two at a time while they last: a line is mostly two or three such steps.
  for (; from + 32 <= to; from += 32) {
    unsigned low = lowBytes(from) | (lowBytes(from + 16) << 16);
    while (low != 0) {
      const std::size_t at = from + static_cast<std::size_t>(__builtin_ctz(low));
      if (isEnd(data[at])) return at;
      low &= low - 1;
    }
  }
  for (; from + 16 <= to; from += 16) {
    unsigned low = lowBytes(from);
    while (low != 0) {
      const std::size_t at = from + static_cast<std::size_t>(__builtin_ctz(low));
      if (isEnd(data[at])) return at;
      low &= low - 1;
    }
  }
#endif
  for (; from < to; ++from) {
    if (isEnd(data[from])) return from;
  }
  return to;
}

}  // namespace text_file_detail

// Inline: it is asked for every line of a list. A line that stands whole in the buffer before
// its CR or LF, an empty one too, is taken at once; a carriage return alone before it, an
// end-of-file mark, a log's text and longer lines take the general way.
inline LineRead ReadLineHeadView(TextReader& reader, ShortString& scratch, std::string_view& head,
                                 IoStatus& status) {
  using namespace text_file_detail;
  if (!reader.inRest && reader.endMark == EndMark::EndsText && reader.begin < reader.end) {
    const char* data = reader.buffer.get();
    std::size_t from = reader.begin;
    const bool afterCarriageReturn = reader.skipLineFeed;
    if (afterCarriageReturn && data[from] == kDetailLineFeed) ++from;
    if ((!afterCarriageReturn || from > reader.begin) && from < reader.end) {
      const std::size_t lineEnd = FirstLineEndByte(data, from, reader.end, true);
      if (lineEnd < reader.end && lineEnd - from <= ShortString::kMaxLength &&
          data[lineEnd] != kDetailEndOfFileMark) {
        scratch.Clear();
        status = IoStatus{};
        reader.skipLineFeed = data[lineEnd] == kDetailCarriageReturn;
        if (!reader.skipLineFeed) reader.plainCrLf = false;  // a line feed alone
        reader.lineBytes = lineEnd - from;
        reader.markRun = 0;
        reader.lastLineAtEnd = false;
        head = std::string_view(data + from, lineEnd - from);
        reader.begin = lineEnd + 1;
        return LineRead::Line;
      }
    }
  }
  return ReadLineHeadViewGeneral(reader, scratch, head, status);
}

struct TextWriter {
  OsFile file;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  std::size_t used = 0;
};

// Creates the file new; whatever stood under the name is removed first (CreateForWriting).
IoStatus CreateTextWriter(std::string_view dosPath, TextWriter& writer,
                          std::size_t bufferBytes = kTextBufferBytes);
// Opens an existing file for appending, after the end-of-file-mark cut.
IoStatus OpenTextAppender(std::string_view dosPath, TextWriter& writer,
                          std::size_t bufferBytes = kTextBufferBytes);

IoStatus WriteText(TextWriter& writer, std::string_view bytes);
// WriteTextLine where the buffer has no room for the line and its end.
IoStatus WriteTextLineInPieces(TextWriter& writer, std::string_view line);
// Writes the bytes and CR LF. Inline: it is asked for every line.
inline IoStatus WriteTextLine(TextWriter& writer, std::string_view line) {
  if (!writer.buffer || writer.capacity - writer.used < line.size() + 2) {
    return WriteTextLineInPieces(writer, line);
  }
  // Room for the line and its end: straight into the buffer.
  char* to = writer.buffer.get() + writer.used;
  if (!line.empty()) std::memcpy(to, line.data(), line.size());
  to[line.size()] = '\r';
  to[line.size() + 1] = '\n';
  writer.used += line.size() + 2;
  return IoStatus{};
}
IoStatus FlushTextWriter(TextWriter& writer);
// Drops what is buffered and not yet written, for a file that is given up.
void DiscardBufferedText(TextWriter& writer);
// Flushes and then forces the file's data to the disk.
IoStatus SyncTextWriter(TextWriter& writer);
// Flushes and closes. The file is closed even when the flush fails.
IoStatus CloseTextWriter(TextWriter& writer);

}  // namespace taly

#endif  // TALY_OS_TEXT_FILE_H_
