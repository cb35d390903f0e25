// Paths of AREA.DAT and the logs that climb with "..": the real binary never reads, writes,
// renames or erases anything outside the directory of the drive they name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace taly::test {
namespace {

namespace fs = std::filesystem;

// Every file below dir with its bytes and modification time.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().string();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    files[fs::relative(entry.path(), dir).string()] = ReadFile(path) + "@" +
                                                      std::to_string(st.st_mtim.tv_sec) + "." +
                                                      std::to_string(st.st_mtim.tv_nsec);
  }
  return files;
}

TEST(DriveEscape, DotDotInAreaDatAndTheLogStaysOnTheDrive) {
  ScratchDir root;
  const std::string bbs = root / "bbs";
  const std::string drive = root / "c";
  // Outside the drive: the files an escaping path would reach.
  const std::string list = CrLf({"FOO.ZIP Foo", "BAR.ZIP Bar"});
  WriteFile(root / "outside/OWN.BBS", list);
  WriteFile(root / "outside/FILES.BBS", list);
  // On the drive: where the paths lead when ".." stops at the drive's root.
  WriteFile(drive + "/outside/OWN.BBS", list);
  WriteFile(drive + "/outside/FILES.BBS", list);
  WriteFile(bbs + "/AREA.DAT", AreaDatBytes({{"C:\\..\\outside\\", "C:\\..\\outside\\OWN.BBS"},
                                             {"C:\\FILES\\..\\..\\outside\\", ""},
                                             {"C:/../outside/", ""},
                                             {"C:\\\\..\\outside\\", ""},
                                             {"C:..\\outside\\", ""}}));
  const std::string download = "= 05 Mar 21:07:45 MAX  DL-Z ";
  WriteFile(
      bbs + "/MAX.LOG",
      CrLf({download + "C:\\..\\outside\\FOO.ZIP", download + "C:\\FILES\\..\\..\\outside\\FOO.ZIP",
            download + "C:..\\outside\\BAR.ZIP", download + "C:\\\\..\\outside\\BAR.ZIP"}));
  const auto outside = Snapshot(root / "outside");
  const std::vector<std::string> top = ListDir(root.path);

  // Each run works on the lists where the paths lead on the drive (four areas share
  // C:\outside\FILES.BBS) and touches nothing outside.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> filesBbs;
    std::vector<std::string> own;
  } steps[] = {
      {{"/i"},
       {"FOO.ZIP (   0) Foo", "BAR.ZIP (   0) Bar"},
       {"FOO.ZIP (   0) Foo", "BAR.ZIP (   0) Bar"}},
      {{"/u"},
       {"FOO.ZIP (   1) Foo", "BAR.ZIP (   2) Bar"},
       {"FOO.ZIP (   1) Foo", "BAR.ZIP (   0) Bar"}},
      {{"/n1"},
       {"FOO.ZIP [   1] Foo", "BAR.ZIP [   2] Bar"},
       {"FOO.ZIP [   1] Foo", "BAR.ZIP [   0] Bar"}},
      {{"/c1", "/t", "/r", "/f"}, {"FOO.ZIP Foo", "BAR.ZIP Bar"}, {"FOO.ZIP Foo", "BAR.ZIP Bar"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args[0]);
    const RunResult r = RunTaly({.args = step.args,
                                 .cwd = bbs,
                                 .env = {{"TALY_DRIVE_C", drive}},
                                 .frozenTime = "2026-03-05 21:14:07"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Snapshot(root / "outside"), outside);
    EXPECT_EQ(ListDir(root.path), top);
    EXPECT_EQ(ReadFile(drive + "/outside/FILES.BBS"), CrLf(step.filesBbs));
    EXPECT_EQ(ReadFile(drive + "/outside/OWN.BBS"), CrLf(step.own));
  }
  EXPECT_EQ(ListDir(drive + "/outside"),
            (std::vector<std::string>{"FILES.BBS", "FILES.OLD", "OWN.BBS", "OWN.OLD"}));
}

}  // namespace
}  // namespace taly::test
