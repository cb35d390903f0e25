// A list that the BBS appends to while taly rewrites it: the rewrite is done again from the
// changed list, and after too many changes taly leaves the list as the other program left
// it. No line that the other program wrote may be lost either way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace taly::test {
namespace {

// Starts taly in the BBS with the environment more, without waiting for it; standard output
// and error go to files named "run".
BackgroundRun StartTaly(const Bbs& bbs, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& more = {}) {
  return StartInBackground(bbs.Request(args, more), bbs.dir / "run");
}

// The system call the process sits in, from /proc: "230" (clock_nanosleep) or "35"
// (nanosleep) while a fault rule makes it wait. Empty when /proc does not tell.
std::string CurrentSyscall(pid_t pid) {
  const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/syscall");
  if (text.empty() || text[0] == '<') return "";
  return text.substr(0, text.find(' '));
}

// Waits until ready() holds and the process waits in its fault rule's sleep. Where /proc
// does not show system calls, a short pause after ready() stands in for the second test.
::testing::AssertionResult WaitForWindow(const BackgroundRun& child,
                                         const std::function<bool()>& ready) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (HasEnded(child)) return ::testing::AssertionFailure() << "the run ended before the window";
    if (ready()) {
      const std::string call = CurrentSyscall(child.pid);
      if (call == "230" || call == "35") return ::testing::AssertionSuccess();
      if (call.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ::testing::AssertionSuccess();
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return ::testing::AssertionFailure() << "the run never reached the window";
}

long long SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Appends one line the way the BBS does: open for appending, one write, close.
void AppendLine(const std::string& path, const std::string& line) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) std::abort();
  const std::string bytes = line + "\r\n";
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  close(fd);
}

// Another program that appends a line to the list every interval until it is stopped, or
// until it has written lineLimit lines (0: no limit).
struct Writer {
  AppendingWriter writer;
  void Start(const std::string& path, std::chrono::microseconds interval, int lineLimit = 0) {
    writer.Start(path,
                 [](int n) {
                   char line[64];
                   std::snprintf(line, sizeof line, "UP%05d.ZIP    Uploaded   while   taly   ran",
                                 n);
                   return std::string(line);
                 },
                 {.interval = interval, .lineLimit = lineLimit});
  }
  std::vector<std::string> Stop() { return writer.Stop(); }
};

// ---- One area with a small list, a node log with one download of BAR.ZIP. ----

const std::vector<std::string> kList = {
    "-------- Utilities --------", "FOO.ZIP  A file",          "BAR.ZIP  (  12) Other file", "",
    "             continued text", "QUX.ZIP  (   7) Last one",
};
const std::string kAppended = "NEW.ZIP  Uploaded just now";
const std::string kListDos = "c:\\files\\util\\files.bbs";
const std::string kNodeLog = CrLf({"+ 05 Mar 21:10:00 MAX  Joe Caller calling (1)",
                                   "= 05 Mar 21:14:07 MAX  DL-  C:\\FILES\\UTIL\\BAR.ZIP"});
const std::string kHeaderStart = "TALY Vers. 1.029 Log  Created ";

// The BBS of these tests (test_support.h): the one area C:\FILES\UTIL\ with its list, and a
// node log with a caller and one download.
const std::vector<AreaSetup> kUtilArea = {{"C:\\FILES\\UTIL\\", ""}};
void MakeUtilArea(const Bbs& bbs) {
  WriteFile(bbs.List(), CrLf(kList));
  WriteFile(bbs.dir / "NODE.LOG", kNodeLog);
}
std::vector<std::string> AreaFiles(const Bbs& bbs) {
  return ListDir(bbs.C("FILES/UTIL"));
}

std::vector<std::string> Lines(const std::vector<std::string>& a,
                               const std::vector<std::string>& b) {
  std::vector<std::string> all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// The list after /i, and after the download of BAR.ZIP.
const std::vector<std::string> kListAdded = {
    "-------- Utilities --------", "FOO.ZIP  (   0) A file",   "BAR.ZIP  (  12) Other file", "",
    "             continued text", "QUX.ZIP  (   7) Last one",
};
const std::vector<std::string> kListCounted = {
    "-------- Utilities --------", "FOO.ZIP  A file",          "BAR.ZIP  (  13) Other file", "",
    "             continued text", "QUX.ZIP  (   7) Last one",
};

std::string AddingConsole(const std::string& processed) {
  return Banner() + CrLf({"", "", "Adding counters to new file description"}) + "\rProcessing " +
         kListDos + processed;
}

std::string CountingConsole(const std::string& middle) {
  return Banner() + CrLf({" Using NODE.LOG", " Using TALY.LOG"}) + middle +
         CrLf({" Done processing."});
}

TEST(ChangedListE2E, AListThatGrowsBeforeItIsReplacedIsWorkedOnAgain) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> firstAttempt;  // what taly writes before the line comes
    std::vector<std::string> list;          // the list at the end
    std::string console;
    std::vector<std::string> areaFiles;
    int logEntries;
  };
  const std::vector<Case> cases = {
      {"adding counters",
       {"/i", "/f"},
       kListAdded,
       Lines(kListAdded, {"NEW.ZIP  (   0) Uploaded just now"}),
       AddingConsole(CrLf({"", " 5 Files processed", " Done processing."})),
       {"FILES.BBS", "FILES.OLD"},
       0},
      {"counting a download",
       {"/u", "/f", "/lNODE.LOG"},
       kListCounted,
       Lines(kListCounted, {kAppended}),
       CountingConsole(CrLf({" Updating: ........ BAR.ZIP (  13)"})),
       {"FILES.BBS"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs(kUtilArea);
    MakeUtilArea(bbs);
    std::map<std::string, std::string> env;
    // The first stat of the list is taken when it is opened, the second is the check before
    // the new list takes its place: that one waits.
    env["TALY_FAULTS"] = "stat@FILES.BBS#2=sleep400";
    const BackgroundRun child = StartTaly(bbs, c.args, env);
    const long long firstSize = static_cast<long long>(CrLf(c.firstAttempt).size());
    ASSERT_TRUE(WaitForWindow(child, [&] { return SizeOf(bbs.Temporary()) == firstSize; }));
    AppendLine(bbs.List(), kAppended);
    const BackgroundResult e = WaitForRun(child);

    EXPECT_EQ(e.exitCode, 0);
    EXPECT_EQ(e.err, "");
    EXPECT_EQ(ReadFile(bbs.List()), CrLf(c.list));
    EXPECT_EQ(e.out, c.console) << "no line of the abandoned attempt is shown";
    EXPECT_EQ(AreaFiles(bbs), c.areaFiles) << "no temporary file is left";
    if (c.areaFiles.size() == 2) {
      EXPECT_EQ(ReadFile(bbs.dir / "c/FILES/UTIL/FILES.OLD"), CrLf(Lines(kList, {kAppended})))
          << "the backup is the list as it stood when the rewrite that stood began";
    }
    const std::string log = ReadFile(bbs.dir / "TALY.LOG");
    ASSERT_EQ(log.rfind(kHeaderStart, 0), 0u) << log;
    const std::string entries = log.substr(log.find("\r\n") + 2);
    EXPECT_EQ(entries, c.logEntries == 0
                           ? ""
                           : CrLf({"DL:   05 Mar 21:14:07 ........ BAR.ZIP (  13) Joe Caller"}));
  }
}

TEST(ChangedListE2E, AListThatKeepsChangingIsLeftAsTheOtherProgramLeftIt) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string console;
    std::vector<std::string> areaFiles;
    std::string err;      // the warning about a download that could not be counted
    std::string pending;  // what TALY.PND holds afterwards
  };
  const std::vector<Case> cases = {
      {"adding counters",
       {"/i", "/f"},
       AddingConsole("\r\nCant rename .$$$ to .BBS in directory " + kListDos + "\r\n" +
                     CrLf({"", " 0 Files processed", " Done processing."})),
       // Nothing was rewritten, so no backup was made either.
       {"FILES.BBS"}},
      // The download waits for a later run.
      {"counting a download",
       {"/u", "/f", "/lNODE.LOG"},
       CountingConsole(CrLf({" Cant rename temporary file"})),
       {"FILES.BBS"},
       "taly: warning: C:\\FILES\\UTIL\\BAR.ZIP: kept pending: its list "
       "C:\\FILES\\UTIL\\FILES.BBS kept changing while it was updated\n",
       "DL\t1\tC:\\FILES\\UTIL\\\tBAR.ZIP\t05 Mar 21:14:07\t Joe Caller\r\n"},
  };
  // Every stat of the list from the second on waits 100 ms, and a line comes every 20 ms:
  // each attempt finds the list changed, by its lease broken or, without a lease, by the check
  // before the replacement. A sixth attempt would not find the list at all.
  struct Mode {
    const char* name;
    std::string faults;
    long long atLeastMs;
    const char* why;
  };
  const Mode modes[] = {
      {"without a lease", "lease#1+=EINVAL,stat@FILES.BBS#2+=sleep100,open@FILES.BBS#6=ENOENT", 900,
       "five attempts: the opening stat of attempts 2 to 5 and all five checks wait"},
      {"with the lease", "stat@FILES.BBS#2+=sleep100,open@FILES.BBS#6=ENOENT", 400,
       "five attempts: the opening stat of attempts 2 to 5 waits, and the writer breaks the "
       "lease meanwhile"},
  };
  for (const Mode& mode : modes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + mode.name);
      Bbs bbs(kUtilArea);
      MakeUtilArea(bbs);
      std::map<std::string, std::string> env;
      env["TALY_FAULTS"] = mode.faults;
      const BackgroundRun child = StartTaly(bbs, c.args, env);
      Writer writer;
      writer.Start(bbs.List(), std::chrono::milliseconds(20));
      const BackgroundResult e = WaitForRun(child);
      const std::vector<std::string> written = writer.Stop();

      EXPECT_EQ(e.exitCode, 0);
      EXPECT_EQ(e.err, c.err);
      EXPECT_EQ(e.out, c.console) << "the failure is reported once, and nothing else";
      EXPECT_EQ(PathExists(bbs.dir / "TALY.PND") ? ReadFile(bbs.dir / "TALY.PND") : "", c.pending);
      EXPECT_GE(e.ms, mode.atLeastMs) << mode.why;
      EXPECT_EQ(ReadFile(bbs.List()), CrLf(Lines(kList, written)))
          << "the original lines unchanged, and every appended line";
      EXPECT_EQ(AreaFiles(bbs), c.areaFiles) << "no temporary file is left";
      const std::string log = ReadFile(bbs.dir / "TALY.LOG");
      EXPECT_EQ(log.rfind(kHeaderStart, 0), 0u) << log;
      EXPECT_EQ(log.find("\r\n"), log.size() - 2) << "the header alone: " << log;
    }
  }
}

TEST(ChangedListE2E, NoLineOfARealConcurrentWriterIsLost) {
  constexpr int kLines = 20000;
  struct Case {
    const char* name;
    std::chrono::microseconds interval;
    int lineLimit;
  };
  const std::vector<Case> cases = {
      {"a line every 2 ms for the whole run", std::chrono::milliseconds(2), 0},
      {"a line every 5 ms for the first 100 ms", std::chrono::milliseconds(5), 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs(kUtilArea);
    MakeUtilArea(bbs);
    std::string list;
    for (int i = 0; i < kLines; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "F%05d.ZIP    Some   description   %d\r\n", i, i);
      list += line;
    }
    WriteFile(bbs.List(), list);
    Writer writer;
    writer.Start(bbs.List(), c.interval, c.lineLimit);
    const BackgroundRun child = StartTaly(bbs, {"/i", "/t"});
    const BackgroundResult e = WaitForRun(child);
    const std::vector<std::string> written = writer.Stop();

    EXPECT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(e.err, "");
    const bool gaveUp = e.out.find("Cant rename .$$$ to .BBS") != std::string::npos;
    std::printf("[ measured ] %s: %zu lines appended during a run of %lld ms; taly %s\n", c.name,
                written.size(), e.ms, gaveUp ? "gave up" : "put its list in place");
    // A backup is made only for a rewrite that stands.
    const std::vector<std::string> expected =
        gaveUp ? std::vector<std::string>{"FILES.BBS"}
               : std::vector<std::string>{"FILES.BBS", "FILES.OLD"};
    EXPECT_EQ(AreaFiles(bbs), expected);

    // Every original line, in order, and after them every appended line, each once.
    const std::string result = ReadFile(bbs.List());
    std::vector<std::string> originals;
    std::vector<std::string> appended;
    for (std::size_t start = 0; start < result.size();) {
      std::size_t end = result.find("\r\n", start);
      if (end == std::string::npos) end = result.size();
      const std::string line = result.substr(start, end - start);
      if (line.rfind("UP", 0) == 0) {
        appended.push_back(line);
      } else {
        EXPECT_TRUE(appended.empty()) << "an original line after an appended one: " << line;
        originals.push_back(line);
      }
      start = end + 2;
    }
    ASSERT_EQ(originals.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%05d.ZIP ", i);
      ASSERT_EQ(originals[static_cast<std::size_t>(i)].rfind(name, 0), 0u)
          << originals[static_cast<std::size_t>(i)];
    }
    ASSERT_EQ(appended.size(), written.size()) << "appended lines lost or doubled";
    for (std::size_t i = 0; i < written.size(); ++i) {
      EXPECT_EQ(appended[i].substr(0, 11), written[i].substr(0, 11));
    }
  }
}

// The check and the replacement are two steps: the BBS may append a line after the check
// passed and before the new list takes the list's name. That line went to the old file and
// must still end up in the list (here the rename is made to wait, so the window is wide).
TEST(ChangedListE2E, ALineAppendedBetweenTheCheckAndTheReplacementIsKept) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> firstAttempt;
  };
  const std::vector<Case> cases = {
      {"adding counters", {"/i"}, kListAdded},
      {"counting a download", {"/u", "/lNODE.LOG"}, kListCounted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs(kUtilArea);
    MakeUtilArea(bbs);
    std::map<std::string, std::string> env;
    env["TALY_FAULTS"] = "rename@FILES.$$$#1=sleep300";
    const BackgroundRun child = StartTaly(bbs, c.args, env);
    const long long firstSize = static_cast<long long>(CrLf(c.firstAttempt).size());
    ASSERT_TRUE(WaitForWindow(child, [&] { return SizeOf(bbs.Temporary()) == firstSize; }));
    AppendLine(bbs.List(), kAppended);
    const BackgroundResult e = WaitForRun(child);
    EXPECT_EQ(e.exitCode, 0);
    EXPECT_EQ(e.err, "");
    const std::string list = ReadFile(bbs.List());
    EXPECT_EQ(list.substr(0, std::min(list.size(), CrLf(c.firstAttempt).size())),
              CrLf(c.firstAttempt));
    EXPECT_NE(list.find("\r\nNEW.ZIP  "), std::string::npos)
        << "the line that the BBS appended is not in the list:\n"
        << list << "files of the area: " << testing::PrintToString(AreaFiles(bbs));
  }
}

}  // namespace
}  // namespace taly::test
