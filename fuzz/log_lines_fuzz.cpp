// Fuzzes the log-line tests (downloads/log_lines.h) and the path name utilities they use
// (util/paths.h).
//
// Input: one byte whose low three bits give the length of an extension (its bytes follow),
// then the log line (its first 255 bytes). Checked: each line test agrees with a direct
// reading of its rule and hands out the columns the rule names; the logged path splits into
// a file name of at most 64 bytes without a delimiter and a directory that ends with one
// backslash added, or with its own; every path result stays within its limit; WithExtension keeps
// the path up to the extension dot.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "downloads/log_lines.h"
#include "fuzz_support.h"
#include "util/paths.h"
#include "util/short_string.h"
#include "util/text.h"

namespace {

using taly::ShortString;
using taly_fuzz::Short;

bool Contains(const ShortString& line, std::string_view needle) {
  return line.view().find(needle) != std::string_view::npos;
}

// 1-based position of the first needle, 0 when there is none.
std::size_t FirstPos(const ShortString& line, std::string_view needle) {
  const std::size_t i = line.view().find(needle);
  return i == std::string_view::npos ? 0 : i + 1;
}

std::string_view Columns(const ShortString& line, std::size_t from, std::size_t count) {
  const std::string_view v = line.view();
  return from > v.size() ? std::string_view() : v.substr(from - 1, count);
}

void CheckLineTests(const ShortString& line) {
  FUZZ_CHECK(taly::IsErrorLine(line) == Contains(line, "Err"));

  // The caller's name: words 6 up to the first "calling" from word 7 on, through the word
  // utilities of util/text.h.
  ShortString caller = "unchanged";
  const taly::CharSet& blank = taly::SpaceDelimiters();
  std::size_t calling = 0;
  for (std::size_t n = 7; n <= 255 && calling == 0; ++n) {
    if (taly::NthWord(static_cast<std::uint8_t>(n), line, blank) == "calling") calling = n;
  }
  const bool isCaller = line.First() == '+' && calling != 0;
  FUZZ_CHECK(taly::CallerOfLine(line, caller) == isCaller);
  if (isCaller) {
    std::string name;
    for (std::size_t n = 6; n < calling; ++n) {
      name += " " + taly::NthWord(static_cast<std::uint8_t>(n), line, blank).str();
    }
    FUZZ_CHECK(caller == name);
  } else {
    FUZZ_CHECK(caller == "unchanged");
  }

  ShortString timeText;
  ShortString path;
  const bool isDownload = line.First() == '=' && FirstPos(line, "DL-") == 24;
  FUZZ_CHECK(taly::BbsDownloadOfLine(line, timeText, path) == isDownload);
  if (isDownload) {
    FUZZ_CHECK(timeText == Columns(line, 3, 15));
    FUZZ_CHECK(path == Columns(line, 29, 255));
  }

  const bool isSent = line.First() == '*' && FirstPos(line, "Sent") == 13;
  FUZZ_CHECK(taly::MailerSentOfLine(line, timeText, path) == isSent);
  if (isSent) {
    FUZZ_CHECK(timeText == Columns(line, 3, 8));
    const std::string_view after = Columns(line, 17, 255);
    FUZZ_CHECK(path == after.substr(0, after.find(';')));
  }
}

bool IsDelimiter(char c) {
  return c == '\0' || c == ':' || c == '\\';
}

void CheckPaths(const ShortString& path, const ShortString& extension) {
  const std::string_view p = path.view();
  std::size_t last = p.size();
  while (last > 0 && !IsDelimiter(p[last - 1])) --last;  // last: 1-based, 0 when none

  const ShortString fileName = taly::FileNamePart(path);
  FUZZ_CHECK(fileName == p.substr(last, 64));
  const ShortString directory = taly::DirectoryPart(path);
  std::string_view expectedDirectory = p.substr(0, last);
  if (last >= 2 && p[last - 1] == '\\' && p[last - 2] != ':') {
    expectedDirectory.remove_suffix(1);  // the trailing backslash goes, except after a drive
  }
  FUZZ_CHECK(directory == expectedDirectory);

  ShortString loggedDirectory;
  ShortString loggedName;
  taly::SplitLoggedPath(path, loggedDirectory, loggedName);
  FUZZ_CHECK(loggedName == fileName);
  FUZZ_CHECK(loggedName.size() <= 64);
  for (const char c : loggedName.view()) FUZZ_CHECK(!IsDelimiter(c));
  if (!directory.empty() && directory.Last() == '\\') {
    FUZZ_CHECK(loggedDirectory == directory);  // the root of a drive: no second backslash
  } else if (directory.size() < ShortString::kMaxLength) {
    FUZZ_CHECK(loggedDirectory == directory.str() + "\\");
  }

  const ShortString ext = taly::ExtensionPart(path);
  FUZZ_CHECK(ext.size() <= 3);
  FUZZ_CHECK(taly::IsQwkPacket(path) == (taly::UpperCase(ext) == "QWK"));
  const taly::ExtensionDot dot = taly::FindExtensionDot(path);
  FUZZ_CHECK(dot.position == (p.rfind('.') == std::string_view::npos ? 0 : p.rfind('.') + 1));
  FUZZ_CHECK(dot.startsExtension == (dot.position != 0 && p.substr(dot.position, 64).find('\\') ==
                                                              std::string_view::npos));
  if (!dot.startsExtension) FUZZ_CHECK(ext.empty());
  if (dot.startsExtension) FUZZ_CHECK(ext == p.substr(dot.position, 3));

  const ShortString renamed = taly::WithExtension(path, extension);
  const std::string_view newExtension = extension.view().substr(0, 4);
  if (dot.startsExtension) {
    FUZZ_CHECK(renamed ==
               Short(std::string(p.substr(0, dot.position)) + std::string(newExtension)));
  } else if (path.empty()) {
    FUZZ_CHECK(renamed.empty());
  } else {
    FUZZ_CHECK(renamed == Short(std::string(p) + "." + std::string(newExtension)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  taly_fuzz::FuzzBytes input{data, size};
  const ShortString extension = taly_fuzz::Short(input.Take(input.TakeByte() & 7));
  const ShortString line = taly_fuzz::Short(input.Rest());

  CheckLineTests(line);
  CheckPaths(line, extension);
  // The path of a download line, as the BBS log scan splits it.
  ShortString timeText;
  ShortString path;
  if (taly::BbsDownloadOfLine(line, timeText, path)) CheckPaths(path, extension);
  return 0;
}
