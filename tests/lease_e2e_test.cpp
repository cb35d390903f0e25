// The BBS appends upload lines to a list at any moment, on any node, and a writer may open
// the list, pause, and write later. While taly rewrites the list it holds a read lease on it:
// a writer that opens the list breaks the lease, and taly starts over once the writer is done,
// or, when that happened just before the new list took the name, carries the writer's line
// over to the new list. Without leases (another owner's list, a network file system) a watch
// on the old list after the rename catches a writer that pauses. Either way no line is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace taly::test {
namespace {

constexpr int kNodes = 4;

struct Round {
  int runs = 0;
  int failed = 0;  // runs that did not end with exit code 0
  int warned = 0;  // runs that kept a download for later (its list kept changing)
  long long ms = 0;
};

// kNodes runs of /u at once, round after round, each counting a download of FOO.ZIP from
// its node's log, while two writers append to the list. Gives every line the writers wrote
// that is not in the list exactly once at the end.
std::vector<std::string> LostLines(const std::string& faults, std::chrono::microseconds maxPause,
                                   std::chrono::microseconds interval, int rounds, Round& stats) {
  ScratchDir dir;
  WriteFile(dir / "AREA.DAT", AreaDatBytes({{"C:\\FILES\\UTIL\\", ""}}));
  const std::string list = dir / "c/FILES/UTIL/FILES.BBS";
  std::string text;
  for (int i = 0; i < 200; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "F%04d.ZIP   (   0) File number %d\r\n", i, i);
    text += line;
  }
  WriteFile(list, text + "FOO.ZIP   (   0) The file everyone wants\r\n");
  std::map<std::string, std::string> env = {{"TALY_DRIVE_C", dir / "c"}};
  if (!faults.empty()) env["TALY_FAULTS"] = faults;

  // Two writers of their own lines, each pausing between open and write.
  AppendingWriter writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w].Start(
        list,
        [w](int n) {
          char line[64];
          std::snprintf(line, sizeof line, "U%d%05d.ZIP   Uploaded while taly ran", w + 1, n);
          return std::string(line);
        },
        {.interval = interval, .maxPause = maxPause, .seed = static_cast<unsigned>(w + 1)});
  }
  const Clock::time_point start = Clock::now();
  for (int round = 0; round < rounds; ++round) {
    std::vector<BackgroundRun> runs;
    for (int node = 1; node <= kNodes; ++node) {
      const std::string log = dir / ("NODE" + std::to_string(node) + ".LOG");
      WriteFile(log, ReadFile(log) + "= 05 Mar 21:14:07 MAX  DL-  C:\\FILES\\UTIL\\FOO.ZIP\r\n");
      runs.push_back(StartInBackground(
          {.args = {"/u", "/lNODE" + std::to_string(node) + ".LOG"}, .cwd = dir.path, .env = env},
          dir / ("run" + std::to_string(node))));
    }
    for (const BackgroundRun& run : runs) {
      const BackgroundResult r = WaitForRun(run);
      ++stats.runs;
      if (r.exitCode != 0) ++stats.failed;
      if (!r.err.empty()) ++stats.warned;
    }
  }
  stats.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  std::vector<std::string> written;
  for (AppendingWriter& w : writers) {
    const std::vector<std::string> lines = w.Stop();
    written.insert(written.end(), lines.begin(), lines.end());
  }

  std::map<std::string, int> seen;
  const std::string result = ReadFile(list);
  for (std::size_t at = 0; at < result.size();) {
    std::size_t end = result.find("\r\n", at);
    if (end == std::string::npos) end = result.size();
    ++seen[result.substr(at, end - at)];
    at = end + 2;
  }
  std::vector<std::string> lost;
  for (const std::string& line : written) {
    if (seen[line] != 1) lost.push_back(line + " (" + std::to_string(seen[line]) + " times)");
  }
  std::printf(
      "[ measured ] %s, writers pausing up to %lld us: %zu of %zu lines lost in %d runs "
      "(%lld ms)\n",
      faults.empty() ? "with the lease" : faults.c_str(), static_cast<long long>(maxPause.count()),
      lost.size(), written.size(), stats.runs, stats.ms);
  return lost;
}

// A writer that opened the list before the run and writes its line only later: the list is
// not replaced while the writer holds it open (its line would go to the old file), but once
// the writer has closed it.
TEST(LeaseE2E, AListHeldOpenForWritingIsRewrittenOnceTheWriterIsDone) {
  ScratchDir dir;
  WriteFile(dir / "AREA.DAT", AreaDatBytes({{"C:\\FILES\\UTIL\\", ""}}));
  const std::string list = dir / "c/FILES/UTIL/FILES.BBS";
  WriteFile(list, "FOO.ZIP   (   3) Foo\r\n");
  WriteFile(dir / "MAX.LOG", "= 05 Mar 21:14:07 MAX  DL-  C:\\FILES\\UTIL\\FOO.ZIP\r\n");
  const int writer = open(list.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const BackgroundRun run = StartInBackground(
      {.args = {"/u"}, .cwd = dir.path, .env = {{"TALY_DRIVE_C", dir / "c"}}}, dir / "run");
  // Longer than one attempt waits for a writer (kWriterWaitMs): the first attempt gives up,
  // a later one finds the writer done.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string line = "NEW.ZIP   Uploaded while taly waited\r\n";
  ASSERT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  close(writer);
  const BackgroundResult r = WaitForRun(run);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(list), "FOO.ZIP   (   4) Foo\r\n" + line);
  EXPECT_EQ(ListDir(dir / "c/FILES/UTIL"), std::vector<std::string>{"FILES.BBS"});
}

TEST(LeaseE2E, NoLineOfAWriterThatPausesIsLost) {
  struct Case {
    const char* name;
    std::string faults;
    std::chrono::microseconds maxPause;
    std::chrono::microseconds interval;  // between one writer's lines
    int rounds;
  };
  using us = std::chrono::microseconds;
  const std::vector<Case> cases = {
      {"with the lease, pauses up to 1 ms", "", us(1000), us(15000), 40},
      {"with the lease, pauses up to 20 ms", "", us(20000), us(50000), 30},
      // Longer than the watch without a lease: no rename while a writer holds the list open.
      {"with the lease, pauses up to 200 ms", "", us(200000), us(500000), 10},
      // Leases not to be had: the watch after the rename catches the pausing writers.
      {"without a lease, pauses up to 1 ms", "lease#1+=EINVAL", us(1000), us(15000), 20},
      {"without a lease, pauses up to 20 ms", "lease#1+=EINVAL", us(20000), us(50000), 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Round stats;
    const std::vector<std::string> lost =
        LostLines(c.faults, c.maxPause, c.interval, c.rounds, stats);
    EXPECT_EQ(stats.failed, 0) << "runs that did not end normally";
    std::string some;
    for (std::size_t i = 0; i < lost.size() && i < 10; ++i) some += lost[i] + "\n";
    EXPECT_TRUE(lost.empty()) << lost.size() << " lines lost or doubled:\n" << some;
  }
}

}  // namespace
}  // namespace taly::test
