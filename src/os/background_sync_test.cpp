#include "os/background_sync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "os/fault.h"
#include "test_support.h"

namespace taly {
namespace {

using test::MappedDrive;
using test::ScratchDir;
using test::WriteFile;

// Three open files on drive C, each an item of the flushes.
struct ThreeFiles {
  ThreeFiles() : drive('C', root.path) {
    for (int i = 0; i < 3; ++i) {
      paths.push_back(std::string("C:\\") + static_cast<char>('A' + i) + ".TXT");
      WriteFile(root / (std::string(1, static_cast<char>('A' + i)) + ".TXT"), "text\r\n");
    }
    files.resize(3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(
          OpenForReading(paths[static_cast<std::size_t>(i)], files[static_cast<std::size_t>(i)])
              .ok());
    }
    for (std::size_t i = 0; i < 3; ++i) items.push_back({&files[i], paths[i], 1});
  }
  ~ThreeFiles() {
    for (OsFile& f : files) CloseFile(f);
  }
  ScratchDir root;
  MappedDrive drive;
  std::vector<std::string> paths;
  std::vector<OsFile> files;
  std::vector<SyncItem> items;
};

TEST(BackgroundSync, FlushesWhileTheCallerGoesOn) {
  ThreeFiles f;
  BackgroundSync sync;
  EXPECT_FALSE(BackgroundSyncRunning(sync));
  StartBackgroundSync(sync, f.items.data(), 1, f.items.data() + 1, 2);
  EXPECT_TRUE(BackgroundSyncRunning(sync));
  const BackgroundSyncResult r = FinishBackgroundSync(sync);
  EXPECT_FALSE(BackgroundSyncRunning(sync));
  EXPECT_TRUE(r.directories.ok());
  EXPECT_TRUE(r.data.ok());
  // Nothing running: nothing to wait for.
  EXPECT_TRUE(FinishBackgroundSync(sync).data.ok());
}

TEST(BackgroundSync, AFileThatIsNotOpenFailsItsHalf) {
  ThreeFiles f;
  CloseFile(f.files[1]);
  BackgroundSync sync;
  StartBackgroundSync(sync, f.items.data(), 1, f.items.data() + 1, 2);
  const BackgroundSyncResult r = FinishBackgroundSync(sync);
  EXPECT_TRUE(r.directories.ok());
  EXPECT_EQ(r.data.error, EBADF);
  EXPECT_EQ(r.dataFailed, 0u);  // the first item of the data half: its file system's
}

#ifdef TALY_FAULT_SEAM
// The seam is passed when the flush starts, as by the flushes of the file layer: the failure
// is laid to the item whose rule struck, in its half.
TEST(BackgroundSync, FaultRulesStrikeTheirItem) {
  struct Case {
    const char* rules;
    int directoryError;
    std::size_t directoryFailed;
    int dataError;
    std::size_t dataFailed;
  };
  const Case cases[] = {
      {"sync@\\C.TXT", 0, 0, EIO, 1},
      {"sync@\\B.TXT=ENOSPC", 0, 0, ENOSPC, 0},
      {"syncdir@\\A.TXT", EIO, 0, 0, 0},
      {"syncdir,sync", EIO, 0, EIO, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    ThreeFiles f;
    std::vector<FaultRule> rules;
    ASSERT_TRUE(ParseFaultRules(c.rules, rules));
    SetFaultRules(rules);
    BackgroundSync sync;
    StartBackgroundSync(sync, f.items.data(), 1, f.items.data() + 1, 2);
    ClearFaultRules();
    const BackgroundSyncResult r = FinishBackgroundSync(sync);
    EXPECT_EQ(r.directories.error, c.directoryError);
    if (c.directoryError != 0) {
      EXPECT_EQ(r.directoryFailed, c.directoryFailed);
    }
    EXPECT_EQ(r.data.error, c.dataError);
    if (c.dataError != 0) {
      EXPECT_EQ(r.dataFailed, c.dataFailed);
    }
  }
}
#endif

}  // namespace
}  // namespace taly
