// Exactly once under kills: a /u /f run with many downloads is killed, at every kind of file
// operation it makes (the fault seam kills it just before the n-th call of an operation: before
// and after each rename, each flush, each journal record, each activity-log entry) and at
// random instants, once or several times in a row; then a run to completion. Afterwards every
// counter is exactly its start plus the downloads of its file, TALY.LOG holds exactly one
// entry for each download, MAX.LOG has exactly one marker more, and no temporary, pending or
// journal file is left.
//
// Some downloads are of an area on drive E, which the killed runs lack: they go to the pending
// file, and the run to completion, which has the drive, counts them.
//
// TALY_KILL_TRIALS sets how many killed runs there are (default 300) for a longer soak.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "downloads_fixture.h"
#include "test_support.h"

namespace taly::test {
namespace {

constexpr int kAreas = 5;  // on drive C; one more on drive E
constexpr int kLinesPerList = 30;
constexpr int kDownloads = 80;
constexpr std::uint32_t kSeed = 1029;

std::string FileName(int area, int line) {
  return "F" + TwoDigits(area) + "_" + TwoDigits(line) + ".ZIP";
}

// The BBS: its lists (by host path below the run directory), MAX.LOG, and how often each file
// is downloaded.
struct Fixture {
  std::vector<AreaSetup> areas;
  std::vector<std::string> listPaths;  // below the run directory
  std::vector<std::string> lists;
  std::string log;
  std::vector<std::vector<int>> downloads;  // [area][line]
};

bool CountsLine(int line) {
  return line % 7 != 3;  // every seventh line is a continuation line
}

Fixture MakeFixture() {
  Fixture f;
  for (int a = 0; a <= kAreas; ++a) {
    const bool onE = a == kAreas;
    f.areas.push_back({onE ? "E:\\CD\\" : "C:\\FILES\\A" + TwoDigits(a) + "\\", ""});
    f.listPaths.push_back(onE ? "e/CD/FILES.BBS" : "c/FILES/A" + TwoDigits(a) + "/FILES.BBS");
    std::string list;
    for (int i = 0; i < kLinesPerList; ++i) {
      if (!CountsLine(i)) {
        list += "             continued description\r\n";
      } else if (i % 3 == 0) {
        list += FileName(a, i) + "  A file without a counter\r\n";
      } else {
        char counter[8];
        std::snprintf(counter, sizeof counter, "(%4d)", (i * 13) % 300);
        list += FileName(a, i) + "  " + counter + " Some file\r\n";
      }
    }
    f.lists.push_back(list);
  }
  f.downloads.assign(kAreas + 1, std::vector<int>(kLinesPerList, 0));
  std::mt19937 random(kSeed);
  for (int k = 0; k < kDownloads; ++k) {
    if (k % 10 == 0) f.log += Caller("Caller N" + TwoDigits(k / 10)) + "\r\n";
    const int area = k % 9 == 4 ? kAreas : static_cast<int>(random() % kAreas);
    int line = static_cast<int>(random() % kLinesPerList);
    while (!CountsLine(line)) line = (line + 1) % kLinesPerList;
    ++f.downloads[static_cast<std::size_t>(area)][static_cast<std::size_t>(line)];
    f.log += Download(f.areas[static_cast<std::size_t>(area)].downloadDir + FileName(area, line)) +
             "\r\n";
  }
  f.log += "+ 05 Mar 21:30:00 MAX  Caller N99 off-line\r\n";
  return f;
}

struct Place {
  const Fixture& fixture;
  Bbs bbs;
  explicit Place(const Fixture& f) : fixture(f), bbs(f.areas, kNow) {
    for (std::size_t a = 0; a < f.lists.size(); ++a) {
      WriteFile(bbs.dir / f.listPaths[a], f.lists[a]);
    }
    WriteFile(bbs.Log(), f.log);
  }
  RunRequest Request(const std::string& faults, bool withDriveE) const {
    std::map<std::string, std::string> more;
    if (!faults.empty()) more["TALY_FAULTS"] = faults;
    if (withDriveE) more["TALY_DRIVE_E"] = bbs.dir / "e";
    return bbs.Request({"/u", "/f"}, more);
  }
  RunResult Run(const std::string& faults, bool withDriveE) const {
    return RunTaly(Request(faults, withDriveE));
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The entries of TALY.LOG after its header, counters masked, sorted.
std::vector<std::string> Entries(const std::string& activityLog) {
  std::vector<std::string> entries;
  for (const std::string& line : Lines(activityLog)) {
    if (line.rfind("TALY Vers. 1.029 Log  Created ", 0) == 0) continue;
    entries.push_back(MaskCounter(line));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// What a run to completion must have left, as one run without a kill leaves it.
struct Finished {
  std::vector<std::string> lists;
  std::string log;
  std::vector<std::string> entries;
};

void CheckFinished(const Place& place, const Finished& reference, const std::string& what,
                   std::vector<std::string>& problems) {
  const Bbs& bbs = place.bbs;
  auto problem = [&](const std::string& text) { problems.push_back(what + ": " + text); };
  for (std::size_t a = 0; a < reference.lists.size(); ++a) {
    const std::string path = bbs.dir / place.fixture.listPaths[a];
    if (!PathExists(path)) {
      problem(place.fixture.listPaths[a] + " is missing");
      continue;
    }
    const std::vector<std::string> got = Lines(ReadFile(path));
    const std::vector<std::string> want = Lines(reference.lists[a]);
    for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) {
      if (got[i] != want[i]) {
        problem(place.fixture.listPaths[a] + " line " + std::to_string(i + 1) + " is [" + got[i] +
                "], not [" + want[i] + "]");
        break;
      }
    }
    if (got.size() != want.size()) problem(place.fixture.listPaths[a] + " lost or gained lines");
    const std::string dir = path.substr(0, path.rfind('/'));
    if (PathExists(dir + "/FILES.$$$")) problem(dir + "/FILES.$$$ is left");
  }
  const std::string log = ReadFile(bbs.Log());
  if (log != reference.log) {
    problem("MAX.LOG gained [" +
            (log.size() >= place.fixture.log.size() ? log.substr(place.fixture.log.size())
                                                    : std::string("<lost lines>")) +
            "]");
  }
  const std::string activity = ReadFile(bbs.ActivityLog());
  if (!WholeCrLfLines(activity)) problem("TALY.LOG holds a partial line");
  if (Entries(activity) != reference.entries) {
    problem("TALY.LOG holds " + std::to_string(Entries(activity).size()) + " entries, not the " +
            std::to_string(reference.entries.size()) + " of one run");
  }
  for (const char* name : {"TALY.PND", "TALY.JNL", "TALY.PN$", "TALY.JN$"}) {
    if (PathExists(bbs.dir / name)) problem(std::string(name) + " is left");
  }
}

// How many calls of op a run without a kill makes: the largest n whose kill lands.
int CallsOf(const Fixture& fixture, const std::string& op) {
  auto kills = [&](int n) {
    Place place(fixture);
    return place.Run(op + "#" + std::to_string(n) + "=kill", false).exitCode == 128 + SIGKILL;
  };
  if (!kills(1)) return 0;
  int low = 1;
  int high = 2;
  while (kills(high)) {
    low = high;
    high *= 2;
  }
  while (high - low > 1) {
    const int mid = (low + high) / 2;
    (kills(mid) ? low : high) = mid;
  }
  return low;
}

// One run without a kill, with drive E: what every run to completion must leave, and how long
// it takes.
void ReferenceRun(const Fixture& fixture, Finished& reference, double& seconds) {
  Place place(fixture);
  const auto start = Clock::now();
  const RunResult r = place.Run("", true);
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.err, "");
  for (std::size_t a = 0; a < fixture.lists.size(); ++a) {
    reference.lists.push_back(ReadFile(place.bbs.dir / fixture.listPaths[a]));
    // It is the list with every download counted once.
    const std::vector<std::string> before = Lines(fixture.lists[a]);
    const std::vector<std::string> after = Lines(reference.lists.back());
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      const int d = fixture.downloads[a][i];
      if (d == 0) {
        EXPECT_EQ(after[i], before[i]);
        continue;
      }
      const std::size_t open = after[i].find('(');
      ASSERT_NE(open, std::string::npos) << after[i];
      const int was = before[i].find('(') == std::string::npos
                          ? 0
                          : std::atoi(before[i].substr(before[i].find('(') + 1, 4).c_str());
      EXPECT_EQ(std::atoi(after[i].substr(open + 1, 4).c_str()), was + d) << after[i];
    }
  }
  reference.log = ReadFile(place.bbs.Log());
  ASSERT_EQ(reference.log, fixture.log + kMarker);
  reference.entries = Entries(ReadFile(place.bbs.ActivityLog()));
  ASSERT_EQ(reference.entries.size(), static_cast<std::size_t>(kDownloads));
}

// A kill: just before the n-th call of an operation (faults), or at an instant of the run.
struct Kill {
  std::string faults;  // empty: at delayMs
  int delayMs = 0;
};

// Runs each chain (kills in a row, then a run to completion) in a BBS of its own, several at
// a time, and collects what the runs to completion left wrong.
void RunChains(const Fixture& fixture, const Finished& reference,
               const std::vector<std::vector<Kill>>& chains, std::vector<std::string>& problems,
               int& killedRuns, int& endedRuns) {
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  std::atomic<int> killed{0};
  std::atomic<int> ended{0};
  const unsigned workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (std::size_t c = next++; c < chains.size(); c = next++) {
        Place place(fixture);
        std::string what;
        for (const Kill& kill : chains[c]) {
          what +=
              (what.empty() ? "" : ", ") +
              (kill.faults.empty() ? "at " + std::to_string(kill.delayMs) + " ms" : kill.faults);
          if (!kill.faults.empty()) {
            const RunResult r = place.Run(kill.faults, false);
            (r.exitCode == 128 + SIGKILL ? killed : ended)++;
            continue;
          }
          const BackgroundRun run =
              StartInBackground(place.Request("", false), place.bbs.dir / "run");
          std::this_thread::sleep_for(std::chrono::milliseconds(kill.delayMs));
          ::kill(run.pid, SIGKILL);
          const BackgroundResult r = WaitForRun(run);
          (r.exitCode == 128 + SIGKILL ? killed : ended)++;
        }
        const RunResult done = place.Run("", true);
        std::vector<std::string> found;
        if (done.exitCode != 0 || !done.err.empty()) {
          found.push_back(what + ": the run to completion ended with " +
                          std::to_string(done.exitCode) + ": " + done.err);
        }
        CheckFinished(place, reference, what, found);
        std::lock_guard<std::mutex> guard(lock);
        problems.insert(problems.end(), found.begin(), found.end());
      }
    });
  }
  for (std::thread& t : threads) t.join();

  killedRuns = killed.load();
  endedRuns = ended.load();
}

int Trials() {
  const char* text = std::getenv("TALY_KILL_TRIALS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 300;
}

// The BBS of the trials and what a run to completion must leave in it.
class ExactlyOnceUnderKills : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef TALY_FAULT_SEAM
    GTEST_SKIP() << "the fault seam is not built in";
#endif
    ReferenceRun(fixture, reference, seconds);
  }
  const Fixture fixture = MakeFixture();
  Finished reference;
  double seconds = 0;
};

TEST_F(ExactlyOnceUnderKills, KilledAtEveryKindOfStepAndAtRandomThenRunToCompletion) {
  // Where the kills go: just before the n-th call of an operation, for every operation the run
  // makes, and at random instants of its duration.
  const std::vector<std::string> ops = {"open",  "create",  "append",   "read",      "write",
                                        "sync",  "close",   "rename",   "erase",     "stat",
                                        "chmod", "syncdir", "truncate", "freespace", "lock"};
  std::vector<std::pair<std::string, int>> calls;
  int totalCalls = 0;
  for (const std::string& op : ops) {
    const int n = CallsOf(fixture, op);
    if (n > 0) calls.emplace_back(op, n);
    totalCalls += n;
  }
  ASSERT_GT(totalCalls, 0);
  const int trials = Trials();
  std::mt19937 random(kSeed);
  std::vector<std::vector<Kill>> chains;  // each chain: kills in a row, then a run to completion
  for (int t = 0; t < trials;) {
    std::vector<Kill> chain;
    const int length = 1 + static_cast<int>(random() % 3);
    for (int k = 0; k < length && t < trials; ++k, ++t) {
      if (random() % 3 == 0) {
        chain.push_back({"", static_cast<int>(random() % static_cast<unsigned>(
                                                             std::max(1.0, seconds * 1000.0)))});
      } else {
        const auto& [op, n] = calls[random() % calls.size()];
        chain.push_back(
            {op + "#" + std::to_string(1 + random() % static_cast<unsigned>(n)) + "=kill"});
      }
    }
    chains.push_back(chain);
  }

  std::vector<std::string> problems;
  int killed = 0;
  int ended = 0;
  RunChains(fixture, reference, chains, problems, killed, ended);

  std::string summary;
  for (const auto& [op, n] : calls) summary += " " + op + ":" + std::to_string(n);
  std::printf("one run takes %.2f s; calls per operation:%s\n", seconds, summary.c_str());
  std::printf("%d runs killed, %d ended before their kill, in %zu chains\n", killed, ended,
              chains.size());
  std::string all;
  for (std::size_t p = 0; p < problems.size() && p < 20; ++p) all += problems[p] + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << all;
  EXPECT_GE(killed, trials / 2) << "too few runs were killed to tell anything";
}

// The lists of a batch are put in place in chunks (the five lists of drive C in one): the
// chunk's temporary files are flushed together, its journal records written and flushed
// together, then its lists renamed and their directories flushed. A kill just before each of
// those calls (some lists of the chunk renamed, others not), then a run to completion.
TEST_F(ExactlyOnceUnderKills, KilledAtEachFlushAndRenameOfAChunkThenRunToCompletion) {
  std::vector<std::vector<Kill>> chains;
  for (const std::string op : {"sync", "syncdir", "rename", "write@TALY.JNL"}) {
    const int n = CallsOf(fixture, op);
    EXPECT_GE(n, kAreas) << op;
    for (int k = 1; k <= n; ++k) chains.push_back({Kill{op + "#" + std::to_string(k) + "=kill"}});
  }
  std::vector<std::string> problems;
  int killed = 0;
  int ended = 0;
  RunChains(fixture, reference, chains, problems, killed, ended);
  std::string all;
  for (std::size_t p = 0; p < problems.size() && p < 20; ++p) all += problems[p] + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << all;
  EXPECT_EQ(killed, static_cast<int>(chains.size())) << "every kill lands";
}

}  // namespace
}  // namespace taly::test
