#include "os/text_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "plain_forms.h"
#include "test_support.h"

namespace taly {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

using Lines = std::vector<std::string>;

// Buffer sizes that put buffer boundaries everywhere, a little off the powers of two, and
// the normal size.
constexpr std::size_t kBufferSizes[] = {16, 17, 23, kTextBufferBytes};

struct ReadResult {
  Lines lines;
  Lines rests;
  bool failed = false;
  bool plainCrLf = false;  // as the reader found it at the end
};

// How ReadLines takes the lines: whole, with their rests when asked for; or their heads as the
// reader gives them in place (ReadLineHeadView), the rests skipped.
enum class Heads { Copied, InPlace };

// Reads every line of a host file; rests collects the overlong rests when asked for.
ReadResult ReadLines(const std::string& hostPath, std::size_t bufferBytes, bool wantRest,
                     Heads heads = Heads::Copied) {
  ReadResult result;
  TextReader reader;
  if (!OpenTextReader(hostPath, reader, bufferBytes).ok()) {
    result.failed = true;
    return result;
  }
  ShortString line;
  std::string rest;
  IoStatus status;
  std::string_view head;
  const auto next = [&]() {
    if (heads == Heads::Copied) {
      const LineRead r = ReadTextLine(reader, line, wantRest ? &rest : nullptr, status);
      head = line.view();
      return r;
    }
    return ReadLineHeadView(reader, line, head, status);
  };
  while (true) {
    const LineRead r = next();
    if (r == LineRead::Failed) {
      result.failed = true;
      break;
    }
    if (r == LineRead::End) {
      // The end stays the end.
      if (next() != LineRead::End) result.failed = true;
      break;
    }
    EXPECT_TRUE(status.ok());
    result.lines.emplace_back(head);
    if (wantRest) result.rests.push_back(rest);
    if (result.lines.size() > 100000) break;  // a reader that never ends
  }
  result.plainCrLf = reader.plainCrLf;
  CloseTextReader(reader);
  return result;
}

TEST(TextFileReader, LineEndsAndEndOfFile) {
  const struct {
    std::string_view name;
    std::string_view content;
    Lines lines;
  } cases[] = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"CR alone", "one\rtwo\r", {"one", "two"}},
      {"LF alone", "one\ntwo\n", {"one", "two"}},
      {"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"CR CR LF", "one\r\r\ntwo", {"one", "", "two"}},
      {"LF CR", "one\n\rtwo", {"one", "", "two"}},
      {"LF LF", "one\n\ntwo", {"one", "", "two"}},
      {"CR LF LF", "one\r\n\ntwo", {"one", "", "two"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"one empty line", "\r\n", {""}},
      {"lone CR", "\r", {""}},
      {"empty file", "", {}},
      {"last line without end", "one\r\ntwo", {"one", "two"}},
      {"only a line without end", "x", {"x"}},
      {"Ctrl-Z mid-file", "one\r\n\x1atwo\r\n", {"one"}},
      {"Ctrl-Z mid-line", "one\r\ntw\x1ao\r\nthree\r\n", {"one", "tw"}},
      {"Ctrl-Z first", "\x1aone\r\n", {}},
      {"Ctrl-Z between CR and LF", "one\r\x1a\ntwo", {"one"}},
      {"Ctrl-Z at the end", "one\r\n\x1a", {"one"}},
      {"high bytes and NUL", "\x80\xff\0x\xb0\xdb\r\n\0\r\n"sv, {"\x80\xff\0x\xb0\xdb"s, "\0"s}},
      {"tab and other controls", "a\tb\x1b\x07\x0c\r\n", {"a\tb\x1b\x07\x0c"}},
  };
  for (const auto& c : cases) {
    for (std::size_t size : kBufferSizes) {
      SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(size));
      ScratchDir root;
      WriteFile(root / "F.TXT", c.content);
      const ReadResult result = ReadLines(root / "F.TXT", size, false);
      EXPECT_FALSE(result.failed);
      EXPECT_EQ(result.lines, c.lines);
    }
  }
}

TEST(TextFileReader, CrLfSplitAcrossBufferBoundaryIsOneLineEnd) {
  // The CR at every position of the first three 16-byte buffers.
  for (std::size_t length = 0; length < 48; ++length) {
    SCOPED_TRACE(length);
    ScratchDir root;
    const std::string first(length, 'x');
    WriteFile(root / "F.TXT", first + "\r\nnext\r\n\r\nlast");
    const ReadResult result = ReadLines(root / "F.TXT", 16, false);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.lines, (Lines{first, "next", "", "last"}));
  }
}

TEST(TextFileReader, OverlongLineKeepsFirst255BytesAndRestOnRequest) {
  const std::string text300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s.push_back(static_cast<char>('A' + i % 26));
    return s;
  }();
  ScratchDir root;
  WriteFile(root / "F.TXT", text300 + "\r\nshort\r\n" + std::string(255, 'b') + "\n" +
                                std::string(256, 'c') + "\r" + text300);
  for (std::size_t size : kBufferSizes) {
    SCOPED_TRACE(size);
    const ReadResult withRest = ReadLines(root / "F.TXT", size, true);
    EXPECT_FALSE(withRest.failed);
    EXPECT_EQ(withRest.lines, (Lines{text300.substr(0, 255), "short", std::string(255, 'b'),
                                     std::string(255, 'c'), text300.substr(0, 255)}));
    EXPECT_EQ(withRest.rests, (Lines{text300.substr(255), "", "", "c", text300.substr(255)}));
    EXPECT_EQ(withRest.rests[0].size(), 45u);

    const ReadResult dropped = ReadLines(root / "F.TXT", size, false);
    EXPECT_EQ(dropped.lines, withRest.lines);
  }
}

TEST(TextFileReader, LongLinesAcrossBufferBoundaries) {
  // Lines of every length from 0 to 600 with varied bytes and line ends.
  const std::string_view ends[] = {"\r\n", "\n", "\r"};
  std::string content;
  Lines expectedLines;
  Lines expectedRests;
  for (std::size_t length = 0; length <= 600; length += 7) {
    std::string line;
    for (std::size_t i = 0; i < length; ++i) {
      char c = static_cast<char>((length * 31 + i * 17) % 256);
      if (c == '\r' || c == '\n' || c == '\x1a') c = '.';
      line.push_back(c);
    }
    content += line;
    content += ends[length % 3];
    expectedLines.push_back(line.substr(0, 255));
    expectedRests.push_back(line.size() > 255 ? line.substr(255) : "");
  }
  ScratchDir root;
  WriteFile(root / "F.TXT", content);
  for (std::size_t size : kBufferSizes) {
    SCOPED_TRACE(size);
    const ReadResult result = ReadLines(root / "F.TXT", size, true);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.lines, expectedLines);
    EXPECT_EQ(result.rests, expectedRests);
  }
}

// The reader finds its line ends with memchr; on random texts of line ends, end-of-file
// marks, long lines and other bytes it splits exactly as the plain byte loop does.
TEST(TextFileReader, AgreesWithThePlainLineSplit) {
  std::mt19937 random(20261222);
  ScratchDir root;
  for (int round = 0; round < 300; ++round) {
    std::string content;
    const std::size_t size = random() % 2000;
    while (content.size() < size) {
      const std::size_t r = random() % 100;
      if (r < 10) {
        content += "\r\n";
      } else if (r < 15) {
        content += '\r';
      } else if (r < 20) {
        content += '\n';
      } else if (r < 21 && round % 4 == 0) {
        content += '\x1a';
      } else if (r < 23) {
        content += std::string(random() % 400, 'L');
      } else {
        content += static_cast<char>("ab \t\0"[random() % 5]);
      }
    }
    WriteFile(root / "F.TXT", content);
    Lines expectedHeads;
    Lines expectedRests;
    for (const std::string& line : plain::SplitLines(content)) {
      expectedHeads.push_back(line.substr(0, 255));
      expectedRests.push_back(line.size() > 255 ? line.substr(255) : "");
    }
    for (std::size_t bufferSize : kBufferSizes) {
      SCOPED_TRACE("round " + std::to_string(round) + ", buffer " + std::to_string(bufferSize));
      const ReadResult result = ReadLines(root / "F.TXT", bufferSize, true);
      ASSERT_FALSE(result.failed);
      ASSERT_EQ(result.lines, expectedHeads);
      ASSERT_EQ(result.rests, expectedRests);
      // The text is its lines with CR LF after each exactly when the reader says so.
      std::string rebuilt;
      for (const std::string& line : plain::SplitLines(content)) rebuilt += line + "\r\n";
      ASSERT_EQ(result.plainCrLf, rebuilt == content);
      // The heads given in place are the same, and so is what the reader makes of the text.
      const ReadResult views = ReadLines(root / "F.TXT", bufferSize, false, Heads::InPlace);
      ASSERT_FALSE(views.failed);
      ASSERT_EQ(views.lines, expectedHeads);
      ASSERT_EQ(views.plainCrLf, result.plainCrLf);
    }
  }
}

// The reader knows whether the text read is exactly its lines with CR LF after each, which is
// what a rewrite writes: only then can a list be left alone when no line changed.
TEST(TextFileReader, KnowsWhetherEveryLineEndedWithCrLf) {
  const std::string long300(300, 'x');
  const struct {
    std::string_view name;
    std::string content;
    bool plain;
  } cases[] = {
      {"CR LF lines", "one\r\ntwo\r\n", true},
      {"empty file", "", true},
      {"empty lines", "\r\n\r\n", true},
      {"an overlong line", long300 + "\r\nb\r\n", true},
      {"last line without end", "one\r\ntwo", false},
      {"an overlong last line without end", "a\r\n" + long300, false},
      {"a LF alone", "one\ntwo\r\n", false},
      {"a CR alone", "one\rtwo\r\n", false},
      {"a CR alone at the end", "one\r\ntwo\r", false},
      {"an end-of-file mark at the end", "one\r\n\x1a", false},
      {"an end-of-file mark mid-line", "one\r\ntw\x1ao\r\n", false},
      {"an end-of-file mark first", "\x1a", false},
  };
  for (const auto& c : cases) {
    for (std::size_t size : kBufferSizes) {
      SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(size));
      ScratchDir root;
      WriteFile(root / "F.TXT", c.content);
      TextReader reader;
      ASSERT_TRUE(OpenTextReader(root / "F.TXT", reader, size).ok());
      ShortString head;
      IoStatus status;
      while (ReadLineHead(reader, head, status) == LineRead::Line) {
      }
      EXPECT_TRUE(status.ok());
      EXPECT_EQ(reader.plainCrLf, c.plain);
      CloseTextReader(reader);
    }
  }
}

// The rest of a long line comes in pieces of at most the buffer's size, can be taken a few
// bytes at a time, and what is not taken is skipped by the next line's read.
TEST(TextFileReader, TheRestOfALongLineIsStreamedInPieces) {
  std::string rest;
  for (int i = 0; i < 5000; ++i) rest.push_back(static_cast<char>('a' + i % 26));
  const std::string head(255, 'H');
  ScratchDir root;
  WriteFile(root / "F.TXT", head + rest + "\r\n" + head + rest + "\nnext\r\n");
  for (std::size_t size : kBufferSizes) {
    SCOPED_TRACE(size);
    TextReader reader;
    ASSERT_TRUE(OpenTextReader(root / "F.TXT", reader, size).ok());
    ShortString line;
    IoStatus status;
    ASSERT_EQ(ReadLineHead(reader, line, status), LineRead::Line);
    EXPECT_EQ(line.str(), head);
    std::string got;
    std::string_view piece;
    // Three bytes first, as a counter that reaches past byte 255 is taken.
    ASSERT_TRUE(PeekLineRest(reader, piece).ok());
    ASSERT_FALSE(piece.empty());
    const std::size_t first = std::min<std::size_t>(3, piece.size());
    got.append(piece.substr(0, first));
    SkipLineRest(reader, first);
    while (true) {
      ASSERT_TRUE(PeekLineRest(reader, piece).ok());
      if (piece.empty()) break;
      EXPECT_LE(piece.size(), size);
      got.append(piece);
      SkipLineRest(reader, piece.size());
    }
    EXPECT_EQ(got, rest);
    EXPECT_FALSE(reader.inRest);
    // The second long line's rest is left unread: the next read skips it.
    ASSERT_EQ(ReadLineHead(reader, line, status), LineRead::Line);
    EXPECT_TRUE(reader.inRest);
    ASSERT_EQ(ReadLineHead(reader, line, status), LineRead::Line);
    EXPECT_EQ(line.str(), "next");
    EXPECT_FALSE(reader.inRest);
    EXPECT_EQ(ReadLineHead(reader, line, status), LineRead::End);
    EXPECT_FALSE(reader.plainCrLf) << "the LF alone";
    CloseTextReader(reader);
  }
}

TEST(TextFileReader, MissingFileCannotBeOpened) {
  ScratchDir root;
  TextReader reader;
  EXPECT_EQ(OpenTextReader(root / "MISSING.TXT", reader).error, ENOENT);
  ShortString line;
  IoStatus status;
  EXPECT_EQ(ReadTextLine(reader, line, nullptr, status), LineRead::Failed);
  EXPECT_EQ(status.error, EBADF);
}

TEST(TextFileReader, ClosedReaderGivesNoMoreLines) {
  ScratchDir root;
  WriteFile(root / "F.TXT", "one\r\ntwo\r\nthree\r\n");
  TextReader reader;
  ASSERT_TRUE(OpenTextReader(root / "F.TXT", reader).ok());
  ShortString line;
  IoStatus status;
  ASSERT_EQ(ReadTextLine(reader, line, nullptr, status), LineRead::Line);
  EXPECT_TRUE(CloseTextReader(reader).ok());
  // The rest of the file was in the buffer when the reader was closed.
  EXPECT_EQ(ReadTextLine(reader, line, nullptr, status), LineRead::Failed);
  EXPECT_EQ(status.error, EBADF);
  EXPECT_TRUE(line.empty());
  EXPECT_TRUE(CloseTextReader(reader).ok());
}

TEST(TextFileReader, SizeOfTheOpenFileLeavesReadingWhereItWas) {
  ScratchDir root;
  WriteFile(root / "F.TXT", "first line\r\nsecond line\r\nthird line\r\n");
  TextReader reader;
  ASSERT_TRUE(OpenTextReader(root / "F.TXT", reader, 16).ok());
  EXPECT_EQ(FileSize(reader.file), 37);
  ShortString line;
  IoStatus status;
  ASSERT_EQ(ReadTextLine(reader, line, nullptr, status), LineRead::Line);
  EXPECT_EQ(line, "first line");
  EXPECT_EQ(FileSize(reader.file), 37);
  ASSERT_EQ(ReadTextLine(reader, line, nullptr, status), LineRead::Line);
  EXPECT_EQ(line, "second line");
  ASSERT_EQ(ReadTextLine(reader, line, nullptr, status), LineRead::Line);
  EXPECT_EQ(line, "third line");
  EXPECT_EQ(ReadTextLine(reader, line, nullptr, status), LineRead::End);
  CloseTextReader(reader);
  EXPECT_EQ(FileSize(reader.file), -1);
}

TEST(TextFileWriter, EveryLineEndsWithCrLfAndNoEndMarkIsWritten) {
  for (std::size_t size : kBufferSizes) {
    SCOPED_TRACE(size);
    ScratchDir root;
    TextWriter writer;
    ASSERT_TRUE(CreateTextWriter(root / "OUT.TXT", writer, size).ok());
    ASSERT_TRUE(WriteTextLine(writer, "first").ok());
    ASSERT_TRUE(WriteTextLine(writer, "").ok());
    ASSERT_TRUE(WriteText(writer, "part ").ok());
    ASSERT_TRUE(WriteText(writer, "and part").ok());
    ASSERT_TRUE(WriteTextLine(writer, ", a line longer than one small buffer").ok());
    ASSERT_TRUE(CloseTextWriter(writer).ok());
    EXPECT_EQ(ReadFile(root / "OUT.TXT"),
              "first\r\n\r\npart and part, a line longer than one small buffer\r\n");
  }
}

TEST(TextFileWriter, NothingWrittenGivesAnEmptyFile) {
  ScratchDir root;
  WriteFile(root / "OUT.TXT", "old content\r\n");
  TextWriter writer;
  ASSERT_TRUE(CreateTextWriter(root / "OUT.TXT", writer).ok());
  ASSERT_TRUE(CloseTextWriter(writer).ok());
  EXPECT_EQ(ReadFile(root / "OUT.TXT"), "");
}

TEST(TextFileWriter, ContentRoundTripsThroughTheReader) {
  Lines lines = {"", "plain", std::string(255, '\xdb'), "\x80\x81\x82\xfe\xff", "tab\there"};
  lines.push_back(std::string("nul\0inside", 10));
  std::string all;
  for (int c = 0; c < 256; ++c) {
    if (c != '\r' && c != '\n' && c != 0x1a) all.push_back(static_cast<char>(c));
  }
  lines.push_back(all.substr(0, 200));
  lines.push_back(all.substr(200));
  for (std::size_t size : kBufferSizes) {
    SCOPED_TRACE(size);
    ScratchDir root;
    TextWriter writer;
    ASSERT_TRUE(CreateTextWriter(root / "OUT.TXT", writer, size).ok());
    for (const std::string& line : lines) ASSERT_TRUE(WriteTextLine(writer, line).ok());
    ASSERT_TRUE(CloseTextWriter(writer).ok());
    const std::string bytes = ReadFile(root / "OUT.TXT");
    EXPECT_EQ(bytes.find('\x1a'), std::string::npos);
    const ReadResult result = ReadLines(root / "OUT.TXT", size, false);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.lines, lines);
  }
}

TEST(TextFileWriter, SyncPutsBufferedLinesIntoTheFile) {
  ScratchDir root;
  TextWriter writer;
  ASSERT_TRUE(CreateTextWriter(root / "OUT.TXT", writer).ok());
  ASSERT_TRUE(WriteTextLine(writer, "held").ok());
  EXPECT_EQ(ReadFile(root / "OUT.TXT"), "");
  ASSERT_TRUE(SyncTextWriter(writer).ok());
  EXPECT_EQ(ReadFile(root / "OUT.TXT"), "held\r\n");
  ASSERT_TRUE(WriteTextLine(writer, "more").ok());
  ASSERT_TRUE(FlushTextWriter(writer).ok());
  EXPECT_EQ(ReadFile(root / "OUT.TXT"), "held\r\nmore\r\n");
  ASSERT_TRUE(CloseTextWriter(writer).ok());
  EXPECT_FALSE(IsOpen(writer.file));
  EXPECT_EQ(WriteTextLine(writer, "after close").error, EBADF);
  EXPECT_TRUE(CloseTextWriter(writer).ok());
  EXPECT_EQ(ReadFile(root / "OUT.TXT"), "held\r\nmore\r\n");
}

TEST(TextFileAppender, AppendsAfterTheEndMarkCut) {
  const struct {
    std::string_view before;
    std::string_view after;
  } cases[] = {
      {"", "new\r\n"},
      {"old\r\n", "old\r\nnew\r\n"},
      {"old\r\n\x1a", "old\r\nnew\r\n"},
      {"old\r\n\x1a\x1a garbage", "old\r\nnew\r\n"},
      {"old", "oldnew\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.before)));
    ScratchDir root;
    WriteFile(root / "LOG.TXT", c.before);
    TextWriter writer;
    ASSERT_TRUE(OpenTextAppender(root / "LOG.TXT", writer, 16).ok());
    ASSERT_TRUE(WriteTextLine(writer, "new").ok());
    ASSERT_TRUE(CloseTextWriter(writer).ok());
    EXPECT_EQ(ReadFile(root / "LOG.TXT"), c.after);
  }
  ScratchDir root;
  TextWriter writer;
  EXPECT_EQ(OpenTextAppender(root / "MISSING.TXT", writer).error, ENOENT);
  EXPECT_EQ(WriteTextLine(writer, "x").error, EBADF);
}

// The needle and its places in the search tests: the two resume-marker forms of the logs.
constexpr std::string_view kNeedle = "TALY Begin";
constexpr NeedlePlace kPlaces[] = {{"+ ", 18}, {"+ ", 12}};

// The rule read directly on one line as the reader gives it.
bool LineMatches(std::string_view line) {
  for (const NeedlePlace& place : kPlaces) {
    if (line.size() >= place.column + kNeedle.size() && line.starts_with(place.prefix) &&
        line.substr(place.column, kNeedle.size()) == kNeedle) {
      return true;
    }
  }
  return false;
}

// The lines after the last matching line, the slow way: every line read from the start.
Lines LinesAfterLastMatchByReading(const std::string& hostPath) {
  const Lines all = ReadLines(hostPath, kTextBufferBytes, false).lines;
  std::size_t after = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (LineMatches(all[i])) after = i + 1;
  }
  return Lines(all.begin() + static_cast<std::ptrdiff_t>(after), all.end());
}

// The same through the block search and a reader that starts where it points.
Lines LinesAfterLastMatchBySearch(const std::string& hostPath, bool& found) {
  OsFile file;
  EXPECT_TRUE(OpenForReading(hostPath, file).ok());
  LineAfterMatch match;
  EXPECT_TRUE(FindLineAfterLastMatch(file, kNeedle, kPlaces, match).ok());
  CloseFile(file);
  found = match.found;
  TextReader reader;
  EXPECT_TRUE(OpenTextReaderAt(hostPath, match, reader).ok());
  Lines lines;
  ShortString line;
  IoStatus status;
  while (ReadTextLine(reader, line, nullptr, status) == LineRead::Line) lines.push_back(line.str());
  CloseTextReader(reader);
  return lines;
}

TEST(TextFileSearch, LineAfterTheLastMatch) {
  struct Case {
    const char* name;
    std::string text;
    bool found;
    Lines after;
  };
  // M and N stand for lines that begin with the needle at its two places; W for the needle
  // at another place of a line that begins "+ ".
  const std::string far(246, 'x');
  const std::vector<Case> cases = {
      {"no match", "a\r\nb\r\n", false, {"a", "b"}},
      {"the last of two", "M1\r\na\r\nN2\r\nb\r\n\r\n", true, {"b", ""}},
      {"the last line", "a\r\nM\r\n", true, {}},
      {"the last line without line end", "a\r\nN", true, {}},
      {"CR line ends", "a\rM\rb\r", true, {"b"}},
      {"LF line ends", "a\nN\nb", true, {"b"}},
      {"CR of the match line with its LF", "M\r\n\nb", true, {"", "b"}},
      {"CR then an empty LF line", "M\r\r\nb", true, {"", "b"}},
      {"a matching line longer than 255 bytes", "M" + far + far + "\r\nb\r\n", true, {"b"}},
      {"the needle elsewhere in a + line", "M\r\na\r\nW\r\nb\r\n", true, {"a", "W", "b"}},
      {"only the needle", "a\r\nTALY Begin\r\nb\r\n", false, {"a", "TALY Begin", "b"}},
      {"the form after other text", "a xM\r\nb\r\n", false, {"a xM", "b"}},
      {"the form one column late", "a\r\n M\r\nb\r\n", false, {"a", " M", "b"}},
      {"a form without its prefix",
       "a\r\n++" + std::string(16, ' ') + "TALY Begin\r\nb\r\n",
       false,
       {"a", "++" + std::string(16, ' ') + "TALY Begin", "b"}},
      {"after the end-of-file mark", "M\r\na\r\n\x1aM\r\nb\r\n", true, {"a"}},
      {"the end-of-file mark in the match line", "a\r\nM\x1a\r\nb", true, {}},
      {"the end-of-file mark cuts the needle",
       "a\r\n+ 21:14:07  TALY Be\x1agin\r\nb",
       false,
       {"a", "+ 21:14:07  TALY Be"}},
      {"empty file", "", false, {}},
  };
  const std::string bbsForm = "+ 05 Mar 21:14:07 TALY Begin Vers. 1.029";
  const std::string mailerForm = "+ 21:14:07  TALY Begin Vers. 1.029";
  const std::string callerForm = "+ 05 Mar 21:07:45 MAX  TALY Begin calling (2400 baud)";
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto expand = [&](std::string_view from) {
      std::string text;
      for (char ch : from) {
        text += ch == 'M'   ? bbsForm
                : ch == 'N' ? mailerForm
                : ch == 'W' ? callerForm
                            : std::string(1, ch);
      }
      return text;
    };
    Lines after;
    for (const std::string& l : c.after) after.push_back(expand(l));
    const std::string path = dir / "log";
    WriteFile(path, expand(c.text));
    bool found = false;
    EXPECT_EQ(LinesAfterLastMatchBySearch(path, found), after);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(LinesAfterLastMatchByReading(path), after);
  }
}

// A log is read to its physical end: an end-of-file mark inside it is a byte of its line, and
// only the run of marks that ends the file is no text. The search finds markers behind a mark.
TEST(TextFileReader, ALogIsReadToItsPhysicalEnd) {
  struct Case {
    std::string text;
    Lines lines;
    std::size_t endMarks;  // the run of marks that ended the file
  };
  const std::string x300(300, 'x');
  const std::vector<Case> cases = {
      {"A\r\n\x1a"
       "B\r\nC\r\n",
       {"A",
        "\x1a"
        "B",
        "C"},
       0},
      {"A\r\n\x1a", {"A"}, 1},
      {"A\r\n\x1a\x1a\x1a", {"A"}, 3},
      {"A\x1a\x1a", {"A"}, 2},
      {"A\x1a"
       "B\x1a",
       {"A\x1a"
        "B"},
       1},
      {"\x1a", {}, 1},
      {"A\r\n", {"A"}, 0},
      {"A\r\n\x1a\r\nB", {"A", "\x1a", "B"}, 0},
      // The rest of an overlong last line loses its marks too.
      {x300 + std::string(10, '\x1a'), {x300}, 10},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    for (const std::size_t size : kBufferSizes) {
      SCOPED_TRACE(::testing::PrintToString(c.text) + " buffer " + std::to_string(size));
      WriteFile(dir / "log", c.text);
      TextReader reader;
      ASSERT_TRUE(
          OpenTextReaderAt(dir / "log", LineAfterMatch{}, reader, size, EndMark::Ordinary).ok());
      Lines lines;
      ShortString line;
      std::string rest;
      IoStatus status;
      while (ReadTextLine(reader, line, &rest, status) == LineRead::Line) {
        lines.push_back(line.str() + rest);
      }
      EXPECT_EQ(lines, c.lines);
      EXPECT_EQ(reader.endMarks, c.endMarks);
      // The reader stands at the physical end.
      EXPECT_EQ(TextReaderPosition(reader).offset, static_cast<std::int64_t>(c.text.size()));
      CloseTextReader(reader);
    }
  }

  // Lists keep their rule: the mark ends the text.
  WriteFile(dir / "list",
            "A\r\n\x1a"
            "B\r\n");
  EXPECT_EQ(ReadLines(dir / "list", kTextBufferBytes, false).lines, Lines{"A"});

  const std::string log = "A\r\n\x1a\r\n+ 05 Mar 21:14:07 TALY Begin Vers. 1.029\r\nB\r\n";
  WriteFile(dir / "log", log);
  for (const EndMark mark : {EndMark::Ordinary, EndMark::EndsText}) {
    OsFile file;
    ASSERT_TRUE(OpenForReading(dir / "log", file).ok());
    LineAfterMatch match;
    ASSERT_TRUE(FindLineAfterLastMatch(file, kNeedle, kPlaces, match, mark).ok());
    EXPECT_EQ(match.found, mark == EndMark::Ordinary);
    if (match.found) {
      EXPECT_EQ(match.offset, static_cast<std::int64_t>(log.size() - 4));
    }
    CloseFile(file);
  }
}

// Where the reader stands after each line is where a reader started there goes on.
TEST(TextFileReader, APositionAfterALineStartsTheNextOne) {
  ScratchDir dir;
  const std::string text = "A\r\nBB\nC\rD\r\n\r\nE";
  WriteFile(dir / "log", text);
  for (const std::size_t size : kBufferSizes) {
    SCOPED_TRACE(size);
    TextReader reader;
    ASSERT_TRUE(OpenTextReaderAt(dir / "log", LineAfterMatch{}, reader, size).ok());
    std::vector<LineAfterMatch> positions;
    Lines all;
    ShortString line;
    IoStatus status;
    while (ReadTextLine(reader, line, nullptr, status) == LineRead::Line) {
      all.push_back(line.str());
      positions.push_back(TextReaderPosition(reader));
    }
    CloseTextReader(reader);
    ASSERT_EQ(all, (Lines{"A", "BB", "C", "D", "", "E"}));
    for (std::size_t i = 0; i < positions.size(); ++i) {
      TextReader from;
      ASSERT_TRUE(OpenTextReaderAt(dir / "log", positions[i], from, size).ok());
      Lines rest;
      while (ReadTextLine(from, line, nullptr, status) == LineRead::Line)
        rest.push_back(line.str());
      CloseTextReader(from);
      EXPECT_EQ(rest, Lines(all.begin() + static_cast<std::ptrdiff_t>(i + 1), all.end())) << i;
    }
  }
}

// A matching line whose start lies in one block of the search and its needle in the next:
// the start of the line must still be at hand when the needle is found.
TEST(TextFileSearch, ALineAcrossTheBlockBoundary) {
  ScratchDir dir;
  const std::string path = dir / "log";
  for (const std::string form :
       {"+ 05 Mar 21:14:07 TALY Begin Vers. 1.029", "+ 21:14:07  TALY Begin Vers. 1.029",
        "x 05 Mar 21:14:07 TALY Begin Vers. 1.029", "+ 05 Mar 21:14:07  TALY Begin"}) {
    for (std::size_t back = 0; back <= form.size() + 2; ++back) {
      SCOPED_TRACE(form + " starting " + std::to_string(back) + " bytes before the boundary");
      const std::string filler(kTextBufferBytes - back - 2, 'f');
      WriteFile(path, filler + "\r\n" + form + "\r\nafter\r\n");
      bool found = false;
      const Lines expected = LinesAfterLastMatchByReading(path);
      EXPECT_EQ(LinesAfterLastMatchBySearch(path, found), expected);
      EXPECT_EQ(found, expected.size() == 1);
    }
  }
}

// Big random logs: the needle, line ends and end-of-file marks fall on the search's block
// boundaries, and the result must be the one of reading every line.
TEST(TextFileSearch, AgreesWithReadingEveryLineOnBigRandomLogs) {
  ScratchDir dir;
  std::mt19937 random(20261222);
  const std::string pieces[] = {"+ 05 Mar 21:14:07 TALY Begin",
                                "+ 21:14:07  TALY Begin",
                                "+ 05 Mar 21:07:45 MAX  TALY Begin calling",
                                "\r\n",
                                "\r",
                                "\n",
                                "abc ",
                                " ",
                                "TALY Beg",
                                std::string(300, 'y')};
  for (int round = 0; round < 12; ++round) {
    std::string text;
    while (text.size() < 700000) {
      const std::size_t r = random() % 1000;
      if (r < 12) {
        text += pieces[random() % 3];
      } else if (r < 300) {
        text += pieces[3 + random() % 3];
      } else if (r < 302) {
        text += pieces[9];
      } else {
        text += pieces[6 + random() % 3];
      }
    }
    if (round % 3 == 0) text[500000 + random() % 100000] = '\x1a';
    const std::string path = dir / "log";
    WriteFile(path, text);
    bool found = false;
    const Lines expected = LinesAfterLastMatchByReading(path);
    EXPECT_EQ(LinesAfterLastMatchBySearch(path, found), expected) << "round " << round;
    EXPECT_TRUE(found) << "round " << round;
  }
}

}  // namespace
}  // namespace taly
