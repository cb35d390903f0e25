// The real binary over real lists: FILES.BBS lists of shareware CD-ROMs and of a BBS archive
// (long file names, tab-indented continuation lines, Unix line ends, a Ctrl-Z at the end),
// read from /work/shared/realdata. Every test skips where that folder is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "plain_forms.h"
#include "test_support.h"

namespace taly::test {
namespace {

namespace fs = std::filesystem;

const char kRealData[] = "/work/shared/realdata";

// The real lists, in a fixed order.
std::vector<std::string> RealLists() {
  std::vector<std::string> lists;
  std::error_code ec;
  for (const char* folder : {"ansi-bbs-files_bbs", "bfds"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(kRealData) / folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".bbs") || name.ends_with(".BBS")) lists.push_back(entry.path().string());
    }
  }
  std::sort(lists.begin(), lists.end());
  return lists;
}

// A BBS whose area n (from 1) has the download directory C:\Ln\ and holds the n-th real list.
struct RealBbs {
  ScratchDir dir;
  std::string drive = dir / "c";
  std::vector<std::string> sources = RealLists();

  RealBbs() {
    std::vector<AreaSetup> areas;
    for (std::size_t n = 1; n <= sources.size(); ++n) {
      areas.push_back({.downloadDir = "C:\\L" + std::to_string(n) + "\\"});
      WriteFile(List(n), ReadFile(sources[n - 1]));
    }
    WriteFile(dir / "AREA.DAT", AreaDatBytes(areas));
  }
  std::string List(std::size_t n) const { return drive + "/L" + std::to_string(n) + "/FILES.BBS"; }
  // Every list's bytes, by area.
  std::vector<std::string> Lists() const {
    std::vector<std::string> all;
    for (std::size_t n = 1; n <= sources.size(); ++n) all.push_back(ReadFile(List(n)));
    return all;
  }
  RunResult Run(const std::vector<std::string>& args) const {
    const RunResult r = RunTaly({.args = args,
                                 .cwd = dir.path,
                                 .env = {{"TALY_DRIVE_C", drive}},
                                 .frozenTime = "2026-03-05 21:14:07"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    return r;
  }
};

#define SKIP_WITHOUT_REAL_DATA()                                                  \
  do {                                                                            \
    if (RealLists().empty()) GTEST_SKIP() << "no real lists below " << kRealData; \
  } while (false)

// A counter of every length of file name is found again: a second and a third /i change no
// list (the first /i gives every file line its counter).
TEST(RealLists, ASecondAndAThirdAddChangeNothing) {
  SKIP_WITHOUT_REAL_DATA();
  RealBbs bbs;
  bbs.Run({"/i"});
  const std::vector<std::string> added = bbs.Lists();
  for (std::size_t n = 0; n < added.size(); ++n) {
    EXPECT_NE(added[n], ReadFile(bbs.sources[n])) << bbs.sources[n];
  }
  for (int run = 2; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    bbs.Run({"/i"});
    const std::vector<std::string> again = bbs.Lists();
    for (std::size_t n = 0; n < added.size(); ++n) {
      EXPECT_EQ(again[n], added[n]) << bbs.sources[n];
    }
  }
}

// /r after /i takes away every counter that /i put in: each line that /i changed comes back
// as it was with the six bytes of its field removed, and no fresh counter is left.
TEST(RealLists, RemoveAfterAddTakesAwayEveryAddedCounter) {
  SKIP_WITHOUT_REAL_DATA();
  RealBbs bbs;
  bbs.Run({"/i"});
  const std::vector<std::string> added = bbs.Lists();
  bbs.Run({"/r"});
  const std::vector<std::string> removed = bbs.Lists();
  std::size_t changed = 0;
  for (std::size_t n = 0; n < added.size(); ++n) {
    SCOPED_TRACE(bbs.sources[n]);
    const std::vector<std::string> before = plain::SplitLines(ReadFile(bbs.sources[n]));
    const std::vector<std::string> withCounters = plain::SplitLines(added[n]);
    const std::vector<std::string> after = plain::SplitLines(removed[n]);
    ASSERT_EQ(withCounters.size(), before.size());
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (withCounters[i] == before[i]) continue;
      ++changed;
      std::string expected = withCounters[i];
      const std::size_t field = expected.find("(   0)");
      ASSERT_NE(field, std::string::npos) << withCounters[i];
      expected.erase(field, 6);
      EXPECT_EQ(after[i], expected) << "line " << i + 1;
      EXPECT_EQ(after[i].find("(   0)"), std::string::npos) << "line " << i + 1;
    }
  }
  EXPECT_GT(changed, 1000u);
}

// Lines that begin with a tab are continuation lines: every switch passes them over, and
// so does the counter update.
TEST(RealLists, TabIndentedLinesComeThroughEverySwitchUnchanged) {
  SKIP_WITHOUT_REAL_DATA();
  auto tabLines = [](const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& line : plain::SplitLines(text)) {
      if (!line.empty() && line[0] == '\t') lines.push_back(line);
    }
    return lines;
  };
  std::size_t tabbed = 0;
  for (const std::string& source : RealLists()) tabbed += tabLines(ReadFile(source)).size();
  ASSERT_GT(tabbed, 0u) << "the real lists hold tab-indented lines";

  const std::vector<std::vector<std::string>> switches = {
      {"/i"},        {"/r"},        {"/t"},
      {"/n1"},       {"/z"},        {"/c1", "/i"},
      {"/c1", "/r"}, {"/c1", "/t"}, {"/i", "/t", "/n3"},
      {"/i", "/z"},  {"/u", "/c1"}, {"/u"},
  };
  for (const std::vector<std::string>& args : switches) {
    std::string name;
    for (const std::string& a : args) name += a + " ";
    SCOPED_TRACE(name);
    RealBbs bbs;
    // Downloads of files whose entries are followed by tab-indented lines.
    std::string log;
    for (std::size_t n = 1; n <= bbs.sources.size(); ++n) {
      if (bbs.sources[n - 1].find("gus_archive") == std::string::npos) continue;
      for (const char* file : {"ZONE66G.ZIP", "XIXIT.ZIP", "XCOM14.ZIP"}) {
        log += "= 05 Mar 21:07:45 MAX  DL-Z C:\\L" + std::to_string(n) + "\\" + file + "\r\n";
      }
    }
    ASSERT_FALSE(log.empty());
    WriteFile(bbs.dir / "MAX.LOG", log);
    const RunResult r = bbs.Run(args);
    if (args == std::vector<std::string>{"/u"}) {
      EXPECT_NE(r.out.find(" Updating: ...... XIXIT.ZIP (   1)"), std::string::npos) << r.out;
    }
    const std::vector<std::string> lists = bbs.Lists();
    for (std::size_t n = 0; n < lists.size(); ++n) {
      EXPECT_EQ(tabLines(lists[n]), tabLines(ReadFile(bbs.sources[n]))) << bbs.sources[n];
    }
  }
}

}  // namespace
}  // namespace taly::test
