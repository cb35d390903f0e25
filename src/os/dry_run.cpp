#include "os/dry_run.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "os/fatal.h"
#include "util/text.h"

namespace taly {

namespace {

// What a name holds in the dry run.
struct Entry {
  enum class State { Shadow, Original, Erased } state = State::Shadow;
  int shadow = -1;          // Shadow: the number of its shadow file
  std::string original;     // Original: the host path of the untouched file it refers to
  ShortString originalDos;  // and that file's DOS path
  ShortString dosPath;      // the name as the run last gave it
  std::uint64_t order = 0;  // its place in the report
};

struct DryRunState {
  bool active = false;
  std::map<std::string, Entry> names;  // by key (see KeyOf)
  std::uint64_t nextOrder = 0;
};

DryRunState& State() {
  static DryRunState state;
  return state;
}

// The shadow directory and how many files were made in it, for the removal that must not
// touch anything else (RemoveDryRunShadows).
char g_directory[PATH_MAX] = {};
std::atomic<int> g_shadowFiles{0};
std::atomic<bool> g_haveDirectory{false};

IoStatus LastError() {
  return IoStatus{errno != 0 ? errno : EIO};
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The key of a name: its directory absolute and without links, then the name itself.
std::string KeyOf(const std::string& hostPath) {
  const std::string parent = ParentOf(hostPath);
  std::string name = NameOf(hostPath);
  char resolved[PATH_MAX];
  if (realpath(parent.c_str(), resolved) != nullptr) {
    const std::string dir(resolved);
    return dir == "/" ? "/" + name : dir + "/" + name;
  }
  if (!hostPath.empty() && hostPath.front() == '/') return hostPath;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return hostPath;
  return std::string(cwd) + "/" + hostPath;
}

std::string ShadowPath(int number) {
  return std::string(g_directory) + "/" + std::to_string(number);
}

// A new empty shadow file for the name, open for writing with the flags (O_APPEND or not).
int NewShadow(int flags, std::string_view dosPath, int& fd) {
  const int number = g_shadowFiles.fetch_add(1);
  fd = open(ShadowPath(number).c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) DryRunShadowFailed(dosPath, errno);
  return number;
}

// The entry of a name, following the links of the host from a name that the map does not
// know (a write through a link lands on the link's target); key receives the name the entry
// is, or would be, kept under.
Entry* Find(const std::string& hostPath, bool followLinks, std::string& key) {
  DryRunState& state = State();
  key = KeyOf(hostPath);
  for (int hop = 0; hop < 40; ++hop) {
    const auto found = state.names.find(key);
    if (found != state.names.end()) return &found->second;
    struct stat st;
    if (!followLinks || lstat(key.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return nullptr;
    char target[PATH_MAX];
    const ssize_t n = readlink(key.c_str(), target, sizeof target - 1);
    if (n < 0) return nullptr;
    const std::string to(target, static_cast<std::size_t>(n));
    key = KeyOf(!to.empty() && to.front() == '/' ? to : ParentOf(key) + "/" + to);
  }
  return nullptr;
}

// The path whose bytes a known entry holds.
std::string ContentOf(const Entry& entry) {
  return entry.state == Entry::State::Shadow ? ShadowPath(entry.shadow) : entry.original;
}

// What a real rename, erase, link or create needs of the directory of a name.
IoStatus MayChangeDirectoryOf(const std::string& key) {
  if (faccessat(AT_FDCWD, ParentOf(key).c_str(), W_OK | X_OK, AT_EACCESS) != 0) return LastError();
  return IoStatus{};
}

// Whether a name is there now in the run's view; a known name that is not erased is a file.
// isDirectory tells of an unknown name that is a directory.
bool NamePresent(const std::string& key, const Entry* entry, bool& isDirectory, int& error) {
  isDirectory = false;
  error = ENOENT;
  if (entry != nullptr) return entry->state != Entry::State::Erased;
  struct stat st;
  if (lstat(key.c_str(), &st) != 0) {
    error = errno;
    return false;
  }
  isDirectory = S_ISDIR(st.st_mode);
  return true;
}

// What a name refers to when its bytes are given to another name (rename, link).
Entry ContentEntry(const std::string& key, const Entry* entry, std::string_view dosPath) {
  if (entry != nullptr) return *entry;
  Entry e;
  e.state = Entry::State::Original;
  e.original = key;
  e.originalDos = ShortString(dosPath);
  return e;
}

// Gives the name what entry holds. A name keeps its place in the order of the report from
// the first time the run changed it; a name that gets a shadow by a rename takes the
// shadow's place when that is earlier (the new list stands where its temporary file did).
void Put(const std::string& key, Entry entry, std::string_view dosPath, bool moved = false) {
  DryRunState& state = State();
  const auto known = state.names.find(key);
  const bool carried = moved && entry.state == Entry::State::Shadow;
  std::uint64_t order = known != state.names.end() ? known->second.order
                        : carried                  ? entry.order
                                                   : state.nextOrder++;
  if (carried) order = std::min(order, entry.order);
  entry.order = order;
  entry.dosPath = ShortString(dosPath);
  state.names[key] = std::move(entry);
}

void PutErased(const std::string& key, std::string_view dosPath) {
  Entry e;
  e.state = Entry::State::Erased;
  Put(key, std::move(e), dosPath);
}

// Copies the open original into the shadow, streamed.
void CopyInto(int from, int to, std::string_view dosPath) {
  std::unique_ptr<char[]> buffer(new char[64 * 1024]);
  while (true) {
    const ssize_t n = read(from, buffer.get(), 64 * 1024);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      FatalIoError("cannot read", dosPath, errno);
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer.get() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        DryRunShadowFailed(dosPath, errno);
      }
      done += w;
    }
  }
}

// True when the two files hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  if (sa.st_size != sb.st_size) return false;
  const int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC);
  const int fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  constexpr std::size_t kChunk = 64 * 1024;
  std::unique_ptr<char[]> ba(new char[kChunk]);
  std::unique_ptr<char[]> bb(new char[kChunk]);
  while (same) {
    const ssize_t na = read(fa, ba.get(), kChunk);
    const ssize_t nb = read(fb, bb.get(), kChunk);
    if (na != nb || na < 0) same = false;
    if (!same || na == 0) break;
    same = std::memcmp(ba.get(), bb.get(), static_cast<std::size_t>(na)) == 0;
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

}  // namespace

IoFailure StartDryRun() {
  DryRunState& state = State();
  if (state.active) return IoFailure{};
  const char* tmp = std::getenv("TMPDIR");
  const std::string root = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  std::string pattern = root + "/taly-dry-run-XXXXXX";
  constexpr std::string_view kWhat = "dry run: cannot make a directory in";
  if (pattern.size() >= sizeof g_directory) return FailureOf(kWhat, root, IoStatus{ENAMETOOLONG});
  if (mkdtemp(pattern.data()) == nullptr) return FailureOf(kWhat, root, LastError());
  std::memcpy(g_directory, pattern.c_str(), pattern.size() + 1);
  g_shadowFiles.store(0);
  g_haveDirectory.store(true);
  state.active = true;
  return IoFailure{};
}

bool DryRunActive() {
  return State().active;
}

std::string DryRunDirectory() {
  return DryRunActive() ? std::string(g_directory) : std::string();
}

void EndDryRun() {
  RemoveDryRunShadows();
  DryRunState& state = State();
  state.active = false;
  state.names.clear();
}

void RemoveDryRunShadows() {
  if (!g_haveDirectory.exchange(false)) return;
  // The names are built by hand: nothing here may allocate.
  const std::size_t length = std::strlen(g_directory);
  char path[PATH_MAX];
  std::memcpy(path, g_directory, length);
  path[length] = '/';
  const int files = g_shadowFiles.load();
  for (int n = 0; n < files; ++n) {
    char digits[16];
    int count = 0;
    for (int v = n; count == 0 || v > 0; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
    if (length + 1 + static_cast<std::size_t>(count) >= sizeof path) break;
    for (int i = 0; i < count; ++i)
      path[length + 1 + static_cast<std::size_t>(i)] = digits[count - 1 - i];
    path[length + 1 + static_cast<std::size_t>(count)] = '\0';
    unlink(path);
  }
  rmdir(g_directory);
}

std::vector<DryRunChange> DryRunChanges() {
  const DryRunState& state = State();
  std::vector<std::pair<std::uint64_t, DryRunChange>> ordered;
  for (const auto& [key, entry] : state.names) {
    DryRunChange change;
    change.dosPath = entry.dosPath;
    change.originalPath = key;
    struct stat st;
    change.originalExists = lstat(key.c_str(), &st) == 0;
    switch (entry.state) {
      case Entry::State::Erased:
        if (!change.originalExists) continue;
        change.kind = DryRunChange::Kind::Erased;
        break;
      case Entry::State::Original:
        if (entry.original == key) continue;
        if (change.originalExists && SameBytes(key, entry.original)) continue;
        change.kind = DryRunChange::Kind::Copied;
        change.copyOf = entry.originalDos;
        change.copyOfPath = entry.original;
        break;
      case Entry::State::Shadow:
        change.kind = DryRunChange::Kind::Written;
        change.shadowPath = ShadowPath(entry.shadow);
        break;
    }
    ordered.emplace_back(entry.order, std::move(change));
  }
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DryRunChange> changes;
  for (auto& [order, change] : ordered) changes.push_back(std::move(change));
  return changes;
}

IoStatus DryRunOpen(const std::string& hostPath, std::size_t head, std::string_view dosPath,
                    int flags, LinkRule links, FileKinds kinds, HostOpen hostOpen, OsFile& file) {
  const bool writes = (flags & O_ACCMODE) != O_RDONLY;
  std::string key;
  Entry* entry = Find(hostPath, true, key);
  if (entry != nullptr && entry->state == Entry::State::Erased) return IoStatus{ENOENT};
  if (entry != nullptr && entry->state == Entry::State::Shadow) {
    const int fd = open(ShadowPath(entry->shadow).c_str(), flags | O_CLOEXEC);
    if (fd < 0) DryRunShadowFailed(dosPath, errno);
    file.fd = fd;
    file.dosPath = std::string(dosPath);
    file.device = false;
    if (writes) entry->dosPath = ShortString(dosPath);
    return IoStatus{};
  }
  // The original (of this name, or of the file whose bytes it got) is only ever read.
  const bool ofAnother = entry != nullptr;
  const std::string source = ofAnother ? entry->original : hostPath;
  std::string opened;
  OsFile original;
  IoStatus s = hostOpen(source, ofAnother ? 0 : head, dosPath, O_RDONLY,
                        ofAnother ? LinkRule::FollowAny : links, kinds, original, opened);
  if (!s.ok() || !writes) {
    file = std::move(original);
    return s;
  }
  if (faccessat(AT_FDCWD, opened.c_str(), W_OK, AT_EACCESS) != 0) return LastError();
  int fd = -1;
  const int number = NewShadow((flags & ~O_ACCMODE) | O_RDWR, dosPath, fd);
  // A device (a log sent to /dev/null) gives nothing to copy, and is never read.
  if (!original.device) CopyInto(original.fd, fd, dosPath);
  close(original.fd);  // not through the file layer: the fault seam sees the run's calls only
  original.fd = -1;
  Entry shadow;
  shadow.shadow = number;
  Put(ofAnother ? key : KeyOf(opened), std::move(shadow), dosPath);
  file.fd = fd;
  file.dosPath = std::string(dosPath);
  file.device = false;
  return IoStatus{};
}

IoStatus DryRunCreate(const std::string& hostPath, std::string_view dosPath, OsFile& file) {
  std::string key;
  const Entry* entry = Find(hostPath, false, key);
  bool isDirectory = false;
  int error = 0;
  NamePresent(key, entry, isDirectory, error);
  if (isDirectory) return IoStatus{EISDIR};
  IoStatus s = MayChangeDirectoryOf(key);
  if (!s.ok()) return s;
  int fd = -1;
  Entry shadow;
  shadow.shadow = NewShadow(O_WRONLY, dosPath, fd);
  Put(key, std::move(shadow), dosPath);
  file.fd = fd;
  file.dosPath = std::string(dosPath);
  file.device = false;
  return IoStatus{};
}

IoStatus DryRunRename(const std::string& fromPath, std::string_view fromDosPath,
                      const std::string& toPath, std::string_view toDosPath) {
  std::string fromKey;
  std::string toKey;
  const Entry* from = Find(fromPath, false, fromKey);
  const Entry* to = Find(toPath, false, toKey);
  bool fromIsDirectory = false;
  bool toIsDirectory = false;
  int error = 0;
  if (!NamePresent(fromKey, from, fromIsDirectory, error)) return IoStatus{error};
  NamePresent(toKey, to, toIsDirectory, error);
  if (fromIsDirectory) return IoStatus{EISDIR};  // the program renames files only
  if (toIsDirectory) return IoStatus{EISDIR};
  IoStatus s = MayChangeDirectoryOf(fromKey);
  if (s.ok()) s = MayChangeDirectoryOf(toKey);
  if (!s.ok() || fromKey == toKey) return s;
  Put(toKey, ContentEntry(fromKey, from, fromDosPath), toDosPath, true);
  PutErased(fromKey, fromDosPath);
  return IoStatus{};
}

IoStatus DryRunLink(const std::string& existingPath, std::string_view existingDosPath,
                    const std::string& newPath, std::string_view newDosPath) {
  std::string existingKey;
  std::string newKey;
  const Entry* existing = Find(existingPath, false, existingKey);
  const Entry* named = Find(newPath, false, newKey);
  bool isDirectory = false;
  int error = 0;
  if (!NamePresent(existingKey, existing, isDirectory, error)) return IoStatus{error};
  if (isDirectory) return IoStatus{EPERM};
  bool newIsDirectory = false;
  if (NamePresent(newKey, named, newIsDirectory, error)) return IoStatus{EEXIST};
  IoStatus s = MayChangeDirectoryOf(newKey);
  if (!s.ok()) return s;
  Put(newKey, ContentEntry(existingKey, existing, existingDosPath), newDosPath);
  return IoStatus{};
}

IoStatus DryRunErase(const std::string& hostPath, std::string_view dosPath) {
  std::string key;
  const Entry* entry = Find(hostPath, false, key);
  bool isDirectory = false;
  int error = 0;
  if (!NamePresent(key, entry, isDirectory, error)) return IoStatus{error};
  if (isDirectory) return IoStatus{EISDIR};
  IoStatus s = MayChangeDirectoryOf(key);
  if (!s.ok()) return s;
  PutErased(key, dosPath);
  return IoStatus{};
}

int DryRunView(std::string& hostPath) {
  std::string key;
  const Entry* entry = Find(hostPath, true, key);
  if (entry == nullptr) return 0;
  if (entry->state == Entry::State::Erased) return ENOENT;
  hostPath = ContentOf(*entry);
  return 0;
}

DryRunEntry DryRunEntryOf(const std::string& hostPath) {
  std::string key;
  const Entry* entry = Find(hostPath, false, key);
  if (entry == nullptr) return DryRunEntry::Unknown;
  return entry->state == Entry::State::Erased ? DryRunEntry::Absent : DryRunEntry::Present;
}

void DryRunCaseMatch(const std::string& dir, std::string_view upperName, std::string& best) {
  std::string prefix = KeyOf(dir + "/x");
  prefix.pop_back();  // the directory's key and a slash
  const DryRunState& state = State();
  for (auto it = state.names.lower_bound(prefix); it != state.names.end(); ++it) {
    const std::string& key = it->first;
    if (key.compare(0, prefix.size(), prefix) != 0) break;
    const std::string_view name = std::string_view(key).substr(prefix.size());
    if (name.find('/') != std::string_view::npos || name.size() != upperName.size()) continue;
    if (it->second.state == Entry::State::Erased || UpperCaseLong(name) != upperName) continue;
    if (best.empty() || name < std::string_view(best)) best = std::string(name);
  }
}

void DryRunShadowFailed(std::string_view dosPath, int error) {
  static const std::string what = "dry run: cannot write to " + std::string(g_directory);
  FatalIoError(what, dosPath, error);
}

}  // namespace taly
