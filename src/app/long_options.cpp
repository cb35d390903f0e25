/*
 * Takes the long options out of the parameter list and leaves the rest, in order, for the switch
 * parser. TakeLongOptions looks each name up in a table, finds its value by the kind of option,
 * and hands both to Apply, which sets the fields of LongOptions. The first error stops the scan
 * with a text in error and false as the result. Help and version also stop it, but successfully.
 */
#include "app/long_options.h"

#include <string_view>

#include "console/console.h"

namespace taly {

namespace {

// What an option takes after it: nothing; a number, either after "=" or as the next
// parameter when that one is all digits (otherwise the default stays); or a text, after "="
// or as the next parameter.
enum class Takes { Nothing, OptionalNumber, Text };

enum class OptionId { Help, Version, Check, Top, Area, DryRun, Strict };

struct OptionForm {
  std::string_view name;
  OptionId id;
  Takes takes;
};

// A new long option is one more entry here, a field in LongOptions and a case in Apply.
constexpr OptionForm kOptions[] = {
    {"help", OptionId::Help, Takes::Nothing},     {"version", OptionId::Version, Takes::Nothing},
    {"check", OptionId::Check, Takes::Nothing},   {"top", OptionId::Top, Takes::OptionalNumber},
    {"area", OptionId::Area, Takes::Text},        {"dry-run", OptionId::DryRun, Takes::Nothing},
    {"strict", OptionId::Strict, Takes::Nothing},
};

constexpr std::string_view kHelpSection[] = {
    "",
    " Long options (they may stand anywhere; the switches above are read as before):",
    "        --check       Check the setup and change nothing: each area's download",
    "                      directory and list (drive mapping, missing files, rights,",
    "                      counters), the BBS log (or /l), the mailer log (/m),",
    "                      TALY.LOG and pending downloads. Exit code 1 when",
    "                      something is wrong. /c1 to /c4 select the brackets.",
    "        --top N       The N most downloaded files (default 10) as DOS text, for",
    "                      a bulletin: taly --top 20 > TOPDL.BBS  (/c1 to /c4 too)",
    "        --area DIR    With --check or --top: only the area whose download",
    "                      directory is DIR.",
    "        --dry-run     With any switches: the run does everything but write (no",
    "                      list, log or TALY.LOG changes), then shows what it would",
    "                      change as a unified diff:  taly --dry-run /u /f",
    "        --strict      Exit code 1 when the run wrote a warning: a download that",
    "                      /u or /m could not count (it waits in TALY.PND when a",
    "                      later run can count it), for scripts that check it.",
    "        --help        This text.   --version   The version.",
    "",
    " Drives: DOS drive X: is the directory named by TALY_DRIVE_X, for example",
    "        export TALY_DRIVE_C=/srv/bbs/c",
    " finds C:\\FILES\\UTIL\\FILES.BBS as /srv/bbs/c/FILES/UTIL/FILES.BBS. A drive",
    " without its variable does not exist; letter case in paths does not matter.",
    " AREA.DAT as text and back: taly-areas dump, taly-areas build (man taly-areas)",
};

// Empty text is false, so "--top=" is refused rather than read as 0.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A parameter after an option with an optional number that is meant as that number: one
// that begins with a digit, or with a sign and a digit ("-1", "+5", "12x"). A switch ("/c1"),
// another option or a word ("verbose") is not; a malformed number is then refused instead of
// being passed over.
bool MeantAsNumber(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.empty()) return false;
  if (digit(text[0])) return true;
  return text.size() >= 2 && (text[0] == '-' || text[0] == '+') && digit(text[1]);
}

bool SetTopCount(std::string_view value, LongOptions& options, std::string& error) {
  std::uint32_t count = 0;
  // The length is tested before the sum is built, so count cannot pass 9999 or overflow. Leading
  // zeros are accepted within four digits: "0010" gives 10, but "00010" is refused.
  bool fits = AllDigits(value) && value.size() <= 4;
  if (fits) {
    for (char c : value) count = count * 10 + static_cast<std::uint32_t>(c - '0');
    fits = count >= 1 && count <= kMostTopCount;
  }
  if (!fits) {
    error = "--top wants a number from 1 to 9999, not '" + std::string(value) + "'";
    return false;
  }
  options.topCount = count;
  return true;
}

bool SetWork(LongMode mode, LongOptions& options, std::string& error) {
  // Only the opposite work mode is a conflict, so "--check --check" passes.
  const LongMode other = mode == LongMode::Check ? LongMode::Top : LongMode::Check;
  if (options.mode == other) {
    error = "--check and --top cannot be given together";
    return false;
  }
  options.mode = mode;
  return true;
}

// Callers must have settled hasValue by the option's Takes kind; only Top looks at it here, and
// Area uses value as it comes.
bool Apply(const OptionForm& form, bool hasValue, std::string_view value, LongOptions& options,
           std::string& error) {
  switch (form.id) {
    case OptionId::Help:
      options.mode = LongMode::Help;
      return true;
    case OptionId::Version:
      options.mode = LongMode::Version;
      return true;
    case OptionId::Check:
      return SetWork(LongMode::Check, options, error);
    case OptionId::Top:
      // The mode is settled before the number, so "--check --top 0" reports the conflict and not
      // the bad count.
      if (!SetWork(LongMode::Top, options, error)) return false;
      // Without a value topCount is left alone, so "--top 5 --top" still means 5.
      return !hasValue || SetTopCount(value, options, error);
    case OptionId::Area:
      options.areaGiven = true;
      options.area = ShortString(value);
      return true;
    case OptionId::DryRun:
      options.dryRun = true;
      return true;
    case OptionId::Strict:
      options.strict = true;
      return true;
  }
  return false;
}

// Names must match whole and in the same letter case. The pointer refers to the static table and
// stays valid.
const OptionForm* FindOption(std::string_view name) {
  for (const OptionForm& form : kOptions) {
    if (form.name == name) return &form;
  }
  return nullptr;
}

}  // namespace

// The parameter list is replaced only on success; after an error it is unchanged, but options may
// already hold what was read before the error.
bool TakeLongOptions(std::vector<ShortString>& parameters, LongOptions& options,
                     std::string& error) {
  std::vector<ShortString> kept;
  bool ended = false;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const std::string_view p = parameters[i].view();
    // "-h" and "/?" are caught here although they lack the "--", since the switch parser would not
    // know them as help.
    if (ended || (p.substr(0, 2) != "--" && p != "-h" && p != "/?")) {
      kept.push_back(parameters[i]);
      continue;
    }
    // The first "--" is dropped and everything after it is kept, even a second "--" or "--check".
    if (p == "--") {
      ended = true;
      continue;
    }
    if (p == "-h" || p == "/?") {
      options.mode = LongMode::Help;
      // Parameters after this point are neither read nor kept, so an error further on is not
      // reported; one before it has already returned.
      break;
    }
    const std::size_t equals = p.find('=');
    // For "--top=20" equals is 5, so three characters from position 2 give "top". Without "=" the
    // rest of the parameter is the name.
    const std::string_view name =
        p.substr(2, equals == std::string_view::npos ? p.npos : equals - 2);
    const OptionForm* form = FindOption(name);
    if (form == nullptr) {
      error = "unrecognized option '" + std::string(p) + "'";
      return false;
    }
    // "--area=" counts as having a value, an empty one, so it does not take the next parameter.
    bool hasValue = equals != std::string_view::npos;
    std::string_view value = hasValue ? p.substr(equals + 1) : std::string_view();
    if (form->takes == Takes::Nothing && hasValue) {
      error = "option '--" + std::string(form->name) + "' takes no value";
      return false;
    }
    // A text option takes the next parameter whatever it looks like, so "--area --top" makes
    // "--top" the directory. For "--top /c1" the switch is left for the loop, while "--top -1"
    // takes "-1", which SetTopCount then refuses.
    if (!hasValue && i + 1 < parameters.size()) {
      const std::string_view next = parameters[i + 1].view();
      if (form->takes == Takes::Text ||
          (form->takes == Takes::OptionalNumber && MeantAsNumber(next))) {
        hasValue = true;
        value = next;
        // Steps over the value so that it is not also read as an option or kept as a switch.
        ++i;
      }
    }
    if (form->takes == Takes::Text && !hasValue) {
      error = "option '--" + std::string(form->name) + "' needs a value";
      return false;
    }
    if (!Apply(*form, hasValue, value, options, error)) return false;
    if (options.mode == LongMode::Help || options.mode == LongMode::Version) break;
  }
  // Tested after the loop so that --area may come before or after the mode it needs. Help and
  // version pass too, since their mode is not Run.
  if (options.areaGiven && options.mode == LongMode::Run) {
    error = "--area goes with --check or --top";
    return false;
  }
  // Has to wait until the scan is over, because p and value are views into the old parameters.
  parameters = std::move(kept);
  return true;
}

void ShowLongOptionHelp() {
  for (std::string_view line : kHelpSection) ConsoleWriteLine(line);
}

}  // namespace taly
