// --dry-run: every job on a BBS with something of every kind a run writes. The BBS stays as it
// was (names, bytes, modification times), the run prints what the same run without
// --dry-run prints, and its diff, applied with patch(1), gives exactly what that run writes.
// A write path that does not go through the file layer's hooked operations fails here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "downloads_fixture.h"
#include "test_support.h"

namespace taly::test {
namespace {

namespace fs = std::filesystem;

const std::string kIntro = " Dry run: nothing was written. What the run would change:\r\n";
const std::string kNothing = " Dry run: nothing was written, and no file would change.\r\n";

const std::vector<AreaSetup> kAreas = {
    {"C:\\FILES\\UTIL\\", ""},
    {"C:\\FILES\\GAMES\\", ""},
    {"C:\\FILES\\DOCS\\", "C:\\FILES\\DOCS\\DOCS.LST"},
    // Its list cannot be replaced: REF.BBS is another list already.
    {"C:\\FILES\\REF\\", "C:\\FILES\\REF\\REF.LST"},
    {"D:\\NEW\\", ""},            // drive D is not mapped
    {"C:\\FILES\\LINKED\\", ""},  // its list is a symbolic link
};

// The BBS: lists with CR LF, LF and an end-of-file mark, a stale temporary file and backup, a
// list that is a symbolic link, logs with new downloads (two on one list, one on an unmapped drive)
// and end-of-file marks, and TALY.LOG.
void Populate(const Bbs& bbs, bool withActivityLog = true) {
  WriteFile(bbs.C("FILES/UTIL/FILES.BBS"),
            CrLf({"ARC.EXE   (  12) The   archiver", "PKZ.EXE  A  zip   tool", " continued",
                  "LHA.EXE (9999) capped", "", "-- Other --", "UNZIP.EXE    (   4)  unzip"}) +
                "\x1a" + "after the mark\r\n");
  WriteFile(bbs.C("FILES/UTIL/FILES.OLD"), "an old backup\r\n");
  WriteFile(bbs.C("FILES/UTIL/FILES.$$$"), "left by a failed run\r\n");
  WriteFile(bbs.C("FILES/GAMES/files.bbs"), "DOOM.ZIP  (   3) Doom\nTETRIS.ZIP [0007]  Tetris\n");
  WriteFile(bbs.C("FILES/DOCS/DOCS.LST"),
            CrLf({"FAQ.TXT [0004] Questions", "README.TXT  Read me"}));
  WriteFile(bbs.C("FILES/REF/REF.LST"), CrLf({"BOOK.TXT  A book"}));
  WriteFile(bbs.C("FILES/REF/REF.BBS"), CrLf({"OTHER.TXT  Another list"}));
  WriteFile(bbs.C("FILES/REAL/LIST.BBS"), CrLf({"LINKED.ZIP   A  linked list"}));
  MakeDirs(bbs.C("FILES/LINKED"));
  fs::create_symlink("../REAL/LIST.BBS", bbs.C("FILES/LINKED/FILES.BBS"));
  WriteFile(
      bbs.Log(),
      CrLf({Caller("Old Caller"), "+ 05 Mar 20:00:00 TALY Begin Vers. 1.029", "",
            Caller("John Smith"), Download("C:\\FILES\\UTIL\\ARC.EXE"),
            Download("C:\\FILES\\UTIL\\PKZ.EXE"), Download("C:\\FILES\\GAMES\\DOOM.ZIP"),
            Download("D:\\NEW\\X.ZIP"), Download("C:\\FILES\\REF\\BOOK.TXT"),
            Download("C:\\FILES\\LINKED\\LINKED.ZIP"), Download("C:\\FILES\\UTIL\\ARC.EXE")}) +
          "\x1a");
  WriteFile(bbs.Mailer(), CrLf({Sent("C:\\FILES\\UTIL\\LHA.EXE"), Sent("C:\\FILES\\DOCS\\FAQ.TXT"),
                                Sent("C:\\FILES\\UTIL\\ARC.EXE")}));
  if (withActivityLog) {
    WriteFile(bbs.ActivityLog(), "TALY Vers. 1.029 Log  Created 01 Mar 10:00:00\r\n\x1a");
  }
}

// The regular files below a directory with their bytes, and the directories; AREA.DAT aside.
std::map<std::string, std::string> Contents(const std::string& root) {
  std::map<std::string, std::string> contents;
  for (const auto& [path, entry] : SnapshotTree(root)) {
    if (path != "AREA.DAT") contents[path] = entry.bytes;  // read only; it would fill a failure
  }
  return contents;
}

// The host file of a DOS path of the report: drive C in the BBS's drive directory, anything
// else in the run's directory, each component found without regard to case.
std::string HostOf(const Bbs& bbs, std::string dos) {
  std::string path = bbs.dir.path;
  if (dos.size() > 2 && (dos[0] == 'C' || dos[0] == 'c') && dos[1] == ':') {
    path = bbs.driveC;
    dos = dos.substr(2);
  } else if (!dos.empty() && dos[0] == '\\') {
    path.clear();  // a host path written with backslashes
  }
  std::size_t start = 0;
  while (start <= dos.size()) {
    std::size_t stop = dos.find('\\', start);
    if (stop == std::string::npos) stop = dos.size();
    std::string part = dos.substr(start, stop - start);
    if (!part.empty()) {
      std::string found = part;
      if (!PathExists(path + "/" + part) && fs::is_directory(path)) {
        for (const std::string& name : ListDir(path)) {
          if (name.size() == part.size() &&
              std::equal(name.begin(), name.end(), part.begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) ==
                       std::toupper(static_cast<unsigned char>(b));
              })) {
            found = name;
            break;
          }
        }
      }
      path += "/" + found;
    }
    start = stop + 1;
  }
  return path;
}

struct Report {
  std::string console;  // what came before the report
  bool changes = false;
  std::vector<std::pair<std::string, std::string>> copies;  // to, from (DOS paths)
  struct Piece {
    std::string oldLabel, newLabel, text;
  };
  std::vector<Piece> pieces;
};

// Splits the output of a dry run into the run's own output and the report's parts.
Report SplitReport(const std::string& out) {
  Report report;
  std::size_t at = out.find(kIntro);
  if (at == std::string::npos) {
    at = out.find(kNothing);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(at + kNothing.size(), out.size()) << "nothing after the line";
    report.console = out.substr(0, at);
    return report;
  }
  report.console = out.substr(0, at);
  report.changes = true;
  std::vector<std::string> lines;
  for (std::size_t p = at + kIntro.size(); p < out.size();) {
    std::size_t lf = out.find('\n', p);
    if (lf == std::string::npos) lf = out.size() - 1;
    lines.push_back(out.substr(p, lf + 1 - p));
    p = lf + 1;
  }
  const std::string kCopyStart = "Copy: ";
  const std::string kCopy = " would hold ";
  const std::string kNow = " as it is now\n";
  for (std::size_t i = 0; i < lines.size();) {
    const std::string& line = lines[i];
    if (line.rfind("--- ", 0) == 0 && i + 1 < lines.size() && lines[i + 1].rfind("+++ ", 0) == 0) {
      Report::Piece piece;
      piece.oldLabel = line.substr(4, line.size() - 5);
      piece.newLabel = lines[i + 1].substr(4, lines[i + 1].size() - 5);
      piece.text = line + lines[i + 1];
      i += 2;
      while (i < lines.size() && lines[i].rfind("@@ -", 0) == 0) {
        long a = 0, b = 1, c = 0, d = 1;
        const char* h = lines[i].c_str() + 4;
        char* end = nullptr;
        a = std::strtol(h, &end, 10);
        if (*end == ',') b = std::strtol(end + 1, &end, 10);
        c = std::strtol(end + 2, &end, 10);
        if (*end == ',') d = std::strtol(end + 1, &end, 10);
        (void)a;
        (void)c;
        piece.text += lines[i++];
        while ((b > 0 || d > 0) && i < lines.size()) {
          const char kind = lines[i][0];
          if (kind == ' ' || kind == '-') --b;
          if (kind == ' ' || kind == '+') --d;
          piece.text += lines[i++];
          if (i < lines.size() && lines[i] == "\\ No newline at end of file\n") {
            piece.text += lines[i++];
          }
        }
      }
      report.pieces.push_back(piece);
      continue;
    }
    const std::size_t copy = line.find(kCopy);
    if (line.rfind(kCopyStart, 0) == 0 && copy != std::string::npos && line.size() > kNow.size() &&
        line.compare(line.size() - kNow.size(), kNow.size(), kNow) == 0) {
      report.copies.emplace_back(
          line.substr(kCopyStart.size(), copy - kCopyStart.size()),
          line.substr(copy + kCopy.size(), line.size() - kNow.size() - copy - kCopy.size()));
      ++i;
      continue;
    }
    ADD_FAILURE() << "not a part of the report: " << line;
    ++i;
  }
  return report;
}

// Does to the BBS what the report says: the copies (of files as they are before the run),
// then each diff with patch(1).
void ApplyReport(const Bbs& bbs, const Report& report) {
  std::vector<std::pair<std::string, std::string>> copies;
  for (const auto& [to, from] : report.copies) {
    copies.emplace_back(HostOf(bbs, to), ReadFile(HostOf(bbs, from)));
  }
  for (const auto& [path, bytes] : copies) WriteFile(path, bytes);
  ScratchDir work;
  int n = 0;
  for (const Report::Piece& piece : report.pieces) {
    const std::string label = piece.newLabel == "/dev/null" ? piece.oldLabel : piece.newLabel;
    const std::string target = HostOf(bbs, label);
    const std::string diff = work / std::to_string(n++);
    WriteFile(diff, piece.text);
    const std::string command =
        "patch -s -f -E --no-backup-if-mismatch '" + target + "' '" + diff + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << piece.text;
  }
}

struct Case {
  std::vector<std::string> args;
  std::string faults;
  bool withActivityLog = true;
};

// Runs the case with --dry-run on one BBS and without on its twin, and compares.
void CheckAgainstRealRun(const Bbs& dry, const Bbs& real, const Case& c) {
  const Tree before = SnapshotTree(dry.dir.path);
  std::vector<std::string> dryArgs = c.args;
  dryArgs.insert(dryArgs.begin() + static_cast<long>(dryArgs.size() / 2), "--dry-run");
  const RunResult d = dry.RunWithFaults(dryArgs, c.faults);
  const RunResult r = real.RunWithFaults(c.args, c.faults);
  EXPECT_EQ(SnapshotTree(dry.dir.path), before) << "the dry run changed the BBS";
  EXPECT_EQ(d.exitCode, r.exitCode) << d.err;
  std::string dryErr = d.err;  // the hints name the run's directory
  for (std::size_t at; (at = dryErr.find(dry.dir.path)) != std::string::npos;) {
    dryErr.replace(at, dry.dir.path.size(), real.dir.path);
  }
  EXPECT_EQ(dryErr, r.err);
  const Report report = SplitReport(d.out);
  bool verbose = false;
  for (const std::string& a : c.args) verbose = verbose || a == "verbose";
  if (!verbose) {
    EXPECT_EQ(report.console, r.out);  // verbose shows the free space and the time
  }
  EXPECT_EQ(report.changes, Contents(dry.dir.path) != Contents(real.dir.path));
  ApplyReport(dry, report);
  EXPECT_EQ(Contents(dry.dir.path), Contents(real.dir.path)) << d.out;
}

TEST(DryRunE2E, EveryJobChangesNothingAndItsDiffGivesWhatTheRealRunWrites) {
  if (!HaveTool("patch")) GTEST_SKIP() << "needs patch";
  const Case cases[] = {
      {{"/i", "/t"}},
      {{"/u", "/mmailer.log"}},
      {{"/r"}},
      {{"/n1"}},
      {{"/z", "/i"}},
      {{"/c1", "/r", "/t", "/n3"}},
      {{"/w"}},
      {{"/c3"}},
      {{"/u"}},
      {{"/u", "/f"}},
      {{"/u", "/f"}, "", false},
      {{"/mmailer.log", "/f"}},
      {{"/i", "/u", "/mmailer.log", "/f"}},
      {{"/i", "/t", "/f"}, "", false},
      {{"/i", "/u", "/mmailer.log", "/f", "verbose"}},
      {{"/i", "/u", "/f", "verbose"}, "", false},
      {{"/u", "/lnone.log"}},
      // A list that cannot be replaced, a temporary file that cannot be made, a backup that
      // cannot be a second name (it is copied) or cannot be erased, a log without a marker.
      {{"/i"}, "rename@FILES.$$$#1"},
      {{"/u", "/f"}, "rename@FILES.$$$#2"},
      {{"/u"}, "create@FILES.$$$#1"},
      {{"/i", "/t"}, "link#1=EPERM"},
      {{"/i"}, "erase@FILES.OLD#1"},
      {{"/u"}, "append@MAX.LOG#1=EACCES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + c.faults +
                 (c.withActivityLog ? "" : " without TALY.LOG"));
    Bbs dry(kAreas, kNow);
    Bbs real(kAreas, kNow);
    Populate(dry, c.withActivityLog);
    Populate(real, c.withActivityLog);
    CheckAgainstRealRun(dry, real, c);
  }
}

TEST(DryRunE2E, TheRealListsUnderEveryPassSwitch) {
  // Real lists (read from the shared folder when it is there) have odd bytes and line ends;
  // the diff must still give back exactly what the real run writes.
  const fs::path realData = "/work/shared/realdata";
  std::vector<std::string> sources;
  std::error_code ec;
  for (const char* folder : {"ansi-bbs-files_bbs", "bfds"}) {
    for (const auto& entry : fs::directory_iterator(realData / folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".bbs") || name.ends_with(".BBS")) sources.push_back(entry.path());
    }
  }
  if (sources.empty()) GTEST_SKIP() << "no real lists in " << realData;
  if (!HaveTool("patch")) GTEST_SKIP() << "needs patch";
  std::sort(sources.begin(), sources.end());
  std::vector<AreaSetup> areas;
  for (std::size_t n = 1; n <= sources.size(); ++n) {
    areas.push_back({"C:\\L" + std::to_string(n) + "\\", ""});
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/i", "/t"}, {"/r"}, {"/c1", "/n2", "/z", "/i"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Bbs dry(areas, kNow);
    Bbs real(areas, kNow);
    for (std::size_t n = 1; n <= sources.size(); ++n) {
      for (const Bbs* b : {&dry, &real}) {
        WriteFile(b->C("L" + std::to_string(n) + "/FILES.BBS"), ReadFile(sources[n - 1]));
      }
    }
    CheckAgainstRealRun(dry, real, {args});
  }
}

TEST(DryRunE2E, NothingToChangeSaysSo) {
  Bbs bbs(kAreas, kNow);
  Populate(bbs);
  const RunResult r = bbs.Run({"--dry-run", "/w"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(SplitReport(r.out).changes, false);
  EXPECT_NE(r.out.find(kNothing), std::string::npos) << r.out;
}

TEST(DryRunE2E, TheDiffsOfTheIssueCheck) {
  // /i /t, /u /m and /r on the main list: the diff shows each changed line, CR LF kept.
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"A.ZIP  (   1) one", "B.ZIP  two  words", "C.ZIP (   5) three"}));
  WriteFile(bbs.Log(), CrLf({Download(kUtil + "C.ZIP")}));
  WriteFile(bbs.Mailer(), CrLf({Sent(kUtil + "A.ZIP")}));
  RunResult r = bbs.Run({"--dry-run", "/i", "/t"});
  EXPECT_NE(r.out.find(" Done processing.\r\n" + kIntro +
                       "--- C:\\FILES\\UTIL\\FILES.BBS\n"
                       "+++ C:\\FILES\\UTIL\\FILES.BBS\n@@ -1,3 +1,3 @@\n-A.ZIP  (   1) one\r\n"
                       "-B.ZIP  two  words\r\n+A.ZIP (   1) one\r\n+B.ZIP (   0) two words\r\n"
                       " C.ZIP (   5) three\r\n"
                       "Copy: C:\\FILES\\UTIL\\FILES.OLD would hold C:\\FILES\\UTIL\\FILES.BBS"
                       " as it is now\n"),
            std::string::npos)
      << r.out;
  r = bbs.Run({"/u", "--dry-run", "/mmailer.log"});
  EXPECT_NE(r.out.find(" Updating: .......... C.ZIP (   6)\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Updating: .......... A.ZIP (   2)\r\n"), std::string::npos) << r.out;
  // Both scans on one list: the second sees what the first would have written. A log is
  // opened for appending before anything of it is counted, so it comes before the list.
  EXPECT_NE(r.out.find("--- MAX.LOG\n+++ MAX.LOG\n@@ -1 +1,3 @@\n " + Download(kUtil + "C.ZIP") +
                       "\r\n+" + kMarker.substr(0, 42) +
                       "+\r\n--- C:\\FILES\\UTIL\\FILES.BBS\n+++ C:\\FILES\\UTIL\\FILES.BBS\n"
                       "@@ -1,3 +1,3 @@\n-A.ZIP  (   1) one\r\n+A.ZIP  (   2) one\r\n"
                       " B.ZIP  two  words\r\n-C.ZIP (   5) three\r\n+C.ZIP (   6) three\r\n"
                       "--- mailer.log\n+++ mailer.log\n@@ -1 +1,4 @@\n"),
            std::string::npos)
      << r.out;
  r = bbs.Run({"/r", "--dry-run"});
  EXPECT_NE(r.out.find("-A.ZIP  (   1) one\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("+A.ZIP   one\r\n"), std::string::npos) << r.out;
}

TEST(DryRunE2E, OtherNodesNeedNotWaitForTheReport) {
  // The report goes into a pipe that is read only up to its first line: the run stops in
  // the report, and by then it has let go of the AREA.DAT lock.
  Bbs bbs(kUtilArea, kNow);
  std::string list;
  for (int i = 0; i < 8000; ++i) list += "FILE" + std::to_string(i) + ".ZIP  a file\r\n";
  WriteFile(bbs.List(), list);
  const std::string out = bbs.dir / "report";
  ASSERT_EQ(mkfifo((out + ".out").c_str(), 0600), 0);
  const int reader = open((out + ".out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const BackgroundRun run = StartInBackground(bbs.Request({"--dry-run", "/i"}), out);
  std::string report;
  char buffer[4096];
  auto readSome = [&] {
    const ssize_t n = read(reader, buffer, sizeof buffer);
    if (n > 0) report.append(buffer, static_cast<std::size_t>(n));
    if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return n;
  };
  while (report.find(kIntro) == std::string::npos && !HasEnded(run)) readSome();
  ASSERT_FALSE(HasEnded(run)) << "the run should wait on its report";
  const int areaFile = open((bbs.dir / "AREA.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(areaFile, 0);
  EXPECT_EQ(flock(areaFile, LOCK_EX | LOCK_NB), 0) << "the lock is free during the report";
  close(areaFile);
  // Read the rest, so that the run can end.
  while (readSome() != 0 || !HasEnded(run)) {
  }
  close(reader);
  unlink((out + ".out").c_str());  // what the run wrote is read; WaitForRun reads the file
  WriteFile(out + ".out", "");
  const BackgroundResult result = WaitForRun(run);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(report.find("+FILE7999.ZIP  (   0) a file\r\n"), std::string::npos);
}

TEST(DryRunE2E, ASignalRemovesTheShadows) {
  // The run waits at its first rename (the fault seam), when its shadows exist, and is ended.
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"A.ZIP  one"}));
  WriteFile(bbs.Log(), CrLf({Download(kUtil + "A.ZIP")}));
  const Tree before = SnapshotTree(bbs.dir.path);
  ScratchDir tmp;
  ScratchDir outputs;
  const BackgroundRun run = StartInBackground(
      bbs.Request({"--dry-run", "/i", "/u", "/f"},
                  {{"TMPDIR", tmp.path}, {"TALY_FAULTS", "rename@FILES.$$$=sleep60000"}}),
      outputs / "run");
  auto shadows = [&tmp] {
    std::size_t files = 0;
    for (const std::string& dir : ListDir(tmp.path)) files += ListDir(tmp / dir).size();
    return files;
  };
  const auto giveUp = Clock::now() + std::chrono::seconds(60);
  while (shadows() < 2 && !HasEnded(run) && Clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(shadows(), 2u) << "TALY.LOG and the temporary file";
  ASSERT_FALSE(HasEnded(run));
  kill(run.pid, SIGTERM);
  const BackgroundResult result = WaitForRun(run);
  EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.err;
  EXPECT_TRUE(ListDir(tmp.path).empty()) << "the shadow directory is gone";
  EXPECT_EQ(SnapshotTree(bbs.dir.path), before);
}

// The disk-space guard and a drive that turned read-only, on a small real file system.
TEST(DryRunE2E, ADiskTooFullAndAReadOnlyDrive) {
  if (!HaveTool("patch")) GTEST_SKIP() << "needs patch";
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only drive" : "too little space");
    Bbs dry(kUtilArea, kNow);
    Bbs real(kUtilArea, kNow);
    SmallDisk dryDisk(dry.driveC, "64k");
    SmallDisk realDisk(real.driveC, "64k");
    if (!dryDisk.mounted) GTEST_SKIP() << dryDisk.why;
    if (!realDisk.mounted) GTEST_SKIP() << realDisk.why;
    const std::string list =
        CrLf({"A.ZIP one"}) + std::string(readOnly ? 1000 : 40000, '-') + "\r\n";
    for (const Bbs* b : {&dry, &real}) {
      WriteFile(b->List(), list);
      WriteFile(b->Log(), CrLf({Download(kUtil + "A.ZIP")}));
    }
    if (readOnly) {
      ASSERT_TRUE(dryDisk.RemountReadOnly());
      ASSERT_TRUE(realDisk.RemountReadOnly());
    }
    CheckAgainstRealRun(dry, real, {{"/i", "/u", "/f"}});
  }
}

}  // namespace
}  // namespace taly::test
