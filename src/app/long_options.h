// The GNU-style options beside the DOS switches. They are taken out of the parameters before
// the DOS parser sees them, so a command line without them behaves exactly as the switches
// say, and the parser never meets a long option.
#ifndef TALY_APP_LONG_OPTIONS_H_
#define TALY_APP_LONG_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "util/short_string.h"

namespace taly {

// What the command line asks for besides the switches.
enum class LongMode { Run, Help, Version, Check, Top };

struct LongOptions {
  LongMode mode = LongMode::Run;
  std::uint32_t topCount = 10;  // --top N
  bool areaGiven = false;       // --area DIR
  ShortString area;
  bool dryRun = false;  // --dry-run: the run writes nothing and shows what it would change
  bool strict = false;  // --strict: a run that wrote a warning ends with exit code 1
};

constexpr std::uint32_t kMostTopCount = 9999;

// Takes out of parameters, in place, every parameter that begins with "--" (with the value
// parameter of an option that takes one), and the help requests "-h" and "/?". A lone "--"
// is taken out too and ends the long options: every parameter after it stays. The
// parameters that stay keep their order. The first help or version request ends the reading:
// it wins over everything before it, and nothing after it is looked at. False, with the
// reason in error, for an unknown option, a missing or malformed value, or options that do
// not go together; the parameters are then as they were.
bool TakeLongOptions(std::vector<ShortString>& parameters, LongOptions& options,
                     std::string& error);

// The section that --help shows after the usage screen: the long options and the drive
// variables.
void ShowLongOptionHelp();

}  // namespace taly

#endif  // TALY_APP_LONG_OPTIONS_H_
