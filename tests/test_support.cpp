/*
 * Builds throwaway fixtures on disk, runs the program under test as a child process and hands its
 * output, exit code and files back to the tests. Bbs lays out an area file and a directory for
 * drive C and turns them into a RunRequest, from which ExecVectors prepares the arguments and
 * environment before the fork. RunTaly feeds and drains the child through pipes until it ends;
 * StartInBackground sends the output to files instead, which are read back after WaitForRun or
 * PollRun has collected the child. The fixture classes undo their changes in their destructors.
 * Working directory, environment variables and the SIGPIPE setting belong to the whole process, so
 * tests in parallel threads would share them.
 */
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "os/file_io.h"

namespace taly::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  // mkdtemp writes the final name over the six X characters, so it needs a string it may modify.
  std::string pattern = (fs::temp_directory_path() / "taly-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path = pattern;
}

// All calls report through an error code, so a failed cleanup is ignored instead of throwing out
// of a destructor.
ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Make everything writable again so that read-only test fixtures can be removed.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // is_directory follows symbolic links, so without the second test the permissions of a
    // directory outside the scratch tree could be changed. The rights are added before the
    // iterator advances, which is when it enters the directory.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

std::string ScratchDir::operator/(std::string_view relative) const {
  return path + "/" + std::string(relative);
}

CurrentDir::CurrentDir(const std::string& dir) {
  // With a null buffer getcwd allocates the result itself, hence the free below.
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) std::abort();
  previous = cwd;
  std::free(cwd);
  if (chdir(dir.c_str()) != 0) std::abort();
}

CurrentDir::~CurrentDir() {
  if (chdir(previous.c_str()) != 0) std::abort();
}

EnvVar::EnvVar(std::string variable, std::optional<std::string> value) : name(std::move(variable)) {
  // Copied at once, because the setenv below may invalidate the pointer. previous stays empty if
  // the variable was not set, so the destructor can tell unset from set to an empty text.
  if (const char* old = std::getenv(name.c_str())) previous = old;
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

EnvVar::~EnvVar() {
  if (previous) {
    setenv(name.c_str(), previous->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

// The letter is appended as given: 'C' makes TALY_DRIVE_C.
MappedDrive::MappedDrive(char letter, const std::string& directory)
    : variable(std::string("TALY_DRIVE_") + letter, directory) {}

// Creates missing parent directories and replaces an existing file. Binary mode keeps CR LF and
// other bytes as they are.
void WriteFile(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

// A missing file gives a marker text rather than an error, so a failed comparison in a test shows
// the path that was expected.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string("<missing file ") + path + ">";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ReadThroughFileLayer(std::string_view dosPath) {
  OsFile file;
  if (!OpenForReading(dosPath, file).ok()) return "<cannot open>";
  std::string content;
  char buffer[4096];
  while (true) {
    std::size_t got = 0;
    if (!ReadBytes(file, buffer, sizeof buffer, got).ok()) return "<read failed>";
    // A successful read of zero bytes is the end of the file.
    if (got == 0) break;
    content.append(buffer, got);
  }
  CloseFile(file);
  return content;
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path) {
  fs::create_directories(path);
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // The directory iterator promises no order; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Does not fail when the mount is impossible: mounted is then not set to true and why holds the
// reason, so a test has to look before it relies on the size limit.
SmallDisk::SmallDisk(const std::string& mountPoint, const std::string& size) : point(mountPoint) {
  MakeDirs(point);
  if (geteuid() != 0) {
    why = "needs root to mount a tmpfs";
    return;
  }
  const std::string options = "size=" + size + ",mode=0755";
  if (mount("tmpfs", point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why = "cannot mount a tmpfs: " + std::string(std::strerror(errno));
    return;
  }
  mounted = true;
}

SmallDisk::~SmallDisk() {
  // A plain unmount fails while something still uses the disk; the detach then removes it from the
  // tree anyway.
  if (mounted && umount(point.c_str()) != 0) umount2(point.c_str(), MNT_DETACH);
}

// A remount sets the flags anew, so nosuid and nodev are repeated to keep them.
bool SmallDisk::RemountReadOnly() const {
  return mount("tmpfs", point.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
               nullptr) == 0;
}

// Counts the blocks open to ordinary users, without any reserve for root: 16 blocks of 4096 bytes
// give 65536. A failure gives -1, which no real disk can return.
std::int64_t SmallDisk::FreeBytes() const {
  struct statvfs vfs;
  if (statvfs(point.c_str(), &vfs) != 0) return -1;
  return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

Bbs::Bbs() : driveC(dir / "c") {
  MakeDirs(driveC);
}

// The delegated constructor makes the scratch directory and drive C first; AREA.DAT is then
// written beside the drive directory, not in it.
Bbs::Bbs(const std::vector<AreaSetup>& areas, std::string frozen) : Bbs() {
  frozenTime = std::move(frozen);
  Areas(areas);
}

std::string Bbs::C(const std::string& rest) const {
  return driveC + "/" + rest;
}
std::string Bbs::List() const {
  return C(listOnC);
}
// Swaps the extension: FILES.BBS becomes FILES.$$$. With no dot in the name rfind gives npos,
// substr keeps everything and the extension is just added.
std::string Bbs::Temporary() const {
  return C(listOnC.substr(0, listOnC.rfind('.')) + ".$$$");
}
std::string Bbs::Log() const {
  return dir / "MAX.LOG";
}
std::string Bbs::Mailer() const {
  return dir / "MAILER.LOG";
}
std::string Bbs::ActivityLog() const {
  return dir / "TALY.LOG";
}

void Bbs::Areas(const std::vector<AreaSetup>& areas, std::string_view extra) const {
  WriteFile(dir / "AREA.DAT", AreaDatBytes(areas, extra));
}

// Later entries win: env first, then the mapping of drive C, then more. A test can thus override
// even TALY_DRIVE_C for a single run.
RunRequest Bbs::Request(const std::vector<std::string>& args,
                        std::map<std::string, std::string> more) const {
  std::map<std::string, std::string> all = env;
  all["TALY_DRIVE_C"] = driveC;
  for (auto& [k, v] : more) all[k] = v;
  return RunRequest{.args = args, .cwd = dir.path, .env = all, .frozenTime = frozenTime};
}

RunResult Bbs::Run(const std::vector<std::string>& args,
                   std::map<std::string, std::string> more) const {
  return RunTaly(Request(args, std::move(more)));
}

RunResult Bbs::RunWithFaults(const std::vector<std::string>& args,
                             const std::string& faults) const {
  // An empty text leaves TALY_FAULTS out of the extra variables altogether, rather than setting it
  // to an empty value.
  if (faults.empty()) return Run(args);
  return Run(args, {{"TALY_FAULTS", faults}});
}

Tree SnapshotTree(const std::string& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st;
    // An entry that vanishes between the listing and this call is skipped, which can happen while
    // a program is still working in the tree.
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    TreeEntry& e = tree[fs::relative(entry.path(), root).string()];
    e.mode = static_cast<unsigned>(st.st_mode);
    // Seconds and nanoseconds joined in one number, so that a rewrite within the same second can
    // still show.
    e.modifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    // Only regular files are read; opening a named pipe here could block.
    if (S_ISREG(st.st_mode)) e.bytes = ReadFile(entry.path().string());
  }
  return tree;
}

// Makes one record of 1120 bytes, zero except for two fields of 80 bytes at offsets 398 and 638.
// Each text is cut or padded to exactly 80, so replace keeps the record length: "C:\B\" takes 5
// bytes and is followed by 75 fill bytes. A text of 80 characters or more leaves no room for any
// fill.
std::string AreaRecordBytes(const AreaSetup& area, char fill) {
  std::string record(1120, '\0');
  auto put = [&record, fill](std::size_t offset, const std::string& text) {
    std::string field = text.substr(0, 80);
    field.resize(80, fill);
    record.replace(offset, 80, field);
  };
  put(398, area.downloadDir);
  put(638, area.listFile);
  return record;
}

std::string AreaDatBytes(const std::vector<AreaSetup>& areas, std::string_view extra) {
  std::string bytes;
  for (const AreaSetup& a : areas) bytes += AreaRecordBytes(a);
  // extra follows the last whole record unchanged, so a test can add a partial record or stray
  // bytes.
  bytes += extra;
  return bytes;
}

namespace {

// Reads until the end of the data. On a non-blocking descriptor it also returns when nothing is
// waiting, while an interrupted read is repeated.
void AppendAll(int fd, std::string& out) {
  char buffer[65536];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// The argument and environment vectors of one program start; they live as long as this.
struct ExecVectors {
  // The environment is built from nothing, with PATH the one variable taken from the parent, so
  // the settings of the user do not reach the program. The entries of the request come last and
  // replace the defaults.
  explicit ExecVectors(const RunRequest& request) {
    std::map<std::string, std::string> env;
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    env["HOME"] = "/nonexistent";
    env["ASAN_OPTIONS"] = "detect_leaks=0:verify_asan_link_order=0";
    if (!request.frozenTime.empty()) env["TALY_CLOCK"] = request.frozenTime;
    for (const auto& [k, v] : request.env) env[k] = v;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    // Pointers are taken in a second pass, after the last push_back. A growing vector moves its
    // strings, and a short string keeps its characters inside the object, so earlier pointers
    // would dangle.
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    argStrings = {request.program.empty() ? TALY_BINARY : request.program};
    argStrings.insert(argStrings.end(), request.args.begin(), request.args.end());
    for (std::string& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
  }
  // In the child: change to the directory (and the user) and start the program.
  [[noreturn]] void Exec(const std::string& cwd, int user, int openFiles, int processes) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    struct rlimit files;
    if (openFiles > 0 && getrlimit(RLIMIT_NOFILE, &files) == 0) {
      // Lowers the soft limit and keeps the hard one, unlike the process limit below, which sets
      // both.
      files.rlim_cur = static_cast<rlim_t>(openFiles);
      if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(125);
    }
    if (processes > 0) {
      const struct rlimit tasks = {static_cast<rlim_t>(processes), static_cast<rlim_t>(processes)};
      if (setrlimit(RLIMIT_NPROC, &tasks) != 0) _exit(125);
    }
    if (user >= 0) {
      const auto id = static_cast<uid_t>(user);
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups.
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(124);
    }
    // execve does not search PATH, and a relative program name is resolved from the directory
    // entered above.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  std::vector<std::string> envStrings;
  std::vector<std::string> argStrings;
  std::vector<char*> envp;
  std::vector<char*> argv;
};

// A death by signal is reported the way a shell does it, so signal 9 becomes 137.
void FillResult(int status, RunResult& result) {
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exitCode = 128 + WTERMSIG(status);
  }
}

}  // namespace

RunResult RunTaly(const RunRequest& request) {
  // Prepared before the fork to keep allocation out of the child, where a lock held by another
  // thread at that moment would stay locked.
  ExecVectors exec(request);
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) std::abort();
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must not keep the write end of its own input, or it would not see the end of that
    // input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    exec.Exec(request.cwd, request.user, request.openFiles, request.processes);
  }
  // The parent drops its copies of the child's ends. With out[1] or err[1] still open here, the
  // reads below would not reach an end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child may exit without reading its input. The write then fails with EPIPE instead of killing
  // the test program. The setting stays in force after the call.
  signal(SIGPIPE, SIG_IGN);
  std::string input = request.input;
  std::size_t written = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  RunResult result;
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  bool outOpen = true, errOpen = true;
  // Runs until both output pipes have ended and the input is either written or given up; in[1] is
  // -1 once it is closed.
  while (outOpen || errOpen || in[1] >= 0) {
    std::vector<pollfd> fds;
    if (outOpen) fds.push_back({out[0], POLLIN, 0});
    if (errOpen) fds.push_back({err[0], POLLIN, 0});
    if (in[1] >= 0) fds.push_back({in[1], POLLOUT, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (const pollfd& p : fds) {
      // poll reports a hang-up or an error even when it was not asked for. Any event therefore
      // leads to the read or write below, which finds out that the pipe has ended.
      if (p.revents == 0) continue;
      if (p.fd == in[1]) {
        const ssize_t n = write(in[1], input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 || written == input.size()) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      std::string& sink = p.fd == out[0] ? result.out : result.err;
      char buffer[65536];
      // Zero bytes mean that the pipe has ended. EAGAIN and EINTR leave it open for the next
      // round; other errors close it.
      const ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (p.fd == out[0])
          outOpen = false;
        else
          errOpen = false;
      }
    }
  }
  // After a normal loop this finds nothing more; it matters when poll failed and output was still
  // waiting.
  AppendAll(out[0], result.out);
  close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  FillResult(status, result);
  return result;
}

// Output goes to files, so nobody has to drain it and many runs can be active at once. With a
// gate, the child blocks until it can read one byte from that descriptor, so several runs on one
// gate need one byte each.
BackgroundRun StartInBackground(const RunRequest& request, const std::string& outBase, int gate) {
  ExecVectors exec(request);
  BackgroundRun run;
  run.outPath = outBase + ".out";
  run.errPath = outBase + ".err";
  // Close-on-exec, so that runs started by other threads do not inherit them.
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(run.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(run.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0 || err < 0) std::abort();
  // Taken before the fork, so the measured time includes any wait at the gate.
  run.started = Clock::now();
  run.pid = fork();
  if (run.pid < 0) std::abort();
  if (run.pid == 0) {
    if (gate >= 0) {
      char c;
      if (read(gate, &c, 1) != 1) _exit(125);
    }
    // dup2 does not copy the close-on-exec flag, so descriptors 0 to 2 survive the start of the
    // program while the originals are closed.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    exec.Exec(request.cwd, request.user, request.openFiles, request.processes);
  }
  close(in);
  close(out);
  close(err);
  return run;
}

// WNOWAIT leaves the ended child to be collected, so WaitForRun or PollRun can still get its
// status. si_pid stays 0 while the child is running.
bool HasEnded(const BackgroundRun& run) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == run.pid;
}

namespace {

BackgroundResult Finish(const BackgroundRun& run, int status) {
  BackgroundResult result;
  // Taken before the files are read, so that reading them does not count as run time.
  result.ended = Clock::now();
  result.ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(result.ended - run.started).count();
  FillResult(status, result);
  result.out = ReadFile(run.outPath);
  result.err = ReadFile(run.errPath);
  return result;
}

}  // namespace

BackgroundResult WaitForRun(const BackgroundRun& run) {
  int status = 0;
  while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return Finish(run, status);
}

// Leaves result untouched while the child runs. Once this has returned true the child is
// collected, so do not wait for the same run again.
bool PollRun(const BackgroundRun& run, BackgroundResult& result) {
  int status = 0;
  const pid_t r = waitpid(run.pid, &status, WNOHANG);
  if (r == 0) return false;
  result = Finish(run, status);
  return true;
}

bool HaveTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view dirs(path);
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // An empty entry in PATH means the current directory, as in "/usr/bin::/bin".
    if (dir.empty()) dir = ".";
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

// Accepts an empty text, and otherwise wants CR and LF solely as pairs and a pair at the end.
// "a\r\n" passes; "a\n" and "a\r\r\n" do not.
bool WholeCrLfLines(const std::string& text) {
  if (!text.empty() && (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return true;
}

std::string MaskCounter(std::string line) {
  const std::size_t p = line.find('(');
  // Four characters must follow the first parenthesis: "A.ZIP  (   1) a" becomes "A.ZIP  (####)
  // a". A shorter rest is left as it is.
  if (p != std::string::npos && p + 5 <= line.size()) line.replace(p + 1, 4, "####");
  return line;
}

std::string TwoDigits(int n) {
  char s[16];
  // The width is a minimum: 7 gives "07", but 123 stays "123".
  std::snprintf(s, sizeof s, "%02d", n);
  return s;
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

std::string Banner() {
  return CrLf({"", " FILES.BBS Download Counter and Stripper Vers. 1.029"});
}

AppendingWriter::~AppendingWriter() {
  // Destroying a std::thread that is still joinable would terminate the program.
  if (thread.joinable()) Stop();
}

// Appends numbered lines from a thread of its own until Stop is called or lineLimit is reached; a
// limit of 0 means no limit. The seed makes the sequence of random pauses repeatable.
void AppendingWriter::Start(const std::string& path, std::function<std::string(int n)> lineOf,
                            Options options) {
  thread = std::thread([this, path, lineOf = std::move(lineOf), options] {
    std::mt19937 random(options.seed);
    // One more than the maximum, so that the remainder can reach it: 200 gives a range of 201 and
    // pauses of 0 to 200 microseconds.
    const auto range = static_cast<unsigned>(options.maxPause.count()) + 1;
    for (int n = 1; !stop.load() && (options.lineLimit == 0 || n <= options.lineLimit); ++n) {
      const std::string line = lineOf(n);
      // Opened anew for each line, so a file that was replaced under the same name is picked up.
      // Without O_CREAT a missing file aborts the test.
      const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0) std::abort();
      if (options.maxPause.count() > 0) {
        // The pause lies between open and write, so that another process can act on the file while
        // it is held open here.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % range));
      }
      const std::string bytes = line + "\r\n";
      if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
      }
      close(fd);
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Recorded after the write has succeeded, so the list holds no line that was not written
        // in full.
        written.push_back(line);
      }
      std::this_thread::sleep_for(options.interval);
    }
  });
}

// Lets the line in progress and its interval finish before it returns. A second call skips the
// join and returns the same lines.
std::vector<std::string> AppendingWriter::Stop() {
  stop = true;
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> lock(mutex);
  return written;
}

}  // namespace taly::test
