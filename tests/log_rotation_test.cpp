// A log that the BBS (or the sysop's rotation) renames away while a scan reads it, with a new
// one made under its name: the scan's reads, its marker and the lines that arrive meanwhile
// all go to the one file the scan opened, and each download is counted once.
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
  const auto deadline = Clock::now() + std::chrono::seconds(30);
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

}  // namespace
}  // namespace taly::test
