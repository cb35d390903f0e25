// A run killed at any moment leaves every list complete, and the runs after it finish the
// job. A long job (40 areas of 3,000 lines; 300 downloads) is started again and again on
// the same BBS and killed after a random delay; after each kill every list is checked, and
// after the last one a run to completion must leave the job done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace taly::test {
namespace {

constexpr int kAreas = 40;
constexpr int kLinesPerList = 3000;
constexpr int kDownloads = 300;
constexpr int kKills = 20;
constexpr std::uint32_t kSeed = 1029;

std::string AreaDir(int area) {
  return "c/FILES/AREA" + TwoDigits(area);
}
std::string ListOf(int area) {
  return AreaDir(area) + "/FILES.BBS";
}

std::string FileName(int area, int line) {
  char s[16];
  std::snprintf(s, sizeof s, "F%02d%04d.ZIP", area, line);
  return s;
}

// --- the long job's BBS -------------------------------------------------------------------

// Line i of an area's list: file lines with and without counters and with runs of blanks,
// group lines, continuation lines and empty lines in between.
std::string ListLine(int area, int i) {
  if (i % 50 == 49) return "-------- group " + std::to_string(i / 50) + " --------";
  if (i % 100 == 24) return "";
  if (i % 7 == 3) return "              continued   description of   line " + std::to_string(i);
  std::string line = FileName(area, i);
  line.resize(13, ' ');
  if (i % 3 == 0) {
    char counter[8];
    std::snprintf(counter, sizeof counter, "(%4d) ", (i * 7) % 500);
    line += counter;
  }
  return line + "Description   of  file " + std::to_string(i) + "   in   area  " + TwoDigits(area);
}

bool IsFileLine(int i) {
  return !(i % 50 == 49 || i % 100 == 24 || i % 7 == 3);
}

struct Download {
  int area;
  int line;
};

struct LongBbs {
  std::string areaDat;
  std::vector<std::string> lists;  // by area
  std::string maxLog;
  // downloads[area][line]: how often the file of that line is in MAX.LOG
  std::vector<std::vector<int>> downloads;
};

LongBbs MakeLongBbs() {
  LongBbs bbs;
  std::vector<AreaSetup> areas;
  for (int a = 0; a < kAreas; ++a) {
    areas.push_back({"C:\\FILES\\AREA" + TwoDigits(a) + "\\", ""});
    std::string list;
    for (int i = 0; i < kLinesPerList; ++i) list += ListLine(a, i) + "\r\n";
    bbs.lists.push_back(list);
  }
  bbs.areaDat = AreaDatBytes(areas);
  bbs.downloads.assign(kAreas, std::vector<int>(kLinesPerList, 0));
  std::mt19937 random(kSeed);
  for (int k = 0; k < kDownloads; ++k) {
    if (k % 25 == 0) {
      bbs.maxLog += "+ 05 Mar 20:" + TwoDigits(k / 25) + ":00 MAX Caller No" + std::to_string(k) +
                    " calling (node 1)\r\n";
    }
    const int area = k % kAreas;  // every area gets downloads
    int line = static_cast<int>(random() % kLinesPerList);
    while (!IsFileLine(line)) line = (line + 1) % kLinesPerList;
    ++bbs.downloads[static_cast<std::size_t>(area)][static_cast<std::size_t>(line)];
    bbs.maxLog += "= 05 Mar 21:" + TwoDigits(k / 60) + ":" + TwoDigits(k % 60) +
                  " MAX  DL-B C:\\FILES\\AREA" + TwoDigits(area) + "\\" + FileName(area, line) +
                  "\r\n";
  }
  return bbs;
}

void WriteBbs(const LongBbs& bbs, const std::string& root) {
  WriteFile(root + "/AREA.DAT", bbs.areaDat);
  WriteFile(root + "/MAX.LOG", bbs.maxLog);
  for (int a = 0; a < kAreas; ++a)
    WriteFile(root + "/" + ListOf(a), bbs.lists[static_cast<std::size_t>(a)]);
}

// --- running and killing ------------------------------------------------------------------

// Starts the taly binary in dir with the same small environment as the other process tests;
// its output goes to files beside the BBS.
pid_t StartTaly(const std::string& dir, const std::vector<std::string>& args) {
  return StartInBackground({.args = args, .cwd = dir, .env = {{"TALY_DRIVE_C", dir + "/c"}}},
                           dir + "/run")
      .pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

// Runs the job to its end; returns the run's duration in seconds, or a negative value when
// it did not end with exit code 0 and an empty standard error.
double RunToCompletion(const std::string& dir, const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  const int status = WaitFor(StartTaly(dir, args));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  if (!ReadFile(dir + "/run.err").empty()) return -1;
  return seconds;
}

enum class Stop { Killed, EndedFirst, WrongEnd };

// Starts the job and sends it the signal after delayMs. SIGKILL kills it; SIGTERM, SIGINT and
// SIGHUP make it end with exit code 128 + the signal (or kill it when they come before it
// could take them, right at its start).
Stop RunAndStop(const std::string& dir, const std::vector<std::string>& args, int delayMs,
                int signal) {
  const pid_t pid = StartTaly(dir, args);
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  kill(pid, signal);
  const int status = WaitFor(pid);
  if (WIFSIGNALED(status) && WTERMSIG(status) == signal) return Stop::Killed;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Stop::EndedFirst;
  if (signal != SIGKILL && WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) {
    return Stop::Killed;
  }
  return Stop::WrongEnd;
}

// --- what the BBS may look like -------------------------------------------------------------

std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The count after the first "(", 0 for a line without one.
int CounterOf(const std::string& line) {
  const std::size_t p = line.find('(');
  if (p == std::string::npos || p + 5 > line.size()) return 0;
  return std::atoi(line.substr(p + 1, 4).c_str());
}

std::string Contents(const std::string& path) {
  return PathExists(path) ? ReadFile(path) : std::string("<missing>");
}

using Problems = std::vector<std::string>;

// Lists after a killed /i /t: each is its state before the run or the finished new list.
void CheckMaintenance(const std::string& dir, const LongBbs& bbs,
                      const std::vector<std::string>& fresh, std::vector<std::string>& before,
                      bool finished, Problems& problems) {
  for (int a = 0; a < kAreas; ++a) {
    const std::size_t i = static_cast<std::size_t>(a);
    const std::string list = Contents(dir + "/" + ListOf(a));
    if (list != bbs.lists[i] && list != fresh[i]) {
      problems.push_back(ListOf(a) + " is neither the old nor the new list (" +
                         std::to_string(list.size()) + " bytes)");
    } else if (before[i] == fresh[i] && list != fresh[i]) {
      problems.push_back(ListOf(a) + " went back to the old list");
    } else if (finished && list != fresh[i]) {
      problems.push_back(ListOf(a) + " is not the new list after a run to completion");
    }
    before[i] = list;
    const std::string backupPath = dir + "/" + AreaDir(a) + "/FILES.OLD";
    if (PathExists(backupPath)) {
      const std::string backup = ReadFile(backupPath);
      if (backup != bbs.lists[i] && backup != fresh[i]) {
        problems.push_back(AreaDir(a) + "/FILES.OLD holds a partial list");
      }
    }
    if (finished && PathExists(dir + "/" + AreaDir(a) + "/FILES.$$$")) {
      problems.push_back(AreaDir(a) + "/FILES.$$$ is left after a run to completion");
    }
  }
}

// Lists after a killed /u: whole lines, and every count above its value before the run and
// at most its first value plus the downloads of its file: no download is counted twice,
// however often the runs are killed. After a run to completion every download is counted
// exactly once.
void CheckCounting(const std::string& dir, const LongBbs& bbs,
                   const std::vector<std::vector<std::string>>& fresh,
                   std::vector<std::vector<std::string>>& before, bool finished,
                   Problems& problems) {
  for (int a = 0; a < kAreas; ++a) {
    const std::size_t ai = static_cast<std::size_t>(a);
    const std::string text = Contents(dir + "/" + ListOf(a));
    if (!WholeCrLfLines(text)) {
      problems.push_back(ListOf(a) + " does not consist of whole CR LF lines");
      continue;
    }
    std::vector<std::string> lines = CrLfLines(text);
    if (lines.size() != static_cast<std::size_t>(kLinesPerList)) {
      problems.push_back(ListOf(a) + " has " + std::to_string(lines.size()) + " lines");
      continue;
    }
    const std::vector<std::string> original = CrLfLines(bbs.lists[ai]);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      const std::string& was = before[ai][i];
      const int d = bbs.downloads[ai][i];
      const int count = CounterOf(line);
      std::string why;
      if (line != was) {
        if (MaskCounter(line) != MaskCounter(fresh[ai][i])) {
          why = "is changed beyond its counter";
        } else if (count <= CounterOf(was) || count > CounterOf(original[i]) + d) {
          why =
              "has the count " + std::to_string(count) + " after " + std::to_string(CounterOf(was));
        }
      }
      if (why.empty() && finished && d > 0 && count != CounterOf(original[i]) + d) {
        why = "has the count " + std::to_string(count) + " after all runs, " + std::to_string(d) +
              " downloads";
      }
      if (!why.empty()) {
        problems.push_back(ListOf(a) + " line " + std::to_string(i + 1) + " " + why + ": " + line);
        break;
      }
    }
    before[ai] = std::move(lines);
    if (PathExists(dir + "/" + AreaDir(a) + "/FILES.OLD")) {
      problems.push_back(AreaDir(a) + "/FILES.OLD: counting makes no backup");
    }
    if (finished && PathExists(dir + "/" + AreaDir(a) + "/FILES.$$$")) {
      problems.push_back(AreaDir(a) + "/FILES.$$$ is left after a run to completion");
    }
  }

  // MAX.LOG keeps its lines and gets one whole marker or none.
  const std::string log = Contents(dir + "/MAX.LOG");
  if (log.compare(0, bbs.maxLog.size(), bbs.maxLog) != 0) {
    problems.push_back("MAX.LOG lost lines");
  } else {
    const std::string added = log.substr(bbs.maxLog.size());
    const std::string tail = " TALY Begin Vers. 1.029\r\n";
    const bool marker =
        (added.size() == 42 || (added.size() == 44 && added.substr(42) == "\r\n")) &&
        added.compare(0, 2, "+ ") == 0 && added.compare(17, tail.size(), tail) == 0;
    if (!added.empty() && !marker) problems.push_back("MAX.LOG got a partial marker: " + added);
    if (finished && added.empty()) problems.push_back("MAX.LOG got no marker");
  }
  // TALY.LOG holds whole lines: its header and download entries. A run stopped before it
  // created it leaves none.
  const std::string activity = PathExists(dir + "/TALY.LOG") ? ReadFile(dir + "/TALY.LOG") : "";
  if (!WholeCrLfLines(activity)) {
    problems.push_back("TALY.LOG holds a partial line");
  } else {
    for (const std::string& line : CrLfLines(activity)) {
      if (line.rfind("DL:   ", 0) != 0 && line.rfind("TALY Vers. 1.029 Log  Created ", 0) != 0) {
        problems.push_back("TALY.LOG holds the line " + line);
        break;
      }
    }
  }
}

// --- the kills -------------------------------------------------------------------------------

struct Job {
  std::vector<std::string> args;
  bool counting;
  // Sent in turn, one per stop. Any but SIGKILL must leave no temporary file behind.
  std::vector<int> signals = {SIGKILL};
};

// The temporary files below the BBS.
void CheckNoTemporaryFile(const std::string& dir, Problems& problems) {
  for (int a = 0; a < kAreas; ++a) {
    if (PathExists(dir + "/" + AreaDir(a) + "/FILES.$$$")) {
      problems.push_back(AreaDir(a) + "/FILES.$$$ is left behind by a run that took the signal");
    }
  }
}

struct ChainResult {
  int kills = 0;
  int endedBeforeKill = 0;
  std::string delays;  // each delay in ms, "k" for a kill, "e" for a run that ended first
  Problems problems;
};

// Every delay as a share of the job's duration, the same in every run of the test. They
// stay in the first 60 % of it: the duration is measured once, maybe while other tests load
// the machine, and the killed runs may well go faster.
std::vector<double> KillPoints(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<double> points;
  for (int k = 0; k < kKills; ++k) {
    points.push_back(0.6 * static_cast<double>(random() % 1001) / 1000.0);
  }
  return points;
}

void KillTheJob(const Job& job) {
  const LongBbs bbs = MakeLongBbs();

  // The job once without a kill: its duration, and the lists it leaves.
  ScratchDir reference;
  WriteBbs(bbs, reference.path);
  const double duration = RunToCompletion(reference.path, job.args);
  ASSERT_GT(duration, 0) << ReadFile(reference / "run.err");
  std::vector<std::string> fresh;
  std::vector<std::vector<std::string>> freshLines;
  for (int a = 0; a < kAreas; ++a) {
    fresh.push_back(ReadFile(reference / ListOf(a)));
    ASSERT_NE(fresh.back(), bbs.lists[static_cast<std::size_t>(a)])
        << "the job changes " << ListOf(a);
    freshLines.push_back(CrLfLines(fresh.back()));
  }

  const std::vector<double> points = KillPoints(kSeed + (job.counting ? 1u : 0u));
  // Four chains of kills side by side, whatever the number of cores: on a small machine the
  // runs go slower and the kills fall earlier in them, but the test takes no longer.
  const int chains = 4;
  std::vector<ChainResult> results(static_cast<std::size_t>(chains));
  std::vector<std::thread> threads;
  for (int c = 0; c < chains; ++c) {
    threads.emplace_back([&, c] {
      ChainResult& result = results[static_cast<std::size_t>(c)];
      ScratchDir dir;
      WriteBbs(bbs, dir.path);
      std::vector<std::string> before = bbs.lists;
      std::vector<std::vector<std::string>> beforeLines;
      for (const std::string& list : bbs.lists) beforeLines.push_back(CrLfLines(list));
      for (int k = c; k < kKills; k += chains) {
        const int delayMs =
            static_cast<int>(points[static_cast<std::size_t>(k)] * duration * 1000.0);
        const int signal = job.signals[static_cast<std::size_t>(k) % job.signals.size()];
        const Stop stop = RunAndStop(dir.path, job.args, delayMs, signal);
        const bool killed = stop == Stop::Killed;
        if (killed) {
          ++result.kills;
        } else {
          ++result.endedBeforeKill;
        }
        result.delays += " " + std::to_string(delayMs) + (killed ? "k" : "e");
        const std::size_t had = result.problems.size();
        if (stop == Stop::WrongEnd) {
          result.problems.push_back("the run did not end as signal " + std::to_string(signal) +
                                    " should end it: " + ReadFile(dir / "run.err"));
        }
        if (signal != SIGKILL) CheckNoTemporaryFile(dir.path, result.problems);
        if (job.counting) {
          CheckCounting(dir.path, bbs, freshLines, beforeLines, false, result.problems);
        } else {
          CheckMaintenance(dir.path, bbs, fresh, before, false, result.problems);
        }
        for (std::size_t p = had; p < result.problems.size(); ++p) {
          result.problems[p] =
              "after the kill at " + std::to_string(delayMs) + " ms: " + result.problems[p];
        }
      }
      if (RunToCompletion(dir.path, job.args) < 0) {
        result.problems.push_back("the run to completion failed: " + ReadFile(dir / "run.err"));
      }
      const std::size_t had = result.problems.size();
      if (job.counting) {
        CheckCounting(dir.path, bbs, freshLines, beforeLines, true, result.problems);
      } else {
        CheckMaintenance(dir.path, bbs, fresh, before, true, result.problems);
      }
      for (std::size_t p = had; p < result.problems.size(); ++p) {
        result.problems[p] = "after the run to completion: " + result.problems[p];
      }
    });
  }
  for (std::thread& t : threads) t.join();

  int kills = 0;
  int ended = 0;
  Problems problems;
  std::string delays;
  for (const ChainResult& r : results) {
    delays += r.delays;
    kills += r.kills;
    ended += r.endedBeforeKill;
    problems.insert(problems.end(), r.problems.begin(), r.problems.end());
  }
  std::printf(
      "%s: one run takes %.2f s; %d runs killed, %d ended before their kill, in %d chains\n",
      job.args[0].c_str(), duration, kills, ended, chains);
  std::printf("  delays:%s\n", delays.c_str());
  std::string all;
  for (std::size_t p = 0; p < problems.size() && p < 20; ++p) all += problems[p] + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << all;
  EXPECT_GE(kills, kKills / 4) << "too few runs were killed before their end to tell anything";
}

TEST(CrashSafety, ListMaintenanceKilledAtRandom) {
  KillTheJob({{"/i", "/t"}, false});
}

TEST(CrashSafety, DownloadCountingKilledAtRandom) {
  KillTheJob({{"/u", "/f"}, true});
}

// SIGTERM, SIGINT and SIGHUP (a shutdown, Ctrl-C, a closed terminal) remove the run's
// temporary file on their way out.
TEST(CrashSafety, ListMaintenanceStoppedBySignals) {
  KillTheJob({{"/i", "/t"}, false, {SIGTERM, SIGINT, SIGHUP}});
}

TEST(CrashSafety, DownloadCountingStoppedBySignals) {
  KillTheJob({{"/u", "/f"}, true, {SIGTERM, SIGINT, SIGHUP}});
}

}  // namespace
}  // namespace taly::test
