// taly_bench: times taly on a big generated BBS against plain file operations on the same
// files, measured in the same run.
//
//   taly_bench --taly PATH --work DIR [--reps N]
//
// The BBS (in DIR): 2,000 areas with a million list lines in all, the last area's list
// about 5,000 lines long; a MAX.LOG of two million lines holding 20,000 downloads, every one
// of them before the final marker. The cases, each taly run against its baseline:
//   (a) taly /i /t, the pass over all areas    against a cp of every list in one shell loop
//   (b) taly /u with nothing new in MAX.LOG    against cat MAX.LOG MAX.LOG > /dev/null
//   (c) taly /u, one new download for the      against cp + sync + mv of that list
//       area with the ~5,000-line list
// Each case runs once to warm the caches and then N times (default 5); the table shows the
// median wall times, their ratio and the peak memory (max RSS) of the taly runs. Exit code
// 0 whatever the figures are; 1 when a run fails or taly's output is not what the BBS calls
// for.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "areas/area_file.h"

namespace {

constexpr int kAreas = 2000;
constexpr long kListLines = 1000000;
constexpr long kBigListLines = 5000;
constexpr long kLogLines = 2000000;
constexpr long kDownloads = 20000;
constexpr int kSessions = 10000;
constexpr std::size_t kDownloadDirOffset = 398;
constexpr std::size_t kListFileOffset = 638;
constexpr double kTimeTarget = 1.5;
constexpr long kMemoryTargetKb = 8 * 1024;

// A small deterministic generator, so every run builds the same BBS.
struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 to n - 1.
  long Below(long n) { return static_cast<long>(Next() % static_cast<std::uint64_t>(n)); }
};

void Die(const std::string& what) {
  std::fprintf(stderr, "taly_bench: %s\n", what.c_str());
  std::exit(1);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) Die("cannot create " + path);
  if (std::fwrite(content.data(), 1, content.size(), f) != content.size() || std::fclose(f) != 0) {
    Die("cannot write " + path);
  }
}

std::string ReadFile(const std::string& path) {
  std::string content;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return content;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, got);
  std::fclose(f);
  return content;
}

long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) Die("command failed: " + command);
}

std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

// ---------------------------------------------------------------------------------------
// The BBS.

const char* const kWords[] = {
    "archiver", "utility", "for",    "DOS",      "the",        "fast",     "small",   "editor",
    "game",     "with",    "source", "version",  "shareware",  "freeware", "files",   "disk",
    "viewer",   "GIF",     "ANSI",   "terminal", "program",    "manager",  "menu",    "BBS",
    "door",     "offline", "reader", "QWK",      "packer",     "virus",    "scanner", "and",
    "a",        "new",     "update", "fixes",    "registered", "users",    "support", "modem"};

std::string Description(Random& random, bool wide) {
  std::string text;
  const long words = 3 + random.Below(8);
  for (long w = 0; w < words; ++w) {
    if (w > 0) text += wide && random.Below(3) == 0 ? "   " : " ";
    text += kWords[random.Below(static_cast<long>(std::size(kWords)))];
  }
  return text;
}

std::string FileName(long index) {
  char name[32];
  std::snprintf(name, sizeof name, "FL%06ld.ZIP", index);
  return name;
}

struct Area {
  std::string dosDir;    // C:\FILES\A0001\ (with its backslash)
  std::string dosList;   // the area's own list, or empty
  std::string hostList;  // the list file on the host
  long lines = 0;
  std::vector<long> files;  // indexes of its file lines that carry a counter
};

struct Bbs {
  std::string root;    // the work directory
  std::string drive;   // host directory of drive C
  std::string bbsDir;  // the current directory of every run
  std::vector<Area> areas;
  long countedLines = 0;  // file and empty lines: what the pass reports as processed
  long listBytes = 0;
  long logBytes = 0;
  std::string bigList;      // host path of the ~5,000-line list
  std::string oneLog;       // the log of case (c)
  std::string listOfLists;  // host paths of every list, one a line
};

std::string AreaListContent(Area& area, Random& random, long& counted) {
  std::string out;
  out.reserve(static_cast<std::size_t>(area.lines) * 64);
  for (long i = 0; i < area.lines; ++i) {
    const long kind = random.Below(100);
    std::string line;
    if (kind < 2) {
      line = "";
    } else if (kind < 5) {
      line = "-- " + Description(random, false) + " -----------------------------";
    } else if (kind < 15) {
      line = std::string(20, ' ') + Description(random, false);
    } else {
      const std::string name = FileName(i);
      line = name + std::string(13 - name.size(), ' ');
      if (kind < 40) {
        line += Description(random, kind < 25);
      } else if (kind < 42) {
        line = name + " /b  " + Description(random, false);
      } else {
        char counter[16];
        std::snprintf(counter, sizeof counter, "(%4ld) ", random.Below(2000));
        line += counter + Description(random, kind < 50);
        area.files.push_back(i);
      }
    }
    if (line.empty() || (line[0] != ' ' && line[0] != '-')) ++counted;
    out += line;
    out += "\r\n";
  }
  return out;
}

std::string AreaRecordBytes(const Area& area) {
  std::string record(taly::kAreaRecordBytes, '\0');
  record.replace(kDownloadDirOffset, area.dosDir.size(), area.dosDir);
  record.replace(kListFileOffset, area.dosList.size(), area.dosList);
  return record;
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kNames[] = {"John Smith", "Mary Jones", "Bob Brown", "Ann Lee",  "Tom Miller",
                              "Sue Clark",  "Jim Davis",  "Eve Moore", "Ray Hall", "Kim Young"};

// Writes "dd Mon hh:mm:ss" for a running count of seconds.
std::string Stamp(long seconds) {
  const long day = seconds / 86400;
  const long s = seconds % 86400;
  char text[32];
  std::snprintf(text, sizeof text, "%02ld %s %02ld:%02ld:%02ld", 1 + day % 28,
                kMonths[(day / 28) % 12], s / 3600, (s / 60) % 60, s % 60);
  return text;
}

std::string DownloadLine(long seconds, const Area& area, long file) {
  return "= " + Stamp(seconds) + " MAX  DL-Z " + area.dosDir + FileName(file) + "\r\n";
}

std::string MarkerLine(long seconds) {
  return "+ " + Stamp(seconds) + " TALY Begin Vers. 1.029\r\n\r\n";
}

// The log of sessions: caller line, the BBS's lines, downloads, off-line line, and the marker
// with its empty line that the after-caller run appends. Exactly kLogLines lines.
std::string MaxLog(const Bbs& bbs, Random& random) {
  std::vector<long> downloads(kSessions, kDownloads / kSessions);
  for (int i = 0; i < kSessions * 4; ++i) {  // move downloads between sessions
    const long from = random.Below(kSessions);
    const long to = random.Below(kSessions);
    if (downloads[static_cast<std::size_t>(from)] > 0 &&
        downloads[static_cast<std::size_t>(to)] < 6) {
      --downloads[static_cast<std::size_t>(from)];
      ++downloads[static_cast<std::size_t>(to)];
    }
  }
  const long fixedPerSession = 5;  // caller, given, off-line, marker, empty line
  long misc = kLogLines - kSessions * fixedPerSession - kDownloads;
  std::string out;
  out.reserve(static_cast<std::size_t>(kLogLines) * 52);
  long seconds = 3600;
  for (int s = 0; s < kSessions; ++s) {
    const long own = s + 1 == kSessions ? misc : misc / (kSessions - s);
    misc -= own;
    const std::string stamp = Stamp(seconds);
    const char* name = kNames[random.Below(static_cast<long>(std::size(kNames)))];
    out += "+ " + stamp + " MAX  " + name + " calling (14400 baud)\r\n";
    out += ": " + stamp + " MAX  Given 60 minutes\r\n";
    long left = downloads[static_cast<std::size_t>(s)];
    for (long m = 0; m < own; ++m) {
      seconds += 1 + random.Below(3);
      const long kind = random.Below(100);
      if (kind == 0) {
        out += "# " + Stamp(seconds) + " MAX  Err: carrier lost during transfer\r\n";
      } else if (kind < 40) {
        out += "  " + Stamp(seconds) + " MAX  Read msg #" + std::to_string(random.Below(9000)) +
               " in area " + std::to_string(random.Below(60)) + "\r\n";
      } else if (kind < 70) {
        out += ": " + Stamp(seconds) + " MAX  Browsing file area " +
               std::to_string(1 + random.Below(kAreas)) + "\r\n";
      } else {
        out +=
            "~ " + Stamp(seconds) + " MAX  Keyword search: " + Description(random, false) + "\r\n";
      }
      // Downloads go in among the other lines, none right after an error line.
      if (left > 0 && kind != 0 && random.Below(own) < 2 * left) {
        const Area& area = bbs.areas[static_cast<std::size_t>(random.Below(kAreas))];
        out += DownloadLine(seconds, area,
                            area.files[static_cast<std::size_t>(
                                random.Below(static_cast<long>(area.files.size())))]);
        --left;
      }
    }
    for (; left > 0; --left) {
      const Area& area = bbs.areas[static_cast<std::size_t>(random.Below(kAreas))];
      out += DownloadLine(
          ++seconds, area,
          area.files[static_cast<std::size_t>(random.Below(static_cast<long>(area.files.size())))]);
    }
    out += "+ " + Stamp(++seconds) + " MAX  " + name + " off-line. Calls=1, Len=12\r\n";
    out += MarkerLine(++seconds);
    seconds += 600;
  }
  return out;
}

long CountLines(const std::string& text) {
  return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

Bbs MakeBbs(const std::string& root) {
  Bbs bbs;
  bbs.root = root;
  bbs.drive = root + "/c";
  bbs.bbsDir = root + "/bbs";
  const std::string pristine = root + "/pristine";
  std::filesystem::create_directories(pristine + "/FILES");
  std::filesystem::create_directories(pristine + "/MAX/LISTS");
  std::filesystem::create_directories(bbs.bbsDir);
  Random random{20240229};

  // Line counts: the last area about 5,000 lines, the others between 100 and 900-odd.
  std::vector<long> weights(kAreas - 1);
  long weightSum = 0;
  for (long& w : weights) weightSum += (w = 100 + random.Below(800));
  long left = kListLines - kBigListLines;
  bbs.areas.resize(kAreas);
  for (int a = 0; a < kAreas; ++a) {
    Area& area = bbs.areas[static_cast<std::size_t>(a)];
    if (a + 1 == kAreas) {
      area.lines = kBigListLines;
    } else {
      area.lines = std::max(
          1L, weights[static_cast<std::size_t>(a)] * (kListLines - kBigListLines) / weightSum);
      left -= area.lines;
    }
    char id[16];
    std::snprintf(id, sizeof id, "A%04d", a + 1);
    area.dosDir = std::string("C:\\FILES\\") + id + "\\";
    // Every 40th area keeps its list with the BBS's own lists.
    if ((a + 1) % 40 == 0) {
      area.dosList = std::string("C:\\MAX\\LISTS\\") + id + ".BBS";
      area.hostList = std::string("/MAX/LISTS/") + id + ".BBS";
    } else {
      std::filesystem::create_directories(pristine + "/FILES/" + id);
      area.hostList = std::string("/FILES/") + id + "/FILES.BBS";
    }
  }

  // What the rounding left over goes to the other areas, a line each.
  for (std::size_t a = 0; left > 0; a = (a + 1) % (kAreas - 1), --left) ++bbs.areas[a].lines;

  std::string areaDat;
  std::string lists;
  for (Area& area : bbs.areas) {
    const std::string content = AreaListContent(area, random, bbs.countedLines);
    if (area.files.empty()) Die("an area without a file line to download");
    bbs.listBytes += static_cast<long>(content.size());
    WriteFile(pristine + area.hostList, content);
    areaDat += AreaRecordBytes(area);
    lists += bbs.drive + area.hostList + "\n";
  }
  WriteFile(bbs.bbsDir + "/AREA.DAT", areaDat);
  bbs.listOfLists = root + "/lists.txt";
  WriteFile(bbs.listOfLists, lists);
  const Area& big = bbs.areas.back();
  bbs.bigList = bbs.drive + big.hostList;

  const std::string log = MaxLog(bbs, random);
  if (CountLines(log) != kLogLines) Die("generated MAX.LOG has the wrong line count");
  bbs.logBytes = static_cast<long>(log.size());
  WriteFile(bbs.bbsDir + "/MAX.LOG", log);

  // Case (c): a log whose only news is one download from the middle of the big list.
  const long file = big.files[big.files.size() / 2];
  std::string one = MarkerLine(100);
  one += "+ " + Stamp(200) + " MAX  John Smith calling (14400 baud)\r\n";
  one += DownloadLine(300, big, file);
  one += "+ " + Stamp(400) + " MAX  John Smith off-line. Calls=1, Len=3\r\n";
  bbs.oneLog = one;
  return bbs;
}

// Puts the pristine lists in place and lets the disk settle, so each timed run starts from
// the same files and no earlier writes are flushed during it.
void RestoreLists(const Bbs& bbs) {
  Shell("rm -rf " + Quote(bbs.drive) + " && cp -r " + Quote(bbs.root + "/pristine") + " " +
        Quote(bbs.drive) + " && sync");
}

// ---------------------------------------------------------------------------------------
// Timing.

struct Run {
  double seconds = 0;
  long maxRssKb = 0;
  int status = 0;
};

// Runs argv in dir with stdout to outPath (or /dev/null) and waits for it: wall time and
// peak memory. This runs in a fresh small process (the --measure mode below): a child
// forked from the big driver would count the driver's memory as its own.
Run MeasureHere(const std::vector<std::string>& argv, const std::string& dir,
                const std::string& outPath) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    const int out =
        open(outPath.empty() ? "/dev/null" : outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || dup2(out, 1) < 0 || dup2(in, 0) < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) Die("wait failed");
  const auto stop = std::chrono::steady_clock::now();
  Run run;
  run.seconds = std::chrono::duration<double>(stop - start).count();
  run.maxRssKb = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string self;        // this program, for the --measure mode
std::string resultPath;  // where the --measure mode leaves its figures

Run Spawn(const std::vector<std::string>& argv, const std::string& dir,
          const std::string& outPath) {
  std::vector<std::string> helper{self, "--measure", resultPath, dir,
                                  outPath.empty() ? "-" : outPath};
  helper.insert(helper.end(), argv.begin(), argv.end());
  std::remove(resultPath.c_str());
  const Run launched = MeasureHere(helper, dir, "");
  if (launched.status != 0) Die("the measuring helper failed for " + argv.front());
  Run run;
  std::FILE* f = std::fopen(resultPath.c_str(), "r");
  if (f == nullptr || std::fscanf(f, "%lf %ld %d", &run.seconds, &run.maxRssKb, &run.status) != 3) {
    Die("the measuring helper left no figures");
  }
  std::fclose(f);
  return run;
}

// --measure RESULT DIR OUT PROGRAM ARGS...: runs the program and writes its figures.
int MeasureMode(int argc, char** argv) {
  if (argc < 6) return 2;
  const std::string out = argv[4];
  const std::vector<std::string> target(argv + 5, argv + argc);
  const Run run = MeasureHere(target, argv[3], out == "-" ? "" : out);
  std::FILE* f = std::fopen(argv[2], "w");
  if (f == nullptr) return 1;
  std::fprintf(f, "%.6f %ld %d\n", run.seconds, run.maxRssKb, run.status);
  return std::fclose(f) == 0 ? 0 : 1;
}

Run SpawnShell(const std::string& command, const std::string& dir) {
  return Spawn({"/bin/sh", "-c", command}, dir, "");
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct CaseResult {
  std::string name;
  std::string baselineName;
  std::vector<double> taly;
  std::vector<double> baseline;
  long maxRssKb = 0;
};

bool failed = false;

void Expect(bool condition, const std::string& what) {
  if (!condition) {
    std::fprintf(stderr, "taly_bench: %s\n", what.c_str());
    failed = true;
  }
}

Run RunTaly(const std::string& taly, const Bbs& bbs, const std::vector<std::string>& switches,
            const std::string& outPath, CaseResult& result, bool timed) {
  std::vector<std::string> argv{taly};
  argv.insert(argv.end(), switches.begin(), switches.end());
  const Run run = Spawn(argv, bbs.bbsDir, outPath);
  if (run.status != 0) Die("taly ended with exit code " + std::to_string(run.status));
  result.maxRssKb = std::max(result.maxRssKb, run.maxRssKb);
  if (timed) result.taly.push_back(run.seconds);
  return run;
}

void Baseline(const std::string& command, const Bbs& bbs, CaseResult& result, bool timed) {
  const Run run = SpawnShell(command, bbs.bbsDir);
  if (run.status != 0) Die("baseline failed: " + command);
  if (timed) result.baseline.push_back(run.seconds);
}

CaseResult PassOverAllAreas(const std::string& taly, const Bbs& bbs, int reps,
                            CaseResult& copyTree) {
  CaseResult result{"(a) taly /i /t, all areas", "cp of each list, one shell loop", {}, {}, 0};
  copyTree = CaseResult{"", "one cp -r of all lists", {}, {}, 0};
  const std::string out = bbs.root + "/pass.out";
  const std::string loop =
      "while read -r f; do cp \"$f\" \"$f.CPY\"; done < " + Quote(bbs.listOfLists);
  const std::string dropCopies = "find " + Quote(bbs.drive) + " -name '*.CPY' -delete && sync";
  const std::string tree = "cp -r " + Quote(bbs.drive) + " " + Quote(bbs.root + "/tree-copy");
  const std::string dropTree = "rm -rf " + Quote(bbs.root + "/tree-copy") + " && sync";
  for (int rep = 0; rep <= reps; ++rep) {
    const bool timed = rep > 0;  // the first round warms the caches
    RestoreLists(bbs);
    Baseline(loop, bbs, result, timed);
    Shell(dropCopies);
    Baseline(tree, bbs, copyTree, timed);
    Shell(dropTree);
    RunTaly(taly, bbs, {"/i", "/t"}, out, result, timed);
    const std::string text = ReadFile(out);
    Expect(
        text.find(" " + std::to_string(bbs.countedLines) + " Files processed") != std::string::npos,
        "the pass did not report " + std::to_string(bbs.countedLines) + " lines processed");
  }
  return result;
}

CaseResult NothingNew(const std::string& taly, const Bbs& bbs, int reps) {
  CaseResult result{"(b) taly /u, nothing new", "cat MAX.LOG MAX.LOG >/dev/null", {}, {}, 0};
  const std::string log = bbs.bbsDir + "/MAX.LOG";
  const std::string out = bbs.root + "/scan.out";
  for (int rep = 0; rep <= reps; ++rep) {
    const bool timed = rep > 0;
    Baseline("cat MAX.LOG MAX.LOG > /dev/null", bbs, result, timed);
    RunTaly(taly, bbs, {"/u"}, out, result, timed);
    Expect(ReadFile(out).find("Updating") == std::string::npos,
           "taly /u counted a download that lies before the last marker");
    Expect(FileSize(log) == bbs.logBytes, "taly /u changed MAX.LOG although nothing was new");
  }
  return result;
}

CaseResult OneDownload(const std::string& taly, const Bbs& bbs, int reps) {
  CaseResult result{"(c) taly /u, one download", "cp + sync + mv of that list", {}, {}, 0};
  const std::string log = bbs.bbsDir + "/ONE.LOG";
  const std::string out = bbs.root + "/one.out";
  const std::string copy = "cp " + Quote(bbs.bigList) + " " + Quote(bbs.bigList + ".TMP") +
                           " && sync " + Quote(bbs.bigList + ".TMP") + " && mv " +
                           Quote(bbs.bigList + ".TMP") + " " + Quote(bbs.bigList);
  RestoreLists(bbs);
  for (int rep = 0; rep <= reps; ++rep) {
    const bool timed = rep > 0;
    WriteFile(log, bbs.oneLog);
    Shell("sync");
    Baseline(copy, bbs, result, timed);
    RunTaly(taly, bbs, {"/u", "/lone.log"}, out, result, timed);
    Expect(ReadFile(out).find(" Updating: ") != std::string::npos,
           "taly /u did not count the one new download");
  }
  return result;
}

void PrintRow(const CaseResult& c) {
  const double t = Median(c.taly);
  const double b = Median(c.baseline);
  const double ratio = t / b;
  const double rssMb = static_cast<double>(c.maxRssKb) / 1024.0;
  std::printf("%-30s %9.3f s %9.3f s %7.2f   %-12s %7.1f MB  %s\n", c.name.c_str(), t, b, ratio,
              ratio <= kTimeTarget ? "met" : "MISSED", rssMb,
              c.maxRssKb < kMemoryTargetKb ? "met" : "MISSED");
  const auto [talyMin, talyMax] = std::minmax_element(c.taly.begin(), c.taly.end());
  const auto [baseMin, baseMax] = std::minmax_element(c.baseline.begin(), c.baseline.end());
  std::printf("%-30s   baseline: %s\n", "", c.baselineName.c_str());
  std::printf("%-30s   runs from %.3f to %.3f s (taly), %.3f to %.3f s (baseline)\n", "", *talyMin,
              *talyMax, *baseMin, *baseMax);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--measure") return MeasureMode(argc, argv);
  std::string taly;
  std::string work;
  int reps = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--taly") taly = argv[i + 1];
    if (key == "--work") work = argv[i + 1];
    if (key == "--reps") reps = std::max(1, std::atoi(argv[i + 1]));
  }
  if (taly.empty() || work.empty()) {
    std::fprintf(stderr, "usage: taly_bench --taly PATH --work DIR [--reps N]\n");
    return 2;
  }
  if (access(taly.c_str(), X_OK) != 0) Die("cannot run " + taly);
  // Every run starts in the BBS directory, so the paths must not be relative.
  taly = std::filesystem::absolute(taly).string();
  std::filesystem::create_directories(work);
  work = std::filesystem::absolute(work).lexically_normal().string();
  if (!work.empty() && work.back() == '/') work.pop_back();
  self = std::filesystem::read_symlink("/proc/self/exe").string();
  resultPath = work + "/measure.txt";

  const auto genStart = std::chrono::steady_clock::now();
  const Bbs bbs = MakeBbs(work);
  setenv("TALY_DRIVE_C", bbs.drive.c_str(), 1);
  const double genSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - genStart).count();
  std::printf("taly benchmark\n");
  std::printf("  BBS: %d areas, %ld list lines (%.1f MB, the last list %ld lines)\n", kAreas,
              kListLines, static_cast<double>(bbs.listBytes) / 1e6, bbs.areas.back().lines);
  std::printf("  MAX.LOG: %ld lines (%.1f MB), %ld downloads, all before the last marker\n",
              kLogLines, static_cast<double>(bbs.logBytes) / 1e6, kDownloads);
  std::printf("  generated in %.1f s in %s; median of %d timed runs after one warm-up\n\n",
              genSeconds, work.c_str(), reps);
  std::fflush(stdout);

  const CaseResult nothingNew = NothingNew(taly, bbs, reps);
  CaseResult copyTree;
  const CaseResult pass = PassOverAllAreas(taly, bbs, reps, copyTree);
  const CaseResult one = OneDownload(taly, bbs, reps);

  std::printf("%-30s %11s %11s %7s   %-12s %10s  %s\n", "case", "taly", "baseline", "ratio",
              "time <=1.5x", "peak RSS", "RSS < 8 MB");
  PrintRow(pass);
  PrintRow(nothingNew);
  PrintRow(one);
  std::printf("\n  for comparison, (a) against %s: %.3f s, ratio %.2f\n",
              copyTree.baselineName.c_str(), Median(copyTree.baseline),
              Median(pass.taly) / Median(copyTree.baseline));
  const CaseResult* all[] = {&pass, &nothingNew, &one};
  int met = 0;
  for (const CaseResult* c : all) {
    met += Median(c->taly) / Median(c->baseline) <= kTimeTarget ? 1 : 0;
    met += c->maxRssKb < kMemoryTargetKb ? 1 : 0;
  }
  std::printf("  targets met: %d of 6\n", met);
  return failed ? 1 : 0;
}
