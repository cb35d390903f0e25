// Every file operation of a whole run, failed one call at a time. Whichever call fails, the
// run either ends normally or stops with the one-line report of exit code 74, every list
// the BBS reads is complete, the activity log holds whole lines, a scanned log keeps all its
// lines and gets a whole resume marker or none, and no temporary file is left holding space
// except where a message says that it stays. After a counting run with a fault, a run without
// faults leaves everything exactly as one clean run does: every download counted exactly once,
// one marker, no temporary, pending or journal file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace taly::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFrozen = "2026-03-05 21:14:07";
// The calls of one operation that are failed, at most: 1, 2, ... up to this one.
constexpr int kMaxCall = 30;

const char* const kOps[] = {"open",  "create", "append", "read",     "write",   "sync",
                            "close", "rename", "erase",  "link",     "syncdir", "freespace",
                            "stat",  "lock",   "chmod",  "truncate", "lease"};

// The files of the counting runs beside TALY.LOG: the pending downloads, the journal, and
// their new versions while they are written.
const char* const kCountingFiles[] = {"TALY.PND", "TALY.JNL", "TALY.PN$", "TALY.JN$"};

// The files below a run directory: path relative to it -> bytes.
using Files = std::map<std::string, std::string>;

Files Snapshot(const std::string& root) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files[fs::relative(entry.path(), root).string()] = ReadFile(entry.path().string());
  }
  return files;
}

std::string At(const Files& files, const std::string& name) {
  const auto it = files.find(name);
  return it == files.end() ? std::string() : it->second;
}

bool Has(const Files& files, const std::string& name) {
  return files.count(name) != 0;
}

// One list of the fixture BBS, by the names it can have below the run directory.
struct ListNames {
  std::string file;       // the list before the run
  std::string newFile;    // the rewritten list (the same name unless the list is no .BBS)
  std::string backup;     // .OLD
  std::string temporary;  // .$$$
  std::string dosLower;   // the list path as the messages show it
  std::string backupDosLower;
};

struct Job {
  std::string name;
  std::vector<std::string> args;
  Files fixture;
  bool counts = false;        // raises counters (/u, /m) rather than rewriting every list
  std::string scannedLog;     // below the run directory; empty: none
  std::string cleanWarnings;  // what a run without faults writes on standard error
};

// --- the fixture BBS ---------------------------------------------------------------------

const std::vector<ListNames>& Lists() {
  static const std::vector<ListNames> lists = {
      {"c/MAX/AREA1.LST", "c/MAX/AREA1.LST", "c/MAX/AREA1.OLD", "c/MAX/AREA1.$$$",
       "c:\\max\\area1.lst", "c:\\max\\area1.old"},
      {"c/FILES/AREA2/FILES.BBS", "c/FILES/AREA2/FILES.BBS", "c/FILES/AREA2/FILES.OLD",
       "c/FILES/AREA2/FILES.$$$", "c:\\files\\area2\\files.bbs", "c:\\files\\area2\\files.old"},
      {"c/FILES/AREA3/FILES.BBS", "c/FILES/AREA3/FILES.BBS", "c/FILES/AREA3/FILES.OLD",
       "c/FILES/AREA3/FILES.$$$", "c:\\files\\area3\\files.bbs", "c:\\files\\area3\\files.old"},
  };
  return lists;
}

// Three areas: one with a list of its own (C:\MAX\AREA1.LST), one with FILES.BBS, and one
// whose FILES.BBS has Unix line ends.
Files BbsFixture() {
  Files f;
  f["AREA.DAT"] = AreaDatBytes({{"C:\\FILES\\AREA1\\", "C:\\MAX\\AREA1.LST"},
                                {"C:\\FILES\\AREA2\\", ""},
                                {"C:\\FILES\\AREA3\\", ""}});
  f["c/MAX/AREA1.LST"] =
      CrLf({"ALPHA.ZIP   (   7) Alpha  archive   tool", "BETA.ZIP    Beta    version  two",
            "-----------  section  -----", "", "GAMMA.ZIP   (  12) Gamma    game"});
  f["c/FILES/AREA2/FILES.BBS"] =
      CrLf({"FOO.ZIP     (   3) Foo   utility", "BAR.ZIP     Bar  program",
            " continued    description", "QUUX.ZIP    (  41) Quux"});
  f["c/FILES/AREA3/FILES.BBS"] =
      "ONE.ZIP     (   0) One   thing\nTWO.ZIP   Two    things\nTHREE.ZIP   (  99) Three\n";
  return f;
}

Job MaintenanceJob() {
  Job job;
  job.name = "/i /t /f";
  job.args = {"/i", "/t", "/f"};
  job.fixture = BbsFixture();
  return job;
}

Job BbsLogJob() {
  Job job;
  job.name = "/u /f";
  job.args = {"/u", "/f"};
  job.fixture = BbsFixture();
  job.counts = true;
  job.scannedLog = "MAX.LOG";
  job.fixture["MAX.LOG"] = CrLf({
      "+ 05 Mar 20:59:00 MAX Old Caller calling (node 1)",
      "= 05 Mar 20:59:10 MAX  DL-B C:\\FILES\\AREA2\\QUUX.ZIP",
      "+ 05 Mar 21:00:00 TALY Begin Vers. 1.029",
      "",
      "+ 05 Mar 21:01:00 MAX John Doe calling (node 1)",
      "= 05 Mar 21:02:00 MAX  DL-B C:\\FILES\\AREA2\\FOO.ZIP",
      "= 05 Mar 21:02:30 MAX  DL-B C:\\FILES\\AREA3\\ONE.ZIP",
      "= 05 Mar 21:03:00 MAX  DL-B C:\\FILES\\AREA1\\ALPHA.ZIP",
      "+ 05 Mar 21:04:00 MAX Jane Roe calling (node 2)",
      "= 05 Mar 21:05:00 MAX  DL-B C:\\FILES\\AREA2\\FOO.ZIP",
      "= 05 Mar 21:05:30 MAX  DL-B C:\\FILES\\AREA3\\THREE.ZIP",
      "# 05 Mar 21:06:00 MAX  Jane Roe off-line",
  });
  job.fixture["TALY.LOG"] = CrLf({"TALY Vers. 1.029 Log  Created 04 Mar 20:00:00",
                                  "DL:   04 Mar 20:10:00 ........ FOO.ZIP (   2) Old Caller"});
  return job;
}

Job MailerLogJob() {
  Job job;
  job.name = "/m /f";
  job.args = {"/mC:\\MAIL\\BT.LOG", "/f"};
  job.fixture = BbsFixture();
  job.counts = true;
  job.scannedLog = "c/MAIL/BT.LOG";
  job.fixture["c/MAIL/BT.LOG"] = CrLf({
      "* 21:00:01  Sent C:\\FILES\\AREA2\\BAR.ZIP; 1200 cps",
      "* 21:00:05  Recv C:\\INBOUND\\0000FFFF.PKT",
      "* 21:01:00  Sent C:\\FILES\\AREA3\\TWO.ZIP",
      "* 21:01:30  Sent C:\\FILES\\AREA1\\GAMMA.ZIP; 900 cps",
      "* 21:02:00  Sent C:\\FILES\\AREA2\\FOO.ZIP",
      "* 21:02:10  Sent C:\\FILES\\NOWHERE\\LOST.ZIP",
      "* 21:03:00  Sent C:\\FILES\\AREA2\\FOO.ZIP; 10 cps",
  });
  job.cleanWarnings =
      "taly: warning: C:\\FILES\\NOWHERE\\LOST.ZIP: not counted: no area has the download "
      "directory C:\\FILES\\NOWHERE\\\n";
  return job;
}

// --- running ------------------------------------------------------------------------------

struct Outcome {
  RunResult run;
  Files files;
  double seconds = 0;
};

// The job once with the faults; with next, once more without faults in the same place.
Outcome RunJob(const Job& job, const std::string& faults, Outcome* next = nullptr) {
  ScratchDir dir;
  for (const auto& [name, bytes] : job.fixture) WriteFile(dir / name, bytes);
  std::map<std::string, std::string> env = {{"TALY_DRIVE_C", dir / "c"}};
  if (!faults.empty()) env["TALY_FAULTS"] = faults;
  const auto start = std::chrono::steady_clock::now();
  Outcome o;
  o.run = RunTaly({.args = job.args, .cwd = dir.path, .env = env, .frozenTime = kFrozen});
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.files = Snapshot(dir.path);
  if (next != nullptr) {
    env.erase("TALY_FAULTS");
    next->run = RunTaly({.args = job.args, .cwd = dir.path, .env = env, .frozenTime = kFrozen});
    next->files = Snapshot(dir.path);
  }
  return o;
}

bool SameOutcome(const Outcome& a, const Outcome& b) {
  return a.run.exitCode == b.run.exitCode && a.run.out == b.run.out && a.run.err == b.run.err &&
         a.files == b.files;
}

// --- what a list, a log and a report may look like -----------------------------------------

// Lines without their ends (CR LF, CR or LF).
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      line.push_back(c);
      continue;
    }
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    lines.push_back(line);
    line.clear();
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The count after the first "(", -1 when there is none.
int CounterOf(const std::string& line) {
  const std::size_t p = line.find('(');
  if (p == std::string::npos || p + 5 > line.size()) return -1;
  int value = 0;
  bool digits = false;
  for (char c : line.substr(p + 1, 4)) {
    if (c == ' ' && !digits) continue;
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    digits = true;
  }
  return digits ? value : -1;
}

// A list into which some of the downloads of the run were counted and others not: each
// line is the old line, or the fully counted line with a count between the old one
// (exclusive) and the fully counted one.
bool PartlyCounted(const std::string& old, const std::string& full, const std::string& text) {
  if (text == old) return true;
  if (!WholeCrLfLines(text)) return false;
  const std::vector<std::string> o = SplitLines(old);
  const std::vector<std::string> f = SplitLines(full);
  const std::vector<std::string> t = SplitLines(text);
  if (t.size() != o.size() || f.size() != o.size()) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == o[i]) continue;
    if (MaskCounter(t[i]) != MaskCounter(f[i])) return false;
    const int count = CounterOf(t[i]);
    if (count <= CounterOf(o[i]) || count > CounterOf(f[i])) return false;
  }
  return true;
}

// True when every line of part occurs in whole, in the same order, in whole, letting the
// counts differ (a download that was not counted leaves later counts of its file lower).
bool MaskedSubsequence(const std::vector<std::string>& part,
                       const std::vector<std::string>& whole) {
  std::size_t j = 0;
  for (const std::string& line : part) {
    while (j < whole.size() && MaskCounter(whole[j]) != MaskCounter(line)) ++j;
    if (j == whole.size()) return false;
    ++j;
  }
  return true;
}

// "taly: <what>: <path>: <reason>\n" and nothing more, the path in its DOS form.
void ExpectIoFailureReport(const std::string& err, const std::string& hostRoot) {
  const std::string reason = std::strerror(EIO);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
  ASSERT_EQ(err.rfind("taly: ", 0), 0u) << err;
  const std::string suffix = ": " + reason + "\n";
  ASSERT_GE(err.size(), 6 + suffix.size());
  EXPECT_EQ(err.substr(err.size() - suffix.size()), suffix) << "the injected reason: " << err;
  const std::string middle = err.substr(6, err.size() - 6 - suffix.size());
  const std::size_t sep = middle.find(": ");
  ASSERT_NE(sep, std::string::npos) << err;
  EXPECT_GT(sep, 0u) << "what failed is named: " << err;
  EXPECT_GT(middle.size(), sep + 2) << "the path is named: " << err;
  EXPECT_EQ(err.find(hostRoot), std::string::npos) << "no host path: " << err;
}

// Standard error of a run that went on: nothing but warnings, "taly: warning: <DOS path>:
// <why>", one a line.
void ExpectOnlyWarnings(const std::string& err, const std::string& hostRoot) {
  EXPECT_TRUE(err.empty() || err.back() == '\n') << err;
  for (std::size_t start = 0; start < err.size();) {
    const std::size_t end = err.find('\n', start);
    const std::string line = err.substr(start, end - start);
    EXPECT_EQ(line.rfind("taly: warning: ", 0), 0u) << "a warning: " << line;
    EXPECT_NE(line.find(": ", 15), std::string::npos) << "the path and why: " << line;
    EXPECT_EQ(line.find(hostRoot), std::string::npos) << "no host path: " << line;
    start = end == std::string::npos ? err.size() : end + 1;
  }
}

// The entries of TALY.LOG after its first lines, their counters masked, sorted: the same
// downloads reported once each, whatever run reported them.
std::vector<std::string> MaskedEntries(const std::string& text, std::size_t skip) {
  std::vector<std::string> entries;
  const std::vector<std::string> lines = SplitLines(text);
  for (std::size_t i = skip; i < lines.size(); ++i) {
    // The header of a TALY.LOG that a failed run could not finish is not written again.
    if (lines[i].rfind("TALY Vers. 1.029 Log  Created ", 0) == 0) continue;
    entries.push_back(MaskCounter(lines[i]));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// --- the checks of one run with one failed call ---------------------------------------------

struct Context {
  const Job& job;
  const Outcome& clean;
};

// After the faulty run and one without faults every download of the job is counted exactly
// once: the lists, the scanned log and the files beside them are those of one clean run.
void CheckFinished(const Context& c, const std::string& rule, const Outcome& got,
                   const Outcome& next) {
  SCOPED_TRACE(c.job.name + " with " + rule + ", then without faults\n--- stdout:\n" +
               next.run.out + "--- stderr:\n" + next.run.err);
  if (got.run.exitCode == 10) return;  // AREA.DAT could not be opened: nothing was counted
  EXPECT_EQ(next.run.exitCode, 0);
  ExpectOnlyWarnings(next.run.err, "/taly-test-");
  for (const ListNames& list : Lists()) {
    EXPECT_EQ(At(next.files, list.newFile), At(c.clean.files, list.newFile))
        << list.newFile << " after the run without faults";
    EXPECT_FALSE(Has(next.files, list.temporary)) << list.temporary;
  }
  EXPECT_EQ(At(next.files, c.job.scannedLog), At(c.clean.files, c.job.scannedLog))
      << "one marker in all";
  for (const char* name : kCountingFiles) EXPECT_FALSE(Has(next.files, name)) << name;
  const std::size_t before = SplitLines(At(c.job.fixture, "TALY.LOG")).size();
  std::vector<std::string> entries = MaskedEntries(At(next.files, "TALY.LOG"), before);
  // A list left alone for lack of room has its entry beside the download's.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const std::string& e) {
                                 return e.rfind("Not enough disk space", 0) == 0 ||
                                        e.rfind("Space left on drive", 0) == 0;
                               }),
                entries.end());
  std::vector<std::string> cleanEntries = MaskedEntries(At(c.clean.files, "TALY.LOG"), before);
  // The caller of a download counted later is the one of its line, whichever run counts it.
  EXPECT_EQ(entries, cleanEntries) << "every download reported once:\n"
                                   << At(next.files, "TALY.LOG");
}

void CheckList(const Context& c, const ListNames& list, const Outcome& got) {
  const std::string old = At(c.job.fixture, list.file);
  const std::string full = At(c.clean.files, list.newFile);
  const Files& files = got.files;
  auto complete = [&](const std::string& text) {
    return c.job.counts ? PartlyCounted(old, full, text) : (text == old || text == full);
  };
  const bool hasOld = Has(files, list.file);
  const bool hasNew = Has(files, list.newFile);
  EXPECT_TRUE(hasOld || hasNew) << "the BBS has no list " << list.file;
  if (hasOld) {
    EXPECT_TRUE(complete(At(files, list.file))) << list.file << ":\n" << At(files, list.file);
  }
  if (list.file != list.newFile && hasNew) {
    EXPECT_TRUE(complete(At(files, list.newFile))) << list.newFile << ":\n"
                                                   << At(files, list.newFile);
  }
  if (list.file != list.newFile) {
    if (hasOld) {
      EXPECT_EQ(At(files, list.file), old) << "the old name holds the old list";
    }
    if (hasNew) {
      EXPECT_NE(At(files, list.newFile), old) << "the new name holds a new list";
    }
  }

  if (Has(files, list.backup)) {
    EXPECT_FALSE(c.job.counts) << "counting makes no backup: " << list.backup;
    EXPECT_EQ(At(files, list.backup), old) << "the backup holds the whole old list";
  }

  if (Has(files, list.temporary)) {
    const std::string& out = got.run.out;
    const std::string temp = At(files, list.temporary);
    if (c.job.counts) {
      const bool said = out.find(" Cant rename temporary file") != std::string::npos ||
                        out.find("Error erasing ") != std::string::npos;
      EXPECT_TRUE(said) << list.temporary << " is left without a message that says so";
      EXPECT_TRUE(WholeCrLfLines(temp) && PartlyCounted(old, full, temp))
          << "a temporary file that stays holds a complete list:\n"
          << temp;
    } else {
      const bool said =
          out.find("Cant rename .$$$ to .BBS in directory " + list.dosLower) != std::string::npos ||
          out.find("Cant rename .BBS to .OLD in directory " + list.dosLower) != std::string::npos ||
          out.find("Cant delete file " + list.backupDosLower) != std::string::npos ||
          out.find("Cant delete file " + list.dosLower) != std::string::npos;
      EXPECT_TRUE(said) << list.temporary << " is left without a message that says so";
      EXPECT_EQ(temp, full) << "a temporary file that stays holds the complete new list";
    }
  }
}

void CheckActivityLog(const Context& c, const Outcome& got) {
  const bool existed = Has(c.job.fixture, "TALY.LOG");
  const std::string before = At(c.job.fixture, "TALY.LOG");
  if (!Has(got.files, "TALY.LOG")) {
    EXPECT_FALSE(existed) << "TALY.LOG is gone";
    return;
  }
  const std::string text = At(got.files, "TALY.LOG");
  ASSERT_EQ(text.substr(0, before.size()), before) << "TALY.LOG lost lines:\n" << text;
  const std::string added = text.substr(before.size());
  EXPECT_TRUE(WholeCrLfLines(added)) << "TALY.LOG holds a partial line:\n" << text;
  const std::string cleanAdded = At(c.clean.files, "TALY.LOG").substr(before.size());
  EXPECT_TRUE(MaskedSubsequence(SplitLines(added), SplitLines(cleanAdded)))
      << "TALY.LOG holds lines that a run without faults does not write:\n"
      << added << "--- without faults:\n"
      << cleanAdded;
}

void CheckScannedLog(const Context& c, const Outcome& got) {
  if (c.job.scannedLog.empty()) return;
  const std::string before = At(c.job.fixture, c.job.scannedLog);
  const std::string marked = At(c.clean.files, c.job.scannedLog).substr(before.size());
  ASSERT_TRUE(Has(got.files, c.job.scannedLog)) << c.job.scannedLog << " is gone";
  const std::string text = At(got.files, c.job.scannedLog);
  ASSERT_EQ(text.substr(0, before.size()), before) << c.job.scannedLog << " lost lines";
  const std::string added = text.substr(before.size());
  // The marker line with its line end, and after it the empty line.
  const std::string markerOnly = marked.substr(0, marked.size() - 2);
  EXPECT_TRUE(added.empty() || added == markerOnly || added == marked)
      << c.job.scannedLog << " got a partial marker: [" << added << "]";
}

void CheckRun(const Context& c, const std::string& rule, const Outcome& got,
              const std::string& hostHint) {
  SCOPED_TRACE(c.job.name + " with " + rule + "\n--- stdout:\n" + got.run.out);
  const int code = got.run.exitCode;
  // AREA.DAT that exists but cannot be opened by the pass or a lookup has a message of its
  // own and exit code 10, like a missing one; every other failure without a message of its
  // own gives 74.
  const std::string cantFind = "Cant find AREA.DAT \r\n";
  const bool areaFileOpen =
      rule.rfind("open#", 0) == 0 && got.run.out.size() >= cantFind.size() &&
      got.run.out.compare(got.run.out.size() - cantFind.size(), cantFind.size(), cantFind) == 0;
  EXPECT_TRUE(code == 0 || code == 74 || (code == 10 && areaFileOpen))
      << "exit code " << code << ", stderr: " << got.run.err;
  if (code == 74) {
    // Warnings about downloads before the end may come first; the report is the last line.
    const std::size_t last =
        got.run.err.rfind('\n', got.run.err.size() >= 2 ? got.run.err.size() - 2 : 0);
    const std::size_t from =
        last == std::string::npos || last + 1 >= got.run.err.size() ? 0 : last + 1;
    ExpectOnlyWarnings(got.run.err.substr(0, from), hostHint);
    ExpectIoFailureReport(got.run.err.substr(from), hostHint);
  } else {
    ExpectOnlyWarnings(got.run.err, hostHint);
  }
  if (code == 0 && got.run.out == c.clean.run.out) {
    EXPECT_EQ(got.files, c.clean.files) << "a run that reports nothing unusual did the whole job";
  }
  for (const ListNames& list : Lists()) CheckList(c, list, got);
  CheckActivityLog(c, got);
  CheckScannedLog(c, got);

  std::set<std::string> known;
  for (const ListNames& list : Lists()) {
    for (const std::string& name : {list.file, list.newFile, list.backup, list.temporary}) {
      known.insert(name);
    }
  }
  known.insert("TALY.LOG");
  for (const char* name : kCountingFiles) known.insert(name);
  if (!c.job.scannedLog.empty()) known.insert(c.job.scannedLog);
  if (Has(got.files, "TALY.PND")) {
    EXPECT_TRUE(c.job.counts) << "only counting keeps downloads";
    const std::string pending = At(got.files, "TALY.PND");
    EXPECT_TRUE(WholeCrLfLines(pending)) << "TALY.PND holds whole lines:\n" << pending;
    for (const std::string& line : SplitLines(pending)) {
      EXPECT_TRUE(line.rfind("DL\t", 0) == 0 || line.rfind("Freq\t", 0) == 0) << line;
    }
  }
  for (const auto& [name, bytes] : got.files) {
    if (known.count(name)) continue;
    EXPECT_TRUE(Has(c.job.fixture, name)) << "a stray file " << name;
    if (Has(c.job.fixture, name)) {
      EXPECT_EQ(bytes, At(c.job.fixture, name)) << name << " changed";
    }
  }
}

// --- the sweep -------------------------------------------------------------------------------

struct OpTally {
  std::string op;
  int calls = 0;        // calls of the operation in a run without faults
  bool capped = false;  // more calls than were failed
  int stopped = 0;      // failed calls that ended the run with exit code 74
  int noAreaFile = 0;   // failed opens of AREA.DAT: "Cant find AREA.DAT " and exit code 10
  int reported = 0;     // failed calls that went on with a message of the system's own
};

// Whether the run without faults reaches the n-th call of op: that call is made to wait,
// and a run that takes at least as long did reach it.
bool ReachesCall(const Job& job, const std::string& op, int n, int waitMs) {
  const Outcome o = RunJob(job, op + "#" + std::to_string(n) + "=sleep" + std::to_string(waitMs));
  return o.seconds * 1000.0 >= waitMs;
}

void Sweep(const Job& job) {
#ifndef TALY_FAULT_SEAM
  GTEST_SKIP() << "the fault seam is not built in";
#endif
  const Outcome clean = RunJob(job, "");
  ASSERT_EQ(clean.run.exitCode, 0) << clean.run.err;
  // The mailer sent a file that no area holds: that warning is all.
  ASSERT_EQ(clean.run.err, job.cleanWarnings);
  for (const ListNames& list : Lists()) {
    ASSERT_NE(At(clean.files, list.newFile), At(job.fixture, list.file))
        << "the job changes every list: " << list.newFile << "\n"
        << clean.run.out;
  }
  if (!job.scannedLog.empty()) {
    ASSERT_NE(At(clean.files, job.scannedLog), At(job.fixture, job.scannedLog));
  }
  const Context context{job, clean};
  const int waitMs = std::max(150, static_cast<int>(clean.seconds * 4000.0));
  const std::string hostHint = fs::temp_directory_path().string() + "/taly-test-";

  std::vector<OpTally> tallies;
  for (const char* op : kOps) {
    OpTally tally;
    tally.op = op;
    int n = 1;
    for (; n <= kMaxCall; ++n) {
      const std::string rule = tally.op + "#" + std::to_string(n) + "=EIO";
      Outcome next;
      const Outcome got = RunJob(job, rule, job.counts ? &next : nullptr);
      CheckRun(context, rule, got, hostHint);
      if (job.counts) CheckFinished(context, rule, got, next);
      if (SameOutcome(got, clean) && !ReachesCall(job, tally.op, n, waitMs)) break;
      if (got.run.exitCode == 74) ++tally.stopped;
      if (got.run.exitCode == 10) ++tally.noAreaFile;
      if (got.run.exitCode == 0 && got.run.out != clean.run.out) ++tally.reported;
    }
    tally.calls = n - 1;
    tally.capped = n > kMaxCall;
    tallies.push_back(tally);
  }

  std::string summary = "calls per operation in " + job.name +
                        " (failed: stopped with 74 / with 10 / went on with a message):";
  for (const OpTally& t : tallies) {
    summary += "\n  " + t.op + ": " + (t.capped ? ">" : "") + std::to_string(t.calls) + " (" +
               std::to_string(t.stopped) + " / " + std::to_string(t.noAreaFile) + " / " +
               std::to_string(t.reported) + ")";
  }
  std::printf("%s\n", summary.c_str());

  // The sweep reached the calls that every such run makes.
  std::map<std::string, int> calls;
  for (const OpTally& t : tallies) calls[t.op] = t.calls;
  for (const char* op : {"open", "create", "read", "write", "sync", "close", "rename", "syncdir",
                         "freespace", "stat", "lock", "chmod", "lease"}) {
    EXPECT_GT(calls[op], 0) << op << " in " << job.name;
  }
}

TEST(FaultSweep, ListMaintenanceOverThreeAreas) {
  Sweep(MaintenanceJob());
}

TEST(FaultSweep, BbsLogScan) {
  Sweep(BbsLogJob());
}

TEST(FaultSweep, MailerLogScan) {
  Sweep(MailerLogJob());
}

// A list of another name (C:\MAX\AREA1.LST) keeps its name: nothing erases the old name, so
// a failing erase can no longer leave the old list beside a new one, and run after run finds
// the list where the BBS does, with no temporary file left behind.
TEST(FaultRecovery, CountingGoesOnInAListOfAnotherName) {
  const std::string download = "= 05 Mar 21:03:00 MAX  DL-B C:\\FILES\\AREA1\\ALPHA.ZIP";
  ScratchDir dir;
  for (const auto& [name, bytes] : BbsFixture()) WriteFile(dir / name, bytes);
  WriteFile(dir / "MAX.LOG", CrLf({download}));
  const std::map<std::string, std::string> drive = {{"TALY_DRIVE_C", dir / "c"}};
  std::map<std::string, std::string> faulty = drive;
  faulty["TALY_FAULTS"] = "erase@AREA1.LST#1+=EIO";
  const RunResult first =
      RunTaly({.args = {"/u"}, .cwd = dir.path, .env = faulty, .frozenTime = kFrozen});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.out.find(" Updating: ...... ALPHA.ZIP (   8)"), std::string::npos) << first.out;

  WriteFile(dir / "MAX.LOG", ReadFile(dir / "MAX.LOG") + CrLf({download}));
  const RunResult second =
      RunTaly({.args = {"/u"}, .cwd = dir.path, .env = drive, .frozenTime = kFrozen});
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.out.find("Cant rename temporary file"), std::string::npos) << second.out;
  EXPECT_EQ(ListDir(dir / "c/MAX"), std::vector<std::string>{"AREA1.LST"})
      << "the list keeps its name and no temporary file is left";
  const std::string list = ReadFile(dir / "c/MAX/AREA1.LST");
  EXPECT_EQ(CounterOf(SplitLines(list).front()), 9) << "both runs counted:\n" << list;
}

TEST(FaultRecovery, MaintenanceKeepsTheNameOfAListOfAnotherName) {
  ScratchDir reference;
  for (const auto& [name, bytes] : BbsFixture()) WriteFile(reference / name, bytes);
  const RunResult clean = RunTaly({.args = {"/i", "/t"},
                                   .cwd = reference.path,
                                   .env = {{"TALY_DRIVE_C", reference / "c"}},
                                   .frozenTime = kFrozen});
  ASSERT_EQ(clean.exitCode, 0) << clean.err;

  ScratchDir dir;
  for (const auto& [name, bytes] : BbsFixture()) WriteFile(dir / name, bytes);
  std::map<std::string, std::string> faulty = {{"TALY_DRIVE_C", dir / "c"}};
  faulty["TALY_FAULTS"] = "erase@AREA1.LST#1+=EIO";
  const RunResult first =
      RunTaly({.args = {"/i", "/t"}, .cwd = dir.path, .env = faulty, .frozenTime = kFrozen});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, clean.out) << "nothing unusual to report";
  EXPECT_EQ(ListDir(dir / "c/MAX"), (std::vector<std::string>{"AREA1.LST", "AREA1.OLD"}));
  EXPECT_EQ(ReadFile(dir / "c/MAX/AREA1.LST"), ReadFile(reference / "c/MAX/AREA1.LST"));
  EXPECT_EQ(ReadFile(dir / "c/MAX/AREA1.OLD"), BbsFixture()["c/MAX/AREA1.LST"]);
}

}  // namespace
}  // namespace taly::test
