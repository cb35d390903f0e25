/*
 * Sends each warning to the console's error output as one line and keeps the process-wide count
 * that WarningsWritten reports.
 */
#include "run/warnings.h"

#include <string>

#include "console/console.h"

namespace taly {

namespace {

int g_warnings = 0;

}  // namespace

void WriteWarning(std::string_view subject, std::string_view why) {
  std::string line = "taly: warning: ";
  line.append(subject);
  line.append(": ");
  line.append(why);
  ConsoleWriteErrorLine(line);
  ++g_warnings;
}

int WarningsWritten() {
  return g_warnings;
}

}  // namespace taly
