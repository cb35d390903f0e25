/*
 * Turns the text of fault rules into FaultRule records and, in a build with TALY_FAULT_SEAM,
 * decides for each file operation whether it fails, waits or kills the process. The rules live in
 * one list for the whole process, and each rule carries its own count of matching calls.
 * InjectedFault advances these counts, so merely asking it changes what later calls get.
 */
#include "os/fault.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "util/text.h"

namespace taly {

namespace {

struct OpName {
  FileOp op;
  const char* name;
};

// Names match exactly, in lower case. A new FileOp needs a row here before a rule can name it.
constexpr OpName kOpNames[] = {
    {FileOp::Open, "open"},     {FileOp::Create, "create"},     {FileOp::Append, "append"},
    {FileOp::Read, "read"},     {FileOp::Write, "write"},       {FileOp::Sync, "sync"},
    {FileOp::Close, "close"},   {FileOp::Rename, "rename"},     {FileOp::Erase, "erase"},
    {FileOp::Link, "link"},     {FileOp::SyncDir, "syncdir"},   {FileOp::FreeSpace, "freespace"},
    {FileOp::Stat, "stat"},     {FileOp::Lock, "lock"},         {FileOp::Chmod, "chmod"},
    {FileOp::Access, "access"}, {FileOp::Truncate, "truncate"}, {FileOp::Lease, "lease"},
};

struct ErrorName {
  const char* name;
  int error;
};

constexpr ErrorName kErrorNames[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EROFS", EROFS},
    {"EXDEV", EXDEV},   {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EISDIR", EISDIR},
    {"EAGAIN", EAGAIN}, {"EINVAL", EINVAL},
};

// At most six digits are taken, so the value cannot exceed 999999 or overflow; signs and blanks
// are refused.
bool ParseNumber(std::string_view text, int& value) {
  if (text.empty() || text.size() > 6) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// ParseRule has preset EIO, so the kill and sleep forms set the error back to 0. A plain 0 is
// refused as an error number because 0 means that no fault is injected.
bool ParseOutcome(std::string_view name, FaultRule& rule) {
  if (name == "kill") {
    rule.error = 0;
    rule.kill = true;
    return true;
  }
  if (name.substr(0, 5) == "sleep") {
    rule.error = 0;
    return ParseNumber(name.substr(5), rule.sleepMs) && rule.sleepMs > 0;
  }
  for (const ErrorName& e : kErrorNames) {
    if (name == e.name) {
      rule.error = e.error;
      return true;
    }
  }
  return ParseNumber(name, rule.error) && rule.error != 0;
}

// Takes the text apart from its end. For write@LOG#3+=ENOSPC the outcome goes first, then the
// count 3 with its plus, then the path part LOG, and write is left as the operation. The first '='
// starts the outcome, so a path part cannot hold one.
bool ParseRule(std::string_view text, FaultRule& rule) {
  rule = FaultRule();
  rule.error = EIO;
  const std::size_t eq = text.find('=');
  if (eq != std::string_view::npos) {
    if (!ParseOutcome(text.substr(eq + 1), rule)) return false;
    text = text.substr(0, eq);
  }
  // The count is the last '#': a DOS path part may hold a '#' of its own.
  const std::size_t hash = text.rfind('#');
  if (hash != std::string_view::npos) {
    std::string_view count = text.substr(hash + 1);
    if (!count.empty() && count.back() == '+') {
      rule.andLater = true;
      count.remove_suffix(1);
    }
    if (!ParseNumber(count, rule.nth) || rule.nth < 1) return false;
    text = text.substr(0, hash);
  }
  const std::size_t at = text.find('@');
  if (at != std::string_view::npos) {
    rule.pathPart = UpperCaseLong(text.substr(at + 1));
    text = text.substr(0, at);
  }
  for (const OpName& o : kOpNames) {
    if (text == o.name) {
      rule.op = o.op;
      return true;
    }
  }
  return false;
}

}  // namespace

// On false, rules still holds the items parsed before the malformed one.
bool ParseFaultRules(std::string_view text, std::vector<FaultRule>& rules) {
  rules.clear();
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    if (!item.empty()) {
      FaultRule rule;
      if (!ParseRule(item, rule)) return false;
      rules.push_back(rule);
    }
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  return true;
}

#ifdef TALY_FAULT_SEAM

namespace {

std::vector<FaultRule>& Rules() {
  static std::vector<FaultRule> rules;
  return rules;
}

}  // namespace

void SetFaultRules(std::vector<FaultRule> rules) {
  Rules() = std::move(rules);
}

void ClearFaultRules() {
  Rules().clear();
}

// An unset or empty variable leaves the rules already installed in place.
void LoadFaultRulesFromEnvironment() {
  const char* value = std::getenv("TALY_FAULTS");
  if (value == nullptr || *value == '\0') return;
  std::vector<FaultRule> rules;
  if (!ParseFaultRules(value, rules)) {
    std::fprintf(stderr, "taly: malformed TALY_FAULTS: %s\n", value);
    std::exit(2);
  }
  SetFaultRules(std::move(rules));
}

int InjectedFault(FileOp op, std::string_view dosPath) {
  std::vector<FaultRule>& rules = Rules();
  if (rules.empty()) return 0;
  const std::string upperPath = UpperCaseLong(dosPath);
  int error = 0;
  for (FaultRule& rule : rules) {
    if (rule.op != op) continue;
    if (!rule.pathPart.empty() && upperPath.find(rule.pathPart) == std::string::npos) continue;
    // Counted before the hit is judged, so the first match is number 1. A rule goes on counting
    // even when an earlier one has already supplied the error.
    ++rule.seen;
    const bool hit = rule.andLater ? rule.seen >= rule.nth : rule.seen == rule.nth;
    if (!hit) continue;
    if (rule.kill) {
      std::raise(SIGKILL);
    } else if (rule.sleepMs > 0) {
      struct timespec wait = {rule.sleepMs / 1000, (rule.sleepMs % 1000) * 1000000L};
      // When a signal interrupts the wait, nanosleep stores the remaining time in wait, and the
      // loop sleeps through the rest.
      while (nanosleep(&wait, &wait) != 0) {
      }
    } else if (error == 0) {
      // The first rule that hits with an error decides; later ones do not replace it.
      error = rule.error;
    }
  }
  return error;
}

#endif

}  // namespace taly
