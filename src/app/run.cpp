#include "app/run.h"

#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/run_options.h"
#include "console/console.h"
#include "util/fault.h"
#include "util/text.h"

namespace taly {

namespace {

constexpr std::string_view kTitle = " FILES.BBS Download Counter and Stripper ";
constexpr std::string_view kVersion = "Vers. 1.029";

void WriteBanner() {
  ConsoleLineEnd();
  ConsoleWrite(kTitle);
  ConsoleWriteLine(kVersion);
}

enum class UnixRequest { None, Help, Version };

// The Unix conventions beside the DOS switches: --help, -h and /? show the usage screen,
// --version the title and version.
UnixRequest FindUnixRequest(const std::vector<ShortString>& parameters) {
  for (const ShortString& p : parameters) {
    if (p == "--version") return UnixRequest::Version;
    if (p == "--help" || p == "-h" || p == "/?") return UnixRequest::Help;
  }
  return UnixRequest::None;
}

}  // namespace

int RunTaly(int argc, char** argv) {
  InitTextUtilities();
  LoadFaultRulesFromEnvironment();
  ConsoleStart();

  std::vector<ShortString> parameters;
  for (int i = 1; i < argc; ++i) parameters.emplace_back(std::string_view(argv[i]));

  switch (FindUnixRequest(parameters)) {
    case UnixRequest::Version:
      ConsoleWrite(kTitle.substr(1));
      ConsoleWriteLine(kVersion);
      ConsoleFlush();
      return 0;
    case UnixRequest::Help:
      WriteBanner();
      ShowUsageScreen(false);
      ConsoleFlush();
      return 0;
    case UnixRequest::None:
      break;
  }

  ConsoleClearScreen();
  WriteBanner();

  RunOptions options;
  if (!ParseCommandLine(parameters, options)) {
    ConsoleFlush();
    return 0;
  }

  ConsoleWriteLine(" Done processing.");
  ConsoleFlush();
  return 0;
}

}  // namespace taly
