// The yardsticks: each does only the file work that a job of taly cannot do without, with
// plain POSIX calls in one process, so that taly's time can be read against it. They run as
// their own process (this program with --yard), started and timed exactly like taly.
//
//   pass-batched PLAN      every list of PLAN: read it and write its temporary file (its
//                          permission bits and owner); then one syncfs, which makes all the
//                          temporary files durable; then per list the unchanged check, the old
//                          backup removed, the list linked to its backup name, the temporary
//                          file renamed over the list and the check for late appends; then one
//                          more syncfs for the directories. The lists are taken in chunks that
//                          the open-file limit allows, and the free space is checked once per
//                          chunk for all its lists.
//   pass-batched-each PLAN the same with a flush of each file: writeback started on every
//                          temporary file, then fdatasync of each; after the renames an fsync
//                          of each directory.
//   pass-unbatched PLAN    the same steps one list at a time: the fdatasync of each temporary
//                          file before its rename and the fsync of its directory after it.
//   log-tail LOG           reads the last 64 KiB of the log and finds the last marker in them.
//   catch-up PLAN LOG AREA reads AREA.DAT and the whole log (every line of it is new), rewrites
//                          each list of PLAN once as pass-unbatched does, without the backup,
//                          and appends a marker to the log and flushes it.
//   catch-up-batched PLAN LOG AREA
//                          the same with the lists rewritten as pass-batched does.
//
// A PLAN is a text file, one list a line: its directory, a TAB, the list's name, a TAB, the
// temporary file's name, a TAB, the backup's name.
#ifndef BENCH_YARDSTICKS_H_
#define BENCH_YARDSTICKS_H_

#include <string>
#include <vector>

#include "bench_bbs.h"

namespace bench {

// Writes the plan of the first count areas.
void WritePlan(const Bbs& bbs, int count, const std::string& path);

// --yard KIND ARGS...: runs one yardstick; 0 when it did all its work.
int YardstickMode(int argc, char** argv);

}  // namespace bench

#endif  // BENCH_YARDSTICKS_H_
