/*
 * Explains a failed open on standard error: the unmapped drive or, for a log, the host path that
 * was tried.
 */
#include "hints/hints.h"

#include <bitset>

#include "console/console.h"
#include "os/file_io.h"
#include "os/path_probe.h"

namespace taly {

namespace {

void WriteHint(std::string_view text) {
  ConsoleWriteErrorLine("taly: hint: " + std::string(text));
}

}  // namespace

bool UnmappedDrive(std::string_view dosPath, std::string& text) {
  const char drive = DriveLetterOf(dosPath);
  std::string host;
  if (drive == 0 || HostPathOf(dosPath, host)) return false;
  text = std::string("drive ") + drive + ": is not mapped; set " + DriveVariable(drive);
  return true;
}

void HintUnmappedDrive(std::string_view dosPath) {
  // Lives for the whole run, so a second list on unmapped drive D: finds its bit set and prints
  // nothing.
  static std::bitset<256> hinted;
  std::string text;
  if (!UnmappedDrive(dosPath, text)) return;
  // A negative char would convert to an index far past 255, and test would throw.
  const unsigned char drive = static_cast<unsigned char>(DriveLetterOf(dosPath));
  if (hinted.test(drive)) return;
  hinted.set(drive);
  WriteHint(text);
}

void HintLogNotFound(std::string_view dosPath) {
  std::string text;
  if (UnmappedDrive(dosPath, text)) {
    WriteHint(text);
    return;
  }
  std::string host;
  AbsoluteHostPathOf(dosPath, host);
  WriteHint(std::string(dosPath) + " was looked for as " + host + "; the current directory is " +
            CurrentDirectory());
}

}  // namespace taly
