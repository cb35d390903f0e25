#include "os/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "os/dry_run.h"
#include "os/fault.h"
#include "util/text.h"

namespace taly {

namespace {

constexpr char kEndOfFileMark = 26;

IoStatus Failed(int error) {
  return IoStatus{error};
}
IoStatus LastError() {
  return IoStatus{errno != 0 ? errno : EIO};
}

void FillIdentity(const struct stat& st, FileIdentity& identity);

// What the file layer knows of an open file without a look of its own, by its descriptor until
// that is closed: the look that the last open of an existing file took at its kind, and the
// owner and group that the last create in a held directory gave its file.
struct KnownFile {
  int fd = -1;
  FileIdentity identity;
};
KnownFile g_opened;
KnownFile g_created;

void ForgetKnownFile(int fd) {
  if (g_opened.fd == fd) g_opened.fd = -1;
  if (g_created.fd == fd) g_created.fd = -1;
}

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Appends name to the path text as a component of its own: after a slash, unless the text is
// empty or ends with one.
void AppendComponent(std::string& path, std::string_view name) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
}

std::string Join(std::string_view dir, std::string_view name) {
  std::string joined;
  joined.reserve(dir.size() + 1 + name.size());
  joined.append(dir);
  AppendComponent(joined, name);
  return joined;
}

// The entry of dir whose name equals name without regard to letter case: the first such
// name in byte order, or empty when there is none.
std::string CaseInsensitiveEntry(const std::string& dir, std::string_view name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::string();
  const std::string wanted = UpperCaseLong(name);
  std::string best;
  while (const dirent* entry = readdir(d)) {
    const std::string_view candidate(entry->d_name);
    if (candidate.size() != name.size()) continue;
    if (UpperCaseLong(candidate) != wanted) continue;
    if (DryRunActive() && DryRunEntryOf(Join(dir, candidate)) == DryRunEntry::Absent) continue;
    if (best.empty() || std::string_view(best) > candidate) best = std::string(candidate);
  }
  closedir(d);
  if (DryRunActive()) DryRunCaseMatch(dir, wanted, best);
  return best;
}

// The remembered spellings (RememberSpellings): for each directory, as the joined text of its
// drive's directory and its DOS path (which exists under that spelling), the names asked for
// by their upper-case forms, each with the spellings of the entries that have that form, in
// byte order.
struct RememberedEntry {
  std::string name;
  unsigned char kind = DT_UNKNOWN;  // as the directory read gave it (DT_*)
  friend bool operator<(const RememberedEntry& a, std::string_view b) { return a.name < b; }
  friend bool operator<(const RememberedEntry& a, const RememberedEntry& b) {
    return a.name < b.name;
  }
};
struct RememberedName {
  std::string upper;
  std::vector<RememberedEntry> entries;
};
struct RememberedDirectory {
  std::vector<RememberedName> names;
  int uses = 0;
  // The directory's identity, group and permission bits when it was read.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
  bool viaParent = false;  // opened relative to its held parent (HeldParents)
  bool small = false;      // its entries came in one block
  // The directory, held open while it is remembered, when the links on its way were looked
  // at as ResolveForWriting looks at them and the directory opened is the one they lead to;
  // else -1. The names in it are then created, opened, linked, renamed, erased and looked at
  // relative to it, without those links being looked at again: a link put on the way later
  // changes nothing for them.
  int fd = -1;
};
// By the directory's text, looked up as a view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};
using RememberedDirectories =
    std::unordered_map<std::string, RememberedDirectory, TextHash, std::equal_to<>>;
RememberedDirectories& Remembered() {
  static RememberedDirectories remembered;
  return remembered;
}

// Whether name's upper-case form is upper.
bool UpperFormIs(std::string_view name, std::string_view upper) {
  if (name.size() != upper.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (UpperChar(static_cast<unsigned char>(name[i])) != static_cast<unsigned char>(upper[i])) {
      return false;
    }
  }
  return true;
}

// Whether two names have one upper-case form.
bool SameUpperForm(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperChar(static_cast<unsigned char>(a[i])) !=
        UpperChar(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

RememberedName* RememberedNameOf(std::string_view dir, std::string_view name) {
  if (Remembered().empty() || DryRunActive()) return nullptr;
  const auto found = Remembered().find(dir);
  if (found == Remembered().end()) return nullptr;
  for (RememberedName& n : found->second.names) {
    if (UpperFormIs(name, n.upper)) return &n;
  }
  return nullptr;
}

// Splits a host path into its directory and its last name (views into it).
void SplitHostView(std::string_view hostPath, std::string_view& dir, std::string_view& name) {
  const std::size_t slash = hostPath.rfind('/');
  dir =
      slash == std::string::npos ? std::string_view() : hostPath.substr(0, slash == 0 ? 1 : slash);
  name = hostPath.substr(slash == std::string::npos ? 0 : slash + 1);
}

// SplitHostView with the directory as a text of its own.
void SplitHostPath(const std::string& hostPath, std::string& dir, std::string_view& name) {
  std::string_view view;
  SplitHostView(hostPath, view, name);
  dir = std::string(view);
}

// The remembered directory that holds the entry at a resolved host path, and the entry's name
// in it; nullptr when there is none.
RememberedDirectory* RememberedDirectoryOf(const std::string& hostPath, std::string_view& name) {
  if (Remembered().empty() || DryRunActive()) return nullptr;
  std::string_view dir;
  SplitHostView(hostPath, dir, name);
  if (name.empty() || name == "." || name == "..") return nullptr;
  const auto found = Remembered().find(dir);
  return found == Remembered().end() ? nullptr : &found->second;
}

// The held directory (RememberedDirectory::fd) that holds the entry at a resolved host path,
// and the entry's name in it; -1 when there is none.
int HeldDirectoryOf(const std::string& hostPath, std::string_view& name) {
  const RememberedDirectory* d = RememberedDirectoryOf(hostPath, name);
  return d == nullptr ? -1 : d->fd;
}

// What the remembered spellings tell of the entry at a resolved host path.
enum class KnownEntry { Unknown, Missing, Link, Directory, Other };
KnownEntry KnownEntryAt(const std::string& hostPath) {
  if (Remembered().empty() || DryRunActive()) return KnownEntry::Unknown;
  std::string_view dir;
  std::string_view name;
  SplitHostView(hostPath, dir, name);
  const RememberedName* n = RememberedNameOf(dir, name);
  if (n == nullptr) return KnownEntry::Unknown;
  const auto at = std::lower_bound(n->entries.begin(), n->entries.end(), name);
  if (at == n->entries.end() || at->name != name) return KnownEntry::Missing;
  switch (at->kind) {
    case DT_UNKNOWN:
      return KnownEntry::Unknown;
    case DT_LNK:
      return KnownEntry::Link;
    case DT_DIR:
      return KnownEntry::Directory;
    default:
      return KnownEntry::Other;
  }
}

// True when the remembered spellings say that no entry has the name of hostPath.
bool RememberedMissing(const std::string& hostPath) {
  if (Remembered().empty()) return false;
  std::string_view dir;
  std::string_view name;
  SplitHostView(hostPath, dir, name);
  const RememberedName* n = RememberedNameOf(dir, name);
  return n != nullptr && n->entries.empty();
}

// The program made (or removed) the entry at hostPath, of the kind given (a DT_* value): the
// remembered spellings follow.
void NoteEntry(const std::string& hostPath, bool exists, unsigned char kind = DT_UNKNOWN) {
  if (Remembered().empty()) return;
  std::string_view dir;
  std::string_view name;
  SplitHostView(hostPath, dir, name);
  RememberedName* n = RememberedNameOf(dir, name);
  if (n == nullptr) return;
  std::vector<RememberedEntry>& e = n->entries;
  const auto at = std::lower_bound(e.begin(), e.end(), name);
  const bool there = at != e.end() && at->name == name;
  if (exists && !there) e.insert(at, {std::string(name), kind});
  if (exists && there) at->kind = kind;
  if (!exists && there) e.erase(at);
}

// The last look that ExistsAsSpelled took and found an entry, for a caller that looks at the
// entry of the path it has just resolved (taken and cleared by it).
struct LastLook {
  std::string path;
  struct stat st;
  bool valid = false;
};
LastLook& LastLookAt() {
  static LastLook look;
  return look;
}

bool ExistsAsSpelled(const std::string& hostPath) {
  if (DryRunActive()) {
    const DryRunEntry entry = DryRunEntryOf(hostPath);
    if (entry != DryRunEntry::Unknown) return entry == DryRunEntry::Present;
  }
  LastLook& look = LastLookAt();
  look.valid = lstat(hostPath.c_str(), &look.st) == 0;
  if (look.valid) look.path = hostPath;
  return look.valid;
}

// Resolves each component of rest below current, as DOS would, without regard to letter case.
std::string ResolveComponents(std::string current, std::string_view rest) {
  bool missing = false;  // once a component is missing, nothing below it exists
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = rest.find('/', start);
    const std::string_view component = rest.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (component.empty() || component == "." || component == ".." || missing) {
      current = Join(current, component);
    } else {
      std::string candidate = Join(current, component);
      if (ExistsAsSpelled(candidate)) {
        current = std::move(candidate);
      } else {
        const std::string found = CaseInsensitiveEntry(current, component);
        if (found.empty()) {
          missing = true;
          current = std::move(candidate);
        } else {
          current = Join(current, found);
        }
      }
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return current;
}

// ResolveComponents, without its look at every component where the path, or the directory
// that holds it, exists under its own spelling (the common case, and the same result).
std::string ResolvePath(std::string_view base, std::string_view rest) {
  if (!Remembered().empty()) {
    const std::size_t cut = rest.rfind('/');
    const std::string_view name = rest.substr(cut == std::string_view::npos ? 0 : cut + 1);
    // The directory first, then the name as it is spelled there, in one text.
    std::string path;
    path.reserve(base.size() + rest.size() + 2);
    path.append(base);
    if (cut != std::string_view::npos) AppendComponent(path, rest.substr(0, cut));
    if (const RememberedName* n = name.empty() ? nullptr : RememberedNameOf(path, name)) {
      const auto& e = n->entries;
      const auto at = std::lower_bound(e.begin(), e.end(), name);
      const bool asSpelled = at != e.end() && at->name == name;
      AppendComponent(path, asSpelled || e.empty() ? name : std::string_view(e.front().name));
      return path;
    }
  }
  std::string whole = Join(base, rest);
  if (ExistsAsSpelled(whole)) return whole;
  const std::size_t slash = rest.rfind('/');
  if (slash != std::string_view::npos && slash + 1 < rest.size()) {
    const std::string parent = Join(base, rest.substr(0, slash));
    if (ExistsAsSpelled(parent)) return ResolveComponents(parent, rest.substr(slash + 1));
  }
  return ResolveComponents(std::string(base), rest);
}

// The directory that holds a host path.
std::string ParentOf(const std::string& hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

bool HostPathWithHead(std::string_view dosPath, std::string& hostPath, std::size_t& head,
                      bool resolve = true);

// The host path of a DOS path; head (when wanted) receives the length of its trusted head
// (see WalkOwnLinks).
IoStatus Resolve(std::string_view dosPath, std::string& host, std::size_t* head = nullptr) {
  std::size_t headLength = 0;
  if (!HostPathWithHead(dosPath, host, headLength)) return Failed(ENOENT);
  if (host.empty()) return Failed(ENOENT);
  if (head != nullptr) *head = headLength;
  return IoStatus{};
}

// Walks host as the kernel would, component by component, from the end of its first head
// bytes (the directory of a drive, which is the sysop's own setting and not looked at), and
// refuses it at the first symbolic link on the way that is owned neither by the running user
// nor by root: such a link would let another account that may write to a directory point a
// run as root at any file. A link of the user's own or root's is followed, and the links on
// its way in turn are looked at. The last component is looked at only with followLast (an
// operation that does not follow it, as rename and unlink do not, needs no look at it).
// reached receives the path that the walk came to, with no symbolic link below the head (at
// the time of the walk). A component that cannot be looked at (one that does not exist)
// ends the walk with success: the operation that follows reports it.
IoStatus WalkOwnLinks(const std::string& host, std::size_t head, bool followLast,
                      std::string& reached, struct stat* lastSeen = nullptr) {
  constexpr int kMaxLinks = 40;         // as the kernel's own limit
  static const uid_t user = geteuid();  // the program never changes it
  reached.assign(host, 0, head);
  std::size_t trusted = head;  // of reached, not to be taken apart by ".."
  std::string rest(host, head);
  std::size_t at = 0;
  int links = 0;
  while (true) {
    if (reached.empty() && at < rest.size() && rest[at] == '/') reached.assign(1, '/');
    at = rest.find_first_not_of('/', at);
    if (at == std::string::npos) break;
    std::size_t end = rest.find('/', at);
    if (end == std::string::npos) end = rest.size();
    const std::string_view component = std::string_view(rest).substr(at, end - at);
    const bool last = rest.find_first_not_of('/', end) == std::string::npos;
    at = end;
    if (component == ".") continue;
    if (component == "..") {
      // A directory walked below the trusted part is no link, so ".." takes it away; above
      // that the kernel works ".." out.
      const std::size_t slash = reached.rfind('/');
      const std::string_view name =
          std::string_view(reached).substr(slash == std::string::npos ? 0 : slash + 1);
      if (reached.size() > trusted && name != "..") {
        reached.erase(slash == std::string::npos ? 0 : (slash == 0 ? 1 : slash));
      } else if (reached != "/") {
        reached = Join(reached, "..");
      }
      continue;
    }
    std::string next = Join(reached, component);
    struct stat st;
    const bool looked = !(last && !followLast) && lstat(next.c_str(), &st) == 0;
    if (!looked || !S_ISLNK(st.st_mode)) {
      if (last && looked && lastSeen != nullptr) *lastSeen = st;  // what the walk came to
      reached = std::move(next);
      if (last && !followLast) break;
      continue;
    }
    if (st.st_uid != user && st.st_uid != 0) return Failed(kErrorLinkOfAnotherOwner);
    if (++links > kMaxLinks) return Failed(ELOOP);
    char target[4096];
    const ssize_t n = readlink(next.c_str(), target, sizeof target);
    if (n < 0) return LastError();
    if (static_cast<std::size_t>(n) == sizeof target) return Failed(ENAMETOOLONG);
    // The link's text takes its place; an absolute one starts over at the root, where
    // nothing is trusted.
    rest = std::string(target, static_cast<std::size_t>(n)) + "/" + rest.substr(at);
    if (rest.front() == '/') {
      reached.clear();
      trusted = 0;
    }
    at = 0;
  }
  if (!host.empty() && host.back() == '/' && !reached.empty() && reached.back() != '/') {
    reached.push_back('/');
  }
  return IoStatus{};
}

// Accepts the open file when it is of a kind the caller wants, and lets a device block again
// (openFlags: the flags it was opened with, without O_NONBLOCK).
IoStatus CheckKind(int fd, int openFlags, FileKinds kinds, bool& device, struct stat& st) {
  if (fstat(fd, &st) != 0) return LastError();
  if (S_ISDIR(st.st_mode)) return Failed(EISDIR);
  device = false;
  if (!S_ISREG(st.st_mode)) {
    if (kinds != FileKinds::RegularOrCharDevice || !S_ISCHR(st.st_mode)) {
      return Failed(kErrorNotRegularFile);
    }
    device = true;
  }
  // O_NONBLOCK changes nothing for a regular file's reads and writes; a device blocks again.
  // The status flags that F_SETFL sets are those of the open less O_NONBLOCK.
  if (device && fcntl(fd, F_SETFL, openFlags & ~O_NONBLOCK) != 0) return LastError();
  return IoStatus{};
}

// Opens an existing host file without waiting (a FIFO would wait for its other end), then
// checks its kind. head is the length of the host path's trusted head (WalkOwnLinks).
// openedPath receives the path opened, after the links that were followed.
IoStatus OpenHostFile(const std::string& host, std::size_t head, std::string_view dosPath,
                      int flags, LinkRule links, FileKinds kinds, OsFile& file,
                      std::string& openedPath) {
  IoStatus s;
  int fd = -1;
  openedPath = host;
  if (links == LinkRule::FollowAny) {
    fd = open(host.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return LastError();
  } else {
    // In a held directory only the last name is left: the open refuses a link there, which
    // is then looked at as below.
    std::string_view name;
    const int at = HeldDirectoryOf(host, name);
    if (at >= 0) {
      fd = openat(at, name.data(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && errno != ELOOP) return LastError();
    }
    // The links are looked at first and the file they lead to is opened without following
    // any more: a link put in place in between makes the open fail, and the look is taken
    // again. The first look leaves the last name to the open: it fails on a link, which is
    // then looked at as well.
    for (int attempt = at >= 0 ? 1 : 0; fd < 0; ++attempt) {
      std::string target;
      s = WalkOwnLinks(host, head, attempt > 0, target);
      if (!s.ok()) return s;
      fd = open(target.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && (errno != ELOOP || attempt == 3)) return LastError();
      openedPath = target;
    }
  }
  bool device = false;
  struct stat st;
  s = CheckKind(fd, flags, kinds, device, st);
  if (!s.ok()) {
    close(fd);
    return s;
  }
  file.fd = fd;
  file.dosPath = std::string(dosPath);
  file.device = device;
  // A dry run's shadows are opened and closed past the file layer.
  if (!DryRunActive()) {
    g_opened.fd = fd;
    FillIdentity(st, g_opened.identity);
  }
  return IoStatus{};
}

IoStatus OpenExisting(std::string_view dosPath, int flags, LinkRule links, FileKinds kinds,
                      OsFile& file) {
  std::string host;
  std::size_t head = 0;
  IoStatus s = Resolve(dosPath, host, &head);
  if (!s.ok()) return s;
  if (DryRunActive()) {
    return DryRunOpen(host, head, dosPath, flags, links, kinds, OpenHostFile, file);
  }
  std::string opened;
  return OpenHostFile(host, head, dosPath, flags, links, kinds, file, opened);
}

}  // namespace

namespace {

// The part of a drive path below the drive's directory, with "." and ".." worked out on the
// text as DOS does: ".." takes away the component before it and at the root stays at the
// root, so the path never leaves the drive's directory. Empty components go; a trailing
// slash stays.
std::string WithinDrive(std::string_view rest) {
  std::string result;
  std::size_t start = 0;
  result.reserve(rest.size());
  while (start <= rest.size()) {
    std::size_t slash = start;
    while (slash < rest.size() && rest[slash] != '/' && rest[slash] != '\\') ++slash;
    const std::string_view component = rest.substr(start, slash - start);
    if (component == "..") {
      const std::size_t cut = result.rfind('/');
      result.erase(cut == std::string::npos ? 0 : cut);
    } else if (!component.empty() && component != ".") {
      if (!result.empty()) result.push_back('/');
      result.append(component);
    }
    start = slash + 1;
  }
  if (!result.empty() && !rest.empty() && (rest.back() == '/' || rest.back() == '\\')) {
    result.push_back('/');
  }
  return result;
}

}  // namespace

bool HostPathOf(std::string_view dosPath, std::string& hostPath) {
  std::size_t head = 0;
  return HostPathWithHead(dosPath, hostPath, head);
}

namespace {

// The value of TALY_DRIVE_X for the drive letter X (upper case), as getenv gives it: the first
// entry of the environment with that name. Where it stands among the entries is kept, and
// while the environment holds that very entry there it is taken without a search.
const char* DriveMapping(char letter) {
  char name[] = "TALY_DRIVE_X=";
  constexpr std::size_t kLength = sizeof name - 1;
  name[kLength - 2] = letter;
  struct Place {
    char** environment = nullptr;
    std::size_t index = 0;
    const char* entry = nullptr;
  };
  static Place places[26];
  Place& place = places[letter - 'A'];
  if (place.entry != nullptr && place.environment == environ &&
      environ[place.index] == place.entry && std::strncmp(place.entry, name, kLength) == 0) {
    return place.entry + kLength;
  }
  place = Place{};
  for (std::size_t i = 0; environ != nullptr && environ[i] != nullptr; ++i) {
    if (std::strncmp(environ[i], name, kLength) != 0) continue;
    place = Place{environ, i, environ[i]};
    return environ[i] + kLength;
  }
  return nullptr;
}

// HostPathOf, and the length of the path's head that the program takes on trust: the
// drive's directory for a path with a drive, the root for an absolute one, nothing for a
// relative one (the current directory).
bool HostPathWithHead(std::string_view dosPath, std::string& hostPath, std::size_t& head,
                      bool resolve) {
  const std::size_t nul = dosPath.find('\0');
  if (nul != std::string_view::npos) dosPath = dosPath.substr(0, nul);
  std::string_view base;
  std::string rest;
  const bool onDrive = dosPath.size() >= 2 && IsLetter(dosPath[0]) && dosPath[1] == ':';
  if (onDrive) {
    const char* mapped =
        DriveMapping(static_cast<char>(UpperChar(static_cast<unsigned char>(dosPath[0]))));
    if (mapped == nullptr || *mapped == '\0') return false;
    base = mapped;
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    // Backslashes and slashes alike separate its components.
    rest = WithinDrive(dosPath.substr(2));
  } else {
    rest = std::string(dosPath);
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
  }
  if (base.empty() && !rest.empty() && rest.front() == '/') base = "/";
  const std::string_view below =
      std::string_view(rest).substr(std::min(rest.find_first_not_of('/'), rest.size()));
  head = base.size();
  if (below.empty()) {
    hostPath = base;
    return true;
  }
  hostPath = resolve ? ResolvePath(base, below) : Join(base, below);
  return true;
}

}  // namespace

namespace {

// ResolveForWriting, except that a name in a held directory needs no look at the links on the
// way: at then receives the directory's descriptor and name the entry's name in it (a view
// into hostPath, which ends with it); otherwise at is -1.
IoStatus ResolveToWrite(std::string_view dosPath, std::string& hostPath, int& at,
                        std::string_view& name) {
  std::size_t head = 0;
  at = -1;
  IoStatus s = Resolve(dosPath, hostPath, &head);
  if (!s.ok()) return s;
  at = HeldDirectoryOf(hostPath, name);
  if (at >= 0) return IoStatus{};
  std::string reached;
  return WalkOwnLinks(hostPath, head, false, reached);
}

}  // namespace

IoStatus ResolveForWriting(std::string_view dosPath, std::string& hostPath) {
  std::size_t head = 0;
  IoStatus s = Resolve(dosPath, hostPath, &head);
  if (!s.ok()) return s;
  std::string reached;
  return WalkOwnLinks(hostPath, head, false, reached);
}

bool FileExists(std::string_view dosPath) {
  if (dosPath.empty()) return false;
  std::string host;
  if (!HostPathOf(dosPath, host) || host.empty()) return false;
  if (DryRunActive() && DryRunView(host) != 0) return false;
  // The directory read tells it, except for a link and where the read gave no kind.
  const KnownEntry known = KnownEntryAt(host);
  if (known == KnownEntry::Missing || known == KnownEntry::Directory) return false;
  if (known == KnownEntry::Other) return true;
  struct stat st;
  std::string_view name;
  const int at = HeldDirectoryOf(host, name);
  if ((at >= 0 ? fstatat(at, name.data(), &st, 0) : stat(host.c_str(), &st)) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

OsFile::OsFile(OsFile&& other) noexcept
    : fd(other.fd), dosPath(std::move(other.dosPath)), device(other.device) {
  other.fd = -1;
}

OsFile& OsFile::operator=(OsFile&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) {
      ForgetKnownFile(fd);
      close(fd);
    }
    fd = other.fd;
    dosPath = std::move(other.dosPath);
    device = other.device;
    other.fd = -1;
  }
  return *this;
}

OsFile::~OsFile() {
  if (fd < 0) return;
  ForgetKnownFile(fd);
  close(fd);
}

IoStatus OpenForReading(std::string_view dosPath, OsFile& file, LinkRule links) {
  if (int e = InjectedFault(FileOp::Open, dosPath)) return Failed(e);
  return OpenExisting(dosPath, O_RDONLY, links, FileKinds::RegularOnly, file);
}

namespace {

// The owner and group that a file created in the held directory of hostPath gets: the
// program's own user, and the directory's group where it passes that on (its set-group-ID
// bit) or where it is the program's own group anyway. False when that cannot be told.
bool OwnerOfNewFile(const std::string& hostPath, FileIdentity& identity) {
  static const uid_t user = geteuid();  // the program never changes them
  static const gid_t group = getegid();
  std::string_view name;
  const RememberedDirectory* d = RememberedDirectoryOf(hostPath, name);
  if (d == nullptr || d->fd < 0) return false;
  if ((d->mode & S_ISGID) == 0 && d->group != group) return false;
  identity.owner = static_cast<std::uint32_t>(user);
  identity.group = d->group;
  return true;
}

}  // namespace

IoStatus CreateForWriting(std::string_view dosPath, OsFile& file) {
  if (int e = InjectedFault(FileOp::Create, dosPath)) return Failed(e);
  std::string host;
  int at = -1;
  std::string_view name;
  IoStatus s = ResolveToWrite(dosPath, host, at, name);
  if (!s.ok()) return s;
  if (DryRunActive()) return DryRunCreate(host, dosPath, file);
  // Opening an existing name with truncation would empty every other name of its file (a
  // FILES.$$$ that is a second name of the list) and write through a link; a FIFO would
  // make the open wait. So the name is freed and a new file made.
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A name remembered as missing is not freed first: the exclusive create tells.
    if ((attempt > 0 || !RememberedMissing(host)) &&
        (at >= 0 ? unlinkat(at, name.data(), 0) : unlink(host.c_str())) != 0 && errno != ENOENT) {
      return LastError();
    }
    const int fd =
        at >= 0 ? openat(at, name.data(), kCreate, 0666) : open(host.c_str(), kCreate, 0666);
    if (fd >= 0) {
      NoteEntry(host, true, DT_REG);
      file.fd = fd;
      file.dosPath = std::string(dosPath);
      file.device = false;
      if (at >= 0 && OwnerOfNewFile(host, g_created.identity)) g_created.fd = fd;
      return IoStatus{};
    }
    if (errno != EEXIST) return LastError();
    // Another program made the name again in between: free it once more.
  }
  return Failed(EEXIST);
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name leads to the file that open is open on. A dry run appends to a copy, so
// there the file that the name shows the run is compared, before the copy is made.
IoStatus CheckSameFile(std::string_view dosPath, const OsFile& open, const OsFile* opened) {
  struct stat was;
  if (fstat(open.fd, &was) != 0) return LastError();
  struct stat now;
  if (opened != nullptr) {
    if (fstat(opened->fd, &now) != 0) return LastError();
  } else {
    std::string host;
    IoStatus s = Resolve(dosPath, host);
    if (!s.ok()) return s;
    if (const int e = DryRunView(host)) return Failed(e);
    if (stat(host.c_str(), &now) != 0) return LastError();
  }
  return SameFile(was, now) ? IoStatus{} : Failed(kErrorReplaced);
}

}  // namespace

IoStatus OpenForAppending(std::string_view dosPath, OsFile& file, FileKinds kinds, EndMarkCut cut,
                          const OsFile* sameAs) {
  if (int e = InjectedFault(FileOp::Append, dosPath)) return Failed(e);
  if (sameAs != nullptr && DryRunActive()) {
    const IoStatus same = CheckSameFile(dosPath, *sameAs, nullptr);
    if (!same.ok()) return same;
  }
  OsFile opened;
  IoStatus s = OpenExisting(dosPath, O_RDWR | O_APPEND, LinkRule::OwnLinksOnly, kinds, opened);
  if (!s.ok()) return s;
  if (sameAs != nullptr && !DryRunActive()) {
    // On a failure the handle closes the file, untouched.
    s = CheckSameFile(dosPath, *sameAs, &opened);
    if (!s.ok()) return s;
  }
  if (cut == EndMarkCut::None) {
    file = std::move(opened);
    return IoStatus{};
  }
  struct stat st;
  // On a failure below, the handle closes the file.
  if (fstat(opened.fd, &st) != 0) return LastError();
  const off_t size = opened.device ? 0 : st.st_size;
  const off_t tailStart = size > 128 ? size - 128 : 0;
  char tail[128];
  const ssize_t got =
      size == 0 ? 0 : pread(opened.fd, tail, static_cast<std::size_t>(size - tailStart), tailStart);
  if (got < 0) return LastError();
  const void* mark = std::memchr(tail, kEndOfFileMark, static_cast<std::size_t>(got));
  if (mark != nullptr) {
    const off_t at = tailStart + (static_cast<const char*>(mark) - tail);
    if (ftruncate(opened.fd, at) != 0) return LastError();
  }
  file = std::move(opened);
  return IoStatus{};
}

IoStatus ReadBytes(OsFile& file, char* buffer, std::size_t capacity, std::size_t& got) {
  got = 0;
  if (int e = InjectedFault(FileOp::Read, file.dosPath)) return Failed(e);
  if (!IsOpen(file)) return Failed(EBADF);
  while (true) {
    const ssize_t n = read(file.fd, buffer, capacity);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return IoStatus{};
    }
    if (errno != EINTR) return LastError();
  }
}

IoStatus ReadBytesAt(OsFile& file, std::int64_t offset, char* buffer, std::size_t capacity,
                     std::size_t& got) {
  got = 0;
  if (int e = InjectedFault(FileOp::Read, file.dosPath)) return Failed(e);
  if (!IsOpen(file)) return Failed(EBADF);
  while (true) {
    const ssize_t n = pread(file.fd, buffer, capacity, static_cast<off_t>(offset));
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return IoStatus{};
    }
    if (errno != EINTR) return LastError();
  }
}

IoStatus SeekFile(OsFile& file, std::int64_t offset) {
  if (!IsOpen(file)) return Failed(EBADF);
  if (lseek(file.fd, static_cast<off_t>(offset), SEEK_SET) < 0) return LastError();
  return IoStatus{};
}

IoStatus WriteBytes(OsFile& file, const char* bytes, std::size_t count) {
  if (int e = InjectedFault(FileOp::Write, file.dosPath)) return Failed(e);
  if (!IsOpen(file)) return Failed(EBADF);
  while (count > 0) {
    const ssize_t n = write(file.fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (DryRunActive()) DryRunShadowFailed(file.dosPath, errno);
      return LastError();
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return IoStatus{};
}

IoStatus AppendWhole(OsFile& file, std::string_view bytes, std::int64_t& landedAt,
                     AppendFlush flush) {
  landedAt = -1;
  if (int e = InjectedFault(FileOp::Write, file.dosPath)) return Failed(e);
  if (!IsOpen(file)) return Failed(EBADF);
  std::size_t written = 0;
  IoStatus s;
  while (written < bytes.size()) {
    const ssize_t n = write(file.fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (DryRunActive()) DryRunShadowFailed(file.dosPath, errno);
      s = LastError();
      break;
    }
    if (written == 0 && !file.device) {
      // The file's position is now just behind the first piece, wherever the end was.
      const off_t at = lseek(file.fd, 0, SEEK_CUR);
      if (at >= 0) landedAt = static_cast<std::int64_t>(at) - n;
    }
    written += static_cast<std::size_t>(n);
  }
  if (s.ok() && flush == AppendFlush::Now) s = SyncFile(file);
  if (s.ok()) {
    if (file.device) landedAt = 0;
    return s;
  }
  if (written > 0 && landedAt >= 0) {
    // Only our own bytes are taken back: a line that another program appended behind them
    // stays, and so do they.
    struct stat st;
    if (fstat(file.fd, &st) == 0 &&
        static_cast<std::int64_t>(st.st_size) == landedAt + static_cast<std::int64_t>(written)) {
      TruncateFile(file, landedAt);
    }
  }
  return s;
}

IoStatus TruncateFile(OsFile& file, std::int64_t size) {
  if (int e = InjectedFault(FileOp::Truncate, file.dosPath)) return Failed(e);
  if (!IsOpen(file)) return Failed(EBADF);
  if (file.device) return IoStatus{};
  while (ftruncate(file.fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return LastError();
  }
  // A file written without O_APPEND would otherwise get a hole at the next write.
  const off_t at = lseek(file.fd, 0, SEEK_CUR);
  if (at > static_cast<off_t>(size) && lseek(file.fd, static_cast<off_t>(size), SEEK_SET) < 0) {
    return LastError();
  }
  return IoStatus{};
}

IoStatus SyncFile(OsFile& file) {
  if (int e = InjectedFault(FileOp::Sync, file.dosPath)) return Failed(e);
  if (!IsOpen(file)) return Failed(EBADF);
  if (file.device || DryRunActive()) return IoStatus{};
  if (fsync(file.fd) != 0) return LastError();
  return IoStatus{};
}

SyncPlan PlanSyncTogether(bool directories, const SyncItem* items, std::size_t count) {
  SyncPlan plan;
  plan.count = count;
  plan.struck = count;
  const FileOp op = directories ? FileOp::SyncDir : FileOp::Sync;
  for (std::size_t i = 0; i < count && plan.struck == count; ++i) {
    plan.injected = InjectedFault(op, items[i].dosPath);
    if (plan.injected != 0) plan.struck = i;
  }
  for (std::size_t i = 0; i < plan.struck && !DryRunActive(); ++i) {
    bool seen = false;
    for (std::size_t j = 0; j < i && !seen; ++j) seen = items[j].device == items[i].device;
    if (seen || items[i].file->device) continue;
    // A file that is not open stops the flush there, as a failure of its own.
    plan.fileSystems.push_back({IsOpen(*items[i].file) ? items[i].file->fd : -1, i});
    if (!IsOpen(*items[i].file)) break;
  }
  return plan;
}

IoStatus RunSyncPlan(const SyncPlan& plan, std::size_t& failed) {
  for (const SyncPlan::FileSystem& f : plan.fileSystems) {
    if (f.fd < 0 || syncfs(f.fd) != 0) {
      failed = f.item;
      return f.fd < 0 ? Failed(EBADF) : LastError();
    }
  }
  failed = plan.struck;
  return plan.struck == plan.count ? IoStatus{} : Failed(plan.injected);
}

IoStatus SyncFilesTogether(const SyncItem* items, std::size_t count, std::size_t& failed) {
  return RunSyncPlan(PlanSyncTogether(false, items, count), failed);
}

IoStatus SyncDirectoriesTogether(const SyncItem* items, std::size_t count, std::size_t& failed) {
  return RunSyncPlan(PlanSyncTogether(true, items, count), failed);
}

IoStatus CloseFile(OsFile& file) {
  if (!IsOpen(file)) return IoStatus{};
  const int fd = file.fd;
  file.fd = -1;
  ForgetKnownFile(fd);
  const int injected = InjectedFault(FileOp::Close, file.dosPath);
  const int result = close(fd);
  if (injected) return Failed(injected);
  if (result != 0 && errno != EINTR) return LastError();
  return IoStatus{};
}

std::int64_t FileSize(const OsFile& file) {
  if (!IsOpen(file)) return -1;
  struct stat st;
  if (fstat(file.fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

namespace {

// The last name of a DOS path (cut at its first NUL, after a drive letter), or empty when the
// path does not end in a plain name (it ends with a separator, ".", ".." or the drive).
std::string_view LastPlainName(std::string_view dosPath) {
  dosPath = dosPath.substr(0, dosPath.find('\0'));
  if (dosPath.size() >= 2 && IsLetter(dosPath[0]) && dosPath[1] == ':') dosPath.remove_prefix(2);
  const std::size_t cut = dosPath.find_last_of("\\/");
  const std::string_view name = cut == std::string_view::npos ? dosPath : dosPath.substr(cut + 1);
  return name == "." || name == ".." ? std::string_view() : name;
}

}  // namespace

bool SameHostEntry(std::string_view dosPathA, std::string_view dosPathB) {
  // A plain name is looked up as an entry of the same upper-case form: two names that differ
  // without regard to case never lead to one entry.
  const std::string_view plainA = LastPlainName(dosPathA);
  const std::string_view plainB = LastPlainName(dosPathB);
  if (!plainA.empty() && !plainB.empty() && !SameUpperForm(plainA, plainB)) {
    return false;
  }
  std::string a;
  std::string b;
  if (!HostPathOf(dosPathA, a) || !HostPathOf(dosPathB, b)) return false;
  if (a == b) return true;
  const std::size_t slashA = a.rfind('/');
  const std::size_t slashB = b.rfind('/');
  const std::string_view nameA =
      std::string_view(a).substr(slashA == std::string::npos ? 0 : slashA + 1);
  const std::string_view nameB =
      std::string_view(b).substr(slashB == std::string::npos ? 0 : slashB + 1);
  const bool sameName = nameA == nameB;
  if (!sameName && !SameUpperForm(nameA, nameB)) return false;
  struct stat dirA;
  struct stat dirB;
  if (stat(ParentOf(a).c_str(), &dirA) != 0 || stat(ParentOf(b).c_str(), &dirB) != 0) return false;
  if (dirA.st_dev != dirB.st_dev || dirA.st_ino != dirB.st_ino) return false;
  if (sameName) return true;
  struct stat fileA;
  struct stat fileB;
  return lstat(a.c_str(), &fileA) == 0 && lstat(b.c_str(), &fileB) == 0 &&
         fileA.st_dev == fileB.st_dev && fileA.st_ino == fileB.st_ino;
}

IoStatus WhereLinksLead(std::string_view dosPath, ShortString& target) {
  std::string host;
  std::size_t head = 0;
  LastLook& look = LastLookAt();
  look.valid = false;
  IoStatus s = Resolve(dosPath, host, &head);
  // The resolution mostly looked at the entry already.
  const bool looked = look.valid && look.path == host;
  look.valid = false;
  struct stat st;
  if (looked) st = look.st;
  // A name that a dry run made or removed is no link in the run's view.
  const bool dryRunName = DryRunActive() && DryRunEntryOf(host) != DryRunEntry::Unknown;
  // The directory read tells whether the entry is a link, unless it gave no kind.
  const KnownEntry known = s.ok() && !looked ? KnownEntryAt(host) : KnownEntry::Unknown;
  const bool noLink = known != KnownEntry::Unknown && known != KnownEntry::Link;
  if (!s.ok() || dryRunName || noLink || (!looked && lstat(host.c_str(), &st) != 0) ||
      !S_ISLNK(st.st_mode)) {
    target = ShortString(dosPath);
    return IoStatus{};
  }
  std::string reached;
  s = WalkOwnLinks(host, head, true, reached);
  if (!s.ok()) return s;
  host = std::move(reached);
  // The directory as the system names it (absolute, without links or ".."), and the name.
  const std::size_t slash = host.rfind('/');
  const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  char* dir = realpath(ParentOf(host).c_str(), nullptr);
  if (dir == nullptr) return LastError();
  std::string whole = Join(dir, name);
  std::free(dir);
  if (whole.find('\\') != std::string::npos) return Failed(EINVAL);
  if (whole.size() > ShortString::kMaxLength) return Failed(ENAMETOOLONG);
  for (char& c : whole) {
    if (c == '/') c = '\\';
  }
  target = ShortString(whole);
  return IoStatus{};
}

namespace {

// An operation on two paths (rename, link): the seam, both paths resolved, the call.
IoStatus OnTwoPaths(FileOp op, std::string_view fromDosPath, std::string_view toDosPath,
                    int (*call)(const char*, const char*)) {
  if (int e = InjectedFault(op, fromDosPath)) return Failed(e);
  std::string from;
  std::string to;
  std::size_t fromHead = 0;
  std::size_t toHead = 0;
  IoStatus s = Resolve(fromDosPath, from, &fromHead);
  if (s.ok()) s = Resolve(toDosPath, to, &toHead);
  if (!s.ok()) return s;
  // Two names of one held directory are worked on relative to it.
  std::string_view fromName;
  std::string_view toName;
  const int at = HeldDirectoryOf(from, fromName);
  if (at >= 0 && HeldDirectoryOf(to, toName) == at) {
    const int result = op == FileOp::Rename ? renameat(at, fromName.data(), at, toName.data())
                                            : linkat(at, fromName.data(), at, toName.data(), 0);
    if (result != 0) return LastError();
    if (op == FileOp::Rename) NoteEntry(from, false);
    NoteEntry(to, true);
    return IoStatus{};
  }
  // Both directories as ResolveForWriting allows them; mostly they are one, walked once.
  std::string reached;
  s = WalkOwnLinks(from, fromHead, false, reached);
  if (s.ok() && (toHead != fromHead || ParentOf(to) != ParentOf(from))) {
    s = WalkOwnLinks(to, toHead, false, reached);
  }
  if (!s.ok()) return s;
  if (DryRunActive()) {
    return op == FileOp::Rename ? DryRunRename(from, fromDosPath, to, toDosPath)
                                : DryRunLink(from, fromDosPath, to, toDosPath);
  }
  if (call(from.c_str(), to.c_str()) != 0) return LastError();
  if (op == FileOp::Rename) NoteEntry(from, false);
  NoteEntry(to, true);
  return IoStatus{};
}

}  // namespace

IoStatus RenameFile(std::string_view fromDosPath, std::string_view toDosPath) {
  return OnTwoPaths(FileOp::Rename, fromDosPath, toDosPath, std::rename);
}

IoStatus EraseFile(std::string_view dosPath) {
  if (int e = InjectedFault(FileOp::Erase, dosPath)) return Failed(e);
  std::string host;
  int at = -1;
  std::string_view name;
  IoStatus s = ResolveToWrite(dosPath, host, at, name);
  if (!s.ok()) return s;
  if (DryRunActive()) return DryRunErase(host, dosPath);
  if ((at >= 0 ? unlinkat(at, name.data(), 0) : unlink(host.c_str())) != 0) return LastError();
  NoteEntry(host, false);
  return IoStatus{};
}

IoStatus LinkFile(std::string_view existingDosPath, std::string_view newDosPath) {
  return OnTwoPaths(FileOp::Link, existingDosPath, newDosPath, link);
}

IoStatus CopyFileBytes(std::string_view fromDosPath, std::string_view toDosPath) {
  OsFile from;
  IoStatus s = OpenForReading(fromDosPath, from);
  if (!s.ok()) return s;
  OsFile to;
  s = CreateForWriting(toDosPath, to);
  if (!s.ok()) {
    CloseFile(from);
    return s;
  }
  const std::size_t kChunk = 64 * 1024;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  while (s.ok()) {
    std::size_t got = 0;
    s = ReadBytes(from, buffer.get(), kChunk, got);
    if (!s.ok() || got == 0) break;
    s = WriteBytes(to, buffer.get(), got);
  }
  if (s.ok()) s = CopyPermissions(from, to);
  if (s.ok()) s = SyncFile(to);
  const IoStatus closedTo = CloseFile(to);
  CloseFile(from);
  if (s.ok()) s = closedTo;
  if (!s.ok()) EraseFile(toDosPath);
  return s;
}

IoStatus SyncDirectoryOf(std::string_view dosPath) {
  if (int e = InjectedFault(FileOp::SyncDir, dosPath)) return Failed(e);
  std::string host;
  IoStatus s = Resolve(dosPath, host);
  if (!s.ok()) return s;
  if (DryRunActive()) return IoStatus{};
  std::string_view name;
  if (const int at = HeldDirectoryOf(host, name); at >= 0) {
    if (fsync(at) != 0 && errno != EINVAL && errno != ENOTSUP) return LastError();
    return IoStatus{};
  }
  const int fd = open(ParentOf(host).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  const int result = fsync(fd);
  const int error = errno;
  close(fd);
  // Some file systems cannot flush a directory; that is no failure of the rename itself.
  if (result != 0 && error != EINVAL && error != ENOTSUP) return Failed(error);
  return IoStatus{};
}

namespace {

// The permission bits, and the owner too where the program may give it (a run as root from
// cron must not leave a list that the BBS's own user can no longer append to); otherwise the
// file stays ours.
IoStatus GiveOwnerAndMode(const FileIdentity& from, OsFile& to) {
  // A file that has them already (as its creation gave them) needs no change of owner.
  const bool owned = g_created.fd == to.fd && g_created.identity.owner == from.owner &&
                     g_created.identity.group == from.group;
  if (!owned && fchown(to.fd, from.owner, from.group) != 0 && errno != EPERM) return LastError();
  if (fchmod(to.fd, from.mode & 07777) != 0) return LastError();
  return IoStatus{};
}

}  // namespace

IoStatus CopyPermissions(const OsFile& from, OsFile& to) {
  if (int e = InjectedFault(FileOp::Chmod, to.dosPath)) return Failed(e);
  if (DryRunActive()) return IoStatus{};
  struct stat st;
  if (fstat(from.fd, &st) != 0) return LastError();
  FileIdentity identity;
  FillIdentity(st, identity);
  return GiveOwnerAndMode(identity, to);
}

IoStatus GivePermissions(const FileIdentity& from, OsFile& to) {
  if (int e = InjectedFault(FileOp::Chmod, to.dosPath)) return Failed(e);
  if (DryRunActive()) return IoStatus{};
  return GiveOwnerAndMode(from, to);
}

namespace {

void FillIdentity(const struct stat& st, FileIdentity& identity) {
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.inode = static_cast<std::uint64_t>(st.st_ino);
  identity.size = static_cast<std::int64_t>(st.st_size);
  identity.modifiedNs =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  identity.changedNs =
      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  identity.links = static_cast<std::uint64_t>(st.st_nlink);
  identity.mode = static_cast<std::uint32_t>(st.st_mode);
  identity.owner = static_cast<std::uint32_t>(st.st_uid);
  identity.group = static_cast<std::uint32_t>(st.st_gid);
}

}  // namespace

IoStatus IdentityOfFile(const OsFile& file, FileIdentity& identity) {
  if (int e = InjectedFault(FileOp::Stat, file.dosPath)) return Failed(e);
  struct stat st;
  if (fstat(file.fd, &st) != 0) return LastError();
  FillIdentity(st, identity);
  return IoStatus{};
}

IoStatus IdentityAtOpen(const OsFile& file, FileIdentity& identity) {
  if (g_opened.fd != file.fd || !IsOpen(file)) return IdentityOfFile(file, identity);
  if (int e = InjectedFault(FileOp::Stat, file.dosPath)) return Failed(e);
  identity = g_opened.identity;
  return IoStatus{};
}

IoStatus IdentityOfPath(std::string_view dosPath, FileIdentity& identity) {
  if (int e = InjectedFault(FileOp::Stat, dosPath)) return Failed(e);
  std::string host;
  IoStatus s = Resolve(dosPath, host);
  if (!s.ok()) return s;
  if (DryRunActive()) {
    if (const int e = DryRunView(host)) return Failed(e);
  }
  struct stat st;
  std::string_view name;
  const int at = HeldDirectoryOf(host, name);
  if ((at >= 0 ? fstatat(at, name.data(), &st, 0) : stat(host.c_str(), &st)) != 0) {
    return LastError();
  }
  FillIdentity(st, identity);
  return IoStatus{};
}

namespace {

std::string_view BeforeNul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

}  // namespace

namespace {

// The parents of remembered directories that were opened relative to them: each held open,
// once the links on its way were looked at and found to lead to it, for as long as a
// directory in it is remembered. A directory in it is then opened relative to it, refusing a
// link in its own place, so the way is looked at once for all the directories in it.
struct HeldParent {
  std::string text;
  int fd = -1;   // -1: the links on its way do not lead to it, or it cannot be opened
  int uses = 0;  // remembered directories opened relative to it
};
// At most this many, each an open file beside those of the lists: the directories of further
// parents are opened as they are named.
constexpr std::size_t kHeldParents = 4;
std::vector<HeldParent>& HeldParents() {
  static std::vector<HeldParent> parents;
  return parents;
}

// Opens a directory that exists under its own spelling (the open refuses a link there or
// another kind of file) and says whether it is held for the files written in it: when it is
// what the links on its way lead to, each of them the user's own or root's (the drive's
// directory, the first head bytes, is taken on trust).
int OpenDirectoryAsSpelled(const std::string& dir, std::size_t head, struct stat& st, bool& held) {
  held = false;
  const int fd = open(dir.empty() ? "." : dir.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  held = dir.size() <= head;
  if (!held) {
    std::string reached;
    struct stat seen = {};
    held = WalkOwnLinks(dir, head, true, reached, &seen).ok() && seen.st_ino == st.st_ino &&
           seen.st_dev == st.st_dev && S_ISDIR(seen.st_mode);
  }
  return fd;
}

// The held parent of the directory dir, opened now where it is not open yet; nullptr when dir
// has no parent at or below the drive's directory.
HeldParent* HeldParentOf(const std::string& dir, std::size_t head) {
  const std::size_t slash = dir.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash < head || slash + 1 >= dir.size()) {
    return nullptr;
  }
  const std::string_view text = std::string_view(dir).substr(0, slash);
  for (HeldParent& p : HeldParents()) {
    if (p.text == text) return &p;
  }
  if (HeldParents().size() >= kHeldParents) return nullptr;
  HeldParent parent;
  parent.text = std::string(text);
  struct stat st;
  bool held = false;
  parent.fd = OpenDirectoryAsSpelled(parent.text, head, st, held);
  if (parent.fd >= 0 && !held) {
    close(parent.fd);
    parent.fd = -1;
  }
  HeldParents().push_back(std::move(parent));
  return &HeldParents().back();
}

// A remembered directory that was opened relative to its parent is forgotten.
void LetGoOfParent(const std::string& dir) {
  const std::string_view text = std::string_view(dir).substr(0, dir.rfind('/'));
  auto& parents = HeldParents();
  for (auto p = parents.begin(); p != parents.end(); ++p) {
    if (p->text != text) continue;
    if (--p->uses > 0) return;
    if (p->fd >= 0) close(p->fd);
    parents.erase(p);
    return;
  }
}

// Reads the entries of the open directory, from where it stands, for the names (their entries
// in byte order). False when the read fails: names missed would be taken for missing names.
// small receives whether the entries came in one block.
bool ReadNamesOf(int fd, std::vector<RememberedName>& names, bool& small) {
  alignas(8) char block[32 * 1024];
  int blocks = 0;
  while (true) {
    const ssize_t got = getdents64(fd, block, sizeof block);
    if (got < 0) return false;
    if (got == 0) break;
    ++blocks;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(block + at);
      at += entry->d_reclen;
      const std::string_view candidate(entry->d_name);
      for (RememberedName& n : names) {
        if (UpperFormIs(candidate, n.upper)) {
          n.entries.push_back({std::string(candidate), entry->d_type});
        }
      }
    }
  }
  small = blocks <= 1;
  for (RememberedName& n : names) std::sort(n.entries.begin(), n.entries.end());
  return true;
}

// A directory remembered already is asked for names it was not asked for before: they are read
// afresh where that is cheap (its entries came in one block, and it is held open to be read
// again) and it keeps few names; else they stay unremembered and are looked up as they are
// named.
void AddNames(RememberedDirectory& d, std::vector<RememberedName>& names) {
  std::vector<RememberedName> fresh;
  for (RememberedName& n : names) {
    const auto same = [&n](const RememberedName& m) { return m.upper == n.upper; };
    if (std::none_of(d.names.begin(), d.names.end(), same) &&
        std::none_of(fresh.begin(), fresh.end(), same)) {
      fresh.push_back(std::move(n));
    }
  }
  // The names of a few lists at most, so that a directory that many lists share while they
  // wait in the chunks does not keep all their names.
  constexpr std::size_t kMostNames = 192;
  if (fresh.empty() || d.fd < 0 || !d.small || d.names.size() + fresh.size() > kMostNames ||
      lseek(d.fd, 0, SEEK_SET) != 0) {
    return;
  }
  bool small = false;
  if (!ReadNamesOf(d.fd, fresh, small)) return;
  d.small = small;
  for (RememberedName& n : fresh) d.names.push_back(std::move(n));
}

}  // namespace

bool RememberSpellings(const std::string_view* dosPaths, std::size_t count) {
  if (count == 0 || DryRunActive()) return false;
  // The directory as the look-ups join it, without looking for its components.
  std::string text;
  std::size_t head = 0;
  if (!HostPathWithHead(dosPaths[0], text, head, false) || text.empty()) return false;
  std::string dir;
  std::string_view first;
  SplitHostPath(text, dir, first);
  // The names are the last components of paths that differ from the first only there.
  const std::string_view firstPath = BeforeNul(dosPaths[0]);
  const std::size_t cut = firstPath.rfind('\\');
  if (first.empty() || cut == std::string_view::npos || firstPath.substr(cut + 1) != first) {
    return false;
  }
  RememberedDirectory remembered;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view path = BeforeNul(dosPaths[i]);
    const std::string_view name = path.substr(cut + 1);
    if (path.size() <= cut + 1 || path.substr(0, cut + 1) != firstPath.substr(0, cut + 1) ||
        name.find('/') != std::string_view::npos || name == "." || name == "..") {
      return false;
    }
    remembered.names.push_back({UpperCaseLong(name), {}});
  }
  if (const auto known = Remembered().find(dir); known != Remembered().end()) {
    AddNames(known->second, remembered.names);
    ++known->second.uses;
    return true;
  }
  // Only a directory that exists under its own spelling (the text is then the directory). Its
  // entries are read in large blocks.
  struct stat st;
  bool held = false;
  int fd = -1;
  HeldParent* parent = HeldParentOf(dir, head);
  if (parent != nullptr && parent->fd >= 0) {
    // Below a held parent only the directory's own name is left to be no link.
    fd = openat(parent->fd, dir.c_str() + parent->text.size() + 1,
                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, &st) != 0) {
      close(fd);
      fd = -1;
    }
    held = fd >= 0;
  } else {
    fd = OpenDirectoryAsSpelled(dir, head, st, held);
  }
  if (fd < 0) {
    if (parent != nullptr && parent->uses == 0) LetGoOfParent(dir);
    return false;
  }
  remembered.uses = 1;
  remembered.device = static_cast<std::uint64_t>(st.st_dev);
  remembered.inode = static_cast<std::uint64_t>(st.st_ino);
  remembered.group = static_cast<std::uint32_t>(st.st_gid);
  remembered.mode = static_cast<std::uint32_t>(st.st_mode);
  if (!ReadNamesOf(fd, remembered.names, remembered.small)) {
    close(fd);
    if (parent != nullptr && parent->uses == 0) LetGoOfParent(dir);
    return false;
  }
  if (held) {
    remembered.fd = fd;
  } else {
    close(fd);
  }
  if (parent != nullptr && parent->fd >= 0) {
    ++parent->uses;
    remembered.viaParent = true;
  } else if (parent != nullptr) {
    LetGoOfParent(dir);  // held for no directory
  }
  Remembered().emplace(dir, std::move(remembered));
  return true;
}

void ForgetSpellings(std::string_view dosPath) {
  std::string text;
  std::size_t head = 0;
  if (Remembered().empty() || !HostPathWithHead(dosPath, text, head, false)) return;
  std::string dir;
  std::string_view name;
  SplitHostPath(text, dir, name);
  const auto at = Remembered().find(dir);
  if (at != Remembered().end() && --at->second.uses == 0) {
    if (at->second.fd >= 0) close(at->second.fd);
    if (at->second.viaParent) LetGoOfParent(dir);
    Remembered().erase(at);
  }
}

bool DirectoryIdentityOf(std::string_view dosPath, FileIdentity& identity) {
  std::string host;
  if (!HostPathOf(dosPath, host) || host.empty()) return false;
  const std::string parent = ParentOf(host);
  // A directory whose spellings are remembered was looked at when they were read.
  if (const auto known = Remembered().find(parent);
      known != Remembered().end() && !DryRunActive()) {
    identity = FileIdentity{};
    identity.device = known->second.device;
    identity.inode = known->second.inode;
    return true;
  }
  struct stat st;
  if (stat(parent.c_str(), &st) != 0) return false;
  identity = FileIdentity{};
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

int OpenFileLimit() {
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY ||
      files.rlim_cur > 1 << 20) {
    return 1 << 20;
  }
  return static_cast<int>(files.rlim_cur);
}

bool FreeBytesFor(std::string_view dosPath, std::int64_t& freeBytes) {
  if (InjectedFault(FileOp::FreeSpace, dosPath) != 0) return false;
  std::string host;
  if (!HostPathOf(dosPath, host) || host.empty()) return false;
  struct statvfs vfs;
  std::string_view name;
  const int at = HeldDirectoryOf(host, name);
  if ((at >= 0 ? fstatvfs(at, &vfs) : statvfs(ParentOf(host).c_str(), &vfs)) != 0) return false;
  const unsigned long long bytes =
      static_cast<unsigned long long>(vfs.f_bavail) * static_cast<unsigned long long>(vfs.f_frsize);
  freeBytes = bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX
                                                                 : static_cast<std::int64_t>(bytes);
  return true;
}

IoStatus LockExclusive(OsFile& file) {
  if (int e = InjectedFault(FileOp::Lock, file.dosPath)) return Failed(e);
  while (flock(file.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return LastError();
  }
  return IoStatus{};
}

bool IsRefusal(const IoStatus& status) {
  return status.error == kErrorNotRegularFile || status.error == kErrorLinkOfAnotherOwner;
}

std::string ErrorText(int error) {
  if (error == kErrorNotRegularFile) return "not a regular file";
  if (error == kErrorReplaced) return "another file was put under its name while it was read";
  if (error == kErrorLinkOfAnotherOwner) {
    return "symbolic link owned by another user, not followed";
  }
  char buffer[256];
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return std::string(text);
}

}  // namespace taly
