// The maintenance pass over more areas than one chunk of lists holds: killed at every kind of
// step and at random instants, each list is its old or its new text and its backup the list's
// previous content or absent; a failure in the middle of a chunk leaves no temporary file and
// every list complete; lists that share a directory or a file come out as one list at a time
// leaves them.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace taly::test {
namespace {

std::string AreaDir(int area) {
  char s[8];
  std::snprintf(s, sizeof s, "A%03d", area);
  return s;
}

// Lines with runs of blanks and no counters, so that /i /t changes every list.
std::string OldList(int area) {
  std::vector<std::string> lines;
  for (int i = 0; i < 12; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d%02d.ZIP", area, i);
    lines.push_back(std::string(name) + "  Description  of   file " + std::to_string(i));
  }
  return CrLf(lines);
}

std::string OlderBackup(int area) {
  return CrLf({"An older backup of area " + std::to_string(area)});
}

void MakeAreas(const Bbs& bbs, int areas) {
  std::vector<AreaSetup> setups;
  for (int a = 0; a < areas; ++a) {
    setups.push_back({.downloadDir = "C:\\" + AreaDir(a) + "\\"});
    // After a killed run the two names may be one file.
    std::remove(bbs.C(AreaDir(a) + "/FILES.BBS").c_str());
    std::remove(bbs.C(AreaDir(a) + "/FILES.OLD").c_str());
    WriteFile(bbs.C(AreaDir(a) + "/FILES.BBS"), OldList(a));
    WriteFile(bbs.C(AreaDir(a) + "/FILES.OLD"), OlderBackup(a));
  }
  bbs.Areas(setups);
}

std::string Contents(const std::string& path) {
  return PathExists(path) ? ReadFile(path) : std::string("<missing>");
}

// What a list and its backup hold.
struct AreaState {
  std::string list;
  std::string backup;
};

std::vector<AreaState> StateOf(const Bbs& bbs, int areas) {
  std::vector<AreaState> state;
  for (int a = 0; a < areas; ++a) {
    state.push_back(
        {Contents(bbs.C(AreaDir(a) + "/FILES.BBS")), Contents(bbs.C(AreaDir(a) + "/FILES.OLD"))});
  }
  return state;
}

// After a run that may have been killed: each list is what it was before the run or the new
// list; its backup is what it was, gone, or the list as it was before the run; and a list that
// changed has that as its backup.
void CheckAfterRun(const std::vector<AreaState>& before, const std::vector<AreaState>& after,
                   const std::vector<std::string>& fresh, const std::string& label,
                   std::vector<std::string>& problems) {
  for (std::size_t a = 0; a < after.size(); ++a) {
    const std::string where = label + ": " + AreaDir(static_cast<int>(a)) + ": ";
    const AreaState& was = before[a];
    const AreaState& is = after[a];
    if (is.list != was.list && is.list != fresh[a]) {
      problems.push_back(where + "the list is neither old nor new");
    }
    if (is.backup != was.backup && is.backup != "<missing>" && is.backup != was.list) {
      problems.push_back(where + "the backup is not the list's previous content");
    }
    if (is.list != was.list && is.backup != was.list) {
      problems.push_back(where + "a new list without its previous content as the backup");
    }
  }
}

constexpr int kManyAreas = 200;
// With this open-file limit a chunk holds 16 lists, so that the pass over kManyAreas areas
// flushes chunks behind the next ones all the way.
constexpr int kSmallFileLimit = 176;

RunRequest WithSmallChunks(RunRequest request) {
  request.openFiles = kSmallFileLimit;
  return request;
}

TEST(ChunkedPass, KilledAtEveryKindOfStepAndAtRandom) {
#ifndef TALY_FAULT_SEAM
  GTEST_SKIP() << "the fault seam is not built in";
#else
  const std::vector<std::string> args = {"/i", "/t"};
  // One run to completion gives the new lists.
  std::vector<std::string> fresh;
  long long cleanMs = 0;
  {
    Bbs reference;
    MakeAreas(reference, kManyAreas);
    const BackgroundResult r = WaitForRun(
        StartInBackground(WithSmallChunks(reference.Request(args)), reference.dir / "clean"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    cleanMs = r.ms;
    for (const AreaState& s : StateOf(reference, kManyAreas)) fresh.push_back(s.list);
    for (int a = 0; a < kManyAreas; ++a) {
      ASSERT_NE(fresh[static_cast<std::size_t>(a)], OldList(a));
      ASSERT_EQ(ListDir(reference.C(AreaDir(a))),
                (std::vector<std::string>{"FILES.BBS", "FILES.OLD"}));
    }
  }

  Bbs bbs;
  MakeAreas(bbs, kManyAreas);
  std::mt19937 random(1029);
  std::vector<std::string> problems;
  int killed = 0;
  const char* ops[] = {"create", "write", "sync",   "close",   "stat",
                       "erase",  "link",  "rename", "syncdir", "lease"};
  for (int k = 0; k < 30; ++k) {
    std::vector<AreaState> before = StateOf(bbs, kManyAreas);
    // A list that is new already is left alone: once most are, the lists start over old, so
    // that every run has the whole work to do and the kills land in it.
    int newLists = 0;
    for (std::size_t a = 0; a < before.size(); ++a) newLists += before[a].list == fresh[a];
    if (newLists > kManyAreas / 2) {
      MakeAreas(bbs, kManyAreas);
      before = StateOf(bbs, kManyAreas);
    }
    std::string label;
    BackgroundResult r;
    if (k % 3 == 2) {
      // At a random instant of the run.
      const int delayMs = static_cast<int>(random() % static_cast<unsigned>(cleanMs + 1));
      label = "killed at " + std::to_string(delayMs) + " ms";
      const BackgroundRun run =
          StartInBackground(WithSmallChunks(bbs.Request(args)), bbs.dir / "run");
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      ::kill(run.pid, SIGKILL);
      r = WaitForRun(run);
    } else {
      // Just before the n-th call of an operation, somewhere in one of the chunks.
      const char* op = ops[random() % (sizeof ops / sizeof ops[0])];
      label = std::string(op) + "#" + std::to_string(1 + random() % kManyAreas) + "=kill";
      r = WaitForRun(StartInBackground(WithSmallChunks(bbs.Request(args, {{"TALY_FAULTS", label}})),
                                       bbs.dir / "run"));
    }
    if (r.exitCode == 128 + SIGKILL) {
      ++killed;
    } else if (r.exitCode != 0) {
      problems.push_back(label + ": exit code " + std::to_string(r.exitCode) + ": " + r.err);
    }
    CheckAfterRun(before, StateOf(bbs, kManyAreas), fresh, label, problems);
  }
  const std::vector<AreaState> before = StateOf(bbs, kManyAreas);
  const RunResult last = RunTaly(WithSmallChunks(bbs.Request(args)));
  EXPECT_EQ(last.exitCode, 0) << last.err;
  const std::vector<AreaState> after = StateOf(bbs, kManyAreas);
  CheckAfterRun(before, after, fresh, "the run to completion", problems);
  for (int a = 0; a < kManyAreas; ++a) {
    const std::size_t i = static_cast<std::size_t>(a);
    EXPECT_EQ(after[i].list, fresh[i]) << AreaDir(a);
    EXPECT_EQ(after[i].backup, OldList(a)) << AreaDir(a);
    EXPECT_EQ(ListDir(bbs.C(AreaDir(a))), (std::vector<std::string>{"FILES.BBS", "FILES.OLD"}))
        << AreaDir(a);
  }
  std::string all;
  for (std::size_t p = 0; p < problems.size() && p < 20; ++p) all += problems[p] + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << all;
  EXPECT_GE(killed, 15) << "too few runs were killed to tell anything";
#endif
}

std::string Progress(int area) {
  std::string dir = AreaDir(area);
  dir[0] = 'a';
  return "\rProcessing c:\\" + dir + "\\files.bbs";
}

struct MidChunkCase {
  const char* faults;
  std::string stderrLine;
  int progressLines;  // areas whose progress line is shown
  int newLists;       // areas before it whose new list is in place
  int failingArea;
  std::string failingBackup;  // what the backup of the failing area holds afterwards
};

// Runs the pass over `areas` areas with each case's faults (in chunks of 16 lists with
// smallChunks): it ends with 74 and the case's line on standard error; the lists before the
// failing one are in place with their backups, the others as they were, and no temporary file
// is left anywhere.
void CheckFailingPasses(int areas, bool smallChunks, const std::vector<MidChunkCase>& cases) {
  Bbs reference;
  MakeAreas(reference, areas);
  ASSERT_EQ(reference.Run({"/i", "/t"}).exitCode, 0);
  const std::vector<AreaState> fresh = StateOf(reference, areas);
  for (const MidChunkCase& c : cases) {
    SCOPED_TRACE(c.faults);
    Bbs bbs;
    MakeAreas(bbs, areas);
    RunRequest request = bbs.Request({"/i", "/t"}, {{"TALY_FAULTS", c.faults}});
    const RunResult r = RunTaly(smallChunks ? WithSmallChunks(request) : request);
    EXPECT_EQ(r.exitCode, 74);
    EXPECT_EQ(r.err, c.stderrLine);
    std::string out =
        Banner() + "\r\n\r\n" +
        CrLf({"Adding counters to new file description", "Removing extra spaces from FILES.BBS"});
    for (int a = 0; a < c.progressLines; ++a) out += Progress(a);
    EXPECT_EQ(r.out, out);
    const std::vector<AreaState> after = StateOf(bbs, areas);
    for (int a = 0; a < areas; ++a) {
      SCOPED_TRACE(AreaDir(a));
      const std::size_t i = static_cast<std::size_t>(a);
      EXPECT_EQ(ListDir(bbs.C(AreaDir(a))), (std::vector<std::string>{"FILES.BBS", "FILES.OLD"}));
      if (a < c.newLists) {
        EXPECT_EQ(after[i].list, fresh[i].list);
        EXPECT_EQ(after[i].backup, OldList(a));
      } else {
        EXPECT_EQ(after[i].list, OldList(a));
        EXPECT_EQ(after[i].backup, a == c.failingArea ? c.failingBackup : OlderBackup(a));
      }
    }
  }
}

// A failure that ends the run in the middle of a chunk of six lists.
TEST(ChunkedPass, AFailureInTheMiddleOfAChunkLeavesEveryListComplete) {
#ifndef TALY_FAULT_SEAM
  GTEST_SKIP() << "the fault seam is not built in";
#else
  CheckFailingPasses(
      6, false,
      {
          // Reading its old list (before its new list is complete).
          {"read@\\A003\\FILES.BBS",
           "taly: cannot read: C:\\A003\\FILES.BBS: Input/output error\n", 4, 3, 3,
           OlderBackup(3)},
          // Writing its new list (before the chunk is forced to the disk).
          {"write@\\A003\\FILES.$$$=ENOSPC",
           "taly: cannot write: C:\\A003\\FILES.$$$: No space left on device\n", 4, 3, 3,
           OlderBackup(3)},
          // Forcing the chunk to the disk.
          {"sync@\\A003\\FILES.$$$",
           "taly: cannot write: C:\\A003\\FILES.$$$: Input/output error\n", 4, 3, 3,
           OlderBackup(3)},
          // Closing its new list, after its backup was made.
          {"close@\\A003\\FILES.$$$",
           "taly: cannot close: C:\\A003\\FILES.$$$: Input/output error\n", 4, 3, 3, OldList(3)},
          // Flushing the directories, once every list of the chunk is in place.
          {"syncdir@\\A003\\",
           "taly: cannot flush directory of: C:\\A003\\FILES.BBS: Input/output error\n", 6, 6, 3,
           OldList(3)},
      });
#endif
}

// Runs the pass /i /t of request a on bbs a and of request b on bbs b (both made by
// MakeAreas with `areas` areas): both succeed with the same console and standard error, and b
// ends with every list new, as a has it, its old list as its backup and nothing else beside.
void ExpectTheSamePass(const Bbs& bbsA, const RunRequest& a, const Bbs& bbsB, const RunRequest& b,
                       int areas) {
  const RunResult one = RunTaly(a);
  const RunResult other = RunTaly(b);
  EXPECT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(other.exitCode, 0) << other.err;
  EXPECT_EQ(other.err, one.err);
  EXPECT_EQ(other.out, one.out);
  const std::vector<AreaState> stateA = StateOf(bbsA, areas);
  const std::vector<AreaState> stateB = StateOf(bbsB, areas);
  for (int area = 0; area < areas; ++area) {
    SCOPED_TRACE(AreaDir(area));
    const std::size_t i = static_cast<std::size_t>(area);
    EXPECT_NE(stateB[i].list, OldList(area));
    EXPECT_EQ(stateB[i].list, stateA[i].list);
    EXPECT_EQ(stateB[i].backup, OldList(area));
    EXPECT_EQ(ListDir(bbsB.C(AreaDir(area))), (std::vector<std::string>{"FILES.BBS", "FILES.OLD"}));
  }
}

// Chunks that are flushed and put in place behind the next ones give the console, the lists
// and the backups of one chunk for the whole pass.
TEST(ChunkedPass, ChunksPutInPlaceBehindTheNextComeOutAsOne) {
  Bbs whole;
  Bbs small;
  MakeAreas(whole, kManyAreas);
  MakeAreas(small, kManyAreas);
  ExpectTheSamePass(whole, whole.Request({"/i", "/t"}), small,
                    WithSmallChunks(small.Request({"/i", "/t"})), kManyAreas);
}

// Every file of each area's directory and what it holds.
std::vector<std::pair<std::string, std::string>> FilesOf(const Bbs& bbs, int areas) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int a = 0; a < areas; ++a) {
    for (const std::string& name : ListDir(bbs.C(AreaDir(a)))) {
      files.emplace_back(AreaDir(a) + "/" + name, ReadFile(bbs.C(AreaDir(a) + "/" + name)));
    }
  }
  return files;
}

// Lists that live in the directory of a list of an earlier chunk and work with its temporary
// file's name, met while that list waits for the flush of its new list or of its directory
// behind the next chunk: the pass gives what it gives with all of them in one chunk.
TEST(ChunkedPass, ListsBesideAListThatWaitsBehindTheNextChunk) {
  constexpr int kAreas = 48;
  // Where the second lists come in the pass: beside the flush of the first chunk's new lists,
  // and beside the flush of their directories.
  const std::vector<std::pair<int, int>> after = {{19, 3}, {35, 5}, {35, 18}};
  Bbs whole;
  Bbs small;
  for (const Bbs* bbs : {&whole, &small}) {
    MakeAreas(*bbs, kAreas);
    std::vector<AreaSetup> setups;
    for (int a = 0; a < kAreas; ++a) {
      setups.push_back({.downloadDir = "C:\\" + AreaDir(a) + "\\"});
      for (const auto& [at, area] : after) {
        if (at != a) continue;
        WriteFile(bbs->C(AreaDir(area) + "/FILES.LST"), OldList(1000 + area));
        setups.push_back({.downloadDir = "C:\\" + AreaDir(area) + "\\",
                          .listFile = "C:\\" + AreaDir(area) + "\\FILES.LST"});
      }
    }
    bbs->Areas(setups);
  }
  const RunResult one = RunTaly(whole.Request({"/i", "/t"}));
  const RunResult other = RunTaly(WithSmallChunks(small.Request({"/i", "/t"})));
  EXPECT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(other.exitCode, 0) << other.err;
  EXPECT_EQ(other.err, one.err);
  EXPECT_EQ(other.out, one.out);
  const auto files = FilesOf(small, kAreas);
  const auto expected = FilesOf(whole, kAreas);
  ASSERT_EQ(files.size(), expected.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].first, expected[i].first);
    EXPECT_EQ(files[i].second, expected[i].second) << files[i].first;
  }
  for (const auto& [at, area] : after) {
    EXPECT_NE(ReadFile(small.C(AreaDir(area) + "/FILES.LST")), OldList(1000 + area));
    EXPECT_NE(ReadFile(small.C(AreaDir(area) + "/FILES.BBS")), OldList(area));
  }
}

// Whether a process of the user nobody whose processes are limited to one can start a thread
// (run in a child, as root).
bool NobodyCanStartAThread() {
  const pid_t pid = fork();
  if (pid == 0) {
    const struct rlimit one = {1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      _exit(2);
    }
    pthread_t thread;
    const int e = pthread_create(
        &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
    if (e == 0) pthread_join(thread, nullptr);
    _exit(e == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

// Where no thread can be had, the flushes behind the next chunk are made in line: the pass
// comes out as it does with them.
TEST(ChunkedPass, WithoutAThreadTheFlushesAreMadeInLine) {
  if (geteuid() != 0) GTEST_SKIP() << "limiting another user's processes needs root";
  ASSERT_FALSE(NobodyCanStartAThread()) << "the limit does not keep threads from starting";
  constexpr int kAreas = 40;
  Bbs threaded;
  Bbs inLine;
  MakeAreas(threaded, kAreas);
  MakeAreas(inLine, kAreas);
  namespace fs = std::filesystem;
  const auto giveToNobody = [](const fs::path& p) {
    ASSERT_EQ(lchown(p.c_str(), kNobody, kNobody), 0) << p;
  };
  giveToNobody(inLine.dir.path);
  for (const auto& e : fs::recursive_directory_iterator(inLine.dir.path)) giveToNobody(e.path());
  RunRequest request = WithSmallChunks(inLine.Request({"/i", "/t"}));
  request.user = kNobody;
  request.processes = 1;
  ExpectTheSamePass(threaded, WithSmallChunks(threaded.Request({"/i", "/t"})), inLine, request,
                    kAreas);
}

// A failure while a chunk's flush runs behind the next chunk, over 40 areas in chunks of 16.
TEST(ChunkedPass, AFailureOfAFlushBehindTheNextChunk) {
#ifndef TALY_FAULT_SEAM
  GTEST_SKIP() << "the fault seam is not built in";
#else
  CheckFailingPasses(
      40, true,
      {
          // Forcing the second chunk's new lists to the disk, behind the third.
          {"sync@\\A020\\FILES.$$$",
           "taly: cannot write: C:\\A020\\FILES.$$$: Input/output error\n", 21, 20, 20,
           OlderBackup(20)},
          // Flushing the first chunk's directories, behind the third.
          {"syncdir@\\A005\\",
           "taly: cannot flush directory of: C:\\A005\\FILES.BBS: Input/output error\n", 16, 16, 5,
           OldList(5)},
          // Writing a list of the second chunk while the first one's flush runs.
          {"write@\\A030\\FILES.$$$=ENOSPC",
           "taly: cannot write: C:\\A030\\FILES.$$$: No space left on device\n", 31, 30, 30,
           OlderBackup(30)},
      });
#endif
}

// Lists that share a directory (their temporary files and backups share names) or are one
// file: each comes out as it would one list at a time.
TEST(ChunkedPass, ListsThatShareADirectoryOrAFile) {
  Bbs bbs;
  bbs.Areas({{.downloadDir = "C:\\S\\"},
             {.downloadDir = "C:\\S\\", .listFile = "C:\\S\\FILES.LST"},
             {.downloadDir = "C:\\T\\"},
             {.downloadDir = "C:\\T\\"},
             {.downloadDir = "C:\\U\\"}});
  const std::string listS = CrLf({"S.ZIP one"});
  const std::string listLst = CrLf({"L.ZIP two"});
  const std::string listT = CrLf({"T.ZIP three"});
  const std::string listU = CrLf({"U.ZIP four"});
  WriteFile(bbs.C("S/FILES.BBS"), listS);
  WriteFile(bbs.C("S/FILES.LST"), listLst);
  WriteFile(bbs.C("S/FILES.OLD"), "older\r\n");
  WriteFile(bbs.C("T/FILES.BBS"), listT);
  WriteFile(bbs.C("U/FILES.BBS"), listU);
  const RunResult r = bbs.Run({"/i"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Banner() + "\r\n\r\n" + CrLf({"Adding counters to new file description"}) +
                       "\rProcessing c:\\s\\files.bbs\rProcessing c:\\s\\files.lst"
                       "\rProcessing c:\\t\\files.bbs\rProcessing c:\\t\\files.bbs"
                       "\rProcessing c:\\u\\files.bbs\r\n 5 Files processed\r\n"
                       " Done processing.\r\n");
  EXPECT_EQ(ReadFile(bbs.C("S/FILES.BBS")), CrLf({"S.ZIP (   0) one"}));
  EXPECT_EQ(ReadFile(bbs.C("S/FILES.LST")), CrLf({"L.ZIP (   0) two"}));
  // The second list's backup took the name after the first's.
  EXPECT_EQ(ReadFile(bbs.C("S/FILES.OLD")), listLst);
  EXPECT_EQ(ListDir(bbs.C("S")), (std::vector<std::string>{"FILES.BBS", "FILES.LST", "FILES.OLD"}));
  // The second time the list is already new and is left alone: its backup is the old list.
  EXPECT_EQ(ReadFile(bbs.C("T/FILES.BBS")), CrLf({"T.ZIP (   0) three"}));
  EXPECT_EQ(ReadFile(bbs.C("T/FILES.OLD")), listT);
  EXPECT_EQ(ListDir(bbs.C("T")), (std::vector<std::string>{"FILES.BBS", "FILES.OLD"}));
  EXPECT_EQ(ReadFile(bbs.C("U/FILES.BBS")), CrLf({"U.ZIP (   0) four"}));
}

// Lists of one directory with names of their own (BBS lists kept together) wait in one chunk;
// lists whose temporary files or backups have one name without regard to case do not. Each comes
// out as it would one list at a time.
TEST(ChunkedPass, ListsOfOneDirectoryWithNamesOfTheirOwn) {
  Bbs bbs;
  bbs.Areas({{.downloadDir = "C:\\A\\", .listFile = "C:\\L\\AREA1.BBS"},
             {.downloadDir = "C:\\B\\", .listFile = "C:\\L\\AREA2.BBS"},
             {.downloadDir = "C:\\C\\", .listFile = "C:\\L\\AREA3.BBS"},
             {.downloadDir = "C:\\D\\", .listFile = "C:\\L\\area1.lst"},
             {.downloadDir = "C:\\E\\", .listFile = "C:\\L\\AREA2.OLD"}});
  const std::string first = CrLf({"A.ZIP one"});
  const std::string second = CrLf({"B.ZIP two"});
  const std::string third = CrLf({"C.ZIP three"});
  const std::string fourth = CrLf({"D.ZIP four"});
  WriteFile(bbs.C("L/AREA1.BBS"), first);
  WriteFile(bbs.C("L/AREA2.BBS"), second);
  WriteFile(bbs.C("L/AREA3.BBS"), third);
  WriteFile(bbs.C("L/area1.lst"), fourth);
  const RunResult r = bbs.Run({"/i"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Banner() + "\r\n\r\n" + CrLf({"Adding counters to new file description"}) +
                       "\rProcessing c:\\l\\area1.bbs\rProcessing c:\\l\\area2.bbs"
                       "\rProcessing c:\\l\\area3.bbs\rProcessing c:\\l\\area1.lst"
                       "\rProcessing c:\\l\\area2.old\r\n 5 Files processed\r\n"
                       " Done processing.\r\n");
  EXPECT_EQ(ReadFile(bbs.C("L/AREA1.BBS")), CrLf({"A.ZIP (   0) one"}));
  EXPECT_EQ(ReadFile(bbs.C("L/AREA2.BBS")), CrLf({"B.ZIP (   0) two"}));
  EXPECT_EQ(ReadFile(bbs.C("L/AREA3.BBS")), CrLf({"C.ZIP (   0) three"}));
  EXPECT_EQ(ReadFile(bbs.C("L/area1.lst")), CrLf({"D.ZIP (   0) four"}));
  EXPECT_EQ(ReadFile(bbs.C("L/AREA2.OLD")), CrLf({"B.ZIP (   0) two"}));
  EXPECT_EQ(ReadFile(bbs.C("L/AREA3.OLD")), third);
  // The fourth list's backup took the place of the first's, under its own spelling.
  EXPECT_EQ(ReadFile(bbs.C("L/area1.OLD")), fourth);
  EXPECT_EQ(ListDir(bbs.C("L")),
            (std::vector<std::string>{"AREA1.BBS", "AREA2.BBS", "AREA2.OLD", "AREA3.BBS",
                                      "AREA3.OLD", "area1.OLD", "area1.lst"}));
}

}  // namespace
}  // namespace taly::test
