// taly_bench: times each job of taly against a yardstick that does only the file work the job
// cannot do without (yardsticks.h), side by side in one run, on a generated BBS (bench_bbs.h).
//
//   taly_bench --taly PATH --work DIR [--reps N] [--scale quick|default|full]
//
// The cases:
//   pass      taly /i /t over 100, 1,000 and 5,000 areas (lists of about 500 lines), against
//             the same safe steps with batched flushes; the same steps with one flush per
//             list are shown beside it;
//   idle      taly /u and taly /m with nothing new in logs of 10^5, 10^6 and 10^7 lines,
//             against reading the log's last 64 KiB; with the page cache warm, and cold
//             (caches dropped before every run) when the benchmark may drop them (root);
//   catch-up  taly /u over a log that holds 20,000 downloads from 2,000 lists and no marker,
//             against rewriting each of those lists once with the safe steps (the default
//             scale takes 2,000 downloads from 200 lists; --scale full the whole case).
// Every run starts from the same files. The runs of a case are interleaved (taly and its
// yardsticks take turns, in an order that changes every round); after one warm-up round
// the median of N timed rounds is shown, with the ratio to the yardstick, the time per list
// line, log line or download, taly's peak memory, and the targets beside them.
//
// Exit code 0 whatever the figures are; 1 when a run fails, taly's output is not what the
// BBS calls for, or the files after a run are not what they must be.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_bbs.h"
#include "measure.h"
#include "yardsticks.h"

namespace bench {

namespace {

// The targets.
constexpr double kPassTarget = 1.3;
constexpr double kIdleTarget = 3.0;
constexpr double kCatchUpTarget = 1.5;
constexpr long kMemoryTargetKb = 4 * 1024;
constexpr int kIdleAreas = 1000;

struct Scale {
  std::vector<int> passAreas;
  std::vector<long> logLines;
  long catchUpDownloads = 0;
  int catchUpAreas = 0;
  int reps = 0;
};

Scale ScaleNamed(const std::string& name) {
  if (name == "quick") return Scale{{100, 300}, {100000}, 500, 50, 1};
  if (name == "full") return Scale{{100, 1000, 5000}, {100000, 1000000, 10000000}, 20000, 2000, 5};
  if (name == "default") {
    return Scale{{100, 1000, 5000}, {100000, 1000000, 10000000}, 2000, 200, 3};
  }
  Die("unknown scale " + name + " (quick, default or full)");
}

std::string Grouped(long value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string PowerOfTen(long value) {
  int power = 0;
  long v = value;
  while (v >= 10 && v % 10 == 0) {
    v /= 10;
    ++power;
  }
  return v == 1 ? "10^" + std::to_string(power) : Grouped(value);
}

std::string Seconds(double s) {
  char text[32];
  if (s < 1.0) {
    std::snprintf(text, sizeof text, "%.2f ms", s * 1000);
  } else {
    std::snprintf(text, sizeof text, "%.3f s", s);
  }
  return text;
}

std::string PerUnit(double seconds, long units, const char* unit) {
  const double each = seconds / static_cast<double>(units);
  char text[64];
  if (each < 1e-6) {
    std::snprintf(text, sizeof text, "%.1f ns/%s", each * 1e9, unit);
  } else if (each < 1e-3) {
    std::snprintf(text, sizeof text, "%.2f us/%s", each * 1e6, unit);
  } else {
    std::snprintf(text, sizeof text, "%.2f ms/%s", each * 1e3, unit);
  }
  return text;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string ReadText(const std::string& path) {
  std::string content;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return content;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, got);
  std::fclose(f);
  return content;
}

long Occurrences(const std::string& text, const std::string& what) {
  long n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

void SyncWork(const std::string& root) {
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || syncfs(fd) != 0) Die("cannot flush the work directory");
  close(fd);
}

// Drops the page cache (and the cached directories and inodes); false when that is not
// allowed.
bool DropCaches() {
  sync();
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = write(fd, "3\n", 2) == 2;
  close(fd);
  return done;
}

// Whether the ext4 file system that holds path keeps a journal: it changes what a flush
// costs. Empty when that cannot be told.
std::string Ext4Journal(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "";
  const std::string device =
      "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  std::error_code error;
  const std::string name = std::filesystem::read_symlink(device, error).filename().string();
  if (error) return "";
  const std::string task = ReadText("/sys/fs/ext4/" + name + "/journal_task");
  if (task.empty()) return "";
  return task.rfind("<none>", 0) == 0 ? " without a journal" : " with a journal";
}

std::string FileSystemOf(const std::string& path) {
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return "unknown";
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:
      return "ext4" + Ext4Journal(path);
    case 0x01021994:
      return "tmpfs";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x794C7630:
      return "overlayfs";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "type 0x%lx", static_cast<unsigned long>(fs.f_type));
      return text;
    }
  }
}

// ---------------------------------------------------------------------------------------
// The runs of a case.

// One program of a case: taly or a yardstick, how to put the files back before it runs, and
// what must hold after it ran.
struct Contender {
  std::string name;
  std::vector<std::string> argv;
  std::string dir;
  std::function<void()> prepare;
  // Given the run's standard output and error; an empty answer when all is as it must be.
  std::function<std::string(const std::string& out, const std::string& err)> verify;
  std::vector<double> seconds = {};
  long maxRssKb = 0;
};

std::string workRoot;
bool failed = false;

void RunOnce(Contender& c, bool timed, bool cold) {
  c.prepare();
  if (cold && !DropCaches()) Die("cannot drop the caches");
  const std::string out = workRoot + "/run.out";
  const std::string err = workRoot + "/run.err";
  const Run run = Measure(c.argv, c.dir, out, err);
  const std::string outText = ReadText(out);
  const std::string errText = ReadText(err);
  if (run.status != 0) {
    Die(c.name + " ended with exit code " + std::to_string(run.status) + "\n" + errText);
  }
  const std::string wrong = c.verify(outText, errText);
  if (!wrong.empty()) {
    std::fprintf(stderr, "taly_bench: %s: %s\n", c.name.c_str(), wrong.c_str());
    failed = true;
  }
  if (!timed) return;
  c.seconds.push_back(run.seconds);
  c.maxRssKb = std::max(c.maxRssKb, run.maxRssKb);
}

// One warm-up round, then reps timed rounds; the contenders take turns, forwards in one
// round and backwards in the next.
void RunRounds(std::vector<Contender*> contenders, int reps, bool cold, const std::string& what) {
  for (int round = 0; round <= reps; ++round) {
    std::fprintf(stderr, "  %s: %s\n", what.c_str(),
                 round == 0 ? "warm-up" : ("round " + std::to_string(round)).c_str());
    for (Contender* c : contenders) RunOnce(*c, round > 0, cold);
    std::reverse(contenders.begin(), contenders.end());
  }
}

// ---------------------------------------------------------------------------------------
// The table.

struct Row {
  std::string name;
  double taly = 0;
  double yardstick = 0;
  double target = 0;  // 0: a row for context, without a target
  std::string perUnit;
  long maxRssKb = -1;  // -1: no memory figure in this row
  std::string spread;
};

std::vector<Row> rows;

std::string Spread(const Contender& c) {
  const auto [fastest, slowest] = std::minmax_element(c.seconds.begin(), c.seconds.end());
  char memory[32];
  std::snprintf(memory, sizeof memory, " (peak %.1f MB)", static_cast<double>(c.maxRssKb) / 1024);
  return Seconds(*fastest) + " to " + Seconds(*slowest) + memory;
}

// A row of a case: taly against its yardstick, with the targets.
void AddRow(const std::string& name, const Contender& taly, const Contender& yardstick,
            double target, const std::string& perUnit) {
  rows.push_back(Row{name, Median(taly.seconds), Median(yardstick.seconds), target, perUnit,
                     taly.maxRssKb, "taly " + Spread(taly) + ", yardstick " + Spread(yardstick)});
}

// A row for context below it: taly against another yardstick, without targets.
void AddContextRow(const std::string& name, const Contender& taly, const Contender& yardstick,
                   const std::string& perUnit) {
  rows.push_back(Row{name, Median(taly.seconds), Median(yardstick.seconds), 0, perUnit, -1,
                     "yardstick " + Spread(yardstick)});
}

void PrintTable() {
  std::printf("%-44s %10s %10s %7s %-12s %-18s %8s  %s\n", "case", "taly", "yardstick", "ratio",
              "target", "taly per unit", "peak RSS", "< 4 MB");
  int met = 0;
  int targets = 0;
  for (const Row& r : rows) {
    const double ratio = r.taly / r.yardstick;
    char target[32] = "";
    if (r.target > 0) {
      const bool ok = ratio <= r.target;
      std::snprintf(target, sizeof target, "<=%.1fx %s", r.target, ok ? "met" : "MISSED");
      met += ok ? 1 : 0;
      ++targets;
    }
    char memory[32] = "";
    char memoryTarget[16] = "";
    if (r.maxRssKb >= 0) {
      std::snprintf(memory, sizeof memory, "%.1f MB", static_cast<double>(r.maxRssKb) / 1024);
      const bool ok = r.maxRssKb < kMemoryTargetKb;
      std::snprintf(memoryTarget, sizeof memoryTarget, "%s", ok ? "met" : "MISSED");
      met += ok ? 1 : 0;
      ++targets;
    }
    std::printf("%-44s %10s %10s %6.2fx %-12s %-18s %8s  %s\n", r.name.c_str(),
                r.target > 0 || r.maxRssKb >= 0 ? Seconds(r.taly).c_str() : "",
                Seconds(r.yardstick).c_str(), ratio, target, r.perUnit.c_str(), memory,
                memoryTarget);
  }
  std::printf("\ntargets met: %d of %d\n", met, targets);
  std::printf("\nspread of the timed runs, fastest to slowest, and peak memory:\n");
  for (const Row& r : rows) std::printf("  %-44s %s\n", r.name.c_str(), r.spread.c_str());
}

// ---------------------------------------------------------------------------------------
// The cases.

std::string talyPath;
// A copy of this program that runs the yardsticks: nothing else maps it, so that dropping the
// caches drops it as it drops taly.
std::string yardstickPath;
Bbs bbs;

std::string CheckPassedLists(int count) {
  for (int a = 0; a < count; ++a) {
    const Area& area = bbs.areas[static_cast<std::size_t>(a)];
    FileIdentity list;
    FileIdentity backup;
    FileIdentity temporary;
    if (!IdentityOf(area.hostDir + "/" + area.listName, list) ||
        list.inode == area.pristineListIdentity.inode) {
      return "the list was not replaced: " + area.hostDir + "/" + area.listName;
    }
    if (!IdentityOf(area.hostDir + "/" + area.backupName, backup) ||
        backup.size != area.pristineListIdentity.size) {
      return "the backup is not the list's previous content: " + area.hostDir + "/" +
             area.backupName;
    }
    if (IdentityOf(area.hostDir + "/" + area.temporaryName, temporary)) {
      return "a temporary file is left: " + area.hostDir + "/" + area.temporaryName;
    }
  }
  return "";
}

void PassCase(int areas, int reps) {
  const std::string dir = workRoot + "/bbs-pass-" + std::to_string(areas);
  const std::string plan = dir + "/plan.txt";
  long lines = 0;
  long counted = 0;
  for (int a = 0; a < areas; ++a) {
    lines += bbs.areas[static_cast<std::size_t>(a)].lines;
    counted += bbs.areas[static_cast<std::size_t>(a)].counted;
  }
  const auto prepare = [areas] {
    RestoreLists(bbs, areas);
    SyncWork(workRoot);
  };
  const auto listsDone = [areas](const std::string&, const std::string&) {
    return CheckPassedLists(areas);
  };
  const std::string processed = " " + std::to_string(counted) + " Files processed";
  Contender taly{"taly /i /t",
                 {talyPath, "/i", "/t"},
                 dir,
                 prepare,
                 [areas, processed](const std::string& out, const std::string& err) {
                   if (out.find(processed) == std::string::npos) {
                     return "the pass did not report" + processed + "\n" + out + err;
                   }
                   return CheckPassedLists(areas);
                 }};
  Contender batched{"batched yardstick",
                    {yardstickPath, "--yard", "pass-batched", plan},
                    dir,
                    prepare,
                    listsDone};
  Contender each{"batched yardstick, a flush per file",
                 {yardstickPath, "--yard", "pass-batched-each", plan},
                 dir,
                 prepare,
                 listsDone};
  Contender unbatched{"unbatched yardstick",
                      {yardstickPath, "--yard", "pass-unbatched", plan},
                      dir,
                      prepare,
                      listsDone};
  RunRounds({&taly, &batched, &each, &unbatched}, reps, false,
            "pass over " + Grouped(areas) + " areas");
  CheckPristine(bbs, areas);
  const std::string name =
      "pass /i /t, " + Grouped(areas) + " areas (" + Grouped(lines) + " lines)";
  AddRow(name, taly, batched, kPassTarget, PerUnit(Median(taly.seconds), lines, "list line"));
  AddContextRow("  against fdatasync of each after all", taly, each,
                "(" + PerUnit(Median(each.seconds), lines, "list line") + ")");
  AddContextRow("  against one flush per list", taly, unbatched,
                "(" + PerUnit(Median(unbatched.seconds), lines, "list line") + ")");
}

void IdleCase(bool mailer, const FileFacts& facts, const std::string& logName, int reps,
              bool canDropCaches) {
  const std::string dir = workRoot + "/bbs-idle";
  const std::string log = dir + "/" + logName;
  FileIdentity before;
  if (!IdentityOf(log, before)) Die("no log " + log);
  const auto prepare = [] {};
  const std::string job = mailer ? "/m" : "/u";
  Contender taly{
      "taly " + job,
      {talyPath, mailer ? "/m" + logName : "/u"},
      dir,
      prepare,
      [log, before](const std::string& out, const std::string& err) -> std::string {
        FileIdentity after;
        if (out.find(" Using ") == std::string::npos || out.find("Updating") != std::string::npos) {
          return "the scan of a log without news counted a download\n" + out + err;
        }
        if (!IdentityOf(log, after) || !(after == before)) {
          return "the scan changed a log without news";
        }
        return "";
      }};
  if (!mailer) taly.argv.push_back("/l" + logName);
  Contender tail{"log-tail yardstick",
                 {yardstickPath, "--yard", "log-tail", log},
                 dir,
                 prepare,
                 [](const std::string&, const std::string&) { return std::string(); }};
  const std::string what =
      std::string(mailer ? "idle /m" : "idle /u") + ", " + PowerOfTen(facts.lines) + " log lines";
  // The scans are short: three times the rounds cost little and steady the medians.
  RunRounds({&taly, &tail}, 3 * reps, false, what + ", warm");
  AddRow(what + ", warm", taly, tail, kIdleTarget,
         PerUnit(Median(taly.seconds), facts.lines, "log line"));
  if (!canDropCaches) return;
  Contender coldTaly = taly;
  Contender coldTail = tail;
  coldTaly.seconds.clear();
  coldTail.seconds.clear();
  coldTaly.maxRssKb = coldTail.maxRssKb = 0;
  RunRounds({&coldTaly, &coldTail}, 3 * reps, true, what + ", cold");
  AddRow(what + ", cold", coldTaly, coldTail, kIdleTarget,
         PerUnit(Median(coldTaly.seconds), facts.lines, "log line"));
}

void CatchUpCase(long downloads, int areas, int reps) {
  const std::string dir = workRoot + "/bbs-catch-up";
  const std::string log = dir + "/MAX.LOG";
  const std::string plan = workRoot + "/plan-catch-up.txt";
  std::filesystem::create_directories(dir);
  WriteAreaFile(bbs, areas, dir + "/AREA.DAT");
  const FileFacts facts = WriteCatchUpLog(bbs, areas, downloads, downloads * 25, log);
  WritePlan(bbs, areas, plan);
  long before = 0;
  for (int a = 0; a < areas; ++a) before += bbs.areas[static_cast<std::size_t>(a)].counterSum;
  // Every run starts from the lists as generated, the log without a marker and nothing else
  // in the BBS directory.
  const auto prepare = [areas, dir, log, facts] {
    RestoreLists(bbs, areas);
    if (truncate(log.c_str(), static_cast<off_t>(facts.bytes)) != 0) Die("cannot cut " + log);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name != "AREA.DAT" && name != "MAX.LOG") std::filesystem::remove_all(entry.path());
    }
    SyncWork(workRoot);
  };
  const auto listsReplaced = [areas]() -> std::string {
    for (int a = 0; a < areas; ++a) {
      const Area& area = bbs.areas[static_cast<std::size_t>(a)];
      FileIdentity list;
      FileIdentity temporary;
      if (!IdentityOf(area.hostDir + "/" + area.listName, list) ||
          list.inode == area.pristineListIdentity.inode) {
        return "a list with downloads was not rewritten: " + area.hostDir + "/" + area.listName;
      }
      if (IdentityOf(area.hostDir + "/" + area.temporaryName, temporary)) {
        return "a temporary file is left: " + area.hostDir + "/" + area.temporaryName;
      }
    }
    return "";
  };
  const auto markerAppended = [log, facts]() -> std::string {
    const std::string text = ReadText(log);
    if (text.size() <= facts.bytes || text.find("TALY Begin", facts.bytes) == std::string::npos) {
      return "no marker was appended to the log";
    }
    return "";
  };
  Contender taly{"taly /u (catch-up)",
                 {talyPath, "/u"},
                 dir,
                 prepare,
                 [=](const std::string& out, const std::string& err) -> std::string {
                   const long updated = Occurrences(out, " Updating: ");
                   if (updated != facts.downloads) {
                     return "the catch-up counted " + std::to_string(updated) + " downloads of " +
                            std::to_string(facts.downloads) + "\n" + err;
                   }
                   long after = 0;
                   for (int a = 0; a < areas; ++a) {
                     const Area& area = bbs.areas[static_cast<std::size_t>(a)];
                     after += CounterSumOf(area.hostDir + "/" + area.listName);
                   }
                   if (after != before + facts.downloads) {
                     return "the counters rose by " + std::to_string(after - before) + ", not by " +
                            std::to_string(facts.downloads);
                   }
                   std::string wrong = listsReplaced();
                   return wrong.empty() ? markerAppended() : wrong;
                 }};
  Contender yardstick{"catch-up yardstick",
                      {yardstickPath, "--yard", "catch-up", plan, log, dir + "/AREA.DAT"},
                      dir,
                      prepare,
                      [=](const std::string&, const std::string&) -> std::string {
                        std::string wrong = listsReplaced();
                        return wrong.empty() ? markerAppended() : wrong;
                      }};
  Contender batched = yardstick;
  batched.name = "batched catch-up yardstick";
  batched.argv[2] = "catch-up-batched";
  const std::string what =
      "catch-up /u, " + Grouped(facts.downloads) + " downloads, " + Grouped(areas) + " lists";
  RunRounds({&taly, &yardstick, &batched}, reps, false, what);
  CheckPristine(bbs, areas);
  AddRow(what, taly, yardstick, kCatchUpTarget,
         PerUnit(Median(taly.seconds), facts.downloads, "download"));
  AddContextRow("  against the same with batched flushes", taly, batched,
                "(" + PerUnit(Median(batched.seconds), facts.downloads, "download") + ")");
}

int Main(int argc, char** argv) {
  std::string work;
  std::string scaleName = "default";
  int reps = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--taly") talyPath = argv[i + 1];
    if (key == "--work") work = argv[i + 1];
    if (key == "--reps") reps = std::max(1, std::atoi(argv[i + 1]));
    if (key == "--scale") scaleName = argv[i + 1];
  }
  if (talyPath.empty() || work.empty()) {
    std::fprintf(stderr,
                 "usage: taly_bench --taly PATH --work DIR [--reps N] "
                 "[--scale quick|default|full]\n");
    return 2;
  }
  Scale scale = ScaleNamed(scaleName);
  if (reps > 0) scale.reps = reps;
  if (access(talyPath.c_str(), X_OK) != 0) Die("cannot run " + talyPath);
  talyPath = std::filesystem::absolute(talyPath).string();
  std::filesystem::create_directories(work);
  workRoot = std::filesystem::canonical(work).string();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  SetUpMeasuring(self, workRoot + "/measure.txt");
  yardstickPath = workRoot + "/yardstick";
  std::filesystem::copy_file(self, yardstickPath,
                             std::filesystem::copy_options::overwrite_existing);

  // The BBS: the lists of the largest case, an AREA.DAT per pass size, the idle logs.
  const auto start = std::chrono::steady_clock::now();
  int most = std::max(scale.catchUpAreas, kIdleAreas);
  for (int areas : scale.passAreas) most = std::max(most, areas);
  std::fprintf(stderr, "taly_bench: generating the BBS in %s\n", workRoot.c_str());
  bbs = MakeLists(workRoot, most);
  for (int areas : scale.passAreas) {
    const std::string dir = workRoot + "/bbs-pass-" + std::to_string(areas);
    std::filesystem::create_directories(dir);
    WriteAreaFile(bbs, areas, dir + "/AREA.DAT");
    WritePlan(bbs, areas, dir + "/plan.txt");
  }
  const std::string idleDir = workRoot + "/bbs-idle";
  std::filesystem::create_directories(idleDir);
  WriteAreaFile(bbs, kIdleAreas, idleDir + "/AREA.DAT");
  std::vector<FileFacts> bbsLogs;
  std::vector<FileFacts> mailerLogs;
  std::uint64_t logBytes = 0;
  for (std::size_t i = 0; i < scale.logLines.size(); ++i) {
    bbsLogs.push_back(WriteIdleBbsLog(bbs, kIdleAreas, scale.logLines[i],
                                      idleDir + "/IDLE" + std::to_string(i) + ".LOG"));
    mailerLogs.push_back(WriteIdleMailerLog(bbs, kIdleAreas, scale.logLines[i],
                                            idleDir + "/BINK" + std::to_string(i) + ".LOG"));
    logBytes += bbsLogs.back().bytes + mailerLogs.back().bytes;
  }
  SyncWork(workRoot);
  setenv("TALY_DRIVE_C", bbs.drive.c_str(), 1);
  const double generated =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  utsname host{};
  uname(&host);
  const bool canDropCaches = DropCaches();
  std::printf("taly benchmark (scale %s): %s %s, %ld cores, work directory on %s\n",
              scaleName.c_str(), host.sysname, host.release, sysconf(_SC_NPROCESSORS_ONLN),
              FileSystemOf(workRoot).c_str());
  std::printf("  %s lists (%.0f MB), logs %.0f MB, generated in %.1f s\n", Grouped(most).c_str(),
              static_cast<double>(bbs.listBytes) / 1e6, static_cast<double>(logBytes) / 1e6,
              generated);
  std::printf(
      "  median of %d timed rounds (idle: %d) after a warm-up, taly and its yardsticks in "
      "turn\n",
      scale.reps, 3 * scale.reps);
  if (!canDropCaches) {
    std::printf("  cold runs skipped: the page cache can be dropped only by root\n");
  }
  std::printf("\n");
  std::fflush(stdout);

  for (int areas : scale.passAreas) PassCase(areas, scale.reps);
  for (std::size_t i = 0; i < scale.logLines.size(); ++i) {
    IdleCase(false, bbsLogs[i], "IDLE" + std::to_string(i) + ".LOG", scale.reps, canDropCaches);
    IdleCase(true, mailerLogs[i], "BINK" + std::to_string(i) + ".LOG", scale.reps, canDropCaches);
  }
  CatchUpCase(scale.catchUpDownloads, scale.catchUpAreas, scale.reps);

  PrintTable();
  const double total =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "\nyardsticks (plain system calls in one process, started and timed like taly):\n"
      "  pass      the safe steps of every list (read, temporary file with mode and owner,\n"
      "            unchanged check, backup link, rename), one syncfs after all temporary\n"
      "            files are written and one after the renames; below it the same with an\n"
      "            fdatasync of each file and an fsync of each directory, and with one\n"
      "            flush of the file and of its directory per list\n"
      "  idle      reading the log's last 64 KiB and finding the marker in them\n"
      "  catch-up  reading AREA.DAT and the log, rewriting each list with downloads once\n"
      "            with one flush per list, appending the marker; below it the same with\n"
      "            the flushes batched as in the pass\n"
      "benchmark took %.0f s%s\n",
      total, failed ? "; SOME RUNS WERE WRONG (see above)" : "");
  return failed ? 1 : 0;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--measure") return bench::MeasureMode(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--yard") return bench::YardstickMode(argc, argv);
  return bench::Main(argc, argv);
}
