#include "downloads/log_lines.h"

#include "os/clock.h"
#include "util/paths.h"
#include "util/text.h"

namespace taly {

namespace {

constexpr std::string_view kVersion = "Vers. 1.029";

}  // namespace

bool IsMarkerLine(const ShortString& line) {
  const std::string_view text = line.view();
  for (const NeedlePlace& place : kMarkerPlaces) {
    if (text.size() >= place.column && text.starts_with(place.prefix) &&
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
  const CharSet& blank = SpaceDelimiters();
  if (NthWord(8, line, blank) != "calling") return false;
  caller = ShortString(" ");
  caller.Append(NthWord(6, line, blank).view());
  caller.Append(' ');
  caller.Append(NthWord(7, line, blank).view());
  return true;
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
  if (semicolon != 0) path.Truncate(semicolon - 1);
  return true;
}

void SplitLoggedPath(const ShortString& path, ShortString& directory, ShortString& fileName) {
  fileName = FileNamePart(path);
  directory = DirectoryPart(path);
  directory.Append('\\');
}

bool IsQwkPacket(const ShortString& fileName) {
  return UpperCase(ExtensionPart(fileName)) == "QWK";
}

ShortString BbsMarkerLine() {
  ShortString line("+ ");
  line.Append(DatePicture("dd nnn", TodayDate()).view());
  line.Append(' ');
  line.Append(TimeNowPicture("hh:mm:ss").view());
  line.Append(" TALY Begin ");
  line.Append(kVersion);
  return line;
}

ShortString MailerMarkerLine() {
  ShortString line("+ ");
  line.Append(TimeNowPicture("hh:mm:ss").view());
  line.Append("  TALY Begin ");
  line.Append(kVersion);
  return line;
}

}  // namespace taly
