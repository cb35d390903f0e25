// Several nodes of a BBS run taly at the same moment: the runs that write lists and logs
// take the lock on AREA.DAT one after another, so no download is lost or counted twice and
// the shared activity log holds whole lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace taly::test {
namespace {

using Clock = std::chrono::steady_clock;

std::size_t At(int i) {
  return static_cast<std::size_t>(i);
}

long long MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

using Child = BackgroundRun;
using Ended = BackgroundResult;

// Starts taly in cwd with env; its standard output and error go to files named after
// outBase. When gate is not -1 the child first reads one byte from it, so that several
// children can be let go at the same moment.
Child StartTaly(const std::vector<std::string>& args, const std::string& cwd,
                const std::map<std::string, std::string>& env, const std::string& outBase,
                int gate = -1) {
  return StartInBackground({.args = args, .cwd = cwd, .env = env}, outBase, gate);
}

// False, with the result, once the process has ended.
bool StillRunning(const Child& child, Ended& ended) {
  return !PollRun(child, ended);
}

// Reaps the children, noting when each one ended (to the millisecond).
std::vector<Ended> WaitAll(const std::vector<Child>& children) {
  std::vector<Ended> ended(children.size());
  std::vector<bool> done(children.size(), false);
  std::size_t left = children.size();
  while (left > 0) {
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (!done[i] && !StillRunning(children[i], ended[i])) {
        done[i] = true;
        --left;
      }
    }
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ended;
}

// Starts every run at the same moment and waits for all of them.
std::vector<Ended> RunTogether(const std::vector<std::vector<std::string>>& runs,
                               const std::string& cwd,
                               const std::map<std::string, std::string>& env,
                               const std::string& outBase) {
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) std::abort();
  std::vector<Child> children;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    children.push_back(StartTaly(runs[i], cwd, env, outBase + std::to_string(i + 1), gate[0]));
  }
  // One byte for each child: they all go at once.
  const std::string go(runs.size(), 'g');
  if (write(gate[1], go.data(), go.size()) != static_cast<ssize_t>(go.size())) std::abort();
  close(gate[1]);
  close(gate[0]);
  return WaitAll(children);
}

// ---- The fixture: five areas of 200 files each and four node logs. ----

constexpr int kAreas = 5;
constexpr int kFiles = 200;
constexpr int kNodes = 4;
constexpr int kDownloadsPerNode = 50;

std::string FileName(int area, int file) {
  char name[16];
  std::snprintf(name, sizeof name, "A%dF%03d.ZIP", area, file);
  return name;
}

std::string Counter(int count) {
  char text[8];
  std::snprintf(text, sizeof text, "%4d", count);
  return text;
}

int StartCount(int area, int file) {
  return (area * 37 + file * 13) % 900;
}

// The list of one area with the given counters: a header line, the file lines and, after
// every 40th file, a continuation line that is passed over.
std::string ListBytes(int area, const std::array<int, kFiles>& counts) {
  std::vector<std::string> lines = {"-------- Area " + std::to_string(area) + " --------"};
  for (int f = 0; f < kFiles; ++f) {
    std::string name = FileName(area, f);
    name.resize(13, ' ');
    lines.push_back(name + "(" + Counter(counts[At(f)]) + ") Program number " + std::to_string(f) +
                    " of area " + std::to_string(area));
    if (f % 40 == 39) lines.push_back("             continued description");
  }
  return CrLf(lines);
}

std::string AreaDir(int area) {
  return "FILES/AREA" + std::to_string(area);
}
std::string ListPath(const ScratchDir& dir, int area) {
  return dir / ("c/" + AreaDir(area) + "/FILES.BBS");
}
std::string NodeLog(int node) {
  return "NODE" + std::to_string(node) + ".LOG";
}

struct Download {
  int area;
  int file;
};

// The BBS of these tests (test_support.h) and what the test knows of it: the counts it
// expects and the node logs it wrote.
struct NodesBbs {
  Bbs site;
  std::array<std::array<int, kFiles>, kAreas + 1> counts{};  // indexed by area 1..5
  std::array<std::string, kNodes + 1> nodeLogs;              // what the test wrote, 1..4

  NodesBbs() {
    std::vector<AreaSetup> areas;
    for (int a = 1; a <= kAreas; ++a) {
      areas.push_back({"C:\\FILES\\AREA" + std::to_string(a) + "\\", ""});
      for (int f = 0; f < kFiles; ++f) counts[At(a)][At(f)] = StartCount(a, f);
      WriteFile(ListPath(site.dir, a), ListBytes(a, counts[At(a)]));
    }
    site.Areas(areas);
    for (int n = 1; n <= kNodes; ++n) {
      // A download before the previous marker is not counted again.
      nodeLogs[At(n)] = CrLf({"= 04 Mar 19:00:00 MAX  DL-  C:\\FILES\\AREA1\\A1F000.ZIP",
                              "+ 04 Mar 20:00:00 TALY Begin Vers. 1.029", ""});
      WriteFile(site.dir / NodeLog(n), nodeLogs[At(n)]);
    }
    site.env["TALY_DRIVE_C"] = site.driveC;
  }

  // Appends a caller and the downloads to a node log as the BBS would.
  void AddSession(int node, int round, const std::vector<Download>& downloads) {
    std::vector<std::string> lines = {"+ 05 Mar 21:0" + std::to_string(round) + ":00 MAX  Round" +
                                      std::to_string(round) + " Node" + std::to_string(node) +
                                      " calling (1)"};
    for (const Download& d : downloads) {
      lines.push_back("= 05 Mar 21:1" + std::to_string(node) + ":07 MAX  DL-  C:\\FILES\\AREA" +
                      std::to_string(d.area) + "\\" + FileName(d.area, d.file));
    }
    const std::string log = ReadFile(site.dir / NodeLog(node));
    nodeLogs[At(node)] = log + CrLf(lines);
    WriteFile(site.dir / NodeLog(node), nodeLogs[At(node)]);
  }
};

// Downloads spread over all areas; about half of them hit a few popular files, so that the
// nodes contend for the same lines.
std::vector<Download> RandomDownloads(std::mt19937& random, int count) {
  std::uniform_int_distribution<int> area(1, kAreas);
  std::uniform_int_distribution<int> anyFile(0, kFiles - 1);
  std::uniform_int_distribution<int> popular(0, 3);
  std::bernoulli_distribution pickPopular(0.5);
  std::vector<Download> downloads;
  for (int i = 0; i < count; ++i) {
    const int a = area(random);
    downloads.push_back({a, pickPopular(random) ? popular(random) : anyFile(random)});
  }
  return downloads;
}

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// Splits a file into its CR LF lines; false when a stray CR or LF or an unended last line
// shows that two writes were mixed.
bool SplitCrLf(const std::string& text, std::vector<std::string>& lines) {
  lines.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) return false;
    const std::string line = text.substr(start, end - start);
    if (line.find_first_of("\r\n") != std::string::npos) return false;
    lines.push_back(line);
    start = end + 2;
  }
  return true;
}

const std::regex kHeaderLine(
    R"(TALY Vers\. 1\.029 Log  Created \d\d [A-Z][a-z][a-z] \d\d:\d\d:\d\d)");
const std::regex kDownloadLine(
    R"(DL:   05 Mar 21:1(\d):07 \.+ (A(\d)F(\d{3})\.ZIP) \(([ \d]{4})\) Round(\d+) Node(\d))");
const std::regex kMarkerLine(R"(\+ \d\d [A-Z][a-z][a-z] \d\d:\d\d:\d\d TALY Begin Vers\. 1\.029)");

// The marker that a run appends to its node log: the marker line and an empty line.
void ExpectOneMarkerAppended(const std::string& before, const std::string& after,
                             const std::string& what) {
  ASSERT_EQ(after.substr(0, before.size()), before) << what << ": the log was changed";
  const std::string added = after.substr(before.size());
  ASSERT_GE(added.size(), 4u) << what;
  EXPECT_EQ(added.substr(added.size() - 4), "\r\n\r\n") << what;
  EXPECT_TRUE(std::regex_match(added.substr(0, added.size() - 4), kMarkerLine))
      << what << ": " << added;
}

TEST(ConcurrentRunsE2E, FourNodesCountingAtOnceLoseNoDownload) {
  NodesBbs bbs;
  std::mt19937 random(20260305);
  constexpr int kRounds = 3;
  // Per file, the counters seen in TALY.LOG, in the order of the log.
  std::map<std::string, std::vector<int>> logged;
  std::size_t logLinesChecked = 0;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::map<std::string, int> expectedEntries;  // "Round Node file" -> count
    std::vector<std::vector<std::string>> runs;
    std::array<std::string, kNodes + 1> logsBefore;
    for (int n = 1; n <= kNodes; ++n) {
      const std::vector<Download> downloads = RandomDownloads(random, kDownloadsPerNode);
      for (const Download& d : downloads) {
        ++bbs.counts[At(d.area)][At(d.file)];
        ++expectedEntries[std::to_string(round) + " " + std::to_string(n) + " " +
                          FileName(d.area, d.file)];
      }
      bbs.AddSession(n, round, downloads);
      logsBefore[At(n)] = bbs.nodeLogs[At(n)];
      runs.push_back({"/u", "/f", "/l" + NodeLog(n)});
    }

    const Clock::time_point start = Clock::now();
    const std::vector<Ended> ended = RunTogether(runs, bbs.site.dir.path, bbs.site.env,
                                                 bbs.site.dir / ("run" + std::to_string(round)));
    std::printf("[ measured ] round %d: four runs of %d downloads took %lld ms together\n", round,
                kDownloadsPerNode, MsBetween(start, Clock::now()));

    for (int n = 1; n <= kNodes; ++n) {
      const Ended& e = ended[At(n - 1)];
      EXPECT_EQ(e.exitCode, 0) << "node " << n << ": " << e.err;
      EXPECT_EQ(e.err, "") << "node " << n;
      EXPECT_EQ(CountOf(e.out, " Updating: "), kDownloadsPerNode) << "node " << n;
      EXPECT_EQ(CountOf(e.out, "Cant"), 0) << e.out;
      EXPECT_NE(e.out.find(" Done processing.\r\n"), std::string::npos) << "node " << n;
      ExpectOneMarkerAppended(logsBefore[At(n)], ReadFile(bbs.site.dir / NodeLog(n)),
                              "node log " + std::to_string(n));
      bbs.nodeLogs[At(n)] = ReadFile(bbs.site.dir / NodeLog(n));
    }

    for (int a = 1; a <= kAreas; ++a) {
      EXPECT_EQ(ReadFile(ListPath(bbs.site.dir, a)), ListBytes(a, bbs.counts[At(a)]))
          << "area " << a << ": every counter is its start value plus all its downloads";
      EXPECT_EQ(ListDir(bbs.site.dir / ("c/" + AreaDir(a))), std::vector<std::string>{"FILES.BBS"})
          << "area " << a << ": no temporary file is left";
    }

    std::vector<std::string> lines;
    ASSERT_TRUE(SplitCrLf(ReadFile(bbs.site.dir / "TALY.LOG"), lines))
        << "TALY.LOG holds whole CR LF lines only";
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines[0], kHeaderLine)) << lines[0];
    ASSERT_EQ(lines.size(), 1 + logLinesChecked + kNodes * kDownloadsPerNode)
        << "one header and one entry per counted download";
    std::map<std::string, int> seenEntries;
    for (std::size_t i = 1 + logLinesChecked; i < lines.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(lines[i], m, kDownloadLine)) << "line " << i << ": " << lines[i];
      EXPECT_EQ(m[1].str(), m[7].str()) << "the time text and the caller of one node: " << lines[i];
      ++seenEntries[m[6].str() + " " + m[7].str() + " " + m[2].str()];
      logged[m[2].str()].push_back(std::atoi(m[5].str().c_str()));
    }
    EXPECT_EQ(seenEntries, expectedEntries);
    logLinesChecked = lines.size() - 1;
  }

  // The counters of each file in the log go up one by one from its start value: no two runs
  // read the same list state.
  for (const auto& [name, counters] : logged) {
    const int area = name[1] - '0';
    const int file = std::atoi(name.substr(3, 3).c_str());
    for (std::size_t i = 0; i < counters.size(); ++i) {
      ASSERT_EQ(counters[i], StartCount(area, file) + static_cast<int>(i) + 1)
          << name << ", entry " << i + 1;
    }
  }
}

bool SomeoneHoldsTheLock(const std::string& areaDat) {
  const int fd = open(areaDat.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);  // releases the lock when this test got it
  return held;
}

TEST(ConcurrentRunsE2E, ASecondWriterWaitsUntilTheRunHoldingTheLockHasEnded) {
  NodesBbs bbs;
  bbs.AddSession(1, 1, {{1, 0}, {2, 1}, {3, 2}});
  bbs.AddSession(2, 1, {{1, 0}, {4, 3}, {5, 4}});
  const std::string node2Before = bbs.nodeLogs[2];

  // The first run waits 800 ms in its first read of a list, holding the lock all along.
  std::map<std::string, std::string> slowEnv = bbs.site.env;
  slowEnv["TALY_FAULTS"] = "read@FILES.BBS#1=sleep800";
  const Child first = StartTaly({"/u", "/f", "/l" + NodeLog(1)}, bbs.site.dir.path, slowEnv,
                                bbs.site.dir / "first");
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (!SomeoneHoldsTheLock(bbs.site.dir / "AREA.DAT")) {
    ASSERT_LT(Clock::now(), deadline) << "the first run never took the lock";
    ASSERT_FALSE(HasEnded(first)) << "the first run ended without being seen holding the lock";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const Clock::time_point locked = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Child second = StartTaly({"/u", "/f", "/l" + NodeLog(2)}, bbs.site.dir.path, bbs.site.env,
                                 bbs.site.dir / "second");
  const Child check = StartTaly({"/w"}, bbs.site.dir.path, bbs.site.env, bbs.site.dir / "check");

  // As long as the first run lives, the second has written nothing.
  Ended firstEnded;
  Ended checkEnded;
  bool checkDone = false;
  bool secondEndedFirst = false;
  int looks = 0;
  while (StillRunning(first, firstEnded)) {
    const bool secondHasEnded = HasEnded(second);
    const std::string node2Log = ReadFile(bbs.site.dir / NodeLog(2));
    const std::string activityLog = ReadFile(bbs.site.dir / "TALY.LOG");
    // The first run may have ended while these were read, and the second gone on: then they
    // prove nothing (the loop's next look reaps the first run and ends).
    if (HasEnded(first)) continue;
    if (secondHasEnded) secondEndedFirst = true;
    EXPECT_EQ(node2Log, node2Before);
    EXPECT_EQ(CountOf(activityLog, "Node2"), 0);
    if (!checkDone) checkDone = !StillRunning(check, checkEnded);
    ++looks;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::vector<Ended> rest = WaitAll({second});
  const Ended& secondEnded = rest[0];
  if (!checkDone) checkEnded = WaitAll({check})[0];
  EXPECT_GT(looks, 5) << "the first run held the lock for a while";

  EXPECT_EQ(firstEnded.exitCode, 0) << firstEnded.err;
  EXPECT_EQ(secondEnded.exitCode, 0) << secondEnded.err;
  EXPECT_FALSE(secondEndedFirst) << "the second run ended while the first one held the lock";
  std::printf(
      "[ measured ] lock held %lld ms after it was seen; second run: started %lld ms after, "
      "ended %lld ms after the first run\n",
      MsBetween(locked, firstEnded.ended), MsBetween(locked, second.started),
      MsBetween(firstEnded.ended, secondEnded.ended));

  // The second run counted from the list the first one left: the shared file's entries go
  // 0 -> first run's count -> second run's count, in the order of the runs.
  std::vector<std::string> lines;
  ASSERT_TRUE(SplitCrLf(ReadFile(bbs.site.dir / "TALY.LOG"), lines));
  std::vector<std::string> callers;
  std::vector<int> sharedCounters;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, kDownloadLine)) << lines[i];
    callers.push_back(m[7].str());
    if (m[2].str() == FileName(1, 0)) sharedCounters.push_back(std::atoi(m[5].str().c_str()));
  }
  EXPECT_EQ(callers, (std::vector<std::string>{"1", "1", "1", "2", "2", "2"}));
  EXPECT_EQ(sharedCounters, (std::vector<int>{StartCount(1, 0) + 1, StartCount(1, 0) + 2}));
  for (const Download d : std::vector<Download>{{1, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}}) {
    ++bbs.counts[At(d.area)][At(d.file)];
  }
  for (int a = 1; a <= kAreas; ++a) {
    EXPECT_EQ(ReadFile(ListPath(bbs.site.dir, a)), ListBytes(a, bbs.counts[At(a)])) << "area " << a;
  }

  // The confidence check writes nothing and does not ask for the lock.
  EXPECT_EQ(checkEnded.exitCode, 0) << checkEnded.err;
  for (int a = 1; a <= kAreas; ++a) {
    EXPECT_NE(checkEnded.out.find("\r\nC:\\FILES\\AREA" + std::to_string(a) + "\\FILES.BBS\r\n"),
              std::string::npos)
        << checkEnded.out;
  }
  std::printf("[ measured ] /w run took %lld ms and ended %s the locking run\n", checkEnded.ms,
              checkEnded.ended < firstEnded.ended ? "before" : "after");
}

// Whether the process waits for a lock on the file of the inode, as /proc/locks shows it:
// "N: -> FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF".
bool WaitsForLockOn(pid_t pid, ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    const std::vector<std::string> w{std::istream_iterator<std::string>(in), {}};
    if (w.size() < 7 || w[1] != "->" || w[5] != std::to_string(pid)) continue;
    if (w[6].substr(w[6].rfind(':') + 1) == std::to_string(inode)) return true;
  }
  return false;
}

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Waits until the run waits for the lock on the inode, or has ended; false after a minute.
bool UntilWaitingOrEnded(const BackgroundRun& run, ino_t inode) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (!WaitsForLockOn(run.pid, inode) && !HasEnded(run)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// taly-areas build puts a new AREA.DAT in place while it holds the lock on the old one. A run
// that waited for that lock must not go ahead on the old file, which no name leads to any
// more, while the next run locks the new one: it locks the file in place instead, as every
// holder of the lock does.
TEST(ConcurrentRunsE2E, AnAreaDatPutInPlaceMeanwhileIsLockedAnew) {
  if (!PathExists("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see a waiting lock";
  const std::vector<AreaSetup> areas = {{"C:\\FILES\\UTIL\\", ""}};
  const std::string list = CrLf({"FOO.ZIP (   3) A foo tool"});
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string program;
    std::string listAfter;  // "" : the build, whose AREA.DAT names C:\NEW\ afterwards
  } cases[] = {
      {"a run", {"/u"}, "", CrLf({"FOO.ZIP (   4) A foo tool"})},
      {"a dry run", {"--dry-run", "/u"}, "", list},
      {"taly-areas build", {"build", "areas.txt", "AREA.DAT"}, TALY_AREAS_BINARY, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs(areas);
    WriteFile(bbs.List(), list);
    WriteFile(bbs.Log(), CrLf({"+ 05 Mar 21:00:01 MAX  Mary Jones calling (2400 baud)",
                               "= 05 Mar 21:07:45 MAX  DL-Z C:\\FILES\\UTIL\\FOO.ZIP"}));
    WriteFile(bbs.dir / "areas.txt", "C:\\NEW\\\t\n");
    const std::string areaDat = bbs.dir / "AREA.DAT";
    const int old = open(areaDat.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old, 0);
    ASSERT_EQ(flock(old, LOCK_EX), 0);
    RunRequest request = bbs.Request(c.args);
    request.program = c.program;
    const BackgroundRun run = StartInBackground(request, bbs.dir / "run");
    ASSERT_TRUE(UntilWaitingOrEnded(run, InodeOf(areaDat)));
    ASSERT_FALSE(HasEnded(run)) << "it went ahead while AREA.DAT was locked";

    // A new AREA.DAT of the same areas takes the old one's place, and the next holder (a run
    // on another node) locks it before the old lock goes.
    WriteFile(bbs.dir / "AREA.NEW", ReadFile(areaDat));
    ASSERT_EQ(rename((bbs.dir / "AREA.NEW").c_str(), areaDat.c_str()), 0);
    const int next = open(areaDat.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    ASSERT_EQ(flock(next, LOCK_EX), 0);
    close(old);
    ASSERT_TRUE(UntilWaitingOrEnded(run, InodeOf(areaDat)));
    EXPECT_FALSE(HasEnded(run)) << "it went ahead on the old AREA.DAT while the new one was locked";
    EXPECT_EQ(ReadFile(bbs.List()), list);
    EXPECT_EQ(ReadFile(areaDat), AreaDatBytes(areas));

    close(next);
    const BackgroundResult r = WaitForRun(run);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (c.listAfter.empty()) {
      EXPECT_EQ(ReadFile(areaDat), AreaDatBytes({{"C:\\NEW\\", ""}}));
    } else {
      EXPECT_EQ(ReadFile(bbs.List()), c.listAfter);
    }
  }
}

}  // namespace
}  // namespace taly::test
