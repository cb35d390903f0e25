// What the download-counting tests share: the log lines they write and the console of a run. Their
// BBS (test_support.h) has the clock stand still at kNow, 5 March 2026 21:14:07.
#ifndef TALY_TESTS_DOWNLOADS_FIXTURE_H_
#define TALY_TESTS_DOWNLOADS_FIXTURE_H_

#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace taly::test {

constexpr const char* kNow = "2026-03-05 21:14:07";
inline const std::string kMarker = "+ 05 Mar 21:14:07 TALY Begin Vers. 1.029\r\n\r\n";
inline const std::string kMailerMarker = "\r\n+ 21:14:07  TALY Begin Vers. 1.029\r\n\r\n";
inline const std::string kUtil = "C:\\FILES\\UTIL\\";

// A BBS log download line: "DL-" at column 24, the path from column 29.
inline std::string Download(const std::string& path) {
  return "= 05 Mar 21:07:45 MAX  DL-Z " + path;
}
// A BBS log caller line: the name is words 6 and 7, word 8 is "calling".
inline std::string Caller(const std::string& name) {
  return "+ 05 Mar 21:00:01 MAX  " + name + " calling (2400 baud)";
}
// A mailer log sent-file line: "Sent" at column 13, the path from column 17.
inline std::string Sent(const std::string& path) {
  return "* 21:10:00  Sent " + path + "; 1234 bytes";
}

// The console of a run that got past the command line.
inline std::string Out(std::vector<std::string> lines) {
  lines.push_back(" Done processing.");
  return Banner() + CrLf(lines);
}

// The one area of most download tests.
inline const std::vector<AreaSetup> kUtilArea = {{kUtil, ""}};

}  // namespace taly::test

#endif  // TALY_TESTS_DOWNLOADS_FIXTURE_H_
