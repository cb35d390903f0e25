#include "os/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "os/fault.h"
#include "test_support.h"

namespace taly {
namespace {

using namespace std::string_view_literals;
using test::ListDir;
using test::PathExists;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

using test::CurrentDir;
using test::EnvVar;
using test::MappedDrive;

std::string ReadAll(std::string_view dosPath) {
  return test::ReadThroughFileLayer(dosPath);
}

IoStatus WriteWhole(std::string_view dosPath, std::string_view bytes) {
  OsFile file;
  IoStatus s = CreateForWriting(dosPath, file);
  if (!s.ok()) return s;
  s = WriteBytes(file, bytes.data(), bytes.size());
  const IoStatus closed = CloseFile(file);
  return s.ok() ? closed : s;
}

unsigned ModeOf(const std::string& hostPath) {
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return 0xFFFFFFFFu;
  return static_cast<unsigned>(st.st_mode & 07777);
}

bool IsSymlink(const std::string& hostPath) {
  struct stat st;
  return lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// --- Drive letters -------------------------------------------------------------------------

TEST(FileIoDrive, MappedDriveHangsThePathBelowItsDirectory) {
  ScratchDir root;
  WriteFile(root / "FILES/UTIL/FILES.BBS", "list");
  const std::string expected = root / "FILES/UTIL/FILES.BBS";
  const struct {
    std::string_view value;  // TALY_DRIVE_C
    std::string_view dosPath;
  } cases[] = {
      {"", "C:\\FILES\\UTIL\\FILES.BBS"},
      {"", "C:FILES\\UTIL\\FILES.BBS"},
      {"", "c:\\FILES\\UTIL\\FILES.BBS"},
      {"", "c:files\\util\\files.bbs"},
      {"", "C:/FILES/UTIL/FILES.BBS"},
      {"/", "C:\\FILES\\UTIL\\FILES.BBS"},  // a trailing slash on the mapping
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dosPath) + " with mapping suffix '" + std::string(c.value) + "'");
    EnvVar drive("TALY_DRIVE_C", root.path + std::string(c.value));
    std::string host;
    ASSERT_TRUE(HostPathOf(c.dosPath, host));
    EXPECT_EQ(host, expected);
    EXPECT_TRUE(FileExists(c.dosPath));
    EXPECT_EQ(ReadAll(c.dosPath), "list");
  }
}

// ".." is worked out on the text and never climbs above the drive's directory: at the root
// it stays at the root, as on DOS, in every way of writing the path.
TEST(FileIoDrive, DotDotNeverLeavesTheDrive) {
  ScratchDir root;
  const std::string drive = root / "c";
  WriteFile(drive + "/x/FILE", "inside");
  WriteFile(root / "x/FILE", "outside");
  MappedDrive mapped('C', drive);
  const struct {
    std::string_view dosPath;
    std::string hostPath;
  } cases[] = {
      {"C:\\..\\x\\FILE", drive + "/x/FILE"},
      {"C:\\FILES\\..\\..\\x\\FILE", drive + "/x/FILE"},
      {"C:/../x/FILE", drive + "/x/FILE"},
      {"C:\\\\..\\x\\FILE", drive + "/x/FILE"},
      {"C:..\\x\\FILE", drive + "/x/FILE"},
      {"c:..\\..\\..\\X\\file", drive + "/x/FILE"},
      {"C:\\A\\B\\..\\..\\..\\..\\x\\FILE", drive + "/x/FILE"},
      {"C:\\x\\..\\x\\.\\FILE", drive + "/x/FILE"},
      {"C:\\..\\x\\", drive + "/x/"},
      {"C:\\FILES\\..\\..\\x\\", drive + "/x/"},
      {"C:\\..", drive},
      {"C:\\x\\..", drive},
      {"C:..", drive},
      // Only ".." climbs; other dotted names are names.
      {"C:\\...\\FILE", drive + "/.../FILE"},
      {"C:\\..x\\FILE", drive + "/..x/FILE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dosPath);
    std::string host;
    ASSERT_TRUE(HostPathOf(c.dosPath, host));
    EXPECT_EQ(host, c.hostPath);
  }
  EXPECT_EQ(ReadAll("C:\\..\\x\\FILE"), "inside");
  // A path without a drive letter is the host's own and keeps its "..".
  CurrentDir inDrive(drive);
  EXPECT_EQ(ReadAll("..\\x\\FILE"), "outside");
}

// The mapping is read from the environment as it is at each look: set anew, changed in place,
// taken away, set again after other variables came and went.
TEST(FileIoDrive, MappingFollowsTheEnvironment) {
  std::string host;
  ASSERT_EQ(setenv("TALY_DRIVE_Q", "/one", 1), 0);
  ASSERT_TRUE(HostPathOf("Q:\\A", host));
  EXPECT_EQ(host, "/one/A");
  ASSERT_EQ(setenv("TALY_DRIVE_Q", "/two", 1), 0);
  ASSERT_TRUE(HostPathOf("Q:\\A", host));
  EXPECT_EQ(host, "/two/A");
  static char entry[] = "TALY_DRIVE_Q=/three";
  ASSERT_EQ(putenv(entry), 0);
  ASSERT_TRUE(HostPathOf("Q:\\A", host));
  EXPECT_EQ(host, "/three/A");
  entry[sizeof entry - 2] = 'X';  // "/threX", in place
  ASSERT_TRUE(HostPathOf("Q:\\A", host));
  EXPECT_EQ(host, "/threX/A");
  ASSERT_EQ(setenv("TALY_OTHER_ONE", "x", 1), 0);
  ASSERT_EQ(unsetenv("TALY_DRIVE_Q"), 0);
  EXPECT_FALSE(HostPathOf("Q:\\A", host));
  ASSERT_EQ(unsetenv("TALY_OTHER_ONE"), 0);
  ASSERT_EQ(setenv("TALY_DRIVE_Q", "/four", 1), 0);
  ASSERT_TRUE(HostPathOf("Q:\\A", host));
  EXPECT_EQ(host, "/four/A");
  ASSERT_EQ(unsetenv("TALY_DRIVE_Q"), 0);
  EXPECT_FALSE(HostPathOf("Q:\\A", host));
}

TEST(FileIoDrive, DriveWithoutMappingDoesNotExist) {
  ScratchDir root;
  WriteFile(root / "FILES.BBS", "list");
  // An empty variable and a missing one are alike; a variable whose name has a lower-case
  // letter maps nothing.
  const std::optional<std::string> values[] = {std::nullopt, std::string()};
  for (const auto& value : values) {
    SCOPED_TRACE(value ? "empty variable" : "no variable");
    EnvVar drive("TALY_DRIVE_Q", value);
    EnvVar lower("TALY_DRIVE_q", root.path);
    CurrentDir inRoot(root.path);  // a fallback to the current directory would find the file
    for (std::string_view path : {"Q:\\FILES.BBS"sv, "q:FILES.BBS"sv, "Q:"sv}) {
      SCOPED_TRACE(path);
      std::string host;
      EXPECT_FALSE(HostPathOf(path, host));
      EXPECT_FALSE(FileExists(path));
      OsFile file;
      EXPECT_FALSE(OpenForReading(path, file).ok());
      EXPECT_FALSE(IsOpen(file));
      EXPECT_FALSE(OpenForAppending(path, file).ok());
      EXPECT_FALSE(CreateForWriting(path, file).ok());
      EXPECT_FALSE(IsOpen(file));
      std::int64_t freeBytes = 4711;
      EXPECT_FALSE(FreeBytesFor(path, freeBytes));
      EXPECT_EQ(freeBytes, 4711);
    }
    EXPECT_EQ(ListDir(root.path), std::vector<std::string>{"FILES.BBS"});
  }
}

TEST(FileIoDrive, PathWithoutDriveIsRelativeToTheCurrentDirectory) {
  ScratchDir elsewhere;
  ScratchDir work;
  WriteFile(work / "Sub/a.txt", "here");
  WriteFile(elsewhere / "Sub/a.txt", "elsewhere");
  CurrentDir inWork(work.path);
  std::string host;
  ASSERT_TRUE(HostPathOf("SUB\\A.TXT", host));
  EXPECT_EQ(host, "Sub/a.txt");
  EXPECT_TRUE(FileExists("sub\\a.txt"));
  EXPECT_EQ(ReadAll("SUB\\A.TXT"), "here");
  ASSERT_TRUE(WriteWhole("SUB\\NEW.TXT", "new").ok());
  EXPECT_EQ(ReadFile(work / "Sub/NEW.TXT"), "new");
}

TEST(FileIoDrive, PathBeginningWithBackslashOrSlashIsAbsolute) {
  ScratchDir target;
  ScratchDir cwd;
  WriteFile(target / "FILE.TXT", "absolute");
  std::string backslashed = target.path + "/FILE.TXT";
  for (char& c : backslashed) {
    if (c == '/') c = '\\';
  }
  // The same tail exists below the current directory, to catch a relative reading.
  WriteFile(cwd.path + target.path + "/FILE.TXT", "relative");
  CurrentDir inCwd(cwd.path);
  for (const std::string& path : {backslashed, target.path + "/file.txt"}) {
    SCOPED_TRACE(path);
    std::string host;
    ASSERT_TRUE(HostPathOf(path, host));
    EXPECT_EQ(host, target / "FILE.TXT");
    EXPECT_EQ(ReadAll(path), "absolute");
  }
}

// --- Case-insensitive resolution -----------------------------------------------------------

TEST(FileIoCase, ComponentsAreFoundWithoutRegardToCase) {
  ScratchDir root;
  WriteFile(root / "Files/Util/files.bbs", "mixed");
  MappedDrive drive('C', root.path);
  std::string host;
  ASSERT_TRUE(HostPathOf("C:\\FILES\\UTIL\\FILES.BBS", host));
  EXPECT_EQ(host, root / "Files/Util/files.bbs");
  EXPECT_TRUE(FileExists("C:\\FILES\\UTIL\\FILES.BBS"));
  EXPECT_EQ(ReadAll("C:\\files\\UTIL\\Files.Bbs"), "mixed");
  // Below a missing component nothing is looked up: the rest keeps its spelling.
  ASSERT_TRUE(HostPathOf("C:\\NOPE\\FILES\\X.TXT", host));
  EXPECT_EQ(host, root / "NOPE/FILES/X.TXT");
  EXPECT_FALSE(FileExists("C:\\NOPE\\FILES\\X.TXT"));
}

TEST(FileIoCase, ExactSpellingWinsOtherwiseFirstInByteOrder) {
  ScratchDir root;
  // Byte order: "FILES.BBS" < "Files.bbs" < "files.BBS" < "files.bbs".
  for (std::string_view name : {"files.bbs"sv, "Files.bbs"sv, "files.BBS"sv, "FILES.BBS"sv}) {
    WriteFile(root / name, name);
  }
  WriteFile(root / "b/Two.txt", "Two.txt");
  WriteFile(root / "b/tWO.TXT", "tWO.TXT");
  MappedDrive drive('C', root.path);
  const struct {
    std::string_view dosPath;
    std::string_view found;
  } cases[] = {
      {"C:\\files.bbs", "files.bbs"}, {"C:\\Files.bbs", "Files.bbs"},
      {"C:\\files.BBS", "files.BBS"}, {"C:\\FILES.BBS", "FILES.BBS"},
      {"C:\\fILES.BBS", "FILES.BBS"}, {"C:\\files.bBs", "FILES.BBS"},
      {"C:\\B\\TWO.TXT", "Two.txt"},  {"C:\\B\\two.txt", "Two.txt"},
      {"C:\\B\\tWO.TXT", "tWO.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dosPath);
    EXPECT_EQ(ReadAll(c.dosPath), c.found);
  }
}

TEST(FileIoCase, NewFileIsCreatedUnderItsDosSpelling) {
  ScratchDir root;
  WriteFile(root / "Files/old.txt", "old");
  MappedDrive drive('C', root.path);
  ASSERT_TRUE(WriteWhole("C:\\FILES\\New.Txt", "created").ok());
  ASSERT_TRUE(WriteWhole("C:\\FILES\\OLD.TXT", "replaced").ok());
  EXPECT_EQ(ListDir(root.path), std::vector<std::string>{"Files"});
  EXPECT_EQ(ListDir(root / "Files"), (std::vector<std::string>{"New.Txt", "old.txt"}));
  EXPECT_EQ(ReadFile(root / "Files/New.Txt"), "created");
  EXPECT_EQ(ReadFile(root / "Files/old.txt"), "replaced");
}

TEST(FileIoCase, HighBytesAreComparedThroughUpperCase) {
  const struct {
    std::string_view stored;
    std::string_view asked;
    bool found;
  } cases[] = {
      {"\x81"
       "BER.TXT",
       "\x9a"
       "BER.TXT",
       true},  // u umlaut stored, U umlaut asked
      {"\x9a"
       "BER.TXT",
       "\x81"
       "ber.txt",
       true},                             // and the other way round
      {"CAF\x82.TXT", "CAFE.TXT", true},  // e acute upper-cases to E
      {"CAFE.TXT", "caf\x82.txt", true},
      {"\x90TE.TXT", "\x82TE.TXT", false},  // E acute stays; e acute becomes E
      {"\x84.TXT", "\x8e.TXT", true},       // a umlaut and A umlaut
      {"\xe1X.TXT", "\xe1x.TXT", true},     // sharp s has no upper case
      {"\xe1X.TXT", "SSX.TXT", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.asked)));
    ScratchDir root;
    WriteFile(root / c.stored, "content");
    MappedDrive drive('C', root.path);
    const std::string path = "C:\\" + std::string(c.asked);
    EXPECT_EQ(FileExists(path), c.found);
    std::string host;
    ASSERT_TRUE(HostPathOf(path, host));
    EXPECT_EQ(host, root / (c.found ? c.stored : c.asked));
  }
}

// --- Existence and opening -----------------------------------------------------------------

TEST(FileIoExists, OnlyEntriesThatAreNoDirectories) {
  ScratchDir root;
  WriteFile(root / "FILE.TXT", "x");
  WriteFile(root / "READONLY.TXT", "x");
  ASSERT_EQ(chmod((root / "READONLY.TXT").c_str(), 0444), 0);
  test::MakeDirs(root / "DIR");
  ASSERT_EQ(symlink((root / "FILE.TXT").c_str(), (root / "LINK.TXT").c_str()), 0);
  ASSERT_EQ(symlink((root / "GONE.TXT").c_str(), (root / "DANGLING.TXT").c_str()), 0);
  ASSERT_EQ(symlink((root / "DIR").c_str(), (root / "DIRLINK").c_str()), 0);
  MappedDrive drive('C', root.path);
  CurrentDir inRoot(root.path);
  const struct {
    std::string_view path;
    bool exists;
  } cases[] = {
      {"", false},
      {"C:\\FILE.TXT", true},
      {"FILE.TXT", true},
      {"C:\\READONLY.TXT", true},
      {"C:\\LINK.TXT", true},
      {"C:\\DANGLING.TXT", false},
      {"C:\\DIR", false},
      {"C:\\DIR\\", false},
      {"C:\\DIRLINK", false},
      {"C:\\", false},
      {"C:", false},
      {"C:\\MISSING.TXT", false},
      {"C:\\FILE.TXT\\X", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileExists(c.path), c.exists);
  }
  // The same answers where the directory read of remembered spellings gives them.
  const std::string_view names[] = {"C:\\FILE.TXT",     "C:\\READONLY.TXT", "C:\\LINK.TXT",
                                    "C:\\DANGLING.TXT", "C:\\DIR",          "C:\\DIRLINK",
                                    "C:\\MISSING.TXT",  "C:\\file.txt"};
  ASSERT_TRUE(RememberSpellings(names, std::size(names)));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("remembered ") + std::string(c.path));
    EXPECT_EQ(FileExists(c.path), c.exists);
  }
  EXPECT_TRUE(FileExists("C:\\file.txt"));
  ForgetSpellings(names[0]);
}

TEST(FileIoOpen, DirectoryCannotBeOpenedAsFile) {
  ScratchDir root;
  test::MakeDirs(root / "DIR");
  MappedDrive drive('C', root.path);
  OsFile file;
  EXPECT_EQ(OpenForReading("C:\\DIR", file).error, EISDIR);
  EXPECT_FALSE(IsOpen(file));
  EXPECT_EQ(OpenForAppending("C:\\dir", file).error, EISDIR);
  EXPECT_FALSE(IsOpen(file));
  EXPECT_EQ(CreateForWriting("C:\\DIR", file).error, EISDIR);
  EXPECT_FALSE(IsOpen(file));
  EXPECT_EQ(OpenForReading("C:\\MISSING", file).error, ENOENT);
  EXPECT_EQ(OpenForAppending("C:\\MISSING", file).error, ENOENT);
  EXPECT_FALSE(PathExists(root / "MISSING"));
}

// A FIFO would make a plain open wait for a writer (reading) or a reader (writing) forever.
TEST(FileIoOpen, OnlyRegularFilesAndNoWaitForAFifo) {
  ScratchDir root;
  ASSERT_EQ(mkfifo((root / "FILES.BBS").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", (root / "ZERO").c_str()), 0);
  MappedDrive drive('C', root.path);
  for (const char* path : {"C:\\FILES.BBS", "C:\\ZERO"}) {
    SCOPED_TRACE(path);
    OsFile file;
    EXPECT_EQ(OpenForReading(path, file).error, kErrorNotRegularFile);
    EXPECT_FALSE(IsOpen(file));
    EXPECT_EQ(OpenForReading(path, file, LinkRule::OwnLinksOnly).error, kErrorNotRegularFile);
    EXPECT_EQ(OpenForAppending(path, file).error, kErrorNotRegularFile);
    EXPECT_FALSE(IsOpen(file));
  }
  OsFile fifo;
  EXPECT_EQ(OpenForAppending("C:\\FILES.BBS", fifo, FileKinds::RegularOrCharDevice).error,
            kErrorNotRegularFile);
  EXPECT_TRUE(FileExists("C:\\FILES.BBS")) << "it exists; it is only no file to read";
  // The file that was opened without waiting reads and writes as usual: a regular file whole
  // (its open flags no longer matter), a device blocking again.
  WriteFile(root / "LIST.TXT", "abc");
  OsFile file;
  ASSERT_TRUE(OpenForReading("C:\\LIST.TXT", file).ok());
  char bytes[8];
  std::size_t got = 0;
  ASSERT_TRUE(ReadBytes(file, bytes, sizeof bytes, got).ok());
  EXPECT_EQ(std::string(bytes, got), "abc");
  CloseFile(file);
  ASSERT_EQ(symlink("/dev/null", (root / "NULL.LOG").c_str()), 0);
  OsFile device;
  ASSERT_TRUE(OpenForAppending("C:\\NULL.LOG", device, FileKinds::RegularOrCharDevice).ok());
  EXPECT_TRUE(device.device);
  EXPECT_EQ(fcntl(device.fd, F_GETFL) & O_NONBLOCK, 0);
  CloseFile(device);
}

TEST(FileIoOpen, PathIsCutAtItsFirstNul) {
  ScratchDir root;
  WriteFile(root / "A.TXT", "a");
  MappedDrive drive('C', root.path);
  std::string host;
  ASSERT_TRUE(HostPathOf("C:\\A.TXT\0\\B"sv, host));
  EXPECT_EQ(host, root / "A.TXT");
  EXPECT_TRUE(FileExists("C:\\a.txt\0.BAK"sv));
  EXPECT_FALSE(FileExists("\0C:\\A.TXT"sv));
  EXPECT_EQ(ReadAll("C:\\A.TXT\0XYZ"sv), "a");
  ASSERT_TRUE(WriteWhole("C:\\B.TXT\0C.TXT"sv, "b").ok());
  EXPECT_EQ(ListDir(root.path), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

TEST(FileIoOpen, FileRemembersItsDosPath) {
  ScratchDir root;
  WriteFile(root / "Files/files.bbs", "x");
  MappedDrive drive('C', root.path);
  OsFile file;
  ASSERT_TRUE(OpenForReading("C:\\FILES\\FILES.BBS", file).ok());
  EXPECT_EQ(file.dosPath, "C:\\FILES\\FILES.BBS");
  EXPECT_TRUE(CloseFile(file).ok());
  EXPECT_FALSE(IsOpen(file));
  EXPECT_TRUE(CloseFile(file).ok());  // closing twice is harmless
}

TEST(FileIoOpen, ClosedFileRefusesReadsAndWrites) {
  OsFile file;
  char buffer[4];
  std::size_t got = 99;
  EXPECT_EQ(ReadBytes(file, buffer, sizeof buffer, got).error, EBADF);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(WriteBytes(file, "x", 1).error, EBADF);
  EXPECT_EQ(SyncFile(file).error, EBADF);
}

// --- Size of an open file ------------------------------------------------------------------

// One descriptor, one owner: a handle cannot be copied, a move takes the descriptor along,
// and a handle that goes away open closes it.
TEST(FileIoOpen, AHandleOwnsItsDescriptorAlone) {
  static_assert(!std::is_copy_constructible_v<OsFile> && !std::is_copy_assignable_v<OsFile>);
  ScratchDir root;
  WriteFile(root / "A.TXT", "a");
  WriteFile(root / "B.TXT", "b");
  MappedDrive drive('C', root.path);
  int fd = -1;
  {
    OsFile first;
    ASSERT_TRUE(OpenForReading("C:\\A.TXT", first).ok());
    fd = first.fd;
    OsFile second(std::move(first));
    EXPECT_FALSE(IsOpen(first));
    EXPECT_EQ(second.fd, fd);
    EXPECT_EQ(second.dosPath, "C:\\A.TXT");
    EXPECT_TRUE(CloseFile(first).ok()) << "the moved-from handle has nothing to close";
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "still open in the handle it moved to";

    OsFile other;
    ASSERT_TRUE(OpenForReading("C:\\B.TXT", other).ok());
    const int otherFd = other.fd;
    other = std::move(second);  // the descriptor other held is closed
    EXPECT_EQ(other.fd, fd);
    EXPECT_EQ(fcntl(otherFd, F_GETFD), -1);
  }
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closed when its handle went away";
}

TEST(FileIoFileSize, SizeWithoutMovingThePosition) {
  ScratchDir root;
  WriteFile(root / "EMPTY.TXT", "");
  std::string content;
  for (int i = 0; i < 1000; ++i) content.push_back(static_cast<char>('a' + i % 26));
  WriteFile(root / "DATA.TXT", content);
  MappedDrive drive('C', root.path);

  OsFile empty;
  ASSERT_TRUE(OpenForReading("C:\\EMPTY.TXT", empty).ok());
  EXPECT_EQ(FileSize(empty), 0);
  CloseFile(empty);
  EXPECT_EQ(FileSize(empty), -1);
  EXPECT_EQ(FileSize(OsFile()), -1);

  OsFile data;
  ASSERT_TRUE(OpenForReading("C:\\DATA.TXT", data).ok());
  EXPECT_EQ(FileSize(data), 1000);
  char buffer[10];
  std::size_t got = 0;
  ASSERT_TRUE(ReadBytes(data, buffer, sizeof buffer, got).ok());
  EXPECT_EQ(std::string(buffer, got), content.substr(0, 10));
  EXPECT_EQ(FileSize(data), 1000);
  ASSERT_TRUE(ReadBytes(data, buffer, sizeof buffer, got).ok());
  EXPECT_EQ(std::string(buffer, got), content.substr(10, 10));
  CloseFile(data);
}

TEST(FileIoFileSize, FileOpenForWritingCountsWhatWasWritten) {
  ScratchDir root;
  MappedDrive drive('C', root.path);
  OsFile file;
  ASSERT_TRUE(CreateForWriting("C:\\OUT.TXT", file).ok());
  EXPECT_EQ(FileSize(file), 0);
  ASSERT_TRUE(WriteBytes(file, "12345", 5).ok());
  EXPECT_EQ(FileSize(file), 5);
  ASSERT_TRUE(WriteBytes(file, "678", 3).ok());
  EXPECT_EQ(FileSize(file), 8);
  CloseFile(file);
  EXPECT_EQ(ReadFile(root / "OUT.TXT"), "12345678");
}

// --- Appending -----------------------------------------------------------------------------

TEST(FileIoAppend, CutAtFirstEndMarkAmongTheLast128Bytes) {
  const std::string a200(200, 'a');
  const std::string a300(300, 'a');
  const struct {
    std::string_view name;
    std::string before;
    std::string after;  // before the appended "XY"
  } cases[] = {
      {"empty file", "", ""},
      {"no mark", "abc\r\n", "abc\r\n"},
      {"mark at the end", "abc\r\n\x1a", "abc\r\n"},
      {"short file, mark inside",
       "abc\x1a"
       "def",
       "abc"},
      {"short file, mark first",
       "\x1a"
       "abc",
       ""},
      {"two marks in the tail",
       a200 + "\x1a"
              "b\x1a"
              "c",
       a200},
      {"mark is the first of the last 128", a300.substr(0, 172) + "\x1a" + a300.substr(173),
       a300.substr(0, 172)},
      {"mark just before the last 128", a300.substr(0, 171) + "\x1a" + a300.substr(172),
       a300.substr(0, 171) + "\x1a" + a300.substr(172)},
      {"mark long before the tail", "\x1a" + a300, "\x1a" + a300},
      {"marks before and in the tail",
       "\x1a" + a300 +
           "\x1a"
           "z",
       "\x1a" + a300},
      {"128 bytes, mark first", "\x1a" + std::string(127, 'b'), ""},
      {"129 bytes, mark first", "\x1a" + std::string(128, 'b'), "\x1a" + std::string(128, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir root;
    WriteFile(root / "LOG.TXT", c.before);
    MappedDrive drive('C', root.path);
    OsFile file;
    ASSERT_TRUE(OpenForAppending("C:\\log.txt", file).ok());
    EXPECT_EQ(FileSize(file), static_cast<std::int64_t>(c.after.size()));
    ASSERT_TRUE(WriteBytes(file, "XY", 2).ok());
    ASSERT_TRUE(CloseFile(file).ok());
    EXPECT_EQ(ReadFile(root / "LOG.TXT"), c.after + "XY");
  }
}

TEST(FileIoAppend, WritesGoToTheEndEvenAfterTheFilePointerMoved) {
  ScratchDir root;
  WriteFile(root / "LOG.TXT", "0123456789");
  MappedDrive drive('C', root.path);
  OsFile file;
  ASSERT_TRUE(OpenForAppending("C:\\LOG.TXT", file).ok());
  ASSERT_TRUE(WriteBytes(file, "ab", 2).ok());
  ASSERT_EQ(lseek(file.fd, 0, SEEK_SET), 0);
  ASSERT_TRUE(WriteBytes(file, "cd", 2).ok());
  CloseFile(file);
  EXPECT_EQ(ReadFile(root / "LOG.TXT"), "0123456789abcd");
}

TEST(FileIoAppend, WithoutTheCutEveryByteStays) {
  ScratchDir root;
  const std::string text =
      "line\r\n\x1a"
      "after\r\n\x1a\x1a";
  WriteFile(root / "LOG.TXT", text);
  MappedDrive drive('C', root.path);
  OsFile file;
  ASSERT_TRUE(OpenForAppending("C:\\LOG.TXT", file, FileKinds::RegularOnly, EndMarkCut::None).ok());
  ASSERT_TRUE(WriteBytes(file, "x", 1).ok());
  CloseFile(file);
  EXPECT_EQ(ReadFile(root / "LOG.TXT"), text + "x");
}

// An append meant for the file that is open under a name goes nowhere when another file was
// put under the name meanwhile: nothing of the new file is cut or written.
TEST(FileIoAppend, OnlyToTheFileThatIsOpenUnderTheName) {
  ScratchDir root;
  WriteFile(root / "LOG.TXT", "old\r\n");
  MappedDrive drive('C', root.path);
  OsFile read;
  ASSERT_TRUE(OpenForReading("C:\\LOG.TXT", read).ok());
  OsFile file;
  ASSERT_TRUE(
      OpenForAppending("C:\\log.txt", file, FileKinds::RegularOnly, EndMarkCut::None, &read).ok());
  ASSERT_TRUE(WriteBytes(file, "x", 1).ok());
  CloseFile(file);
  EXPECT_EQ(ReadFile(root / "LOG.TXT"), "old\r\nx");

  ASSERT_EQ(std::rename((root / "LOG.TXT").c_str(), (root / "LOG.001").c_str()), 0);
  WriteFile(root / "LOG.TXT", "new\r\n\x1a");
  const IoStatus s =
      OpenForAppending("C:\\LOG.TXT", file, FileKinds::RegularOnly, EndMarkCut::LastRecord, &read);
  EXPECT_EQ(s.error, kErrorReplaced);
  EXPECT_FALSE(IsOpen(file));
  EXPECT_EQ(ReadFile(root / "LOG.TXT"), "new\r\n\x1a") << "the new file is not cut";
  EXPECT_FALSE(IsRefusal(s));
  EXPECT_EQ(ErrorText(kErrorReplaced), "another file was put under its name while it was read");
  CloseFile(read);
}

// Where appended bytes land is known however many other writers appended before them.
TEST(FileIoAppendWhole, LandsAtTheEndWhereverThatIs) {
  ScratchDir root;
  WriteFile(root / "LOG.TXT", "0123456789");
  MappedDrive drive('C', root.path);
  OsFile file;
  ASSERT_TRUE(OpenForAppending("C:\\LOG.TXT", file, FileKinds::RegularOnly, EndMarkCut::None).ok());
  std::int64_t at = -1;
  ASSERT_TRUE(AppendWhole(file, "abc", at).ok());
  EXPECT_EQ(at, 10);
  // Another program appends meanwhile, through a handle of its own.
  const int other = open((root / "LOG.TXT").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(other, 0);
  ASSERT_EQ(write(other, "XYZW", 4), 4);
  close(other);
  ASSERT_TRUE(AppendWhole(file, "de", at).ok());
  EXPECT_EQ(at, 17);
  CloseFile(file);
  EXPECT_EQ(ReadFile(root / "LOG.TXT"), "0123456789abcXYZWde");
}

#ifdef TALY_FAULT_SEAM
// A flush that fails takes the appended bytes back: they are in the file whole or not at all.
TEST(FileIoAppendWhole, AFailedFlushCutsTheBytesOffAgain) {
  ScratchDir root;
  WriteFile(root / "LOG.TXT", "0123456789");
  MappedDrive drive('C', root.path);
  OsFile file;
  ASSERT_TRUE(OpenForAppending("C:\\LOG.TXT", file, FileKinds::RegularOnly, EndMarkCut::None).ok());
  std::vector<FaultRule> rules;
  ASSERT_TRUE(ParseFaultRules("sync", rules));
  SetFaultRules(rules);
  std::int64_t at = -1;
  EXPECT_EQ(AppendWhole(file, "marker line\r\n", at).error, EIO);
  ClearFaultRules();
  EXPECT_EQ(ReadFile(root / "LOG.TXT"), "0123456789");
  // The next append goes where the cut bytes were.
  ASSERT_TRUE(AppendWhole(file, "ok", at).ok());
  EXPECT_EQ(at, 10);
  CloseFile(file);
  EXPECT_EQ(ReadFile(root / "LOG.TXT"), "0123456789ok");
}
#endif

TEST(FileIoTruncate, TheNextWriteGoesToTheNewEnd) {
  ScratchDir root;
  MappedDrive drive('C', root.path);
  OsFile file;
  // A file made new is written without O_APPEND: the cut must not leave a hole behind it.
  ASSERT_TRUE(CreateForWriting("C:\\NEW.TXT", file).ok());
  ASSERT_TRUE(WriteBytes(file, "0123456789", 10).ok());
  ASSERT_TRUE(TruncateFile(file, 4).ok());
  ASSERT_TRUE(WriteBytes(file, "ab", 2).ok());
  CloseFile(file);
  EXPECT_EQ(ReadFile(root / "NEW.TXT"), "0123ab");
}

TEST(FileIoAppend, ACharacterDeviceOnlyWhereTheCallerTakesOneAndNeverFlushed) {
  ScratchDir root;
  ASSERT_EQ(symlink("/dev/null", (root / "TALY.LOG").c_str()), 0);
  MappedDrive drive('C', root.path);
  OsFile file;
  EXPECT_EQ(OpenForAppending("C:\\TALY.LOG", file).error, kErrorNotRegularFile);
  EXPECT_FALSE(IsOpen(file));
  EXPECT_EQ(OpenForReading("C:\\TALY.LOG", file).error, kErrorNotRegularFile);
  ASSERT_TRUE(OpenForAppending("C:\\TALY.LOG", file, FileKinds::RegularOrCharDevice).ok());
  EXPECT_TRUE(file.device);
  ASSERT_TRUE(WriteBytes(file, "entry\r\n", 7).ok());
  EXPECT_TRUE(SyncFile(file).ok()) << "fsync of a device fails (EINVAL); it is not asked for";
  EXPECT_TRUE(CloseFile(file).ok());
  WriteFile(root / "REAL.LOG", "x");
  ASSERT_TRUE(OpenForAppending("C:\\REAL.LOG", file, FileKinds::RegularOrCharDevice).ok());
  EXPECT_FALSE(file.device);
  CloseFile(file);
}

TEST(FileIoAppend, MissingFileIsNotCreated) {
  ScratchDir root;
  MappedDrive drive('C', root.path);
  OsFile file;
  EXPECT_EQ(OpenForAppending("C:\\LOG.TXT", file).error, ENOENT);
  EXPECT_FALSE(IsOpen(file));
  EXPECT_TRUE(ListDir(root.path).empty());
}

// --- Creating ------------------------------------------------------------------------------

TEST(FileIoCreate, ReplacesAnExistingFileByANewOne) {
  ScratchDir root;
  WriteFile(root / "OUT.TXT", "a long old content");
  MappedDrive drive('C', root.path);
  ASSERT_TRUE(WriteWhole("C:\\OUT.TXT", "new").ok());
  EXPECT_EQ(ReadFile(root / "OUT.TXT"), "new");
}

// A second name of another file, a FIFO, a device node: each is removed and a new file made,
// so the other file keeps its content and the create never waits for a FIFO's reader.
TEST(FileIoCreate, WhateverStandsUnderTheNameIsRemovedNotOpened) {
  ScratchDir root;
  WriteFile(root / "FILES.BBS", "the list");
  ASSERT_EQ(link((root / "FILES.BBS").c_str(), (root / "FILES.$$$").c_str()), 0);
  ASSERT_EQ(mkfifo((root / "PIPE.TXT").c_str(), 0644), 0);
  MappedDrive drive('C', root.path);
  ASSERT_TRUE(WriteWhole("C:\\FILES.$$$", "new text").ok());
  EXPECT_EQ(ReadFile(root / "FILES.BBS"), "the list");
  EXPECT_EQ(ReadFile(root / "FILES.$$$"), "new text");
  struct stat list;
  ASSERT_EQ(stat((root / "FILES.BBS").c_str(), &list), 0);
  EXPECT_EQ(list.st_nlink, 1u) << "the list lost its second name only";
  ASSERT_TRUE(WriteWhole("C:\\PIPE.TXT", "plain").ok());
  struct stat pipe;
  ASSERT_EQ(lstat((root / "PIPE.TXT").c_str(), &pipe), 0);
  EXPECT_TRUE(S_ISREG(pipe.st_mode));
  EXPECT_EQ(ReadFile(root / "PIPE.TXT"), "plain");
  if (geteuid() == 0) {
    ASSERT_EQ(mknod((root / "NULL.TXT").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_TRUE(WriteWhole("C:\\NULL.TXT", "file").ok());
    EXPECT_EQ(ReadFile(root / "NULL.TXT"), "file");
  }
}

TEST(FileIoCreate, ReplacesSymbolicLinkInsteadOfWritingThroughIt) {
  ScratchDir root;
  WriteFile(root / "TARGET.TXT", "keep");
  ASSERT_EQ(symlink((root / "TARGET.TXT").c_str(), (root / "files.bbs").c_str()), 0);
  ASSERT_EQ(symlink((root / "NOWHERE.TXT").c_str(), (root / "DANGLING.TXT").c_str()), 0);
  MappedDrive drive('C', root.path);
  ASSERT_TRUE(WriteWhole("C:\\FILES.BBS", "new").ok());
  ASSERT_TRUE(WriteWhole("C:\\DANGLING.TXT", "own").ok());
  EXPECT_EQ(ReadFile(root / "TARGET.TXT"), "keep");
  EXPECT_FALSE(IsSymlink(root / "files.bbs"));
  EXPECT_EQ(ReadFile(root / "files.bbs"), "new");
  EXPECT_FALSE(IsSymlink(root / "DANGLING.TXT"));
  EXPECT_EQ(ReadFile(root / "DANGLING.TXT"), "own");
  EXPECT_FALSE(PathExists(root / "NOWHERE.TXT"));
  EXPECT_EQ(ListDir(root.path),
            (std::vector<std::string>{"DANGLING.TXT", "TARGET.TXT", "files.bbs"}));
}

// --- Symbolic links to files the program writes --------------------------------------------

// A link chown'ed to another user (lchown), as the account the BBS runs under would plant it
// in the BBS directory for a run as root.
void GiveLinkTo(const std::string& link, uid_t owner) {
  ASSERT_EQ(lchown(link.c_str(), owner, owner), 0);
}

TEST(FileIoLinks, AWrittenFileIsReachedOnlyThroughLinksOfTheUserOrRoot) {
  ScratchDir root;
  WriteFile(root / "TARGET.TXT", "target\x1a");
  test::MakeDirs(root / "SUB");
  ASSERT_EQ(symlink("TARGET.TXT", (root / "OWN.LOG").c_str()), 0);
  ASSERT_EQ(symlink("../OWN.LOG", (root / "SUB/CHAIN.LOG").c_str()), 0);
  MappedDrive drive('C', root.path);
  OsFile file;
  ASSERT_TRUE(OpenForAppending("C:\\SUB\\CHAIN.LOG", file).ok()) << "links of the user's own";
  ASSERT_TRUE(WriteBytes(file, "+", 1).ok());
  CloseFile(file);
  EXPECT_EQ(ReadFile(root / "TARGET.TXT"), "target+");
  ASSERT_TRUE(OpenForReading("C:\\OWN.LOG", file, LinkRule::OwnLinksOnly).ok());
  CloseFile(file);

  if (geteuid() != 0) GTEST_SKIP() << "giving a link another owner needs root";
  const uid_t other = 4242;
  ASSERT_EQ(symlink((root / "TARGET.TXT").c_str(), (root / "OTHER.LOG").c_str()), 0);
  GiveLinkTo(root / "OTHER.LOG", other);
  // A link of root's own that leads on to one of the other user's.
  ASSERT_EQ(symlink("OTHER.LOG", (root / "ROOTS.LOG").c_str()), 0);
  for (const char* path : {"C:\\OTHER.LOG", "C:\\ROOTS.LOG"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(OpenForAppending(path, file).error, kErrorLinkOfAnotherOwner);
    EXPECT_FALSE(IsOpen(file));
    EXPECT_EQ(OpenForAppending(path, file, FileKinds::RegularOrCharDevice).error,
              kErrorLinkOfAnotherOwner);
    EXPECT_EQ(OpenForReading(path, file, LinkRule::OwnLinksOnly).error, kErrorLinkOfAnotherOwner);
    ASSERT_TRUE(OpenForReading(path, file).ok()) << "reading follows any link";
    CloseFile(file);
  }
  EXPECT_EQ(ReadFile(root / "TARGET.TXT"), "target+") << "not cut at its Ctrl-Z, nothing added";
  // A file of the other user's, reached under its own name, is no link.
  WriteFile(root / "PLAIN.LOG", "p");
  ASSERT_EQ(chown((root / "PLAIN.LOG").c_str(), other, other), 0);
  ASSERT_TRUE(OpenForAppending("C:\\PLAIN.LOG", file).ok());
  CloseFile(file);
}

TEST(FileIoLinks, WhereALinkedPathLeads) {
  ScratchDir root;
  WriteFile(root / "SHARED/ALL.LST", "list");
  test::MakeDirs(root / "FILES");
  ASSERT_EQ(symlink("../SHARED/ALL.LST", (root / "FILES/REL.BBS").c_str()), 0);
  ASSERT_EQ(symlink((root / "FILES/REL.BBS").c_str(), (root / "FILES/CHAIN.BBS").c_str()), 0);
  ASSERT_EQ(symlink("NOWHERE.LST", (root / "FILES/DANGLING.BBS").c_str()), 0);
  WriteFile(root / "FILES/PLAIN.BBS", "plain");
  EnvVar drive("TALY_DRIVE_C", root.path);
  std::string shared = root / "SHARED/ALL.LST";
  for (char& c : shared) {
    if (c == '/') c = '\\';
  }
  std::string dangling = root / "FILES/NOWHERE.LST";
  for (char& c : dangling) {
    if (c == '/') c = '\\';
  }
  const struct {
    std::string_view path;
    std::string target;
  } cases[] = {
      {"C:\\FILES\\PLAIN.BBS", "C:\\FILES\\PLAIN.BBS"},
      {"C:\\FILES\\MISSING.BBS", "C:\\FILES\\MISSING.BBS"},
      {"C:\\FILES\\REL.BBS", shared},
      {"c:\\files\\chain.bbs", shared},
      {"C:\\FILES\\DANGLING.BBS", dangling},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ShortString target;
    ASSERT_TRUE(WhereLinksLead(c.path, target).ok());
    EXPECT_EQ(target.str(), c.target);
  }
  ShortString target;
  ASSERT_TRUE(WhereLinksLead("C:\\FILES\\REL.BBS", target).ok());
  EXPECT_EQ(ReadAll(target.view()), "list") << "the file layer takes the target as it is";
  if (geteuid() != 0) return;
  ASSERT_EQ(lchown((root / "FILES/REL.BBS").c_str(), 4242, 4242), 0);
  EXPECT_EQ(WhereLinksLead("C:\\FILES\\CHAIN.BBS", target).error, kErrorLinkOfAnotherOwner);
}

// Every write (an append, a new file, a rename, a second name, an erase) looks at every link
// on the way below the drive's directory: a link to a directory of another owner's is refused
// as one at the end is, also behind a link of root's own; the drive's directory itself, the
// current directory and reading are free.
TEST(FileIoLinks, EveryLinkOnTheWayOfAWriteIsLookedAt) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link another owner needs root";
  const uid_t other = 4242;
  ScratchDir root;
  const std::string drive = root / "drive";
  WriteFile(root / "drive/ELSE/A.LOG", "a");
  WriteFile(root / "drive/ELSE/B.TXT", "b");
  test::MakeDirs(root / "drive/DIR");
  ASSERT_EQ(symlink("ELSE", (root / "drive/OTHERS").c_str()), 0);
  GiveLinkTo(root / "drive/OTHERS", other);
  ASSERT_EQ(symlink("ELSE", (root / "drive/OWN").c_str()), 0);
  ASSERT_EQ(symlink("../drive/ELSE", (root / "drive/UP").c_str()), 0);
  ASSERT_EQ(symlink("OTHERS", (root / "drive/VIA").c_str()), 0);
  ASSERT_EQ(symlink((root / "drive/DIR/../OTHERS").c_str(), (root / "drive/ABS").c_str()), 0);
  ASSERT_EQ(symlink("../OTHERS/A.LOG", (root / "drive/DIR/A.LOG").c_str()), 0);
  // The drive's directory given as a link of the other user's: the sysop's own setting.
  ASSERT_EQ(symlink(drive.c_str(), (root / "DRIVE").c_str()), 0);
  GiveLinkTo(root / "DRIVE", other);
  MappedDrive mapped('C', root / "DRIVE");

  // Each write on a file below a directory, or the name of one, or the directory given.
  using Write = IoStatus (*)(const std::string& dir);
  const struct {
    const char* what;
    Write write;
  } writes[] = {
      {"append",
       [](const std::string& dir) {
         OsFile f;
         return OpenForAppending(dir + "\\A.LOG", f);
       }},
      {"open a list",
       [](const std::string& dir) {
         OsFile f;
         return OpenForReading(dir + "\\A.LOG", f, LinkRule::OwnLinksOnly);
       }},
      {"create", [](const std::string& dir) { return WriteWhole(dir + "\\NEW.$$$", "new"); }},
      {"rename from",
       [](const std::string& dir) { return RenameFile(dir + "\\B.TXT", "C:\\DIR\\B.TXT"); }},
      {"rename to",
       [](const std::string& dir) { return RenameFile("C:\\DIR\\MOVED.TXT", dir + "\\B.TXT"); }},
      {"link", [](const std::string& dir) { return LinkFile(dir + "\\B.TXT", dir + "\\B.OLD"); }},
      {"erase", [](const std::string& dir) { return EraseFile(dir + "\\B.TXT"); }},
  };
  const struct {
    std::string dir;
    bool allowed;
  } dirs[] = {
      {"C:\\OTHERS", false},  // a link of the other user's
      {"C:\\VIA", false},     // root's link to it
      {"C:\\ABS", false},     // root's link with a whole path through it
      {"C:\\OWN", true},
      {"C:\\UP", true},  // ".." above the drive's directory in a link of root's own
      {"C:\\ELSE", true},
  };
  for (const auto& d : dirs) {
    for (const auto& w : writes) {
      SCOPED_TRACE(d.dir + ": " + w.what);
      WriteFile(drive + "/ELSE/A.LOG", "a");
      WriteFile(drive + "/ELSE/B.TXT", "b");
      WriteFile(drive + "/DIR/MOVED.TXT", "moved");
      unlink((drive + "/ELSE/B.OLD").c_str());
      unlink((drive + "/ELSE/NEW.$$$").c_str());
      unlink((drive + "/DIR/B.TXT").c_str());
      const IoStatus s = w.write(d.dir);
      if (d.allowed) {
        EXPECT_TRUE(s.ok()) << ErrorText(s.error);
        continue;
      }
      EXPECT_EQ(s.error, kErrorLinkOfAnotherOwner) << ErrorText(s.error);
      EXPECT_EQ(ListDir(drive + "/ELSE"), (std::vector<std::string>{"A.LOG", "B.TXT"}));
      EXPECT_EQ(ReadFile(drive + "/ELSE/B.TXT"), "b");
      EXPECT_EQ(ReadFile(drive + "/DIR/MOVED.TXT"), "moved");
    }
  }
  // A link at the end whose text leads through the other user's directory link.
  OsFile file;
  EXPECT_EQ(OpenForAppending("C:\\DIR\\A.LOG", file).error, kErrorLinkOfAnotherOwner);
  ShortString target;
  EXPECT_EQ(WhereLinksLead("C:\\DIR\\A.LOG", target).error, kErrorLinkOfAnotherOwner);
  ASSERT_TRUE(WhereLinksLead("C:\\OWN\\A.LOG", target).ok()) << "not a link at the end";
  EXPECT_EQ(target.str(), "C:\\OWN\\A.LOG");
  // Reading follows any link.
  EXPECT_EQ(ReadAll("C:\\VIA\\A.LOG"), "a");
  EXPECT_EQ(ReadAll("C:\\DIR\\A.LOG"), "a");

  // Without a drive: the whole path as given, after the current directory.
  {
    CurrentDir here(drive);
    EXPECT_EQ(OpenForAppending("OTHERS\\A.LOG", file).error, kErrorLinkOfAnotherOwner);
    EXPECT_EQ(OpenForAppending(drive + "/VIA/A.LOG", file).error, kErrorLinkOfAnotherOwner);
    EXPECT_EQ(OpenForAppending(root / "DRIVE/ELSE/A.LOG", file).error, kErrorLinkOfAnotherOwner)
        << "the drive's directory is trusted only as the drive";
    ASSERT_TRUE(OpenForAppending("OWN\\A.LOG", file).ok());
    CloseFile(file);
  }
  CurrentDir inside(drive + "/OTHERS");
  ASSERT_TRUE(OpenForAppending("A.LOG", file).ok()) << "the current directory is trusted";
  CloseFile(file);
}

TEST(FileIoLinks, RefusalsHaveTheirOwnReasons) {
  EXPECT_EQ(ErrorText(kErrorNotRegularFile), "not a regular file");
  EXPECT_EQ(ErrorText(kErrorLinkOfAnotherOwner),
            "symbolic link owned by another user, not followed");
  EXPECT_TRUE(IsRefusal(IoStatus{kErrorNotRegularFile}));
  EXPECT_TRUE(IsRefusal(IoStatus{kErrorLinkOfAnotherOwner}));
  EXPECT_FALSE(IsRefusal(IoStatus{EACCES}));
  EXPECT_FALSE(IsRefusal(IoStatus{}));
}

// --- One directory entry -------------------------------------------------------------------

TEST(FileIoSameEntry, ComparedAsTheHostResolvesThePaths) {
  ScratchDir root;
  WriteFile(root / "FILES/UTIL/FILES.BBS", "list");
  WriteFile(root / "FILES/UTIL/OTHER.BBS", "other");
  ASSERT_EQ(link((root / "FILES/UTIL/FILES.BBS").c_str(), (root / "FILES/UTIL/FILES.$$$").c_str()),
            0);
  ASSERT_EQ(symlink("FILES/UTIL", (root / "ALIAS").c_str()), 0);
  WriteFile(root / "FILES/CASE/a.txt", "a");
  WriteFile(root / "FILES/CASE/A.TXT", "A");
  // Two names that differ only in case on one file: what a file system that ignores case
  // shows for one entry.
  WriteFile(root / "FILES/CASE/B.TXT", "B");
  ASSERT_EQ(link((root / "FILES/CASE/B.TXT").c_str(), (root / "FILES/CASE/b.txt").c_str()), 0);
  MappedDrive drive('C', root.path);
  EnvVar d("TALY_DRIVE_D", root / "FILES");
  const struct {
    std::string_view a;
    std::string_view b;
    bool same;
  } cases[] = {
      {"C:\\FILES\\UTIL\\FILES.BBS", "c:\\files\\util\\files.bbs", true},
      {"C:\\FILES\\UTIL\\FILES.BBS", "C:\\FILES\\UTIL\\FILES.BBS\0.$$$"sv, true},
      {"C:\\FILES\\UTIL\\FILES.BBS\0.X"sv, "C:\\FILES\\UTIL\\FILES.BBS\0.OLD"sv, true},
      {"C:\\FILES\\UTIL\\FILES.BBS\0.\\FILES.BBS"sv, "C:\\FILES\\UTIL\\FILES.BBS"sv, true},
      {"C:\\FILES\\UTIL\\FILES.BBS", "D:\\UTIL\\FILES.BBS", true},
      {"C:\\FILES\\UTIL\\FILES.BBS", "C:\\ALIAS\\FILES.BBS", true},
      {"C:\\FILES\\UTIL\\FILES.BBS", "C:/FILES//UTIL/./FILES.BBS", true},
      {"C:\\FILES\\UTIL\\NEW.$$$", "C:\\FILES\\UTIL\\NEW.$$$", true},
      {"C:\\FILES\\UTIL\\FILES.BBS", "C:\\FILES\\UTIL\\FILES.$$$", false},
      {"C:\\FILES\\UTIL\\FILES.BBS", "C:\\FILES\\UTIL\\OTHER.BBS", false},
      {"C:\\FILES\\UTIL\\FILES.BBS", "C:\\FILES\\FILES.BBS", false},
      {"C:\\FILES\\CASE\\a.txt", "C:\\FILES\\CASE\\A.TXT", false},
      {"C:\\FILES\\CASE\\b.txt", "C:\\FILES\\CASE\\B.TXT", true},
      {"C:\\FILES\\UTIL\\FILES.BBS", "Q:\\FILES\\UTIL\\FILES.BBS", false},
      {"C:FILES\\UTIL\\FILES.BBS", "C:\\FILES\\UTIL\\FILES.BBS", true},
      {"C:\\FILES\\UTIL\\FILES.BBS\\..", "C:\\FILES\\UTIL", true},
      {"C:\\FILES\\UTIL\\.", "C:\\FILES\\UTIL", true},
      {"C:\\FILES\\UTIL\\FILES.BBS", "C:\\FILES\\UTIL\\FILES.BBS\\", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(SameHostEntry(c.a, c.b), c.same);
    EXPECT_EQ(SameHostEntry(c.b, c.a), c.same);
  }
}

// --- Rename, link, erase, copy -------------------------------------------------------------

TEST(FileIoRename, ReplacesFileStoredInOtherCase) {
  ScratchDir root;
  WriteFile(root / "Files/files.bbs", "old list");
  WriteFile(root / "Files/FILES.$$$", "new list");
  MappedDrive drive('C', root.path);
  ASSERT_TRUE(RenameFile("C:\\FILES\\FILES.$$$", "C:\\FILES\\FILES.BBS").ok());
  EXPECT_EQ(ListDir(root / "Files"), std::vector<std::string>{"files.bbs"});
  EXPECT_EQ(ReadFile(root / "Files/files.bbs"), "new list");
}

TEST(FileIoRename, NewNameKeepsItsSpellingAndMissingSourceFails) {
  ScratchDir root;
  WriteFile(root / "a.tmp", "x");
  MappedDrive drive('C', root.path);
  ASSERT_TRUE(RenameFile("C:\\A.TMP", "C:\\Final.Txt").ok());
  EXPECT_EQ(ListDir(root.path), std::vector<std::string>{"Final.Txt"});
  EXPECT_EQ(RenameFile("C:\\A.TMP", "C:\\OTHER.TXT").error, ENOENT);
  EXPECT_EQ(RenameFile("Q:\\A.TMP", "C:\\OTHER.TXT").error, ENOENT);
  EXPECT_EQ(ListDir(root.path), std::vector<std::string>{"Final.Txt"});
}

TEST(FileIoLink, SecondNameForTheSameFile) {
  ScratchDir root;
  WriteFile(root / "files.bbs", "list");
  WriteFile(root / "TAKEN.BAK", "other");
  MappedDrive drive('C', root.path);
  ASSERT_TRUE(LinkFile("C:\\FILES.BBS", "C:\\FILES.BAK").ok());
  EXPECT_EQ(ReadFile(root / "FILES.BAK"), "list");
  FileIdentity original;
  FileIdentity linked;
  ASSERT_TRUE(IdentityOfPath("C:\\FILES.BBS", original).ok());
  ASSERT_TRUE(IdentityOfPath("C:\\FILES.BAK", linked).ok());
  EXPECT_EQ(original, linked);
  EXPECT_EQ(LinkFile("C:\\FILES.BBS", "C:\\taken.bak").error, EEXIST);
  EXPECT_EQ(ReadFile(root / "TAKEN.BAK"), "other");
  EXPECT_EQ(LinkFile("C:\\MISSING", "C:\\NEW").error, ENOENT);
}

TEST(FileIoErase, RemovesTheFileFoundWithoutRegardToCase) {
  ScratchDir root;
  WriteFile(root / "Files/OLD.BBS", "x");
  WriteFile(root / "Files/KEEP.BBS", "y");
  MappedDrive drive('C', root.path);
  ASSERT_TRUE(EraseFile("C:\\files\\old.bbs").ok());
  EXPECT_EQ(ListDir(root / "Files"), std::vector<std::string>{"KEEP.BBS"});
  EXPECT_EQ(EraseFile("C:\\FILES\\OLD.BBS").error, ENOENT);
  EXPECT_FALSE(EraseFile("C:\\FILES").ok());
  EXPECT_TRUE(PathExists(root / "Files"));
}

// The spellings of a list's names, found with one read of its directory: the look-ups give
// what a read of the directory gives, follow the program's own changes there, and do not see
// another program's until the directory is forgotten as often as it was remembered.
TEST(FileIoSpellings, RememberedWithOneReadAndKeptByTheProgramsOwnChanges) {
  ScratchDir root;
  WriteFile(root / "AREA/files.bbs", "list");
  WriteFile(root / "AREA/FILES.old", "older");
  WriteFile(root / "AREA/files.OLD", "oldest");
  MappedDrive drive('C', root.path);
  const std::string_view list = "C:\\AREA\\FILES.BBS";
  const std::string_view temporary = "C:\\AREA\\FILES.$$$";
  const std::string_view backup = "C:\\AREA\\FILES.OLD";
  auto host = [](std::string_view dosPath) {
    std::string h;
    EXPECT_TRUE(HostPathOf(dosPath, h));
    return h;
  };
  const std::string dir = root / "AREA";
  const std::string_view names[] = {list, temporary, backup};
  ASSERT_TRUE(RememberSpellings(names, 3));
  EXPECT_EQ(host(list), dir + "/files.bbs");
  EXPECT_EQ(host(temporary), dir + "/FILES.$$$");
  EXPECT_EQ(host(backup), dir + "/FILES.old") << "the first in byte order";
  EXPECT_EQ(host("C:\\AREA\\files.OLD"), dir + "/files.OLD") << "the spelling as given first";
  // Another program's new name is not seen while the directory is remembered.
  WriteFile(dir + "/files.$$$", "stray");
  EXPECT_EQ(host(temporary), dir + "/FILES.$$$");
  ASSERT_EQ(std::remove((dir + "/files.$$$").c_str()), 0);
  // The program's own changes are.
  ASSERT_TRUE(EraseFile(backup).ok());
  EXPECT_EQ(host(backup), dir + "/files.OLD");
  ASSERT_TRUE(EraseFile(backup).ok());
  EXPECT_EQ(host(backup), dir + "/FILES.OLD");
  EXPECT_FALSE(FileExists(backup));
  ASSERT_TRUE(LinkFile(list, backup).ok());
  EXPECT_EQ(ReadFile(dir + "/FILES.OLD"), "list");
  OsFile file;
  ASSERT_TRUE(CreateForWriting(temporary, file).ok());
  ASSERT_TRUE(WriteBytes(file, "new", 3).ok());
  ASSERT_TRUE(CloseFile(file).ok());
  ASSERT_TRUE(RenameFile(temporary, list).ok());
  EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"FILES.OLD", "files.bbs"}));
  EXPECT_EQ(ReadFile(dir + "/files.bbs"), "new");
  EXPECT_EQ(host(temporary), dir + "/FILES.$$$");
  // Remembered twice, forgotten once: still remembered; then read afresh.
  ASSERT_TRUE(RememberSpellings(names, 3));
  ForgetSpellings(list);
  WriteFile(dir + "/files.$$$", "stray");
  EXPECT_EQ(host(temporary), dir + "/FILES.$$$");
  ForgetSpellings(list);
  EXPECT_EQ(host(temporary), dir + "/files.$$$");
  // A directory that is not there under its own spelling is not remembered.
  const std::string_view otherCase[] = {"C:\\area\\FILES.BBS", "C:\\area\\FILES.$$$"};
  EXPECT_FALSE(RememberSpellings(otherCase, 2));
  // Nor are names of another directory.
  const std::string_view mixed[] = {list, "C:\\OTHER\\FILES.$$$"};
  EXPECT_FALSE(RememberSpellings(mixed, 2));
}

// While the spellings of a directory are remembered, the program writes in the directory it
// reached then: a directory put under its path meanwhile, through a link of another user's,
// is not written in. Once it is forgotten the path is walked again, and the link refused.
TEST(FileIoSpellings, TheDirectoryRememberedIsTheOneWrittenIn) {
  ScratchDir root;
  WriteFile(root / "drive/FILES/AREA/FILES.BBS", "list");
  WriteFile(root / "else/AREA/FILES.BBS", "decoy");
  MappedDrive drive('C', root / "drive");
  const std::string_view list = "C:\\FILES\\AREA\\FILES.BBS";
  const std::string_view temporary = "C:\\FILES\\AREA\\FILES.$$$";
  const std::string_view backup = "C:\\FILES\\AREA\\FILES.OLD";
  const std::string_view names[] = {list, temporary, backup};
  ASSERT_TRUE(RememberSpellings(names, 3));
  // The directory on the way is moved away and a link to another one put in its place.
  ASSERT_EQ(std::rename((root / "drive/FILES").c_str(), (root / "drive/MOVED").c_str()), 0);
  ASSERT_EQ(symlink((root / "else").c_str(), (root / "drive/FILES").c_str()), 0);
  const bool asRoot = geteuid() == 0;
  if (asRoot) GiveLinkTo(root / "drive/FILES", 4242);
  OsFile file;
  ASSERT_TRUE(OpenForReading(list, file, LinkRule::OwnLinksOnly).ok());
  char bytes[8];
  std::size_t got = 0;
  ASSERT_TRUE(ReadBytes(file, bytes, sizeof bytes, got).ok());
  EXPECT_EQ(std::string_view(bytes, got), "list");
  CloseFile(file);
  FileIdentity identity;
  ASSERT_TRUE(IdentityOfPath(list, identity).ok());
  EXPECT_EQ(identity.size, 4);
  ASSERT_TRUE(WriteWhole(temporary, "new").ok());
  EXPECT_FALSE(FileExists(backup));
  ASSERT_TRUE(LinkFile(list, backup).ok());
  EXPECT_TRUE(FileExists(backup));
  ASSERT_TRUE(RenameFile(temporary, list).ok());
  ASSERT_TRUE(SyncDirectoryOf(list).ok());
  std::int64_t freeBytes = 0;
  EXPECT_TRUE(FreeBytesFor(list, freeBytes));
  EXPECT_EQ(ListDir(root / "drive/MOVED/AREA"),
            (std::vector<std::string>{"FILES.BBS", "FILES.OLD"}));
  EXPECT_EQ(ReadFile(root / "drive/MOVED/AREA/FILES.BBS"), "new");
  EXPECT_EQ(ReadFile(root / "drive/MOVED/AREA/FILES.OLD"), "list");
  ASSERT_TRUE(EraseFile(backup).ok());
  EXPECT_EQ(ListDir(root / "drive/MOVED/AREA"), (std::vector<std::string>{"FILES.BBS"}));
  EXPECT_EQ(ListDir(root / "else/AREA"), (std::vector<std::string>{"FILES.BBS"}));
  EXPECT_EQ(ReadFile(root / "else/AREA/FILES.BBS"), "decoy");
  ForgetSpellings(list);
  if (!asRoot) GTEST_SKIP() << "giving a link another owner needs root";
  // Walked again: the link of the other user's on the way is refused, whether the directory
  // is remembered (it is read, but not written in) or not.
  for (bool remembered : {false, true}) {
    SCOPED_TRACE(remembered);
    if (remembered) {
      ASSERT_TRUE(RememberSpellings(names, 3));
    }
    EXPECT_EQ(WriteWhole(temporary, "new").error, kErrorLinkOfAnotherOwner);
    EXPECT_EQ(OpenForReading(list, file, LinkRule::OwnLinksOnly).error, kErrorLinkOfAnotherOwner);
    EXPECT_EQ(LinkFile(list, backup).error, kErrorLinkOfAnotherOwner);
    EXPECT_EQ(EraseFile(list).error, kErrorLinkOfAnotherOwner);
    if (remembered) ForgetSpellings(list);
  }
  EXPECT_EQ(ListDir(root / "else/AREA"), (std::vector<std::string>{"FILES.BBS"}));
}

// The directories of one parent are opened through the parent, whose way is looked at once
// while any of them is remembered: a link put in the parent's place meanwhile leads nowhere
// else. Once none is remembered, the way is looked at again.
TEST(FileIoSpellings, DirectoriesBesideOneAnotherShareTheirParentsWay) {
  ScratchDir root;
  WriteFile(root / "drive/FILES/A/FILES.BBS", "a");
  WriteFile(root / "drive/FILES/B/FILES.BBS", "b");
  WriteFile(root / "else/B/FILES.BBS", "decoy");
  MappedDrive drive('C', root / "drive");
  // As a list is read: through links of the user's own only.
  const auto readList = [](std::string_view dosPath) {
    OsFile file;
    char bytes[16];
    std::size_t got = 0;
    if (!OpenForReading(dosPath, file, LinkRule::OwnLinksOnly).ok() ||
        !ReadBytes(file, bytes, sizeof bytes, got).ok()) {
      return std::string("(cannot read)");
    }
    CloseFile(file);
    return std::string(bytes, got);
  };
  const std::string_view a[] = {"C:\\FILES\\A\\FILES.BBS", "C:\\FILES\\A\\FILES.$$$"};
  const std::string_view b[] = {"C:\\FILES\\B\\FILES.BBS", "C:\\FILES\\B\\FILES.$$$"};
  ASSERT_TRUE(RememberSpellings(a, 2));
  ASSERT_EQ(std::rename((root / "drive/FILES").c_str(), (root / "drive/MOVED").c_str()), 0);
  ASSERT_EQ(symlink((root / "else").c_str(), (root / "drive/FILES").c_str()), 0);
  ASSERT_TRUE(RememberSpellings(b, 2));
  EXPECT_EQ(readList(b[0]), "b");
  ASSERT_TRUE(WriteWhole(b[1], "new").ok());
  EXPECT_EQ(ReadFile(root / "drive/MOVED/B/FILES.$$$"), "new");
  ForgetSpellings(b[0]);
  ForgetSpellings(a[0]);
  EXPECT_EQ(ListDir(root / "else/B"), (std::vector<std::string>{"FILES.BBS"}));
  // Looked at again: the user's own link is followed; another user's is refused.
  ASSERT_TRUE(RememberSpellings(b, 2));
  EXPECT_EQ(readList(b[0]), "decoy");
  ForgetSpellings(b[0]);
  if (geteuid() != 0) GTEST_SKIP() << "giving a link another owner needs root";
  GiveLinkTo(root / "drive/FILES", 4242);
  ASSERT_TRUE(RememberSpellings(b, 2));
  EXPECT_EQ(WriteWhole(b[1], "new").error, kErrorLinkOfAnotherOwner);
  ForgetSpellings(b[0]);
  EXPECT_EQ(ListDir(root / "else/B"), (std::vector<std::string>{"FILES.BBS"}));
}

// A second list of a remembered directory: the names of its own are read when it is
// remembered (a small directory held open is read again for them), and kept from then on.
TEST(FileIoSpellings, TheNamesOfASecondListAreReadWhenItIsRemembered) {
  ScratchDir root;
  WriteFile(root / "AREA/A.BBS", "a");
  WriteFile(root / "AREA/b.bbs", "b");
  MappedDrive drive('C', root.path);
  auto host = [](std::string_view dosPath) {
    std::string h;
    EXPECT_TRUE(HostPathOf(dosPath, h));
    return h;
  };
  const std::string dir = root / "AREA";
  const std::string_view a[] = {"C:\\AREA\\A.BBS", "C:\\AREA\\A.$$$", "C:\\AREA\\A.OLD"};
  const std::string_view b[] = {"C:\\AREA\\B.BBS", "C:\\AREA\\B.$$$", "C:\\AREA\\B.OLD"};
  ASSERT_TRUE(RememberSpellings(a, 3));
  WriteFile(dir + "/b.old", "older");  // made before the second list is remembered: seen
  ASSERT_TRUE(RememberSpellings(b, 3));
  WriteFile(dir + "/b.$$$", "stray");  // made after: not seen
  WriteFile(dir + "/a.old", "stray");
  EXPECT_EQ(host(b[0]), dir + "/b.bbs");
  EXPECT_EQ(host(b[1]), dir + "/B.$$$");
  EXPECT_EQ(host(b[2]), dir + "/b.old");
  EXPECT_EQ(host(a[2]), dir + "/A.OLD");
  EXPECT_TRUE(FileExists(b[2]));
  EXPECT_FALSE(FileExists(a[2]));
  ForgetSpellings(b[0]);
  EXPECT_EQ(host(b[1]), dir + "/B.$$$") << "remembered while the first list is";
  ForgetSpellings(a[0]);
  EXPECT_EQ(host(b[1]), dir + "/b.$$$");
  EXPECT_EQ(host(a[2]), dir + "/a.old");
}

// Many lists of one directory: the names of the first few are kept, those of the others are
// looked up as they are named (the directory keeps no more than a few lists' names).
TEST(FileIoSpellings, ADirectoryKeepsTheNamesOfAFewListsOnly) {
  ScratchDir root;
  constexpr int kLists = 80;
  for (int i = 0; i < kLists; ++i) WriteFile(root / ("AREA/L" + std::to_string(i) + ".BBS"), "x");
  MappedDrive drive('C', root.path);
  std::vector<std::string> paths;
  for (int i = 0; i < kLists; ++i) {
    const std::string stem = "C:\\AREA\\L" + std::to_string(i);
    paths.push_back(stem + ".BBS");
    paths.push_back(stem + ".$$$");
    paths.push_back(stem + ".OLD");
    const std::string_view names[] = {paths[paths.size() - 3], paths[paths.size() - 2],
                                      paths.back()};
    ASSERT_TRUE(RememberSpellings(names, 3));
  }
  const std::string dir = root / "AREA";
  WriteFile(dir + "/l1.$$$", "stray");
  WriteFile(dir + "/l79.$$$", "stray");
  std::string host;
  ASSERT_TRUE(HostPathOf("C:\\AREA\\L1.$$$", host));
  EXPECT_EQ(host, dir + "/L1.$$$") << "remembered";
  ASSERT_TRUE(HostPathOf("C:\\AREA\\L79.$$$", host));
  EXPECT_EQ(host, dir + "/l79.$$$") << "looked up";
  for (int i = 0; i < kLists; ++i) ForgetSpellings(paths[3 * static_cast<std::size_t>(i)]);
  ASSERT_TRUE(HostPathOf("C:\\AREA\\L1.$$$", host));
  EXPECT_EQ(host, dir + "/l1.$$$");
}

// Directories of many parents: each is remembered and read, and only a few parents are held
// open beside them; once all are forgotten, nothing stays open.
TEST(FileIoSpellings, OnlyAFewParentsAreHeldOpen) {
  ScratchDir root;
  constexpr int kParents = 9;
  for (int i = 0; i < kParents; ++i) {
    WriteFile(root / ("P" + std::to_string(i) + "/AREA/FILES.BBS"), std::to_string(i));
  }
  MappedDrive drive('C', root.path);
  const auto openFiles = [] {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      static_cast<void>(entry);
      ++n;
    }
    return n;
  };
  const std::size_t before = openFiles();
  std::vector<std::string> lists;
  for (int i = 0; i < kParents; ++i) {
    lists.push_back("C:\\P" + std::to_string(i) + "\\AREA\\FILES.BBS");
    const std::string_view names[] = {lists.back()};
    ASSERT_TRUE(RememberSpellings(names, 1));
  }
  EXPECT_LE(openFiles(), before + kParents + 4);
  for (int i = 0; i < kParents; ++i) {
    OsFile file;
    char bytes[4];
    std::size_t got = 0;
    ASSERT_TRUE(OpenForReading(lists[i], file, LinkRule::OwnLinksOnly).ok());
    ASSERT_TRUE(ReadBytes(file, bytes, sizeof bytes, got).ok());
    EXPECT_EQ(std::string(bytes, got), std::to_string(i));
  }
  for (const std::string& list : lists) ForgetSpellings(list);
  EXPECT_EQ(openFiles(), before);
}

TEST(FileIoCopy, CopiesContentAndPermissionBits) {
  ScratchDir root;
  std::string content;
  for (int i = 0; i < 200000; ++i) content.push_back(static_cast<char>((i * 7) % 256));
  for (unsigned mode : {0750u, 0604u}) {
    SCOPED_TRACE(mode);
    WriteFile(root / "files.bbs", content);
    ASSERT_EQ(chmod((root / "files.bbs").c_str(), mode), 0);
    MappedDrive drive('C', root.path);
    ASSERT_TRUE(CopyFileBytes("C:\\FILES.BBS", "C:\\FILES.BAK").ok());
    EXPECT_EQ(ReadFile(root / "FILES.BAK"), content);
    EXPECT_EQ(ModeOf(root / "FILES.BAK"), mode);
    EXPECT_EQ(ReadFile(root / "files.bbs"), content);
    EXPECT_TRUE(EraseFile("C:\\FILES.BAK").ok());
  }
}

TEST(FileIoCopy, MissingSourceCreatesNothing) {
  ScratchDir root;
  MappedDrive drive('C', root.path);
  EXPECT_EQ(CopyFileBytes("C:\\MISSING", "C:\\COPY").error, ENOENT);
  EXPECT_TRUE(ListDir(root.path).empty());
}

// The permissions go from one open file to another, looked at then or taken with the identity
// of the first.
IoStatus GivePermissionsOf(const OsFile& from, OsFile& to, bool fromIdentity) {
  if (!fromIdentity) return CopyPermissions(from, to);
  FileIdentity identity;
  const IoStatus s = IdentityOfFile(from, identity);
  return s.ok() ? GivePermissions(identity, to) : s;
}

// C:\FROM.TXT opened, C:\TO.TXT created, the permissions given from the one to the other.
void GiveFromOneFileToAnother(const ScratchDir& root, bool fromIdentity) {
  MappedDrive drive('C', root.path);
  OsFile from;
  OsFile to;
  ASSERT_TRUE(OpenForReading("C:\\FROM.TXT", from).ok());
  ASSERT_TRUE(CreateForWriting("C:\\TO.TXT", to).ok());
  ASSERT_TRUE(GivePermissionsOf(from, to, fromIdentity).ok());
  CloseFile(from);
  CloseFile(to);
}

TEST(FileIoPermissions, CopiedFromOneOpenFileToAnother) {
  for (bool fromIdentity : {false, true}) {
    SCOPED_TRACE(fromIdentity);
    ScratchDir root;
    WriteFile(root / "FROM.TXT", "x");
    ASSERT_EQ(chmod((root / "FROM.TXT").c_str(), 0741), 0);
    GiveFromOneFileToAnother(root, fromIdentity);
    EXPECT_EQ(ModeOf(root / "TO.TXT"), 0741u);
  }
}

TEST(FileIoPermissions, TheOwnerGoesWithThemWhenThatIsAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  for (bool fromIdentity : {false, true}) {
    SCOPED_TRACE(fromIdentity);
    ScratchDir root;
    WriteFile(root / "FROM.TXT", "x");
    // The BBS's own user, say, owns the list; the run is root's.
    ASSERT_EQ(chown((root / "FROM.TXT").c_str(), 4321, 8765), 0);
    GiveFromOneFileToAnother(root, fromIdentity);
    struct stat st;
    ASSERT_EQ(stat((root / "TO.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
  }
}

// A new file in a remembered directory gets the list's owner and group whether its creation
// gave them already (the program's user, the group of a directory that passes it on or that
// is the program's own) or not.
TEST(FileIoPermissions, TheOwnerAndGroupOfANewFileInARememberedDirectory) {
  if (geteuid() != 0 || getegid() != 0) GTEST_SKIP() << "giving files other owners needs root";
  const struct {
    gid_t directoryGroup;
    bool passedOn;  // the directory's set-group-ID bit
    uid_t owner;
    gid_t group;
  } cases[] = {
      {0, false, 0, 0},    {8765, true, 0, 8765},     {8765, false, 0, 8765}, {8765, true, 0, 0},
      {0, false, 0, 8765}, {8765, false, 4321, 8765}, {0, true, 4321, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.directoryGroup) + (c.passedOn ? " set-group-ID " : " ") +
                 std::to_string(c.owner) + ":" + std::to_string(c.group));
    ScratchDir root;
    WriteFile(root / "AREA/FILES.BBS", "x");
    ASSERT_EQ(chown((root / "AREA").c_str(), 0, c.directoryGroup), 0);
    ASSERT_EQ(chmod((root / "AREA").c_str(), c.passedOn ? 02755 : 0755), 0);
    ASSERT_EQ(chown((root / "AREA/FILES.BBS").c_str(), c.owner, c.group), 0);
    MappedDrive drive('C', root.path);
    const std::string_view names[] = {"C:\\AREA\\FILES.BBS", "C:\\AREA\\FILES.$$$"};
    ASSERT_TRUE(RememberSpellings(names, 2));
    OsFile list;
    OsFile made;
    FileIdentity identity;
    ASSERT_TRUE(OpenForReading(names[0], list).ok());
    ASSERT_TRUE(IdentityAtOpen(list, identity).ok());
    ASSERT_TRUE(CreateForWriting(names[1], made).ok());
    ASSERT_TRUE(GivePermissions(identity, made).ok());
    CloseFile(made);
    CloseFile(list);
    ForgetSpellings(names[0]);
    struct stat st;
    ASSERT_EQ(stat((root / "AREA/FILES.$$$").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

TEST(FileIoIdentity, ChangesWhenTheFileIsAppendedTo) {
  ScratchDir root;
  WriteFile(root / "files.bbs", "one\r\n");
  MappedDrive drive('C', root.path);
  OsFile reading;
  ASSERT_TRUE(OpenForReading("C:\\FILES.BBS", reading).ok());
  FileIdentity byFile;
  FileIdentity byPath;
  ASSERT_TRUE(IdentityOfFile(reading, byFile).ok());
  ASSERT_TRUE(IdentityOfPath("C:\\FILES.BBS", byPath).ok());
  EXPECT_EQ(byFile, byPath);
  EXPECT_EQ(byPath.size, 5);

  OsFile appending;
  ASSERT_TRUE(OpenForAppending("C:\\FILES.BBS", appending).ok());
  ASSERT_TRUE(WriteBytes(appending, "two\r\n", 5).ok());
  CloseFile(appending);
  FileIdentity fileAfter;
  FileIdentity pathAfter;
  ASSERT_TRUE(IdentityOfFile(reading, fileAfter).ok());
  ASSERT_TRUE(IdentityOfPath("C:\\FILES.BBS", pathAfter).ok());
  EXPECT_NE(fileAfter, byFile);
  EXPECT_NE(pathAfter, byPath);
  EXPECT_EQ(fileAfter, pathAfter);
  EXPECT_EQ(pathAfter.size, 10);
  CloseFile(reading);

  // Another file under the same name is another identity.
  WriteFile(root / "OTHER", "one\r\ntwo\r\n");
  ASSERT_TRUE(RenameFile("C:\\OTHER", "C:\\FILES.BBS").ok());
  FileIdentity replaced;
  ASSERT_TRUE(IdentityOfPath("C:\\FILES.BBS", replaced).ok());
  EXPECT_NE(replaced.inode, pathAfter.inode);
  EXPECT_EQ(IdentityOfPath("C:\\MISSING", replaced).error, ENOENT);
}

// --- Free space, lock, clock ---------------------------------------------------------------

TEST(FileIoFreeSpace, FigureOfTheFileSystemThatHoldsTheList) {
  ScratchDir root;
  test::MakeDirs(root / "Files");
  MappedDrive drive('C', root.path);
  std::int64_t freeBytes = -1;
  ASSERT_TRUE(FreeBytesFor("C:\\FILES\\FILES.BBS", freeBytes));
  struct statvfs vfs;
  ASSERT_EQ(statvfs((root / "Files").c_str(), &vfs), 0);
  const std::int64_t expected = static_cast<std::int64_t>(vfs.f_bavail * vfs.f_frsize);
  EXPECT_GT(freeBytes, 0);
  // Other processes may write meanwhile; the figures agree to a few megabytes.
  EXPECT_LT(std::llabs(freeBytes - expected), 64LL * 1024 * 1024);

  // The drive letter may be given in either case; the file itself need not exist.
  std::int64_t lower = -1;
  EXPECT_TRUE(FreeBytesFor("c:\\files\\NEW.BBS", lower));
  EXPECT_GT(lower, 0);

  std::int64_t untouched = 12345;
  EXPECT_FALSE(FreeBytesFor("C:\\MISSING\\FILES.BBS", untouched));
  EXPECT_EQ(untouched, 12345);
}

TEST(FileIoLock, ExclusiveUntilTheFileIsClosed) {
  ScratchDir root;
  WriteFile(root / "LOCK", "");
  MappedDrive drive('C', root.path);
  OsFile file;
  ASSERT_TRUE(OpenForReading("C:\\LOCK", file).ok());
  ASSERT_TRUE(LockExclusive(file).ok());
  OsFile other;
  ASSERT_TRUE(OpenForReading("C:\\LOCK", other).ok());
  EXPECT_NE(flock(other.fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  CloseFile(file);
  EXPECT_EQ(flock(other.fd, LOCK_EX | LOCK_NB), 0);
  CloseFile(other);
}

TEST(FileIoSync, FlushesFileAndDirectory) {
  ScratchDir root;
  MappedDrive drive('C', root.path);
  OsFile file;
  ASSERT_TRUE(CreateForWriting("C:\\NEW.TXT", file).ok());
  ASSERT_TRUE(WriteBytes(file, "x", 1).ok());
  EXPECT_TRUE(SyncFile(file).ok());
  CloseFile(file);
  EXPECT_TRUE(SyncDirectoryOf("C:\\NEW.TXT").ok());
  EXPECT_EQ(SyncDirectoryOf("C:\\MISSING\\NEW.TXT").error, ENOENT);
  EXPECT_EQ(SyncDirectoryOf("Q:\\NEW.TXT").error, ENOENT);
}

TEST(FileIoErrorText, TextOfTheOperatingSystem) {
  EXPECT_EQ(ErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(ErrorText(ENOSPC), "No space left on device");
}

}  // namespace
}  // namespace taly
