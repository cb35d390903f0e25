// The lines of the setup check: one line per thing looked at,
//
//   <subject>: ok; <facts>
//   <subject>: problem: <what>; warning: <what>; <facts>
//
// A problem is something that makes a run fail or lose downloads until the sysop fixes it; a
// warning is something odd that taly handles by its rules, though probably not as meant. On a
// terminal each problem and warning stands out; elsewhere the line is plain text.
#ifndef TALY_EXAMINE_CHECK_REPORT_H_
#define TALY_EXAMINE_CHECK_REPORT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace taly {

enum class Severity { Problem, Warning };

struct Finding {
  Severity severity;
  std::string text;
};

struct CheckLine {
  std::string subject;
  std::vector<Finding> findings;
  std::string facts;  // what was found besides, may be empty

  void Problem(std::string text) { findings.push_back({Severity::Problem, std::move(text)}); }
  void Warning(std::string text) { findings.push_back({Severity::Warning, std::move(text)}); }
};

struct CheckTally {
  std::uint64_t problems = 0;
  std::uint64_t warnings = 0;
};

// Writes the line (CR LF) and counts its findings.
void WriteCheckLine(const CheckLine& line, CheckTally& tally);

// "summary: 5 areas, 1 problem, 2 warnings", standing out as the worst finding does.
void WriteCheckSummary(std::uint64_t areas, const CheckTally& tally);

// Where a DOS path leads on this host, absolute, or "(not mapped)" for a drive without its
// variable.
std::string HostPathText(std::string_view dosPath);

// "1 line" or "2 lines": a count and its noun, with the plural s when it is not 1.
std::string Counted(std::uint64_t count, const std::string& noun);

}  // namespace taly

#endif  // TALY_EXAMINE_CHECK_REPORT_H_
