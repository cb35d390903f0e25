#include "os/file_diff.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace taly {

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr std::int64_t kContext = 3;

IoStatus LastError() {
  return IoStatus{errno != 0 ? errno : EIO};
}

// A line of a file: its byte range, and its bytes when the cursor's buffer holds them whole.
struct Line {
  std::int64_t start = 0;
  std::int64_t end = 0;
  const char* data = nullptr;  // valid until the cursor moves on
  bool lineFeed = false;       // the line ends with a line feed
};

// Reads the lines of a file one after another through a fixed buffer. A line longer than the
// buffer is passed over and handed out by its range alone.
struct Cursor {
  int fd = -1;
  std::unique_ptr<char[]> buffer;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::int64_t bufferOffset = 0;  // file offset of buffer[0]
  bool physicalEnd = false;
  std::int64_t index = 0;  // of the next line
};

IoStatus OpenCursor(const std::string& hostPath, Cursor& cursor) {
  if (hostPath.empty()) return IoStatus{};
  cursor.fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (cursor.fd < 0) return LastError();
  cursor.buffer.reset(new char[kBufferBytes]);
  return IoStatus{};
}

void CloseCursor(Cursor& cursor) {
  if (cursor.fd >= 0) close(cursor.fd);
  cursor.fd = -1;
}

IoStatus SeekCursor(Cursor& cursor, std::int64_t offset, std::int64_t index) {
  cursor.begin = cursor.end = 0;
  cursor.bufferOffset = offset;
  cursor.physicalEnd = false;
  cursor.index = index;
  if (cursor.fd < 0) return IoStatus{};
  if (lseek(cursor.fd, static_cast<off_t>(offset), SEEK_SET) < 0) return LastError();
  return IoStatus{};
}

// Reads more bytes behind what the buffer holds; got is 0 at the physical end.
IoStatus Fill(Cursor& cursor, std::size_t& got) {
  while (true) {
    const ssize_t n = read(cursor.fd, cursor.buffer.get() + cursor.end, kBufferBytes - cursor.end);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      cursor.end += got;
      if (got == 0) cursor.physicalEnd = true;
      return IoStatus{};
    }
    if (errno != EINTR) return LastError();
  }
}

// Where the next line starts: the file's size once the cursor has passed its last line.
std::int64_t NextOffset(const Cursor& cursor) {
  return cursor.bufferOffset + static_cast<std::int64_t>(cursor.begin);
}

// The next line; false at the end of the file (or for a side without a file).
bool NextLine(Cursor& cursor, Line& line, IoStatus& status) {
  if (cursor.fd < 0) return false;
  char* data = cursor.buffer.get();
  while (true) {
    if (cursor.begin < cursor.end) {
      const void* lf = std::memchr(data + cursor.begin, '\n', cursor.end - cursor.begin);
      if (lf != nullptr || cursor.physicalEnd) {
        const std::size_t stop =
            lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1
                          : cursor.end;
        line.start = cursor.bufferOffset + static_cast<std::int64_t>(cursor.begin);
        line.end = cursor.bufferOffset + static_cast<std::int64_t>(stop);
        line.data = data + cursor.begin;
        line.lineFeed = lf != nullptr;
        cursor.begin = stop;
        ++cursor.index;
        return true;
      }
    } else if (cursor.physicalEnd) {
      return false;
    }
    // The line goes on beyond the buffer: move it to the front and read more.
    if (cursor.begin > 0) {
      std::memmove(data, data + cursor.begin, cursor.end - cursor.begin);
      cursor.bufferOffset += static_cast<std::int64_t>(cursor.begin);
      cursor.end -= cursor.begin;
      cursor.begin = 0;
    }
    std::size_t got = 0;
    if (cursor.end < kBufferBytes) {
      status = Fill(cursor, got);
      if (!status.ok()) return false;
      continue;
    }
    // A line longer than the buffer: read on to its end, keeping only its range.
    line.start = cursor.bufferOffset;
    line.data = nullptr;
    while (true) {
      cursor.bufferOffset += static_cast<std::int64_t>(cursor.end);
      cursor.begin = cursor.end = 0;
      status = Fill(cursor, got);
      if (!status.ok()) return false;
      const void* lf = std::memchr(data, '\n', cursor.end);
      if (lf != nullptr || cursor.physicalEnd) {
        cursor.begin =
            lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1 : 0;
        line.end = cursor.bufferOffset + static_cast<std::int64_t>(cursor.begin);
        line.lineFeed = lf != nullptr;
        ++cursor.index;
        return true;
      }
    }
  }
}

// Reads count bytes at offset (fewer only at the end of the file).
IoStatus ReadAt(int fd, std::int64_t offset, char* into, std::size_t count, std::size_t& got) {
  got = 0;
  while (got < count) {
    const ssize_t n =
        pread(fd, into + got, count - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    got += static_cast<std::size_t>(n);
  }
  return IoStatus{};
}

bool SameLine(const Cursor& a, const Line& la, const Cursor& b, const Line& lb, IoStatus& status) {
  const std::int64_t size = la.end - la.start;
  if (size != lb.end - lb.start || la.lineFeed != lb.lineFeed) return false;
  if (la.data != nullptr && lb.data != nullptr) {
    return std::memcmp(la.data, lb.data, static_cast<std::size_t>(size)) == 0;
  }
  std::unique_ptr<char[]> bufferA(new char[kBufferBytes]);
  std::unique_ptr<char[]> bufferB(new char[kBufferBytes]);
  for (std::int64_t done = 0; done < size;) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(size - done, static_cast<std::int64_t>(kBufferBytes)));
    std::size_t gotA = 0;
    std::size_t gotB = 0;
    status = ReadAt(a.fd, la.start + done, bufferA.get(), want, gotA);
    if (status.ok()) status = ReadAt(b.fd, lb.start + done, bufferB.get(), want, gotB);
    if (!status.ok()) return false;
    if (gotA != want || gotB != want) {
      status = IoStatus{EIO};  // the file got shorter under the diff
      return false;
    }
    if (std::memcmp(bufferA.get(), bufferB.get(), want) != 0) return false;
    done += static_cast<std::int64_t>(want);
  }
  return true;
}

struct Differ {
  Differ(const DiffSide& o, const DiffSide& n, const DiffSink& s)
      : oldSide(o), newSide(n), sink(s) {}
  const DiffSide& oldSide;
  const DiffSide& newSide;
  const DiffSink& sink;
  Cursor scanOld, scanNew;              // find the hunks
  Cursor printOld, printNew, printLag;  // write them; printLag writes the new lines of a change
  bool headerWritten = false;
  IoStatus status;
  // The start offsets of the last lines the scan read, by line number modulo the ring.
  static constexpr int kRing = kContext + 1;
  std::int64_t ringOld[kRing] = {};
  std::int64_t ringNew[kRing] = {};

  void Emit(char prefix, const Cursor& cursor, const Line& line) {
    sink(std::string_view(&prefix, 1));
    if (line.data != nullptr) {
      sink(std::string_view(line.data, static_cast<std::size_t>(line.end - line.start)));
    } else {
      std::unique_ptr<char[]> buffer(new char[kBufferBytes]);
      for (std::int64_t at = line.start; at < line.end && status.ok();) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(line.end - at, static_cast<std::int64_t>(kBufferBytes)));
        std::size_t got = 0;
        status = ReadAt(cursor.fd, at, buffer.get(), want, got);
        if (status.ok() && got != want) status = IoStatus{EIO};
        if (status.ok()) sink(std::string_view(buffer.get(), got));
        at += static_cast<std::int64_t>(want);
      }
    }
    if (!line.lineFeed) sink("\n\\ No newline at end of file\n");
  }

  static std::string Range(std::int64_t start, std::int64_t count) {
    if (count == 0) return std::to_string(start) + ",0";
    if (count == 1) return std::to_string(start + 1);
    return std::to_string(start + 1) + "," + std::to_string(count);
  }

  // Writes the hunk of lines [start, start + count) of each side, which begin at the offsets.
  void WriteHunk(std::int64_t start, std::int64_t oldCount, std::int64_t newCount,
                 std::int64_t oldOffset, std::int64_t newOffset) {
    if (!headerWritten) {
      sink("--- " + (oldSide.hostPath.empty() ? std::string("/dev/null") : oldSide.label) + "\n");
      sink("+++ " + (newSide.hostPath.empty() ? std::string("/dev/null") : newSide.label) + "\n");
      headerWritten = true;
    }
    sink("@@ -" + Range(start, oldCount) + " +" + Range(start, newCount) + " @@\n");
    status = SeekCursor(printOld, oldOffset, start);
    if (status.ok()) status = SeekCursor(printNew, newOffset, start);
    if (status.ok()) status = SeekCursor(printLag, newOffset, start);
    const std::int64_t oldEnd = start + oldCount;
    const std::int64_t newEnd = start + newCount;
    const std::int64_t end = std::max(oldEnd, newEnd);
    bool changeOpen = false;  // new lines of a change wait for printLag
    Line o, n, lag;
    for (std::int64_t i = start; i < end && status.ok(); ++i) {
      const bool haveOld = i < oldEnd && NextLine(printOld, o, status);
      const bool haveNew = status.ok() && i < newEnd && NextLine(printNew, n, status);
      if (!status.ok()) return;
      const bool same = haveOld && haveNew && SameLine(printOld, o, printNew, n, status);
      if (!same) {
        changeOpen = true;
        if (haveOld) Emit('-', printOld, o);
        continue;
      }
      if (changeOpen) WriteAddedLines(i);
      changeOpen = false;
      Emit(' ', printOld, o);
      if (status.ok()) NextLine(printLag, lag, status);  // passes the same line
    }
    if (changeOpen && status.ok()) WriteAddedLines(newEnd);
  }

  // The new lines of a change, up to line until.
  void WriteAddedLines(std::int64_t until) {
    Line lag;
    while (status.ok() && printLag.index < until && NextLine(printLag, lag, status)) {
      Emit('+', printLag, lag);
    }
  }

  void Run() {
    status = OpenCursor(oldSide.hostPath, scanOld);
    if (status.ok()) status = OpenCursor(oldSide.hostPath, printOld);
    if (status.ok()) status = OpenCursor(newSide.hostPath, scanNew);
    if (status.ok()) status = OpenCursor(newSide.hostPath, printNew);
    if (status.ok()) status = OpenCursor(newSide.hostPath, printLag);
    if (!status.ok()) return;
    bool hunkOpen = false;
    std::int64_t hunkStart = 0, hunkOldOffset = 0, hunkNewOffset = 0;
    std::int64_t lastChange = -1;
    std::int64_t previousEnd = 0;  // the line after the last hunk written
    std::int64_t oldLines = -1, newLines = -1;
    Line o, n;
    for (std::int64_t i = 0;; ++i) {
      ringOld[i % kRing] = NextOffset(scanOld);
      ringNew[i % kRing] = NextOffset(scanNew);
      const bool haveOld = oldLines < 0 && NextLine(scanOld, o, status);
      if (!status.ok()) return;
      if (!haveOld && oldLines < 0) oldLines = i;
      const bool haveNew = newLines < 0 && NextLine(scanNew, n, status);
      if (!status.ok()) return;
      if (!haveNew && newLines < 0) newLines = i;
      if (!haveOld && !haveNew) break;
      const bool same = haveOld && haveNew && SameLine(scanOld, o, scanNew, n, status);
      if (!status.ok()) return;
      if (!same) {
        if (!hunkOpen) {
          hunkOpen = true;
          hunkStart = std::max(i - kContext, previousEnd);
          hunkOldOffset = ringOld[hunkStart % kRing];
          hunkNewOffset = ringNew[hunkStart % kRing];
        }
        lastChange = i;
      } else if (hunkOpen && i - lastChange > 2 * kContext) {
        // No later change can join this hunk any more.
        const std::int64_t end = lastChange + 1 + kContext;
        WriteHunk(hunkStart, end - hunkStart, end - hunkStart, hunkOldOffset, hunkNewOffset);
        if (!status.ok()) return;
        hunkOpen = false;
        previousEnd = end;
      }
    }
    if (!hunkOpen) return;
    const std::int64_t end = std::min(lastChange + 1 + kContext, std::max(oldLines, newLines));
    WriteHunk(hunkStart, std::max<std::int64_t>(0, std::min(end, oldLines) - hunkStart),
              std::max<std::int64_t>(0, std::min(end, newLines) - hunkStart), hunkOldOffset,
              hunkNewOffset);
  }
};

}  // namespace

IoStatus WriteUnifiedDiff(const DiffSide& oldSide, const DiffSide& newSide, const DiffSink& sink,
                          bool& changed) {
  Differ differ(oldSide, newSide, sink);
  differ.Run();
  for (Cursor* c :
       {&differ.scanOld, &differ.scanNew, &differ.printOld, &differ.printNew, &differ.printLag}) {
    CloseCursor(*c);
  }
  changed = differ.headerWritten;
  return differ.status;
}

}  // namespace taly
