// A log that changes under a scan: renamed away (rotated) while the scan reads it, with a new
// one made under its name, or a line that the BBS writes in two pieces while the scan ends.
// The scan's reads, its marker and the lines that arrive meanwhile all go to the one file the
// scan opened, a line is taken once it has its line end, and each download is counted once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "downloads/journal.h"
#include "downloads_fixture.h"
#include "test_support.h"

namespace taly::test {
namespace {

namespace fs = std::filesystem;

// True when the process holds the file open count times (or more).
bool HoldsOpen(pid_t pid, const std::string& path, int count) {
  std::error_code error;
  const fs::path wanted = fs::canonical(path, error);
  if (error) return false;
  int found = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code e;
    if (fs::read_symlink(entry.path(), e) == wanted) ++found;
  }
  return found >= count;
}

// Whether the journal holds a scan position at offset: then the run stands just before its
// marker, which it appends next.
bool JournalStandsAt(const Bbs& bbs, std::int64_t offset) {
  if (!PathExists(bbs.dir / "TALY.JNL")) return false;
  const std::string journal = ReadFile(bbs.dir / "TALY.JNL");
  for (std::size_t at = 0; at < journal.size();) {
    const std::size_t eol = journal.find('\n', at);
    if (eol == std::string::npos) break;
    JournalRecord record;
    if (ParseJournalRecord(journal.substr(at, eol + 1 - at), record) &&
        record.type == JournalRecord::Position && record.position.at.offset == offset) {
      return true;
    }
    at = eol + 1;
  }
  return false;
}

template <typename Condition>
bool WaitUntil(Condition condition) {
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (!condition() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

void Append(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// The log is rotated after the scan opened it and before it could take the marker: nothing
// of the old file is counted and it stays as it was (its downloads after the last marker went
// with it, as at any rotation between two runs); the new file under the name is scanned in
// the same run and gets the marker.
TEST(LogRotation, ALogReplacedBeforeItsMarkerCouldBeTakenIsLeftForTheNewOne) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (   3) Foo", "BAR.ZIP (   8) Bar"}));
  const std::string oldLog = CrLf({Download(kUtil + "FOO.ZIP")});
  WriteFile(bbs.Log(), oldLog);
  // The run waits before it opens the log for appending, with the log open for reading.
  const BackgroundRun run = StartInBackground(
      bbs.Request({"/u"}, {{"TALY_FAULTS", "append@MAX.LOG#1=sleep1500"}}), bbs.dir / "run");
  const bool opened = WaitUntil([&] { return HoldsOpen(run.pid, bbs.Log(), 1); });
  fs::rename(bbs.Log(), bbs.dir / "MAX.001");
  const std::string newLog = CrLf({Caller("Jane Roe"), Download(kUtil + "BAR.ZIP")});
  WriteFile(bbs.Log(), newLog);
  const BackgroundResult r = WaitForRun(run);
  ASSERT_TRUE(opened) << "the run never held the log open";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", " Updating: ........ BAR.ZIP (   9)"}));
  EXPECT_EQ(ReadFile(bbs.dir / "MAX.001"), oldLog);
  EXPECT_EQ(ReadFile(bbs.Log()), newLog + kMarker);
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (   3) Foo", "BAR.ZIP (   9) Bar"}));
  EXPECT_FALSE(PathExists(bbs.dir / "TALY.JNL"));

  const RunResult next = bbs.Run({"/u"});
  EXPECT_EQ(next.out, Out({" Using MAX.LOG"}));
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (   3) Foo", "BAR.ZIP (   9) Bar"}));
}

// The log is rotated while the scan appends its marker, after a line arrived: the marker and
// the late line's count go with the old file, and the new file is counted from its start by
// the next run.
TEST(LogRotation, ALogReplacedWhileItsMarkerIsAppendedKeepsItsMarkerAndItsLateLines) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (   3) Foo", "BAR.ZIP (   8) Bar"}));
  const std::string oldLog = CrLf({Download(kUtil + "FOO.ZIP")});
  WriteFile(bbs.Log(), oldLog);
  const BackgroundRun run = StartInBackground(
      bbs.Request({"/u"}, {{"TALY_FAULTS", "write@MAX.LOG#1=sleep1500"}}), bbs.dir / "run");
  const bool waited =
      WaitUntil([&] { return JournalStandsAt(bbs, static_cast<std::int64_t>(oldLog.size())); });
  const std::string late = CrLf({Download(kUtil + "BAR.ZIP")});
  Append(bbs.Log(), late);
  fs::rename(bbs.Log(), bbs.dir / "MAX.001");
  // Longer than the old file, so that a read by name would find lines at the old offsets.
  const std::string newLog =
      CrLf({Caller("Jane Roe"), Download(kUtil + "FOO.ZIP"), Download(kUtil + "FOO.ZIP")});
  WriteFile(bbs.Log(), newLog);
  const BackgroundResult r = WaitForRun(run);
  ASSERT_TRUE(waited) << "the run never stood before its marker";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", " Updating: ........ FOO.ZIP (   4)",
                        " Updating: ........ BAR.ZIP (   9)"}));
  EXPECT_EQ(ReadFile(bbs.dir / "MAX.001"), oldLog + late + kMarker);
  EXPECT_EQ(ReadFile(bbs.Log()), newLog);
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (   4) Foo", "BAR.ZIP (   9) Bar"}));
  EXPECT_FALSE(PathExists(bbs.dir / "TALY.JNL"));

  // The new log has no marker: the next run counts it from its start, once.
  RunResult next = bbs.Run({"/u"});
  EXPECT_EQ(next.out, Out({" Using MAX.LOG", " Updating: ........ FOO.ZIP (   5)",
                           " Updating: ........ FOO.ZIP (   6)"}));
  EXPECT_EQ(ReadFile(bbs.Log()), newLog + kMarker);
  next = bbs.Run({"/u"});
  EXPECT_EQ(next.out, Out({" Using MAX.LOG"}));
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (   6) Foo", "BAR.ZIP (   9) Bar"}));
  EXPECT_EQ(ReadFile(bbs.dir / "MAX.001"), oldLog + late + kMarker);
}

// A log replaced again every time the scan opens it is given up after three tries, with
// nothing of it counted; the next run counts the file then under the name, once.
TEST(LogRotation, ALogReplacedOverAndOverIsGivenUp) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (   3) Foo"}));
  const std::string log = CrLf({Download(kUtil + "FOO.ZIP")});
  WriteFile(bbs.Log(), log);
  const BackgroundRun run = StartInBackground(
      bbs.Request({"/u"}, {{"TALY_FAULTS", "append@MAX.LOG#1+=sleep300"}}), bbs.dir / "run");
  int replaced = 0;
  for (; replaced < 3; ++replaced) {
    if (!WaitUntil([&] { return HoldsOpen(run.pid, bbs.Log(), 1); })) break;
    fs::rename(bbs.Log(), bbs.dir / ("MAX.00" + std::to_string(replaced)));
    WriteFile(bbs.Log(), log);
  }
  const BackgroundResult r = WaitForRun(run);
  ASSERT_EQ(replaced, 3) << "the run did not open each new log";
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err,
            "taly: warning: MAX.LOG: nothing of it counted: cannot open for appending: another "
            "file was put under its name while it was read\n");
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", "Error opening log file for appending"}));
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (   3) Foo"}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadFile(bbs.dir / ("MAX.00" + std::to_string(i))), log) << i;
  }
  EXPECT_EQ(ReadFile(bbs.Log()), log);

  const RunResult next = bbs.Run({"/u"});
  EXPECT_EQ(next.out, Out({" Using MAX.LOG", " Updating: ........ FOO.ZIP (   4)"}));
  EXPECT_EQ(ReadFile(bbs.Log()), log + kMarker);
}

// The BBS writes a download line in two pieces, and the scan reaches the log's end between
// them: the line without its line end gets a moment to end, and is counted whole.
TEST(LogLineInPieces, TheLastLineOfTheScanIsTakenOnceItHasEnded) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (   3) Foo"}));
  const std::string line = Download(kUtil + "FOO.ZIP");
  const std::string head = CrLf({Caller("Jane Roe")});
  const std::string first = line.substr(0, 38);
  WriteFile(bbs.Log(), head + first);
  // The wait for the rest of the line is made longer, so that the rest surely comes in it.
  const BackgroundRun run = StartInBackground(
      bbs.Request({"/u"}, {{"TALY_FAULTS", "stat@MAX.LOG#2=sleep1500"}}), bbs.dir / "run");
  // Open for reading and for appending: the scan counts, and is about to reach the log's
  // end. The rest comes once it stands there, in the wait.
  const bool reached = WaitUntil([&] { return HoldsOpen(run.pid, bbs.Log(), 2); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Append(bbs.Log(), line.substr(38) + "\r\n");
  const BackgroundResult r = WaitForRun(run);
  ASSERT_TRUE(reached) << "the run never held the log open twice";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", " Updating: ........ FOO.ZIP (   4)"}));
  EXPECT_EQ(ReadFile(bbs.Log()), head + line + "\r\n" + kMarker);
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (   4) Foo"}));
}

// The first piece of a line arrives after the scan's end and before the marker, the second
// while the marker waits: the marker goes after the whole line, which the same run counts.
TEST(LogLineInPieces, ALineThatArrivesInPiecesBeforeTheMarkerIsCountedWhole) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (   3) Foo", "BAR.ZIP (   8) Bar"}));
  const std::string log = CrLf({Download(kUtil + "FOO.ZIP")});
  WriteFile(bbs.Log(), log);
  // Each flush of the journal waits a little, the wait for the line's rest longer.
  const BackgroundRun run = StartInBackground(
      bbs.Request({"/u"}, {{"TALY_FAULTS", "sync@TALY.JNL#1+=sleep300,stat@MAX.LOG#2=sleep1500"}}),
      bbs.dir / "run");
  const bool waited =
      WaitUntil([&] { return JournalStandsAt(bbs, static_cast<std::int64_t>(log.size())); });
  const std::string line = Download(kUtil + "BAR.ZIP");
  Append(bbs.Log(), line.substr(0, 38));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Append(bbs.Log(), line.substr(38) + "\r\n");
  const BackgroundResult r = WaitForRun(run);
  ASSERT_TRUE(waited) << "the run never stood before its marker";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", " Updating: ........ FOO.ZIP (   4)",
                        " Updating: ........ BAR.ZIP (   9)"}));
  EXPECT_EQ(ReadFile(bbs.Log()), log + line + "\r\n" + kMarker);
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (   4) Foo", "BAR.ZIP (   9) Bar"}));
  const RunResult next = bbs.Run({"/u"});
  EXPECT_EQ(next.out, Out({" Using MAX.LOG"}));
}

}  // namespace
}  // namespace taly::test
