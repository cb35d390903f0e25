/*
 * Resets a RunOptions, fills it from the parameters one by one, and prints the usage text or the
 * complaints that result. ParseCommandLine calls ReadSwitches first, which collects its messages
 * instead of printing them, and then decides by the empty list or by anyAction whether there is
 * work to do. Parameters are tested against each prefix in turn, so later ones overwrite the
 * brackets and paths of earlier ones, while flags once set stay set.
 */
#include "app/command_line.h"

#include <string_view>

#include "console/console.h"
#include "util/text.h"

namespace taly {

namespace {

constexpr std::string_view kUsageBeforePause[] = {
    "",
    " Usage: taly /r /i /llogfile /mlogfile /z /c1,2,3,4 /n1,2,3,4 /u /f verbose",
    "        /c1    bracket type is: [] ",
    "        /c2    bracket type is: ()   (default)",
    "        /c3    bracket type is: {} ",
    "        /c4    bracket type is: <> ",
    "",
    "        /i     Scan all listed FILES.BBS and add initialised",
    "               counters.",
    "",
    "        /n1    change bracket type to []",
    "        /n2    change bracket type to ()",
    "        /n3    change bracket type to {}",
    "        /n4    change bracket type to <>",
    "",
    "        /r     remove any old counters of style selected",
    "               by the /c command.",
    "",
    "        /t     Scans the FILES.BBS and removes extra spaces.",
    "",
    "Any key for more... ",
};

constexpr std::string_view kUsageAfterPause[] = {
    "        /w     Confidence check",
    "",
    "        /z     Use leading zeros instead of spaces ie [0001].",
    "",
    "        /u     Update counts in FILES.BBS. Reads MAX.LOG",
    "               Should be run after each caller logs off.",
    "",
    "        /f     Writes to a log (TALY.LOG) any updated files.",
    "",
    "        /mMailerlogfile",
    "               Specifies the Mailer log file to scan. No default.",
    "",
    "        /lBbslogfile",
    "               Specifies the log file to scan, default MAX.LOG.",
    "",
    "        verbose",
    "               Gives more information as it runs.",
    "",
    "                    ###  ###  ###  ###",
};

bool StartsWith(const ShortString& p, std::string_view prefix) {
  // The substr clips to the length of p, so a parameter shorter than the prefix just compares
  // unequal.
  return p.view().substr(0, prefix.size()) == prefix;
}

// The bracket pair of digits 1 to 4; false for any other character.
bool SetBracketPair(unsigned char digit, RunOptions& options) {
  static constexpr char kPairs[4][2] = {{'[', ']'}, {'(', ')'}, {'{', '}'}, {'<', '>'}};
  if (digit < '1' || digit > '4') return false;
  // Digit '3' gives index 2, the pair { and }. A rejected digit has returned before this, so the
  // pair chosen earlier stays.
  options.counter.openBracket = kPairs[digit - '1'][0];
  options.counter.closeBracket = kPairs[digit - '1'][1];
  return true;
}

}  // namespace

void ShowUsageScreen(bool waitForKey) {
  for (std::string_view line : kUsageBeforePause) ConsoleWriteLine(line);
  if (waitForKey) ConsoleReadKey();
  for (std::string_view line : kUsageAfterPause) ConsoleWriteLine(line);
}

void ReadSwitches(const std::vector<ShortString>& parameters, RunOptions& options,
                  std::vector<std::string_view>& messages) {
  const ShortString mailerLogPath = options.mailerLogPath;  // kept across the reset
  options = RunOptions();
  options.mailerLogPath = mailerLogPath;
  for (const ShortString& parameter : parameters) {
    const ShortString p = LowerCase(parameter);
    // The word counts anywhere in the parameter, so "/lverbose.log" sets both this flag and the
    // log path. It does not set anyAction: "verbose" alone is nothing to do.
    if (p.Pos("verbose") != 0) options.verbose = true;
    if (StartsWith(p, "/c")) {
      // Positions are 1-based, so At(3) is the character after "/c". What follows it is ignored:
      // "/c1x" works as "/c1".
      if (SetBracketPair(p.At(3), options)) {
        options.anyAction = true;
      } else {
        // The messages are string literals, so the views stay valid after this call returns.
        messages.push_back("Incorrect switch parameters. Should be /c1 /c2 /c3 /c4");
      }
    }
    if (StartsWith(p, "/r")) options.removeCounters = options.anyAction = true;
    if (StartsWith(p, "/z")) options.counter.leadingZeros = options.anyAction = true;
    if (StartsWith(p, "/t")) options.removeExtraSpaces = options.anyAction = true;
    if (StartsWith(p, "/i")) options.addCounters = options.anyAction = true;
    if (StartsWith(p, "/w")) options.confidenceCheck = options.anyAction = true;
    if (StartsWith(p, "/u")) options.updateCounts = options.anyAction = true;
    if (StartsWith(p, "/f")) options.activityLogOn = true;
    // More than three characters are needed, so a path has at least two: "/lx" is passed over
    // without a message, "/lxy" gives "xy". The path comes from the lower-cased copy.
    if (StartsWith(p, "/l") && p.size() > 3) {
      options.bbsLogPath = p.Copy(3, ShortString::kMaxLength);
      options.anyAction = true;
    }
    if (StartsWith(p, "/m") && p.size() > 3) {
      options.mailerLogPath = p.Copy(3, ShortString::kMaxLength);
      options.mailerLogGiven = options.anyAction = true;
    }
    // Shares the bracket fields with /c, so the last valid one of either decides the pair. A later
    // /c does not clear changeBracketType.
    if (StartsWith(p, "/n")) {
      if (SetBracketPair(p.At(3), options)) {
        options.changeBracketType = options.anyAction = true;
      } else {
        messages.push_back("Incorrect switch parameters. Should be /n1 /n2 /n3 /n4");
      }
    }
  }
}

bool ParseCommandLine(const std::vector<ShortString>& parameters, RunOptions& options) {
  std::vector<std::string_view> messages;
  // Runs before the test for an empty list, so options are reset even when only the usage screen
  // is shown.
  ReadSwitches(parameters, options, messages);
  if (parameters.empty()) {
    ShowUsageScreen(true);
    return false;
  }
  for (std::string_view message : messages) ConsoleWriteLine(message);
  // A bad bracket digit does not stop the run by itself: "/c5 /r" prints its message and still
  // returns true.
  if (options.anyAction) return true;
  ConsoleWriteLine("Bad command line parameters: nothing done.");
  return false;
}

}  // namespace taly
