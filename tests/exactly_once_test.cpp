// Every logged download counted exactly once, whatever gets in the way: a log that cannot take
// the marker, a drive without its mapping, a list the run may not write, a full disk, lines
// that arrive while the marker is appended, a Ctrl-Z inside a log, a busy BBS whose nodes
// count while the BBS logs. Each time the cause is taken away again, and the runs after it
// count what waited, once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "downloads/journal.h"
#include "downloads_fixture.h"
#include "test_support.h"

namespace taly::test {
namespace {

namespace fs = std::filesystem;

const std::string kHeader = "TALY Vers. 1.029 Log  Created 05 Mar 21:14:07\r\n";

std::string FileOrNothing(const std::string& path) {
  return PathExists(path) ? ReadFile(path) : "";
}

// Nothing waits and no journal is left.
void ExpectNothingLeft(const Bbs& bbs) {
  EXPECT_FALSE(PathExists(bbs.dir / "TALY.PND")) << FileOrNothing(bbs.dir / "TALY.PND");
  EXPECT_FALSE(PathExists(bbs.dir / "TALY.JNL"));
  EXPECT_FALSE(PathExists(bbs.Temporary()));
}

// A download of an area whose drive has no mapping waits for the mapping; the next run that
// has it counts the download first, with its console line and its entry as of its log line.
TEST(ExactlyOnce, ADownloadThatWaitsIsCountedByTheNextRunThatCan) {
  Bbs bbs({{kUtil, ""}, {"E:\\CD\\", ""}}, kNow);
  const std::string driveE = bbs.dir / "e";
  WriteFile(driveE + "/CD/FILES.BBS", CrLf({"GAME.ZIP (   4) A game"}));
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (   1) Foo"}));
  const std::string log =
      CrLf({Caller("Jane Roe"), Download("E:\\CD\\GAME.ZIP"), Download(kUtil + "FOO.ZIP")});
  WriteFile(bbs.Log(), log);

  RunResult r = bbs.Run({"/u", "/f"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", " Using TALY.LOG", "Cant open E:\\CD\\FILES.BBS",
                        " Updating: ........ FOO.ZIP (   2)"}));
  EXPECT_EQ(r.err,
            "taly: hint: drive E: is not mapped; set TALY_DRIVE_E\n"
            "taly: warning: E:\\CD\\GAME.ZIP: kept pending: drive E: is not mapped; set "
            "TALY_DRIVE_E\n");
  EXPECT_EQ(ReadFile(bbs.dir / "TALY.PND"),
            "DL\t1\tE:\\CD\\\tGAME.ZIP\t05 Mar 21:07:45\t Jane Roe\r\n");
  EXPECT_EQ(ReadFile(bbs.Log()), log + kMarker);
  EXPECT_FALSE(PathExists(bbs.dir / "TALY.JNL")) << "the marker is on the disk";

  // Still no mapping: it waits one run longer.
  r = bbs.Run({"/u", "/f"});
  EXPECT_EQ(r.out, Out({"Cant open E:\\CD\\FILES.BBS", " Using MAX.LOG", " Using TALY.LOG"}));
  EXPECT_EQ(ReadFile(bbs.dir / "TALY.PND"),
            "DL\t2\tE:\\CD\\\tGAME.ZIP\t05 Mar 21:07:45\t Jane Roe\r\n");

  r = bbs.Run({"/u", "/f"}, {{"TALY_DRIVE_E", driveE}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            Out({" Updating: ....... GAME.ZIP (   5)", " Using MAX.LOG", " Using TALY.LOG"}));
  EXPECT_EQ(ReadFile(driveE + "/CD/FILES.BBS"), CrLf({"GAME.ZIP (   5) A game"}));
  EXPECT_EQ(ReadFile(bbs.ActivityLog()),
            kHeader + CrLf({"DL:   05 Mar 21:07:45 ........ FOO.ZIP (   2) Jane Roe",
                            "DL:   05 Mar 21:07:45 ....... GAME.ZIP (   5) Jane Roe"}));
  ExpectNothingLeft(bbs);

  r = bbs.Run({"/u", "/f"}, {{"TALY_DRIVE_E", driveE}});
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", " Using TALY.LOG"}));
  EXPECT_EQ(ReadFile(driveE + "/CD/FILES.BBS"), CrLf({"GAME.ZIP (   5) A game"}));
  EXPECT_EQ(ReadFile(bbs.Log()), log + kMarker) << "one marker";
}

// Permission bits only stop a run that is not root's: as root the test runs taly as nobody,
// with the BBS open to every user but for what the test takes away.
struct Permissions {
  int user = geteuid() == 0 ? kNobody : -1;

  static void OpenToAll(const std::string& root) {
    fs::permissions(root, fs::perms::all);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      fs::permissions(e.path(), e.is_directory()
                                    ? fs::perms::all
                                    : fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::group_read | fs::perms::group_write |
                                          fs::perms::others_read | fs::perms::others_write);
    }
  }
  RunResult Run(const Bbs& bbs, const std::vector<std::string>& args) const {
    RunRequest request = bbs.Request(args);
    request.user = user;
    return RunTaly(request);
  }
};

// A log the run may not append to: nothing of it is counted, however often, and once it can
// take the marker every download counts once.
TEST(ExactlyOnce, AReadOnlyLogIsCountedOnceItCanTakeTheMarker) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (   3) Foo"}));
  const std::string log = CrLf({Download(kUtil + "FOO.ZIP")});
  WriteFile(bbs.Log(), log);
  Permissions p;
  Permissions::OpenToAll(bbs.dir.path);
  ASSERT_EQ(chmod(bbs.Log().c_str(), 0444), 0);
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    const RunResult r = p.Run(bbs, {"/u"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Out({" Using MAX.LOG", "Error opening log file for appending"}));
    EXPECT_EQ(r.err,
              "taly: warning: MAX.LOG: nothing of it counted: cannot open for appending: "
              "Permission denied\n");
    EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (   3) Foo"}));
    EXPECT_EQ(ReadFile(bbs.Log()), log);
  }
  ASSERT_EQ(chmod(bbs.Log().c_str(), 0666), 0);
  for (int run = 1; run <= 2; ++run) {
    const RunResult r = p.Run(bbs, {"/u", "--strict"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (   4) Foo"}));
    EXPECT_EQ(ReadFile(bbs.Log()), log + kMarker);
  }
  ExpectNothingLeft(bbs);
}

// A list in a directory the run may not write to: the download waits until it can.
TEST(ExactlyOnce, AListThatCannotBeWrittenIsCountedOnceItCan) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (   3) Foo", "BAR.ZIP (   8) Bar"}));
  const std::string log = CrLf({Download(kUtil + "FOO.ZIP"), Download(kUtil + "BAR.ZIP")});
  WriteFile(bbs.Log(), log);
  Permissions p;
  Permissions::OpenToAll(bbs.dir.path);
  const std::string area = bbs.C("FILES/UTIL");
  ASSERT_EQ(chmod(area.c_str(), 0555), 0);
  RunResult r = p.Run(bbs, {"/u", "--strict"});
  EXPECT_EQ(r.exitCode, 1) << "a warning under --strict";
  const std::string cant = "Cant update C:\\FILES\\UTIL\\FILES.$$$";
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", cant, cant}));
  const std::string why =
      ": kept pending: cannot create C:\\FILES\\UTIL\\FILES.$$$: Permission denied\n";
  EXPECT_EQ(r.err, "taly: warning: C:\\FILES\\UTIL\\FOO.ZIP" + why +
                       "taly: warning: C:\\FILES\\UTIL\\BAR.ZIP" + why);
  EXPECT_EQ(ReadFile(bbs.Log()), log + kMarker);

  ASSERT_EQ(chmod(area.c_str(), 0777), 0);
  r = p.Run(bbs, {"/u", "--strict"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, Out({" Updating: ........ FOO.ZIP (   4)", " Updating: ........ BAR.ZIP (   9)",
                        " Using MAX.LOG"}));
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (   4) Foo", "BAR.ZIP (   9) Bar"}));
  r = p.Run(bbs, {"/u"});
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (   4) Foo", "BAR.ZIP (   9) Bar"}));
  EXPECT_EQ(ReadFile(bbs.Log()), log + kMarker);
  ExpectNothingLeft(bbs);
}

// A full disk under the lists: the guard refuses, the download waits, and a disk with room
// again counts it once.
TEST(ExactlyOnce, AFullDiskGivenRoomAgain) {
  Bbs bbs(kUtilArea, kNow);
  SmallDisk disk(bbs.driveC, "16k");
  if (!disk.mounted) GTEST_SKIP() << disk.why;
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (   3) Foo"}));
  WriteFile(bbs.C("FILLER"), std::string(12288, 'f'));  // three of the four pages
  ASSERT_EQ(disk.FreeBytes(), 0);
  const std::string log = CrLf({Download(kUtil + "FOO.ZIP")});
  WriteFile(bbs.Log(), log);
  RunResult r = bbs.Run({"/u"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find(" Not enough disk space to update: C:\\FILES\\UTIL\\FILES.BBS"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err,
            "taly: warning: C:\\FILES\\UTIL\\FOO.ZIP: kept pending: not enough disk space to "
            "update C:\\FILES\\UTIL\\FILES.BBS\n");
  ASSERT_EQ(unlink(bbs.C("FILLER").c_str()), 0);
  r = bbs.Run({"/u"});
  EXPECT_EQ(r.out, Out({" Updating: ........ FOO.ZIP (   4)", " Using MAX.LOG"}));
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (   4) Foo"}));
  EXPECT_EQ(ReadFile(bbs.Log()), log + kMarker);
  ExpectNothingLeft(bbs);
}

// A log on a full disk: a marker that fits only in part is cut off again, so the log never
// holds part of a marker, and the run with room appends the one marker.
TEST(ExactlyOnce, AMarkerThatFitsOnlyInPartIsCutOffAgain) {
  Bbs bbs(kUtilArea, kNow);
  const std::string driveE = bbs.dir / "e";
  SmallDisk disk(driveE, "16k");
  if (!disk.mounted) GTEST_SKIP() << disk.why;
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (   3) Foo"}));
  // The log ends 20 bytes before the end of its page, and no page is free.
  std::string log = CrLf({Download(kUtil + "FOO.ZIP")});
  log += std::string(4096 - 20 - log.size() - 2, '-') + "\r\n";
  WriteFile(driveE + "/MAX.LOG", log);
  WriteFile(driveE + "/FILLER", std::string(12288, 'f'));
  ASSERT_EQ(disk.FreeBytes(), 0);
  const std::map<std::string, std::string> e = {{"TALY_DRIVE_E", driveE}};
  RunResult r = bbs.Run({"/u", "/lE:\\MAX.LOG"}, e);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Out({" Using E:\\MAX.LOG", " Updating: ........ FOO.ZIP (   4)",
                        "Error appending to log file"}));
  EXPECT_EQ(ReadFile(driveE + "/MAX.LOG"), log) << "no part of a marker";
  EXPECT_TRUE(PathExists(bbs.dir / "TALY.JNL")) << "the journal knows where the scan stood";

  r = bbs.Run({"/u", "/lE:\\MAX.LOG"}, e);
  EXPECT_EQ(r.out, Out({" Using E:\\MAX.LOG", "Error appending to log file"}));
  ASSERT_EQ(unlink((driveE + "/FILLER").c_str()), 0);
  r = bbs.Run({"/u", "/lE:\\MAX.LOG"}, e);
  EXPECT_EQ(r.out, Out({" Using E:\\MAX.LOG"})) << "nothing counted again";
  EXPECT_EQ(ReadFile(driveE + "/MAX.LOG"), log + kMarker);
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (   4) Foo"}));
  ExpectNothingLeft(bbs);
  r = bbs.Run({"/u", "/lE:\\MAX.LOG"}, e);
  EXPECT_EQ(ReadFile(driveE + "/MAX.LOG"), log + kMarker) << "an idle log is left alone";
}

// A Ctrl-Z inside a log is an ordinary byte: the lines after it are read, and the marker goes
// at the log's physical end, where the next run finds it.
TEST(ExactlyOnce, ACtrlZInTheMiddleOfALogCountsOnceOverThreeRuns) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"A.ZIP (   0) a", "B.ZIP (   0) b", "C.ZIP (   0) c"}));
  std::string log = CrLf({Download(kUtil + "A.ZIP")}) + "\x1a";
  for (int i = 0; i < 10; ++i) log += "+ 05 Mar 21:08:0" + std::to_string(i) + " MAX  after\r\n";
  log += CrLf({Download(kUtil + "B.ZIP"), "\x1a some text", Download(kUtil + "C.ZIP")});
  WriteFile(bbs.Log(), log);
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    const RunResult r = bbs.Run({"/u"});
    EXPECT_EQ(r.exitCode, 0);
    if (run == 1) {
      EXPECT_EQ(r.out,
                Out({" Using MAX.LOG", " Updating: .......... A.ZIP (   1)",
                     " Updating: .......... B.ZIP (   1)", " Updating: .......... C.ZIP (   1)"}));
    } else {
      EXPECT_EQ(r.out, Out({" Using MAX.LOG"}));
    }
    EXPECT_EQ(ReadFile(bbs.List()), CrLf({"A.ZIP (   1) a", "B.ZIP (   1) b", "C.ZIP (   1) c"}));
    EXPECT_EQ(ReadFile(bbs.Log()), log + kMarker);
  }
}

// A last line too long for the marker to follow it within a line's 255 bytes: the marker
// starts a line of its own, where the next run finds it.
TEST(ExactlyOnce, AMarkerAfterALongLastLineWithoutALineEnd) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (   3) Foo"}));
  const std::string log = CrLf({Download(kUtil + "FOO.ZIP")}) + "+ " + std::string(300, 'x');
  WriteFile(bbs.Log(), log);
  bbs.Run({"/u"});
  EXPECT_EQ(ReadFile(bbs.Log()), log + "\r\n" + kMarker);
  const RunResult r = bbs.Run({"/u"});
  EXPECT_EQ(r.out, Out({" Using MAX.LOG"}));
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (   4) Foo"}));
}

// Whether the journal holds the position of the scan's end, just before the marker: then the
// run waits inside the marker's append.
bool WaitsBeforeTheMarker(const Bbs& bbs) {
  const std::string journal = FileOrNothing(bbs.dir / "TALY.JNL");
  const std::int64_t end = static_cast<std::int64_t>(FileOrNothing(bbs.Log()).size());
  for (std::size_t at = 0; at < journal.size();) {
    const std::size_t eol = journal.find('\n', at);
    if (eol == std::string::npos) break;
    JournalRecord record;
    if (ParseJournalRecord(journal.substr(at, eol + 1 - at), record) &&
        record.type == JournalRecord::Position && record.position.at.offset == end) {
      return true;
    }
    at = eol + 1;
  }
  return false;
}

// The BBS logs a download while the scan appends its marker: the line lands before the
// marker, and the same run counts it.
TEST(ExactlyOnce, ALineThatArrivesWhileTheMarkerIsAppendedIsCountedInTheSameRun) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (   3) Foo", "BAR.ZIP (   8) Bar"}));
  const std::string log = CrLf({Download(kUtil + "FOO.ZIP")});
  WriteFile(bbs.Log(), log);
  RunRequest request = bbs.Request({"/u", "/f"}, {{"TALY_FAULTS", "write@MAX.LOG#1=sleep1500"}});
  const BackgroundRun run = StartInBackground(request, bbs.dir / "run");
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!WaitsBeforeTheMarker(bbs) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const bool waited = WaitsBeforeTheMarker(bbs);
  const std::string late = Download(kUtil + "BAR.ZIP") + "\r\n";
  const int fd = open(bbs.Log().c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, late.data(), late.size()), static_cast<ssize_t>(late.size()));
  close(fd);
  const BackgroundResult r = WaitForRun(run);
  ASSERT_TRUE(waited) << "the run never stood before its marker";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", " Using TALY.LOG", " Updating: ........ FOO.ZIP (   4)",
                        " Updating: ........ BAR.ZIP (   9)"}));
  EXPECT_EQ(ReadFile(bbs.Log()), log + late + kMarker);
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (   4) Foo", "BAR.ZIP (   9) Bar"}));
  ExpectNothingLeft(bbs);
  const RunResult next = bbs.Run({"/u", "/f"});
  EXPECT_EQ(next.out, Out({" Using MAX.LOG", " Using TALY.LOG"}));
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (   4) Foo", "BAR.ZIP (   9) Bar"}));
}

// Several nodes count after their callers while the BBS keeps logging downloads (one whole
// line per write, as a BBS writes them): every line is counted once, no more.
TEST(ExactlyOnce, ABusyBbsCountsEveryLineOnce) {
  constexpr int kFiles = 6;
  constexpr int kLines = 240;
  constexpr int kNodes = 3;
  Bbs bbs(kUtilArea, kNow);
  std::string list;
  for (int f = 0; f < kFiles; ++f) list += "F" + std::to_string(f) + ".ZIP (   0) file\r\n";
  WriteFile(bbs.List(), list);
  WriteFile(bbs.Log(), "");
  std::atomic<bool> writing{true};
  std::vector<int> logged(kFiles, 0);
  std::thread bbsWriter([&] {
    std::mt19937 random(1029);
    const int fd = open(bbs.Log().c_str(), O_WRONLY | O_APPEND);
    for (int i = 0; i < kLines && fd >= 0; ++i) {
      const int f = static_cast<int>(random() % kFiles);
      ++logged[static_cast<std::size_t>(f)];
      std::string line = Download(kUtil + "F" + std::to_string(f) + ".ZIP") + "\r\n";
      if (i % 40 == 0) line = Caller("Node Caller") + "\r\n" + line;
      if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 25000));
    }
    if (fd >= 0) close(fd);
    writing = false;
  });
  std::vector<std::thread> nodes;
  std::atomic<int> runs{0};
  std::atomic<int> failures{0};
  for (int n = 0; n < kNodes; ++n) {
    nodes.emplace_back([&, n] {
      // One node waits a little before its marker each time, so that lines land there.
      std::map<std::string, std::string> more;
      if (n == 0) more["TALY_FAULTS"] = "write@MAX.LOG#1=sleep15";
      while (writing) {
        const RunResult r = bbs.Run({"/u", "/f"}, more);
        ++runs;
        if (r.exitCode != 0 || !r.err.empty()) ++failures;
      }
    });
  }
  bbsWriter.join();
  for (std::thread& t : nodes) t.join();
  const RunResult last = bbs.Run({"/u", "/f"});
  EXPECT_EQ(last.exitCode, 0) << last.err;
  EXPECT_EQ(failures, 0);
  std::printf("%d node runs while %d lines were logged\n", runs.load(), kLines);

  std::string expected;
  for (int f = 0; f < kFiles; ++f) {
    char counter[8];
    std::snprintf(counter, sizeof counter, "(%4d)", logged[static_cast<std::size_t>(f)]);
    expected += "F" + std::to_string(f) + ".ZIP " + counter + " file\r\n";
  }
  EXPECT_EQ(ReadFile(bbs.List()), expected);
  // One entry for every line, and whole lines only.
  const std::string activity = ReadFile(bbs.ActivityLog());
  EXPECT_TRUE(WholeCrLfLines(activity));
  std::size_t entries = 0;
  for (std::size_t at = activity.find("DL:   "); at != std::string::npos;
       at = activity.find("DL:   ", at + 1)) {
    ++entries;
  }
  EXPECT_EQ(entries, static_cast<std::size_t>(kLines));
  ExpectNothingLeft(bbs);
}

// A run stopped while it counted a log that is rotated before the next run: the journal's
// position belongs to a file that no longer stands under the log's name. What the stopped run
// had not counted of the old log is given up with a warning (it is not counted twice, and the
// new log is no place to look for it), the journal goes, and the new log counts as usual. The
// same when the log is gone altogether.
TEST(ExactlyOnce, ALogRotatedAfterAStoppedRunIsGivenUpWithAWarning) {
  const std::string warning =
      "taly: warning: MAX.LOG: another file stands under this name than the log that a stopped "
      "run was counting; what that run had not counted of the old log is not counted\n";
  for (const bool rotated : {true, false}) {
    SCOPED_TRACE(rotated ? "rotated" : "removed");
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), CrLf({"FOO.ZIP (  11) Foo"}));
    const std::string old = CrLf({Download(kUtil + "FOO.ZIP"), Download(kUtil + "FOO.ZIP")});
    WriteFile(bbs.Log(), old);
    RunResult r = bbs.RunWithFaults({"/u"}, "rename@FILES.$$$#1=kill");
    ASSERT_NE(r.exitCode, 0);
    ASSERT_TRUE(PathExists(bbs.dir / "TALY.JNL"));
    ASSERT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (  11) Foo"}));

    fs::rename(bbs.Log(), bbs.dir / "MAX.OLD");
    if (rotated) WriteFile(bbs.Log(), CrLf({Download(kUtil + "FOO.ZIP")}));
    r = bbs.Run({"/u", "--strict"});
    EXPECT_EQ(r.exitCode, 1) << "a warning under --strict";
    if (rotated) {
      EXPECT_EQ(r.out, Out({" Using MAX.LOG", " Updating: ........ FOO.ZIP (  12)"}));
      EXPECT_EQ(r.err, warning);
      EXPECT_EQ(ReadFile(bbs.Log()), CrLf({Download(kUtil + "FOO.ZIP")}) + kMarker);
    } else {
      EXPECT_EQ(r.out, Out({" Cant find Maximus Log File "}));
      EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile(bbs.List()), CrLf({rotated ? "FOO.ZIP (  12) Foo" : "FOO.ZIP (  11) Foo"}));
    EXPECT_EQ(ReadFile(bbs.dir / "MAX.OLD"), old) << "the old log is left alone";
    EXPECT_FALSE(PathExists(bbs.dir / "TALY.PND"));
    EXPECT_FALSE(PathExists(bbs.dir / "TALY.JNL"));
    // Nothing is given up twice, and nothing of it comes back.
    r = bbs.Run({"/u"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(bbs.List()), CrLf({rotated ? "FOO.ZIP (  12) Foo" : "FOO.ZIP (  11) Foo"}));
  }
}

}  // namespace
}  // namespace taly::test
