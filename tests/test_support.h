// Helpers for tests: scratch directories, files as bytes, AREA.DAT records, and running the
// real taly binary as a process.
#ifndef TALY_TESTS_TEST_SUPPORT_H_
#define TALY_TESTS_TEST_SUPPORT_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace taly::test {

// A fresh directory under the system's temporary directory, removed with its contents when
// the object goes away.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path;
  // path + "/" + relative
  std::string operator/(std::string_view relative) const;
};

// Makes dir the current directory for the life of the object.
struct CurrentDir {
  explicit CurrentDir(const std::string& dir);
  ~CurrentDir();
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;
  std::string previous;
};

// A scratch directory that is the current directory for the life of the object.
struct InScratchDir {
  ScratchDir dir;
  CurrentDir here{dir.path};
};

// Sets (or, without a value, removes) an environment variable for the life of the object and
// puts back what was there before.
struct EnvVar {
  EnvVar(std::string variable, std::optional<std::string> value);
  ~EnvVar();
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;
  std::string name;
  std::optional<std::string> previous;
};

// Maps a DOS drive letter to a host directory (TALY_DRIVE_X) for the life of the object.
struct MappedDrive {
  MappedDrive(char letter, const std::string& directory);
  EnvVar variable;
};

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);
void MakeDirs(const std::string& path);
// The whole content of a file read through the program's file layer (a DOS path), or
// "<cannot open>" / "<read failed>".
std::string ReadThroughFileLayer(std::string_view dosPath);
// Names in a directory, sorted.
std::vector<std::string> ListDir(const std::string& path);

// Every entry below a directory, for showing that a run changed nothing: path relative to
// the directory -> its type and permission bits, its bytes (files) and its modification time.
struct TreeEntry {
  unsigned mode = 0;
  std::string bytes;
  long long modifiedNs = 0;
  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};
using Tree = std::map<std::string, TreeEntry>;
Tree SnapshotTree(const std::string& root);

// One area of AREA.DAT: the two fields the program reads; every other byte is zero.
struct AreaSetup {
  std::string downloadDir;
  std::string listFile;
};
// The 1120-byte record of one area (each field filled to 80 bytes with fill).
std::string AreaRecordBytes(const AreaSetup& area, char fill = '\0');
// The records in order, followed by extra bytes (a short last record).
std::string AreaDatBytes(const std::vector<AreaSetup>& areas, std::string_view extra = "");

struct RunResult {
  int exitCode = -1;
  std::string out;  // standard output, bytes
  std::string err;  // standard error, bytes
};

struct RunRequest {
  std::vector<std::string> args;
  std::string program;                     // empty: the taly binary of this build
  std::string cwd;                         // empty: the test's own directory
  std::map<std::string, std::string> env;  // added to a minimal environment
  std::string input;                       // fed to standard input, then closed
  // The program's clock (TALY_CLOCK of the test build): "2026-03-05 21:14:07" stands still,
  // "2026-03-05 21:14:07+250ms" moves on by 250 ms at every read. Empty: the host clock.
  std::string frozenTime;
  // The user (and group of the same number) to run as; -1: the test's own. Only root can
  // switch, so that permission bits hold for the run (root passes them all).
  int user = -1;
  // The open-file limit (soft) of the run; 0: the test's own.
  int openFiles = 0;
  // The limit of the user's processes and threads (RLIMIT_NPROC) of the run; 0: the test's
  // own. It holds only for a user other than root.
  int processes = 0;
};

// The user a test that needs permission bits to count runs taly as, when it runs as root.
constexpr int kNobody = 65534;

// Runs the taly binary of this build (or request.program) and waits for it.
RunResult RunTaly(const RunRequest& request);

// A tmpfs of a fixed size mounted on a directory of its own (made if need be) for the life of
// the object: the free space there is exact, and it can be filled or made read-only. Only root
// can mount one; mounted says whether it worked, why says why not.
struct SmallDisk {
  SmallDisk(const std::string& mountPoint, const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool RemountReadOnly() const;
  std::int64_t FreeBytes() const;
  std::string point;
  bool mounted = false;
  std::string why;
};

// A BBS in a scratch directory: AREA.DAT, the logs and TALY.LOG in the directory taly runs in
// (dir), drive C in its subdirectory "c". Every run maps drive C and gets env and the clock
// frozenTime.
struct Bbs {
  Bbs();
  // With AREA.DAT of these areas, and the clock of every run.
  explicit Bbs(const std::vector<AreaSetup>& areas, std::string frozen = "");
  Bbs(const Bbs&) = delete;
  Bbs& operator=(const Bbs&) = delete;

  ScratchDir dir;
  std::string driveC;
  std::string frozenTime;                        // RunRequest::frozenTime of every run
  std::map<std::string, std::string> env;        // added to every run's environment
  std::string listOnC = "FILES/UTIL/FILES.BBS";  // the main area's list, below drive C

  // The host path of a file on drive C, given with slashes: "FILES/FILES.BBS".
  std::string C(const std::string& rest) const;
  std::string List() const;         // the main area's list
  std::string Temporary() const;    // its temporary file (extension $$$)
  std::string Log() const;          // MAX.LOG
  std::string Mailer() const;       // MAILER.LOG
  std::string ActivityLog() const;  // TALY.LOG
  void Areas(const std::vector<AreaSetup>& areas, std::string_view extra = "") const;

  RunRequest Request(const std::vector<std::string>& args,
                     std::map<std::string, std::string> more = {}) const;
  RunResult Run(const std::vector<std::string>& args,
                std::map<std::string, std::string> more = {}) const;
  // The same with the fault rules of TALY_FAULTS (none when empty).
  RunResult RunWithFaults(const std::vector<std::string>& args, const std::string& faults) const;
};

// Another program that appends lines to a file the way a BBS does (open for appending, a
// pause of up to maxPause, one write of the line and CR LF, close), one line every interval
// until it is stopped or has written lineLimit lines (0: no limit).
struct AppendingWriter {
  struct Options {
    std::chrono::microseconds interval;
    std::chrono::microseconds maxPause{0};
    int lineLimit = 0;
    unsigned seed = 1;  // of the random pauses
  };
  AppendingWriter() = default;
  AppendingWriter(const AppendingWriter&) = delete;
  AppendingWriter& operator=(const AppendingWriter&) = delete;
  ~AppendingWriter();
  // lineOf gives the n-th line (n from 1), without its line end.
  void Start(const std::string& path, std::function<std::string(int n)> lineOf, Options options);
  // Stops the writer; the lines it wrote, in order.
  std::vector<std::string> Stop();

  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::string> written;
  std::thread thread;
};

using Clock = std::chrono::steady_clock;

// A run started without waiting for it. Its standard input is /dev/null and its standard
// output and error go to files.
struct BackgroundRun {
  pid_t pid = -1;
  std::string outPath;
  std::string errPath;
  Clock::time_point started;
};

struct BackgroundResult : RunResult {
  Clock::time_point ended;
  long long ms = 0;  // from the start to the end of the process
};

// Starts taly (or request.program) with the environment RunTaly gives it, in request.cwd; output
// goes to outBase + ".out" and ".err". With a gate other than -1 the child first reads one
// byte from it, so that several runs can be let go at the same moment.
BackgroundRun StartInBackground(const RunRequest& request, const std::string& outBase,
                                int gate = -1);
// True once the process has ended; it is not reaped, so a wait still gets its status.
bool HasEnded(const BackgroundRun& run);
// Waits for the process to end.
BackgroundResult WaitForRun(const BackgroundRun& run);
// True, with the result, when the process has ended; false at once while it runs.
bool PollRun(const BackgroundRun& run, BackgroundResult& result);

// True when a program of that name is on the PATH. A test that needs a tool a fresh machine
// may lack skips without it: GTEST_SKIP() << "needs tmux".
bool HaveTool(const std::string& name);

// True when the text is whole CR LF lines: no CR or LF alone, and a line end at its end.
bool WholeCrLfLines(const std::string& text);

// The four counter characters after the first "(" blanked out, so that lines that differ
// only in their count compare equal.
std::string MaskCounter(std::string line);

// The number with at least two digits, a zero in front of one: "07".
std::string TwoDigits(int n);

// Lines joined with CR LF after each.
std::string CrLf(const std::vector<std::string>& lines);

// The banner that every run starts with, outside a terminal.
std::string Banner();

}  // namespace taly::test

#endif  // TALY_TESTS_TEST_SUPPORT_H_
