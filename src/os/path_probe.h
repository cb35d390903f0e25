// Looking at a path without opening or changing anything: where a DOS path leads on this
// host and what the running user may do there. The setup check uses it; the jobs never
// decide on these answers (they try, and report what the operating system said).
#ifndef TALY_OS_PATH_PROBE_H_
#define TALY_OS_PATH_PROBE_H_

#include <string>
#include <string_view>

namespace taly {

struct PathProbe {
  char drive = 0;        // the drive letter, upper case, when the path begins with one
  bool mapped = true;    // false: the path names a drive without TALY_DRIVE_X
  std::string hostPath;  // absolute; empty when the drive is not mapped
  bool exists = false;
  bool isDirectory = false;
  int error = 0;          // why the entry is not there (the operating system's error number)
  bool readable = false;  // a directory: its entries can be listed
  bool writable = false;  // a directory: files can be created, renamed and removed in it
};

// Looks at the path (links followed), with the rights of the running user. The fault seam
// sees one "stat" call, and for an existing entry two "access" calls: readable first, then
// writable.
PathProbe ProbePath(std::string_view dosPath);

// The host path of a DOS path as HostPathOf gives it, made absolute with the current
// directory. False when the path names a drive that is not mapped.
bool AbsoluteHostPathOf(std::string_view dosPath, std::string& hostPath);

// The upper-case drive letter a DOS path begins with ("C:..."), 0 when it has none.
char DriveLetterOf(std::string_view dosPath);

// The environment variable that maps a drive: "TALY_DRIVE_C" for 'c' or 'C'.
std::string DriveVariable(char letter);

// The current directory; empty when it cannot be had.
std::string CurrentDirectory();

// The name of the user the program runs as (its effective user), or "uid N".
std::string RunningUserName();

}  // namespace taly

#endif  // TALY_OS_PATH_PROBE_H_
