// Fuzzes the DOS text reader (os/text_file.h) over a real file.
//
// Input: one byte that chooses the buffer size (16 to 271 bytes, so lines cross buffer
// boundaries), then the file's content, which is written to a temporary file and read back.
// Checked: the lines, each its first 255 bytes plus the rest of a longer line, joined with
// their line ends (CR LF, CR or LF), give the content up to the first Ctrl-Z exactly, and
// are the lines of the plain byte-loop split; no line
// holds CR, LF or Ctrl-Z; a line's rest is empty unless its head has 255 bytes; a reader
// that drops the rests hands out the same heads, whatever its buffer size, and so does one
// that gives them in place (with the same verdict on CR LF line ends); the block search
// for the last line that holds "TALY Begin" where a resume marker puts it (a line that begins
// "+ " with the words at offset 18 or 12), and a reader that starts where it points, give the
// lines after that line exactly.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "os/last_match.h"
#include "os/text_file.h"
#include "plain_forms.h"
#include "util/short_string.h"

namespace {

using taly::ShortString;

std::string& TemporaryPath() {
  static std::string path;
  return path;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(std::fwrite(content.data(), 1, content.size(), file) == content.size());
  FUZZ_CHECK(std::fclose(file) == 0);
}

struct Line {
  std::string head;
  std::string rest;
};

std::vector<Line> ReadAll(const std::string& path, std::size_t bufferBytes, bool keepRest) {
  taly::TextReader reader;
  FUZZ_CHECK(taly::OpenTextReader(path, reader, bufferBytes).ok());
  std::vector<Line> lines;
  ShortString head;
  std::string rest;
  taly::IoStatus status;
  while (true) {
    const taly::LineRead r = taly::ReadTextLine(reader, head, keepRest ? &rest : nullptr, status);
    FUZZ_CHECK(r != taly::LineRead::Failed);
    if (r == taly::LineRead::End) break;
    FUZZ_CHECK(head.size() <= ShortString::kMaxLength);
    lines.push_back(Line{head.str(), keepRest ? rest : std::string()});
  }
  // Reading on after the end stays at the end.
  FUZZ_CHECK(taly::ReadTextLine(reader, head, nullptr, status) == taly::LineRead::End);
  FUZZ_CHECK(taly::CloseTextReader(reader).ok());
  return lines;
}

bool HasLineEndOrMark(const std::string& text) {
  return text.find_first_of(std::string("\r\n\x1a", 3)) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "taly-text-reader-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  FUZZ_CHECK(fd >= 0);
  close(fd);
  TemporaryPath() = pattern;
  std::atexit([] { std::remove(TemporaryPath().c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  taly_fuzz::FuzzBytes input{data, size};
  const std::size_t bufferBytes = 16 + std::size_t{input.TakeByte()};
  const std::string content = input.Rest();
  const std::string& path = TemporaryPath();
  WriteFile(path, content);

  const std::vector<Line> lines = ReadAll(path, bufferBytes, true);
  const std::size_t mark = content.find('\x1a');
  const std::size_t limit = mark == std::string::npos ? content.size() : mark;

  // Walk the content along the lines and their line ends.
  std::size_t at = 0;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const Line& line = lines[n];
    FUZZ_CHECK(at < limit);  // no line is made up after the last line end
    FUZZ_CHECK(!HasLineEndOrMark(line.head));
    FUZZ_CHECK(!HasLineEndOrMark(line.rest));
    FUZZ_CHECK(line.rest.empty() || line.head.size() == ShortString::kMaxLength);
    const std::string text = line.head + line.rest;
    FUZZ_CHECK(at + text.size() <= limit);
    FUZZ_CHECK(content.compare(at, text.size(), text) == 0);
    at += text.size();
    if (at == limit) {
      // Only the last line may end without a line end.
      FUZZ_CHECK(n + 1 == lines.size());
      break;
    }
    if (content[at] == '\r') {
      ++at;
      if (at < limit && content[at] == '\n') ++at;
    } else {
      FUZZ_CHECK(content[at] == '\n');
      ++at;
    }
  }
  FUZZ_CHECK(at == limit);

  // The plain byte loop splits the content into the same lines.
  const std::vector<std::string> plainLines = taly::plain::SplitLines(content);
  FUZZ_CHECK(plainLines.size() == lines.size());
  for (std::size_t n = 0; n < lines.size(); ++n) {
    FUZZ_CHECK(plainLines[n] == lines[n].head + lines[n].rest);
  }

  // Without rests, and with the full buffer, the heads are the same.
  const std::vector<Line> heads = ReadAll(path, taly::kTextBufferBytes, false);
  FUZZ_CHECK(heads.size() == lines.size());
  for (std::size_t n = 0; n < lines.size(); ++n) FUZZ_CHECK(heads[n].head == lines[n].head);
  // So are the heads that the reader gives in place, and it finds the same line ends.
  {
    taly::TextReader plainReader;
    taly::TextReader viewReader;
    FUZZ_CHECK(taly::OpenTextReader(path, plainReader, bufferBytes).ok());
    FUZZ_CHECK(taly::OpenTextReader(path, viewReader, bufferBytes).ok());
    ShortString plainHead;
    ShortString scratch;
    std::string_view viewHead;
    taly::IoStatus status;
    std::size_t n = 0;
    while (true) {
      const taly::LineRead r = taly::ReadLineHeadView(viewReader, scratch, viewHead, status);
      FUZZ_CHECK(r == taly::ReadLineHead(plainReader, plainHead, status));
      FUZZ_CHECK(r != taly::LineRead::Failed);
      FUZZ_CHECK(viewReader.plainCrLf == plainReader.plainCrLf);
      if (r == taly::LineRead::End) break;
      FUZZ_CHECK(n < lines.size() && viewHead == lines[n].head && plainHead.view() == viewHead);
      ++n;
    }
    FUZZ_CHECK(n == lines.size());
    FUZZ_CHECK(taly::CloseTextReader(viewReader).ok());
    FUZZ_CHECK(taly::CloseTextReader(plainReader).ok());
  }

  // The lines after the last marker line, found by the block search.
  static constexpr taly::NeedlePlace kPlaces[] = {{"+ ", 18}, {"+ ", 12}};
  auto isMarker = [](const std::string& head) {
    for (const std::size_t column : {std::size_t{18}, std::size_t{12}}) {
      if (head.starts_with("+ ") && head.size() >= column + 10 &&
          head.compare(column, 10, "TALY Begin") == 0) {
        return true;
      }
    }
    return false;
  };
  std::size_t after = 0;
  for (std::size_t n = 0; n < heads.size(); ++n) {
    if (isMarker(heads[n].head)) after = n + 1;
  }
  taly::OsFile file;
  FUZZ_CHECK(taly::OpenForReading(path, file).ok());
  taly::LineAfterMatch match;
  FUZZ_CHECK(taly::FindLineAfterLastMatch(file, "TALY Begin", kPlaces, match).ok());
  FUZZ_CHECK(taly::CloseFile(file).ok());
  FUZZ_CHECK(match.found == (after != 0));
  taly::TextReader reader;
  FUZZ_CHECK(taly::OpenTextReaderAt(path, match, reader, bufferBytes).ok());
  ShortString head;
  taly::IoStatus status;
  std::size_t n = after;
  while (taly::ReadTextLine(reader, head, nullptr, status) == taly::LineRead::Line) {
    FUZZ_CHECK(n < heads.size() && head.view() == heads[n].head);
    ++n;
  }
  FUZZ_CHECK(n == heads.size());
  FUZZ_CHECK(taly::CloseTextReader(reader).ok());

  // For a log (Ctrl-Z an ordinary byte), the search from the end gives what the one from the
  // start gives.
  FUZZ_CHECK(taly::OpenForReading(path, file).ok());
  taly::LineAfterMatch forward;
  FUZZ_CHECK(
      taly::FindLineAfterLastMatch(file, "TALY Begin", kPlaces, forward, taly::EndMark::Ordinary)
          .ok());
  taly::LineAfterMatch fromEnd;
  FUZZ_CHECK(taly::FindLineAfterLastMatchFromEnd(file, "TALY Begin", kPlaces, fromEnd).ok());
  FUZZ_CHECK(taly::CloseFile(file).ok());
  FUZZ_CHECK(fromEnd.found == forward.found && fromEnd.offset == forward.offset &&
             fromEnd.skipLineFeed == forward.skipLineFeed);
  return 0;
}
