// The benchmark's generated BBS: the lists of every area with their pristine copies, the
// AREA.DAT of each BBS size, and the logs. One seeded generator makes them, so every run of
// the benchmark works on the same files.
//
// Layout below the work directory:
//   c/FILES/A0001/FILES.BBS   the list of an area, in its download directory;
//   c/MAX/LISTS/A0040.BBS     every 40th area keeps its own list with the BBS's lists;
//   pristine/A0001.BBS, .OLD  the list as generated and the backup of an earlier run;
//   bbs-*/                    the BBS directories (AREA.DAT, the logs), one per case.
// Each list name and its backup are hard links to the pristine copies: putting them back
// after a run is an unlink and a link per name. Nothing ever writes a list in place (every
// job renames a new file over it), so the pristine copies stay as they were made; the
// benchmark checks that they did.
#ifndef BENCH_BENCH_BBS_H_
#define BENCH_BENCH_BBS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// What a file was when the benchmark made it.
struct FileIdentity {
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct Area {
  std::string dosDir;    // C:\FILES\A0001\ (with its backslash)
  std::string dosList;   // the area's own list (C:\MAX\LISTS\A0040.BBS), or empty
  std::string hostDir;   // the host directory that holds the list
  std::string listName;  // FILES.BBS or A0040.BBS
  std::string temporaryName;
  std::string backupName;
  std::string pristineList;  // host paths of the pristine copies
  std::string pristineBackup;
  FileIdentity pristineListIdentity;
  FileIdentity pristineBackupIdentity;
  long lines = 0;                 // every line of the list
  long counted = 0;               // file and empty lines: what the pass reports as processed
  long counterSum = 0;            // the sum of the counters in the list as generated
  std::vector<int> counterLines;  // lines (from 0) of files with a counter, FL<line>.ZIP
};

struct Bbs {
  std::string root;   // the work directory
  std::string drive;  // the host directory of drive C
  std::vector<Area> areas;
  std::uint64_t listBytes = 0;
};

struct FileFacts {
  long lines = 0;
  long downloads = 0;
  std::uint64_t bytes = 0;
};

// Stops the benchmark with a message (exit code 1).
[[noreturn]] void Die(const std::string& what);

// The lists of count areas, about 500 lines each, and their pristine copies.
Bbs MakeLists(const std::string& root, int count);

// AREA.DAT with the records of the first count areas.
void WriteAreaFile(const Bbs& bbs, int count, const std::string& path);

// A BBS log of `lines` lines whose callers downloaded from the first `areas` areas, every
// session followed by the marker of a run after the caller: nothing in it is new.
FileFacts WriteIdleBbsLog(const Bbs& bbs, int areas, long lines, const std::string& path);
// The same for the mailer's log: sessions with sent files, a marker after each.
FileFacts WriteIdleMailerLog(const Bbs& bbs, int areas, long lines, const std::string& path);
// A BBS log without any marker holding `downloads` downloads from the first `areas` areas,
// each area at least once, among about `lines` lines: everything in it is new.
FileFacts WriteCatchUpLog(const Bbs& bbs, int areas, long downloads, long lines,
                          const std::string& path);

// Puts the pristine lists and backups of the first count areas back in place, with no
// temporary file beside them.
void RestoreLists(const Bbs& bbs, int count);
// Stops the benchmark when a pristine copy was changed.
void CheckPristine(const Bbs& bbs, int count);

// The sum of the counters of a list ("(nnnn)" after a file name of 12 bytes and a blank).
long CounterSumOf(const std::string& listPath);

// The file's identity; false when it does not exist.
bool IdentityOf(const std::string& path, FileIdentity& identity);

}  // namespace bench

#endif  // BENCH_BENCH_BBS_H_
