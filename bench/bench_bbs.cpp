/*
 * Generates the benchmark's files from fixed seeds and puts the lists back between runs. MakeLists
 * has to come first: the Bbs it returns records where each area's counters stand, and the log
 * writers draw their download paths from that record, so each download names a file line with a
 * counter. Until RestoreLists links them into place, the lists exist only as pristine copies, and
 * CheckPristine later compares those copies with the identities noted at creation. Each log writer
 * seeds its own generator from a size argument, so changing one log leaves the others alone.
 */
#include "bench_bbs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "areas/area_file.h"

namespace bench {

namespace {

// A small deterministic generator (splitmix64).
struct Random {
  // The state moves by a fixed step per call, so equal seeds give equal sequences. An added or
  // reordered draw shifts every later value and with it the generated files. Below takes a
  // remainder, so its n must be above 0.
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

// Writes a file through a buffer of 1 MiB.
struct Output {
  // There is no destructor to flush or close, so an Output has to reach Close or its last buffered
  // lines are lost.
  int fd = -1;
  std::string path;
  std::string buffer;
  // Grows only in Flush, so it equals the file's size only once Close has run.
  std::uint64_t bytes = 0;
  long lines = 0;

  explicit Output(const std::string& to) : path(to) {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Die("cannot create " + path + ": " + std::strerror(errno));
    buffer.reserve(1 << 20);
  }
  void Line(std::string_view text) {
    buffer.append(text);
    buffer.append("\r\n");
    ++lines;
    if (buffer.size() >= (1u << 20)) Flush();
  }
  void Flush() {
    // write may take just part of the buffer, so the loop continues from done. A result of 0
    // counts as a failure too, which keeps the loop from spinning.
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t n = write(fd, buffer.data() + done, buffer.size() - done);
      if (n <= 0) Die("cannot write " + path + ": " + std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
    bytes += buffer.size();
    buffer.clear();
  }
  void Close() {
    Flush();
    // close can report a write error that no write call returned, so its result counts as well.
    if (close(fd) != 0) Die("cannot write " + path + ": " + std::strerror(errno));
    fd = -1;
  }
};

void WriteWholeFile(const std::string& path, const std::string& content) {
  Output out(path);
  // Goes round Line: the content is written byte for byte, no line ending is added and the line
  // count stays 0.
  out.buffer = content;
  out.Close();
}

const char* const kWords[] = {
    "archiver", "utility", "for",    "DOS",      "the",        "fast",     "small",   "editor",
    "game",     "with",    "source", "version",  "shareware",  "freeware", "files",   "disk",
    "viewer",   "GIF",     "ANSI",   "terminal", "program",    "manager",  "menu",    "BBS",
    "door",     "offline", "reader", "QWK",      "packer",     "virus",    "scanner", "and",
    "a",        "new",     "update", "fixes",    "registered", "users",    "support", "modem"};

// A few words; with wide set some of them stand three blanks apart (work for /t).
std::string Description(Random& random, bool wide) {
  std::string text;
  const long words = 3 + random.Below(8);
  for (long w = 0; w < words; ++w) {
    // With wide false the second test is skipped and no number is drawn; with it set, about one
    // gap in three gets three blanks.
    if (w > 0) text += wide && random.Below(3) == 0 ? "   " : " ";
    text += kWords[random.Below(static_cast<long>(std::size(kWords)))];
  }
  return text;
}

// Gives 12 characters for line numbers up to 999999: 12 becomes FL000012.ZIP. The line number
// keeps names unique within a list, and CounterSumOf relies on the width.
std::string FileName(long line) {
  char name[32];
  std::snprintf(name, sizeof name, "FL%06ld.ZIP", line);
  return name;
}

// A list as a sysop keeps it: file lines with and without counters (some with descriptions
// that /t squeezes), continuation lines, headings and a few empty lines.
std::string ListContent(Area& area, Random& random) {
  std::string out;
  out.reserve(static_cast<std::size_t>(area.lines) * 64);
  for (long i = 0; i < area.lines; ++i) {
    // The roll sets the mix: 2% empty lines, 3% headings, 10% continuation lines, 25% files
    // without a counter, 2% files with /b and 58% files with a counter. A roll of 45, for example,
    // gives a counter and a wide description.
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
      line = name + " ";
      if (kind < 40) {
        line += Description(random, kind < 25);
      } else if (kind < 42) {
        line = name + " /b  " + Description(random, false);
      } else {
        const long count = random.Below(2000);
        char counter[16];
        // The count is at most 1999, so this is always seven characters: 37 becomes "(  37) ".
        // After the name and its blank, the parentheses land at offsets 13 and 18, where
        // CounterSumOf looks for them.
        std::snprintf(counter, sizeof counter, "(%4ld) ", count);
        line += counter + Description(random, kind < 50);
        // DownloadPath rebuilds the file name from this index, so it must be the same i that went
        // into FileName.
        area.counterLines.push_back(static_cast<int>(i));
        area.counterSum += count;
      }
    }
    // Continuation lines start with a blank and headings with a dash, so what passes is a file
    // line or an empty one.
    if (line.empty() || (line[0] != ' ' && line[0] != '-')) ++area.counted;
    out += line;
    out += "\r\n";
  }
  return out;
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kNames[] = {"John Smith", "Mary Jones", "Bob Brown", "Ann Lee",  "Tom Miller",
                              "Sue Clark",  "Jim Davis",  "Eve Moore", "Ray Hall", "Kim Young"};

// "dd Mon hh:mm:ss" for a running count of seconds.
std::string Stamp(long seconds) {
  // Every month has 28 days here, which keeps each date valid without a calendar: 2422861 seconds
  // are day 28 and 3661 seconds, so "01 Feb 01:01:01". After 336 days the stamps start again at
  // January.
  const long day = seconds / 86400;
  const long s = seconds % 86400;
  char text[32];
  std::snprintf(text, sizeof text, "%02ld %s %02ld:%02ld:%02ld", 1 + day % 28,
                kMonths[(day / 28) % 12], s / 3600, (s / 60) % 60, s % 60);
  return text;
}

// "hh:mm:ss".
std::string Clock(long seconds) {
  // The date part "dd Mon " is always 7 characters, so the rest is the time.
  return Stamp(seconds).substr(7);
}

// A file with a counter in one of the first `areas` areas: its directory and name.
std::string DownloadPath(const Bbs& bbs, Random& random, long area) {
  const Area& a = bbs.areas[static_cast<std::size_t>(area)];
  // Below needs at least one counter line in the area; MakeLists stops the benchmark when an area
  // has none.
  const long pick = random.Below(static_cast<long>(a.counterLines.size()));
  return a.dosDir + FileName(a.counterLines[static_cast<std::size_t>(pick)]);
}

std::string DownloadLine(long seconds, const std::string& path) {
  return "= " + Stamp(seconds) + " MAX  DL-Z " + path;
}

std::string BbsMarker(long seconds) {
  return "+ " + Stamp(seconds) + " TALY Begin Vers. 1.029";
}

// One line of what a caller does besides downloading; error lines only with errors set.
std::string BbsOtherLine(Random& random, long seconds, int areas, bool errors, bool& isError) {
  const long kind = random.Below(100);
  // Set on every call, so callers can test it straight afterwards. About one line in a hundred is
  // an error; with errors false, a roll of 0 falls through to the message line below.
  isError = errors && kind == 0;
  if (isError) return "# " + Stamp(seconds) + " MAX  Err: carrier lost during transfer";
  if (kind < 40) {
    return "  " + Stamp(seconds) + " MAX  Read msg #" + std::to_string(random.Below(9000)) +
           " in area " + std::to_string(random.Below(60));
  }
  if (kind < 70) {
    return ": " + Stamp(seconds) + " MAX  Browsing file area " +
           std::to_string(1 + random.Below(areas));
  }
  return "~ " + Stamp(seconds) + " MAX  Keyword search: " + Description(random, false);
}

// Closes a log and completes its facts.
FileFacts Finish(Output& out, FileFacts facts) {
  // Closing comes first because the final flush still adds to the byte count.
  out.Close();
  facts.lines = out.lines;
  facts.bytes = out.bytes;
  return facts;
}

// An idle log ends with a marker; empty lines after it (no news) make up the wanted count.
FileFacts FinishIdleLog(Output& out, long lines, FileFacts facts) {
  // The session loops need 8 free lines to start, so a smaller log would hold no marker at all.
  // Otherwise at most 7 lines are left to fill here.
  if (out.lines == 0) Die("a log too short for one session");
  while (out.lines < lines) out.Line("");
  return Finish(out, facts);
}

}  // namespace

void Die(const std::string& what) {
  // Figures already printed go out before the message, which keeps the order when both streams
  // share a terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "taly_bench: %s\n", what.c_str());
  std::exit(1);
}

bool IdentityOf(const std::string& path, FileIdentity& identity) {
  struct stat st {};
  // lstat describes the name itself and does not follow a symbolic link. Any failure gives false,
  // not only a missing file.
  if (lstat(path.c_str(), &st) != 0) return false;
  identity.inode = st.st_ino;
  identity.size = st.st_size;
  identity.modifiedNs =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

Bbs MakeLists(const std::string& root, int count) {
  Bbs bbs;
  bbs.root = root;
  bbs.drive = root + "/c";
  const std::string pristine = root + "/pristine";
  std::filesystem::create_directories(pristine);
  std::filesystem::create_directories(bbs.drive + "/MAX/LISTS");
  // One generator serves the areas in order, so the first lists come out the same whatever count
  // is.
  Random random{20240229};
  bbs.areas.resize(static_cast<std::size_t>(count));
  for (int a = 0; a < count; ++a) {
    Area& area = bbs.areas[static_cast<std::size_t>(a)];
    char id[16];
    std::snprintf(id, sizeof id, "A%04d", a + 1);
    area.dosDir = std::string("C:\\FILES\\") + id + "\\";
    // Index 39 is the first to match: A0040 keeps its list as A0040.BBS in the shared directory,
    // where its temporary and backup names need the id too so that areas do not collide. For the
    // others dosList stays empty.
    if ((a + 1) % 40 == 0) {
      area.dosList = std::string("C:\\MAX\\LISTS\\") + id + ".BBS";
      area.hostDir = bbs.drive + "/MAX/LISTS";
      area.listName = std::string(id) + ".BBS";
      area.temporaryName = std::string(id) + ".$$$";
      area.backupName = std::string(id) + ".OLD";
    } else {
      area.hostDir = bbs.drive + "/FILES/" + id;
      area.listName = "FILES.BBS";
      area.temporaryName = "FILES.$$$";
      area.backupName = "FILES.OLD";
    }
    std::filesystem::create_directories(area.hostDir);
    // 350 to 650 lines, 500 on average.
    area.lines = 350 + random.Below(301);
    const std::string content = ListContent(area, random);
    if (area.counterLines.empty()) Die("an area without a file line to download");
    bbs.listBytes += content.size();
    area.pristineList = pristine + "/" + id + ".BBS";
    area.pristineBackup = pristine + "/" + id + ".OLD";
    WriteWholeFile(area.pristineList, content);
    // A second file rather than a link, so the backup has an inode of its own. The identities are
    // taken after both files are closed, since writing changes the modification time.
    WriteWholeFile(area.pristineBackup, content);
    if (!IdentityOf(area.pristineList, area.pristineListIdentity) ||
        !IdentityOf(area.pristineBackup, area.pristineBackupIdentity)) {
      Die("cannot see the pristine list " + area.pristineList);
    }
  }
  return bbs;
}

void WriteAreaFile(const Bbs& bbs, int count, const std::string& path) {
  std::string file;
  for (int a = 0; a < count; ++a) {
    const Area& area = bbs.areas[static_cast<std::size_t>(a)];
    std::string record(taly::kAreaRecordBytes, '\0');
    // Each replace swaps equal lengths, so the record keeps its size as long as the text fits, and
    // the zero bytes behind the text remain. An empty dosList leaves its field all zero.
    record.replace(taly::kDownloadDirOffset, area.dosDir.size(), area.dosDir);
    record.replace(taly::kListFileOffset, area.dosList.size(), area.dosList);
    file += record;
  }
  WriteWholeFile(path, file);
}

FileFacts WriteIdleBbsLog(const Bbs& bbs, int areas, long lines, const std::string& path) {
  Random random{static_cast<std::uint64_t>(lines) * 7 + 1};
  Output out(path);
  FileFacts facts;
  long seconds = 3600;
  // Every session: caller, time given, what the caller did (downloads among it), off-line,
  // and the marker with its empty line from the run after the caller.
  while (lines - out.lines >= 8) {
    // A session takes budget + 5 lines: two before the loop and three after it. With 8 lines left
    // the budget is 3 and the session fills them exactly, so the log never exceeds the wanted
    // count.
    const long budget = std::min(5 + random.Below(56), lines - out.lines - 5);
    const std::string stamp = Stamp(seconds);
    const char* name = kNames[random.Below(static_cast<long>(std::size(kNames)))];
    out.Line("+ " + stamp + " MAX  " + name + " calling (14400 baud)");
    out.Line(": " + stamp + " MAX  Given 60 minutes");
    for (long used = 0; used < budget; ++used) {
      seconds += 1 + random.Below(3);
      bool isError = false;
      out.Line(BbsOtherLine(random, seconds, areas, true, isError));
      // A download is a second line in the same turn, so it needs room in the budget and counts
      // against it. It never follows an error line.
      if (!isError && used + 1 < budget && random.Below(10) == 0) {
        out.Line(DownloadLine(seconds, DownloadPath(bbs, random, random.Below(areas))));
        ++facts.downloads;
        ++used;
      }
    }
    out.Line("+ " + Stamp(++seconds) + " MAX  " + name + " off-line. Calls=1, Len=12");
    out.Line(BbsMarker(++seconds));
    out.Line("");
    seconds += 600;
  }
  return FinishIdleLog(out, lines, facts);
}

FileFacts WriteIdleMailerLog(const Bbs& bbs, int areas, long lines, const std::string& path) {
  Random random{static_cast<std::uint64_t>(lines) * 11 + 3};
  Output out(path);
  FileFacts facts;
  long seconds = 3600;
  // Every session: begin, the remote's lines and the files sent, end, and the marker of the
  // nightly run with the empty lines around it.
  while (lines - out.lines >= 8) {
    // Here one line comes before the loop and four after it, so the same margin of 5 holds.
    const long budget = std::min(3 + random.Below(20), lines - out.lines - 5);
    out.Line("+ " + Clock(seconds) + "  BINK begin, v2.60");
    for (long used = 0; used < budget; ++used) {
      seconds += 1 + random.Below(5);
      const long kind = random.Below(10);
      if (kind < 3) {
        out.Line("* " + Clock(seconds) + "  Sent " +
                 DownloadPath(bbs, random, random.Below(areas)) + "; " +
                 std::to_string(1000 + random.Below(900000)) + "b, " +
                 std::to_string(1 + random.Below(300)) + " s, 3909 cps");
        ++facts.downloads;
      } else if (kind < 6) {
        out.Line(": " + Clock(seconds) + "  Remote Node 1:" + std::to_string(random.Below(400)) +
                 "/" + std::to_string(random.Below(900)) + " using BinkleyTerm 2.60");
      } else {
        out.Line("  " + Clock(seconds) + "  CONNECT 14400/ARQ/V42BIS");
      }
    }
    out.Line("+ " + Clock(++seconds) + "  End of connection attempt");
    out.Line("");
    out.Line("+ " + Clock(++seconds) + "  TALY Begin Vers. 1.029");
    out.Line("");
    seconds += 900;
  }
  return FinishIdleLog(out, lines, facts);
}

FileFacts WriteCatchUpLog(const Bbs& bbs, int areas, long downloads, long lines,
                          const std::string& path) {
  Random random{static_cast<std::uint64_t>(downloads) * 13 + 5};
  // Which area each download is from: every area once, the rest anywhere, all shuffled.
  std::vector<long> from(static_cast<std::size_t>(downloads));
  // Every area gets its download only if downloads is at least areas; with fewer, the later areas
  // get none.
  for (long d = 0; d < downloads; ++d) {
    from[static_cast<std::size_t>(d)] = d < areas ? d : random.Below(areas);
  }
  // A Fisher-Yates shuffle: each place swaps with one at or below it, so the guaranteed downloads
  // do not all stand at the start of the log.
  for (long d = downloads - 1; d > 0; --d) {
    std::swap(from[static_cast<std::size_t>(d)],
              from[static_cast<std::size_t>(random.Below(d + 1))]);
  }
  // One line of each share is the download itself: 50000 lines for 2000 downloads leave 24 others
  // for each. The inner max avoids a division by zero.
  const long otherPerDownload = std::max(1L, lines / std::max(1L, downloads) - 1);
  Output out(path);
  FileFacts facts;
  long seconds = 3600;
  std::size_t next = 0;
  while (next < from.size()) {
    const std::string stamp = Stamp(seconds);
    const char* name = kNames[random.Below(static_cast<long>(std::size(kNames)))];
    out.Line("+ " + stamp + " MAX  " + name + " calling (14400 baud)");
    out.Line(": " + stamp + " MAX  Given 60 minutes");
    for (long d = 1 + random.Below(4); d > 0 && next < from.size(); --d) {
      // Other lines before each download; no download right after an error line.
      bool isError = true;
      // Runs at least otherPerDownload times and then on, with o at 0 or below, until the last
      // line written is not an error. This is one reason the line count is only approximate.
      for (long o = otherPerDownload; o > 0 || isError; --o) {
        seconds += 1 + random.Below(3);
        out.Line(BbsOtherLine(random, seconds, areas, true, isError));
      }
      out.Line(DownloadLine(++seconds, DownloadPath(bbs, random, from[next++])));
      ++facts.downloads;
    }
    out.Line("+ " + Stamp(++seconds) + " MAX  " + name + " off-line. Calls=1, Len=12");
    seconds += 600;
  }
  // Finish rather than FinishIdleLog: the log must end without a marker, and it is not padded.
  return Finish(out, facts);
}

void RestoreLists(const Bbs& bbs, int count) {
  for (int a = 0; a < count; ++a) {
    const Area& area = bbs.areas[static_cast<std::size_t>(a)];
    const std::string list = area.hostDir + "/" + area.listName;
    const std::string backup = area.hostDir + "/" + area.backupName;
    const std::string temporary = area.hostDir + "/" + area.temporaryName;
    for (const std::string* name : {&list, &backup, &temporary}) {
      // link refuses a name that exists, so all three names are cleared first. A name that is
      // already missing is fine, as before the first run.
      if (unlink(name->c_str()) != 0 && errno != ENOENT) {
        Die("cannot remove " + *name + ": " + std::strerror(errno));
      }
    }
    // Hard links need both names on one file system, which holds while the pristine and drive
    // directories share one below the root. Linking leaves inode, size and modification time
    // alone, so CheckPristine still matches.
    if (link(area.pristineList.c_str(), list.c_str()) != 0 ||
        link(area.pristineBackup.c_str(), backup.c_str()) != 0) {
      Die("cannot put back " + list + ": " + std::strerror(errno));
    }
  }
}

void CheckPristine(const Bbs& bbs, int count) {
  for (int a = 0; a < count; ++a) {
    const Area& area = bbs.areas[static_cast<std::size_t>(a)];
    FileIdentity list;
    FileIdentity backup;
    // Writing through a linked name would reach the pristine inode and change its size or
    // modification time; a rename over the name would not.
    if (!IdentityOf(area.pristineList, list) || !(list == area.pristineListIdentity) ||
        !IdentityOf(area.pristineBackup, backup) || !(backup == area.pristineBackupIdentity)) {
      Die("a list was written in place: " + area.hostDir + "/" + area.listName);
    }
  }
}

long CounterSumOf(const std::string& listPath) {
  std::FILE* f = std::fopen(listPath.c_str(), "rb");
  // -1 means the list could not be opened; a list without counters gives 0.
  if (f == nullptr) return -1;
  long sum = 0;
  char line[1024];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // The length test comes before the two offsets are read. In "FL000012.ZIP (  37) " the
    // parentheses stand at 13 and 18; a counter of five digits would move the second one, and the
    // line would be skipped.
    if (std::strncmp(line, "FL", 2) != 0 || std::strlen(line) < 19 || line[13] != '(' ||
        line[18] != ')') {
      continue;
    }
    // Only the four characters between the parentheses are converted; strtol skips the leading
    // blanks, so "  37" adds 37.
    sum += std::strtol(std::string(line + 14, 4).c_str(), nullptr, 10);
  }
  std::fclose(f);
  return sum;
}

}  // namespace bench
