/*
 * Checks that registered temporary files are deleted, by a direct call and by the ways a run ends
 * early, and that other files stay. The first tests work on the slot table of the test process
 * itself; the death tests end the run in a child process, and the parent then checks the exit
 * code, the text on stderr and, where a file was registered, the directory.
 */
#include "os/temporary_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "os/fatal.h"
#include "test_support.h"

namespace taly {
namespace {

using test::ListDir;
using test::MappedDrive;
using test::ScratchDir;
using test::WriteFile;

// Whatever a test leaves registered is let go on the way out, and never removed.
struct Registry {
  // The slot table belongs to the whole process, so a slot left taken would count in the next
  // test. Forgetting a free slot changes nothing.
  ~Registry() {
    for (int slot = 0; slot < kTemporaryFileSlots; ++slot) ForgetTemporaryFile(slot);
  }
};

TEST(TemporaryFiles, RemovesWhatIsRegisteredAndNothingElse) {
  ScratchDir dir;
  MappedDrive drive('Q', dir.path);
  Registry registry;
  WriteFile(dir / "files/FILES.$$$", "half a list");
  WriteFile(dir / "files/FILES.BBS", "the list");
  WriteFile(dir / "OTHER.$$$", "forgotten");
  // The DOS path is resolved without regard to letter case, as everywhere.
  const int first = RegisterTemporaryFile("Q:\\FILES\\FILES.$$$");
  const int second = RegisterTemporaryFile("q:\\other.$$$");
  ASSERT_NE(first, kNotRegistered);
  ASSERT_NE(second, kNotRegistered);
  EXPECT_NE(first, second);
  EXPECT_EQ(RegisteredTemporaryFiles(), 2);
  ForgetTemporaryFile(second);
  EXPECT_EQ(RegisteredTemporaryFiles(), 1);
  RemoveTemporaryFiles();
  EXPECT_EQ(RegisteredTemporaryFiles(), 0);
  EXPECT_EQ(ListDir(dir / "files"), std::vector<std::string>{"FILES.BBS"});
  EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"OTHER.$$$", "files"}));
  RemoveTemporaryFiles();  // an empty registry removes nothing
  EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"OTHER.$$$", "files"}));
}

TEST(TemporaryFiles, AFullTableOrAPathOfNoDriveRegistersNothing) {
  ScratchDir dir;
  MappedDrive drive('Q', dir.path);
  test::EnvVar unmapped("TALY_DRIVE_R", std::nullopt);
  Registry registry;
  EXPECT_EQ(RegisterTemporaryFile("R:\\FILES.$$$"), kNotRegistered);
  for (int i = 0; i < kTemporaryFileSlots; ++i) {
    WriteFile(dir / ("T" + std::to_string(i)), "");
    EXPECT_NE(RegisterTemporaryFile("Q:\\T" + std::to_string(i)), kNotRegistered) << i;
  }
  WriteFile(dir / "ONE.MORE", "");
  EXPECT_EQ(RegisterTemporaryFile("Q:\\ONE.MORE"), kNotRegistered);
  // The slot is -1, below the valid range, so the call returns before it touches the table.
  ForgetTemporaryFile(kNotRegistered);  // let pass
  EXPECT_EQ(RegisteredTemporaryFiles(), kTemporaryFileSlots);
  // A slot set free is found wherever it lies.
  ForgetTemporaryFile(kTemporaryFileSlots / 2);
  // The one free slot is 300 of 600. The search goes once round the table from where the last one
  // stopped: starting at slot 2, say, it gets there at n = 298.
  EXPECT_EQ(RegisterTemporaryFile("Q:\\ONE.MORE"), kTemporaryFileSlots / 2);
  EXPECT_EQ(RegisteredTemporaryFiles(), kTemporaryFileSlots);
}

TEST(TemporaryFilesDeathTest, TheFatalEndRemovesTheRegisteredFiles) {
  ScratchDir dir;
  MappedDrive drive('Q', dir.path);
  WriteFile(dir / "FILES.$$$", "half a list");
  // The child registers in its own copy of the table, so the parent's is not changed. Exit code 99
  // sets a failed registration apart from the expected 74.
  EXPECT_EXIT(
      {
        if (RegisterTemporaryFile("Q:\\FILES.$$$") == kNotRegistered) std::_Exit(99);
        EndRunWith(FailureOf("cannot write", "Q:\\FILES.$$$", IoStatus{ENOSPC}));
      },
      ::testing::ExitedWithCode(74),
      "^taly: cannot write: Q:\\\\FILES\\.\\$\\$\\$: No space left on device\n$");
  EXPECT_TRUE(ListDir(dir.path).empty());

  // The first child deleted the file, so it is made again for the plain EndRun; the empty pattern
  // there accepts whatever is on stderr.
  WriteFile(dir / "FILES.$$$", "half a list");
  EXPECT_EXIT(
      {
        if (RegisterTemporaryFile("Q:\\FILES.$$$") == kNotRegistered) std::_Exit(99);
        EndRun(10);
      },
      ::testing::ExitedWithCode(10), "");
  EXPECT_TRUE(ListDir(dir.path).empty());
}

TEST(TemporaryFilesDeathTest, AFailureWithAReasonOfItsOwn) {
  // The error number is 0, and the message ends with the reason given here instead of a system
  // error text; the exit code is still 74.
  EXPECT_EXIT(EndRunWith(IoFailure{"cannot read", "area.dat", 0, "file holds fewer than 6 bytes"}),
              ::testing::ExitedWithCode(74),
              "^taly: cannot read: area.dat: file holds fewer than 6 bytes\n$");
}

}  // namespace
}  // namespace taly
