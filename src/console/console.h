// The console: standard output written byte for byte, and the key read of the usage screen.
//
// Escape codes and bells are written only when standard output is a terminal, so a run from
// a pipe, a file or cron gets plain lines. Output is buffered and flushed at every call on a
// terminal, otherwise when the buffer fills and at the end of the run (ConsoleFlush).
#ifndef TALY_CONSOLE_CONSOLE_H_
#define TALY_CONSOLE_CONSOLE_H_

#include <string_view>

namespace taly {

// Looks at standard output once; the later calls rely on what it found.
void ConsoleStart();
bool ConsoleIsTerminal();

void ConsoleWrite(std::string_view bytes);
// Writes the text and CR LF.
void ConsoleWriteLine(std::string_view text);
void ConsoleLineEnd();
void ConsoleFlush();
// The runs print without looking at failures. Where standard output is the program's product
// (a bulletin, a dump), this flushes and gives the error number of the first write that
// failed, 0 when none did; a reader that went away (EPIPE) does not count.
int ConsoleOutputError();

// ESC [ H ESC [ 2 J on a terminal; nothing elsewhere.
void ConsoleClearScreen();
// Back to column 1 of the current row: a carriage return, on a terminal and elsewhere alike.
void ConsoleStartOfRow();
// ESC [ K on a terminal; nothing elsewhere.
void ConsoleClearToEndOfRow();
// BEL on a terminal; nothing elsewhere.
void ConsoleBell();
void ConsoleDelayMs(int milliseconds);

// Text that must stand out: bold red for a problem, bold yellow for a warning, on a
// terminal only; elsewhere the bytes of the text alone. NO_COLOR in the environment keeps
// the bold and drops the colour.
enum class ConsoleMark { Problem, Warning };
void ConsoleWriteMarked(std::string_view text, ConsoleMark mark);

// One line on standard error, ended by a line feed, after what standard output holds back.
void ConsoleWriteErrorLine(std::string_view text);

// Waits for one key: on a terminal without echo and without Enter (the settings are
// restored afterwards); elsewhere a plain one-byte read. End of input goes on at once.
void ConsoleReadKey();

}  // namespace taly

#endif  // TALY_CONSOLE_CONSOLE_H_
