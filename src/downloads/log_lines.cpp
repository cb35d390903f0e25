/*
 * Classifies single log lines by first character, column or word, cuts caller, time and path out
 * of them, and builds the marker lines that a later scan must recognise. Nothing is kept between
 * calls. A path from a matched line goes through SplitLoggedPath, and the resulting file name to
 * IsQwkPacket.
 */
#include "downloads/log_lines.h"

#include <algorithm>

#include "os/clock.h"
#include "util/paths.h"
#include "util/text.h"
#include "version.h"

namespace taly {

bool IsResumeMarker(const ShortString& line) {
  const std::string_view text = line.view();
  for (const NeedlePlace& place : kMarkerPlaces) {
    // The size test must precede substr, which throws when its start lies past the end: "+ " has 2
    // bytes and fails 2 >= 12.
    if (text.starts_with(place.prefix) && text.size() >= place.column &&
        text.substr(place.column).starts_with(kMarkerText)) {
      return true;
    }
  }
  return false;
}

bool IsErrorLine(const ShortString& line) {
  return line.Pos("Err") != 0;
}

bool CallerOfLine(const ShortString& line, ShortString& caller) {
  if (line.First() != '+') return false;
  // Words are runs of bytes other than the blank; the name runs from word 6 up to the first
  // "calling" from word 7 on.
  const std::string_view text = line.view();
  ShortString name;
  std::size_t number = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t end = std::min(text.find(' ', i), text.size());
    const std::string_view word = text.substr(i, end - i);
    ++number;
    // Tested before the append, so the closing word stays out of the name. caller is written only
    // on a match; ExamineBbsLine ignores the result and relies on the earlier caller surviving.
    if (number >= 7 && word == "calling") {
      caller = name;
      return true;
    }
    if (number >= 6) {
      name.Append(' ');
      name.Append(word);
    }
    i = end;
  }
  return false;
}

bool BbsDownloadOfLine(const ShortString& line, ShortString& timeText, ShortString& path) {
  if (line.Pos("DL-") != 24 || line.First() != '=') return false;
  timeText = line.Copy(3, 15);
  path = line.Copy(29, ShortString::kMaxLength);
  return true;
}

bool MailerSentOfLine(const ShortString& line, ShortString& timeText, ShortString& path) {
  if (line.Pos("Sent") != 13 || line.First() != '*') return false;
  timeText = line.Copy(3, 8);
  path = line.Copy(17, ShortString::kMaxLength);
  const std::size_t semicolon = path.Pos(';');
  // With ";" at position 1, as in "Sent;", this leaves an empty path.
  if (semicolon != 0) path.Truncate(semicolon - 1);
  return true;
}

void SplitLoggedPath(const ShortString& path, ShortString& directory, ShortString& fileName) {
  fileName = FileNamePart(path);
  directory = DirectoryPart(path);
  // The root of a drive ("E:\\") keeps its one backslash.
  if (!directory.view().ends_with('\\')) directory.Append('\\');
}

bool IsQwkPacket(const ShortString& fileName) {
  return UpperCase(ExtensionPart(fileName)) == "QWK";
}

ShortString BbsMarkerLine() {
  ShortString line("+ ");
  line.Append(DatePicture("dd nnn", TodayDate()).view());
  line.Append(' ');
  line.Append(TimeNowPicture("hh:mm:ss").view());
  // 2 + 6 + 1 + 8 bytes and this blank put the words at offset 18, as kMarkerPlaces demands.
  line.Append(" TALY Begin ");
  line.Append(kVersionText);
  return line;
}

ShortString MailerMarkerLine() {
  ShortString line("+ ");
  line.Append(TimeNowPicture("hh:mm:ss").view());
  // Both blanks count: 2 + 8 + 2 gives offset 12.
  line.Append("  TALY Begin ");
  line.Append(kVersionText);
  return line;
}

}  // namespace taly
