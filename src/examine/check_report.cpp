/*
 * Puts the findings of the checks on the console. WriteCheckLine prints one CheckLine and adds its
 * findings to the caller's CheckTally, so WriteCheckSummary has to come after the last line it is
 * to count.
 */
#include "examine/check_report.h"

#include "console/console.h"
#include "os/path_probe.h"

namespace taly {

namespace {

ConsoleMark MarkOf(Severity severity) {
  return severity == Severity::Problem ? ConsoleMark::Problem : ConsoleMark::Warning;
}

}  // namespace

std::string HostPathText(std::string_view dosPath) {
  std::string host;
  if (!AbsoluteHostPathOf(dosPath, host)) return "(not mapped)";
  return host;
}

std::string Counted(std::uint64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

void WriteCheckLine(const CheckLine& line, CheckTally& tally) {
  ConsoleWrite(line.subject);
  ConsoleWrite(": ");
  if (line.findings.empty()) ConsoleWrite("ok");
  for (std::size_t i = 0; i < line.findings.size(); ++i) {
    const Finding& f = line.findings[i];
    if (i > 0) ConsoleWrite("; ");
    const bool problem = f.severity == Severity::Problem;
    ConsoleWriteMarked((problem ? "problem: " : "warning: ") + f.text, MarkOf(f.severity));
    // Both counters have the same type, so the conditional gives the counter itself and ++ changes
    // the tally.
    ++(problem ? tally.problems : tally.warnings);
  }
  // Facts follow "ok" as well as findings, so they always begin with a separator.
  if (!line.facts.empty()) {
    ConsoleWrite("; ");
    ConsoleWrite(line.facts);
  }
  ConsoleLineEnd();
}

void WriteCheckSummary(std::uint64_t areas, const CheckTally& tally) {
  const std::string text = "summary: " + Counted(areas, "area") + ", " +
                           Counted(tally.problems, "problem") + ", " +
                           Counted(tally.warnings, "warning");
  // One problem outweighs any number of warnings.
  if (tally.problems > 0) {
    ConsoleWriteMarked(text, ConsoleMark::Problem);
  } else if (tally.warnings > 0) {
    ConsoleWriteMarked(text, ConsoleMark::Warning);
  } else {
    ConsoleWrite(text);
  }
  ConsoleLineEnd();
}

}  // namespace taly
