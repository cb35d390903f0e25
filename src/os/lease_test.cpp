/*
 * Tests read leases on list files against the running kernel. A test opens a list through a mapped
 * drive, takes a lease on it and lets a forked child append to the same file, since an open for
 * writing is what breaks a read lease; then it asks whether the break was noticed. Refusals come
 * from a writer held open or from injected faults.
 */
#include "os/lease.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/fault.h"
#include "test_support.h"

namespace taly {
namespace {

using test::MappedDrive;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// Members are built in this order and destroyed in reverse: the drive needs dir.path, and the
// mapping goes before the directory does.
struct LeasedList {
  ScratchDir dir;
  MappedDrive drive{'Q', dir.path};
  OsFile file;
  LeasedList() {
    WriteFile(dir / "FILES.BBS", "A\r\n");
    EXPECT_TRUE(OpenForReading("Q:\\FILES.BBS", file).ok());
  }
  ~LeasedList() {
    ReleaseLease(file);
    CloseFile(file);
  }
};

// Another process opens the list for appending and writes a line; true when it could.
bool AppendFromAnotherProcess(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    // The status is 0 only when both the open and the full 4-byte write succeed. _exit ends the
    // child without running the exit handlers it inherited from the test process.
    _exit(fd >= 0 && write(fd, "UP\r\n", 4) == 4 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Lease, HeldUntilAWriterBreaksIt) {
  LeasedList list;
  ASSERT_EQ(TakeReadLease(list.file), Lease::Held);
  EXPECT_FALSE(LeaseBroken(list.file));
  // The handler gives the lease up at once, so the writer is not held back.
  ASSERT_TRUE(AppendFromAnotherProcess(list.dir / "FILES.BBS"));
  // The writer has exited by now, so the break has to be remembered until a lease is taken again.
  EXPECT_TRUE(LeaseBroken(list.file));
  EXPECT_EQ(ReadFile(list.dir / "FILES.BBS"), "A\r\nUP\r\n");
  // Once the writer is done the lease can be had again, unbroken.
  ASSERT_EQ(TakeReadLease(list.file), Lease::Held);
  EXPECT_FALSE(LeaseBroken(list.file));
  ReleaseLease(list.file);
  ASSERT_TRUE(AppendFromAnotherProcess(list.dir / "FILES.BBS"));
  EXPECT_FALSE(LeaseBroken(list.file)) << "a lease given up is not broken";
}

// Several lists hold leases at once: a writer of one breaks that lease alone, and writers of
// two at once break both (their signals may arrive as one).
TEST(Lease, SeveralLeasesBreakEachOnItsOwn) {
  ScratchDir dir;
  MappedDrive drive{'Q', dir.path};
  constexpr int kLists = 3;
  OsFile files[kLists];
  for (int i = 0; i < kLists; ++i) {
    const std::string name = "L" + std::to_string(i) + ".BBS";
    WriteFile(dir / name, "A\r\n");
    ASSERT_TRUE(OpenForReading("Q:\\" + name, files[i]).ok());
    ASSERT_EQ(TakeReadLease(files[i]), Lease::Held);
  }
  ASSERT_TRUE(AppendFromAnotherProcess(dir / "L1.BBS"));
  EXPECT_FALSE(LeaseBroken(files[0]));
  EXPECT_TRUE(LeaseBroken(files[1]));
  EXPECT_FALSE(LeaseBroken(files[2]));
  // Two writers at the same moment.
  const pid_t a = fork();
  // Each child forks a writer of its own, so the two writers can run at once, and hands the result
  // on as its exit status.
  if (a == 0) _exit(AppendFromAnotherProcess(dir / "L0.BBS") ? 0 : 1);
  const pid_t b = fork();
  if (b == 0) _exit(AppendFromAnotherProcess(dir / "L2.BBS") ? 0 : 1);
  int status = 0;
  waitpid(a, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  waitpid(b, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(LeaseBroken(files[0]));
  EXPECT_TRUE(LeaseBroken(files[2]));
  for (OsFile& file : files) {
    ReleaseLease(file);
    CloseFile(file);
  }
}

TEST(Lease, BusyWhileTheFileIsOpenForWriting) {
  LeasedList list;
  const int writer = open((list.dir / "FILES.BBS").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  // Linux grants no read lease while the file is open for writing, even by the process that asks.
  EXPECT_EQ(TakeReadLease(list.file), Lease::Busy);
  EXPECT_EQ(WaitForReadLease(list.file, 20), Lease::Busy) << "after the wait";
  close(writer);
  EXPECT_EQ(WaitForReadLease(list.file, 1000), Lease::Held);
}

TEST(Lease, TheFaultSeamStandsForTheSystemsAnswer) {
#ifndef TALY_FAULT_SEAM
  GTEST_SKIP() << "built without the fault seam";
#else
  LeasedList list;
  // EAGAIN is how fcntl reports a conflicting open, which can pass, so it maps to Busy; EINVAL and
  // EACCES map to Unavailable.
  for (const auto& [rule, lease] :
       std::vector<std::pair<std::string, Lease> >{{"lease=EINVAL", Lease::Unavailable},
                                                   {"lease=EACCES", Lease::Unavailable},
                                                   {"lease=EAGAIN", Lease::Busy}}) {
    SCOPED_TRACE(rule);
    std::vector<FaultRule> rules;
    ASSERT_TRUE(ParseFaultRules(rule, rules));
    SetFaultRules(rules);
    EXPECT_EQ(TakeReadLease(list.file), lease);
    // Cleared in each round, so that no rule reaches the next case or a later test.
    ClearFaultRules();
  }
#endif
}

TEST(Lease, NoneOnAFileThatIsNotOpen) {
  OsFile closed;
  EXPECT_EQ(TakeReadLease(closed), Lease::Unavailable);
}

TEST(Lease, WaitForGrowthSeesAnAppend) {
  LeasedList list;
  EXPECT_FALSE(WaitForGrowth(list.file, 3, 5)) << "nothing came";
  ASSERT_TRUE(AppendFromAnotherProcess(list.dir / "FILES.BBS"));
  // The append has finished, so the file has gone from 3 bytes to 3 + 4 = 7 before this wait
  // begins; measured against 7 below, it has not grown.
  EXPECT_TRUE(WaitForGrowth(list.file, 3, 1000));
  EXPECT_FALSE(WaitForGrowth(list.file, 7, 5));
}

}  // namespace
}  // namespace taly
