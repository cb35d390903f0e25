/*
 * Works out where a DOS path leads on the host and what the effective user may do there. ProbePath
 * resolves the path, stats it and then tests the two rights; a failed resolve or stat ends the
 * probe and leaves the later fields at their defaults. Injected faults are looked up before the
 * system call they stand in for.
 */
#include "os/path_probe.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "os/fault.h"
#include "os/file_io.h"
#include "util/text.h"

namespace taly {

namespace {

bool Allowed(std::string_view dosPath, const std::string& host, int mode) {
  if (InjectedFault(FileOp::Access, dosPath) != 0) return false;
  // AT_EACCESS tests the effective user and group, as an open would; plain access(2) goes by the
  // real ones.
  return faccessat(AT_FDCWD, host.c_str(), mode, AT_EACCESS) == 0;
}

}  // namespace

char DriveLetterOf(std::string_view dosPath) {
  if (dosPath.size() < 2 || dosPath[1] != ':') return 0;
  const char c = dosPath[0];
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return 0;
  return static_cast<char>(UpperChar(static_cast<unsigned char>(c)));
}

std::string DriveVariable(char letter) {
  return std::string("TALY_DRIVE_") +
         static_cast<char>(UpperChar(static_cast<unsigned char>(letter)));
}

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    // The buffer doubles from 4096 bytes; a failure at exactly 1 MiB still allows one try with 2
    // MiB, and then the result is empty.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

std::string RunningUserName() {
  const uid_t uid = geteuid();
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // A return of 0 with found still null means that the user has no entry. The name lies in buffer,
  // so it is copied out before that goes.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return std::string(found->pw_name);
  }
  return "uid " + std::to_string(uid);
}

bool AbsoluteHostPathOf(std::string_view dosPath, std::string& hostPath) {
  if (!HostPathOf(dosPath, hostPath)) return false;
  if (!hostPath.empty() && hostPath.front() == '/') return true;
  const std::string here = CurrentDirectory();
  if (here.empty()) {
    // Without a current directory the path stays relative, and an empty one becomes ".", because
    // stat fails on an empty name.
    if (hostPath.empty()) hostPath.push_back('.');
    return true;
  }
  hostPath.insert(0, hostPath.empty() ? here : here + "/");
  return true;
}

PathProbe ProbePath(std::string_view dosPath) {
  PathProbe probe;
  probe.drive = DriveLetterOf(dosPath);
  std::string host;
  if (!AbsoluteHostPathOf(dosPath, host)) {
    probe.mapped = false;
    probe.error = ENOENT;
    return probe;
  }
  probe.hostPath = host;
  if (int e = InjectedFault(FileOp::Stat, dosPath)) {
    probe.error = e;
    return probe;
  }
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    probe.error = errno;
    return probe;
  }
  probe.exists = true;
  probe.isDirectory = S_ISDIR(st.st_mode);
  // A directory is of use only when it can also be entered.
  const int enter = probe.isDirectory ? X_OK : 0;
  probe.readable = Allowed(dosPath, host, R_OK | enter);
  probe.writable = Allowed(dosPath, host, W_OK | enter);
  return probe;
}

}  // namespace taly
