// The fault seam of the file layer: tests can make any file operation fail at will.
//
// Every operation of util/file_io asks InjectedFault before it calls the operating system.
// In a build with TALY_FAULT_SEAM the rules come from SetFaultRules or, at start-up, from the
// environment variable TALY_FAULTS; in every other build InjectedFault always answers 0 and
// the environment is never read.
//
// TALY_FAULTS holds rules separated by commas, each  op[@path-part][#n[+]][=ERROR]:
//   op         open create append read write sync close rename erase link syncdir freespace
//              stat lock chmod access truncate lease
//   @path-part only calls whose DOS path contains this text (letter case ignored)
//   #n         the n-th matching call fails (default 1); #n+ that call and every later one
//   =ERROR     EIO (default), ENOSPC, EACCES, EROFS, EXDEV, EPERM, ENOENT, EISDIR, EAGAIN,
//              EINVAL or a number
//   =sleepMS   the call does not fail but waits MS milliseconds first (to open a window in
//              which a test changes a file under the program's feet)
//   =kill      the program kills itself with SIGKILL before the call (a crash at exactly
//              that point of the run)
// Example: TALY_FAULTS='rename@FILES.$$$#1=EIO,write#3+=ENOSPC'
#ifndef TALY_OS_FAULT_H_
#define TALY_OS_FAULT_H_

#include <string>
#include <string_view>
#include <vector>

namespace taly {

enum class FileOp {
  Open,
  Create,
  Append,
  Read,
  Write,
  Sync,
  Close,
  Rename,
  Erase,
  Link,
  SyncDir,
  FreeSpace,
  Stat,
  Lock,
  Chmod,
  Access,
  Truncate,
  Lease,
};

struct FaultRule {
  FileOp op = FileOp::Open;
  std::string pathPart;  // upper-cased; empty matches every path
  int nth = 1;
  bool andLater = false;
  int error = 0;
  int sleepMs = 0;    // instead of an error: wait, then let the call go ahead
  bool kill = false;  // instead of an error: the process kills itself before the call
  int seen = 0;       // matching calls so far
};

// Parses TALY_FAULTS syntax; false on a malformed text.
bool ParseFaultRules(std::string_view text, std::vector<FaultRule>& rules);

#ifdef TALY_FAULT_SEAM
void SetFaultRules(std::vector<FaultRule> rules);
void ClearFaultRules();
// Reads TALY_FAULTS; a malformed value ends the program with a message on standard error.
void LoadFaultRulesFromEnvironment();
// The error number to inject into this call of op on dosPath, 0 for none.
int InjectedFault(FileOp op, std::string_view dosPath);
#else
inline void LoadFaultRulesFromEnvironment() {}
inline int InjectedFault(FileOp, std::string_view) {
  return 0;
}
#endif

}  // namespace taly

#endif  // TALY_OS_FAULT_H_
