/*
 * Gathers standard output in one buffer shared by all the functions here and passes it on with
 * write. ConsoleWrite is the way into the buffer and ConsoleFlush the way out; error lines and the
 * key read flush first, so earlier output appears before them. ConsoleStart has to run first,
 * because until then output is treated as not going to a terminal.
 */
#include "console/console.h"

#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace taly {

namespace {

constexpr std::size_t kBufferBytes = 8192;

struct ConsoleState {
  bool terminal = false;
  char buffer[kBufferBytes];
  std::size_t used = 0;
  int outputError = 0;  // of the first write to standard output that failed
};

ConsoleState& State() {
  static ConsoleState state;
  return state;
}

// Gives the error number of a write that failed, 0 when all bytes were written.
int WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    // write may take only part of the bytes, so the loop goes on with the rest; a call interrupted
    // by a signal is repeated.
    const ssize_t n = write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

void ConsoleStart() {
  State().terminal = isatty(STDOUT_FILENO) == 1;
  // A reader that goes away (taly /u | head) must not stop a run in the middle of its work.
  signal(SIGPIPE, SIG_IGN);
}

bool ConsoleIsTerminal() {
  return State().terminal;
}

void ConsoleFlush() {
  ConsoleState& s = State();
  if (s.used == 0) return;
  const int error = WriteAll(STDOUT_FILENO, s.buffer, s.used);
  // A reader that went away (taly --top | head) is no failure of the output.
  if (error != 0 && error != EPIPE && s.outputError == 0) s.outputError = error;
  // Emptied after a failed write too: with a buffer that stayed full, the loop in ConsoleWrite
  // would find no room and never end.
  s.used = 0;
}

int ConsoleOutputError() {
  // Flushed first so that a failure on the last buffered bytes is counted as well.
  ConsoleFlush();
  return State().outputError;
}

void ConsoleWrite(std::string_view bytes) {
  ConsoleState& s = State();
  while (!bytes.empty()) {
    // 10000 bytes into an empty buffer go in as 8192, then a flush, then 1808, which off a
    // terminal wait for a later flush.
    if (s.used == kBufferBytes) ConsoleFlush();
    const std::size_t room = kBufferBytes - s.used;
    const std::size_t n = bytes.size() < room ? bytes.size() : room;
    std::memcpy(s.buffer + s.used, bytes.data(), n);
    s.used += n;
    bytes.remove_prefix(n);
  }
  if (s.terminal) ConsoleFlush();
}

void ConsoleLineEnd() {
  ConsoleWrite("\r\n");
}

void ConsoleWriteLine(std::string_view text) {
  ConsoleState& s = State();
  const bool terminal = s.terminal;
  s.terminal = false;  // one flush for the text and its line end
  ConsoleWrite(text);
  ConsoleWrite("\r\n");
  // Put back before the flush, as ConsoleIsTerminal and later writes read the same flag.
  s.terminal = terminal;
  if (terminal) ConsoleFlush();
}

void ConsoleClearScreen() {
  // The cursor goes home by its own code, since erasing the screen does not move it.
  if (ConsoleIsTerminal()) ConsoleWrite("\x1b[H\x1b[2J");
}

void ConsoleStartOfRow() {
  ConsoleWrite("\r");
}

void ConsoleClearToEndOfRow() {
  if (ConsoleIsTerminal()) ConsoleWrite("\x1b[K");
}

void ConsoleBell() {
  if (ConsoleIsTerminal()) ConsoleWrite("\a");
}

void ConsoleDelayMs(int milliseconds) {
  struct timespec wait;
  wait.tv_sec = milliseconds / 1000;
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // nanosleep stores the time left in the same struct, so an interrupted wait resumes instead of
  // starting over. A negative time is refused with another error and ends the loop at once.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

void ConsoleWriteMarked(std::string_view text, ConsoleMark mark) {
  if (!ConsoleIsTerminal()) {
    ConsoleWrite(text);
    return;
  }
  const char* noColor = std::getenv("NO_COLOR");
  // A NO_COLOR that is set but empty counts as not set.
  if (noColor != nullptr && *noColor != '\0') {
    ConsoleWrite("\x1b[1m");
  } else {
    ConsoleWrite(mark == ConsoleMark::Problem ? "\x1b[1;31m" : "\x1b[1;33m");
  }
  ConsoleWrite(text);
  ConsoleWrite("\x1b[0m");
}

void ConsoleWriteErrorLine(std::string_view text) {
  ConsoleFlush();
  std::string line(text);
  line.push_back('\n');
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

void ConsoleReadKey() {
  ConsoleFlush();
  char key = 0;
  struct termios saved;
  // Settings are changed only if they could be read, so there is always a valid copy to restore.
  const bool terminal = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    struct termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // The read waits for one byte, with no time limit.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace taly
