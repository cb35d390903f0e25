/*
 * Runs file operations with a dry run on and checks that later steps see the shadowed results,
 * that refused operations return the expected errors, and that the BBS on disk stays as it was.
 * Each test builds a small BBS in one scratch directory, mapped as drive C, and sends the shadows
 * to a second one through TMPDIR. The steps go through the file layer by DOS path; the checks then
 * look at the host files, at tree snapshots or at DryRunChanges. A dry run is state of the whole
 * process, so each test has to end the one it started.
 */
#include "os/dry_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "os/file_io.h"
#include "os/temporary_files.h"
#include "test_support.h"

namespace taly {
namespace {

using test::EnvVar;
using test::ListDir;
using test::MappedDrive;
using test::PathExists;
using test::ReadFile;
using test::ScratchDir;
using test::SnapshotTree;
using test::WriteFile;

// A dry run for the life of the object, its shadows in a scratch directory of their own.
struct DryRunScope {
  // TMPDIR already points at the scratch directory when the body runs, which StartDryRun needs in
  // order to put the shadows there.
  DryRunScope() : tmp("TMPDIR", shadows.path) { EXPECT_FALSE(StartDryRun().failed()); }
  // The body of the destructor runs before the members go, so the shadows are removed while their
  // parent directory still exists.
  ~DryRunScope() { EndDryRun(); }
  // Must stay declared before tmp, whose initialiser reads its path.
  ScratchDir shadows;
  EnvVar tmp;
};

std::string ReadAll(std::string_view dosPath) {
  return test::ReadThroughFileLayer(dosPath);
}

// Returns the first failure of the chain. The file is closed even after a failed step, and the
// status of the close counts only when everything before it went well.
IoStatus Write(std::string_view dosPath, std::string_view bytes, bool append = false) {
  OsFile file;
  IoStatus s = append ? OpenForAppending(dosPath, file) : CreateForWriting(dosPath, file);
  if (s.ok()) s = WriteBytes(file, bytes.data(), bytes.size());
  if (s.ok()) s = SyncFile(file);
  const IoStatus closed = CloseFile(file);
  return s.ok() ? closed : s;
}

// The order of the members matters: the drive mapping and the current directory both take
// dir.path, so dir is made first and destroyed last. With the BBS root as current directory, the
// tests can name MAX.LOG without a drive.
struct Bbs {
  ScratchDir dir;
  MappedDrive c{'C', dir.path};
  test::CurrentDir here{dir.path};
  Bbs() {
    WriteFile(dir / "FILES/FILES.BBS", "A.ZIP (   1) one\r\n");
    WriteFile(dir / "FILES/FILES.OLD", "older\r\n");
    // The last byte, 0x1A, is the DOS end-of-file mark, which an append has to cut before it adds
    // text.
    WriteFile(dir / "MAX.LOG", "line\r\n\x1a");
  }
};

// The append of a dry run goes to a copy; whether the name still leads to the file that is
// read is asked of what the name shows the run.
TEST(DryRunTest, AnAppendToTheFileThatIsReadKnowsAFilePutUnderItsName) {
  Bbs bbs;
  DryRunScope dry;
  OsFile read;
  ASSERT_TRUE(OpenForReading("C:\\MAX.LOG", read).ok());
  OsFile file;
  // The append goes to a copy, which is another file than the one held in read, yet it must not
  // count as a replaced file.
  EXPECT_TRUE(
      OpenForAppending("C:\\MAX.LOG", file, FileKinds::RegularOnly, EndMarkCut::None, &read).ok());
  CloseFile(file);
  CloseFile(read);
  ASSERT_TRUE(OpenForReading("C:\\FILES\\FILES.BBS", read).ok());
  // The swap is made on the host, behind the file layer, as another program would do it. The file
  // that read holds open lives on as OLD.BBS, while its former name leads to new bytes.
  ASSERT_EQ(std::rename((bbs.dir / "FILES/FILES.BBS").c_str(), (bbs.dir / "FILES/OLD.BBS").c_str()),
            0);
  WriteFile(bbs.dir / "FILES/FILES.BBS", "B.ZIP (   1) two\r\n");
  EXPECT_EQ(OpenForAppending("C:\\FILES\\FILES.BBS", file, FileKinds::RegularOnly, EndMarkCut::None,
                             &read)
                .error,
            kErrorReplaced);
  EXPECT_FALSE(IsOpen(file));
  CloseFile(read);
}

TEST(DryRunTest, LaterStepsSeeWhatTheRunWouldHaveWrittenAndTheBbsStaysAsItWas) {
  Bbs bbs;
  const test::Tree before = SnapshotTree(bbs.dir.path);
  {
    DryRunScope dry;
    // A rewrite: the temporary file, the backup as a second name, the rename over the list.
    ASSERT_TRUE(Write("C:\\FILES\\FILES.$$$", "A.ZIP (   2) one\r\n").ok());
    EXPECT_TRUE(FileExists("C:\\FILES\\FILES.$$$"));
    EXPECT_TRUE(FileExists("c:\\files\\files.$$$")) << "found without regard to case";
    // The old backup has to go first, because a link never replaces an existing name; the second
    // LinkFile below gets EEXIST for that reason.
    ASSERT_TRUE(EraseFile("C:\\FILES\\FILES.OLD").ok());
    EXPECT_FALSE(FileExists("C:\\FILES\\FILES.OLD"));
    EXPECT_EQ(EraseFile("C:\\FILES\\FILES.OLD").error, ENOENT);
    // The backup stands for the bytes of the untouched list, so it still reads as the "(   1)"
    // text after the rename has put the "(   2)" text under FILES.BBS.
    ASSERT_TRUE(LinkFile("C:\\FILES\\FILES.BBS", "C:\\FILES\\FILES.OLD").ok());
    EXPECT_EQ(LinkFile("C:\\FILES\\FILES.BBS", "C:\\FILES\\FILES.OLD").error, EEXIST);
    ASSERT_TRUE(RenameFile("C:\\FILES\\FILES.$$$", "C:\\FILES\\FILES.BBS").ok());
    EXPECT_FALSE(FileExists("C:\\FILES\\FILES.$$$"));
    EXPECT_EQ(ReadAll("C:\\FILES\\FILES.BBS"), "A.ZIP (   2) one\r\n");
    EXPECT_EQ(ReadAll("C:\\FILES\\FILES.OLD"), "A.ZIP (   1) one\r\n");
    FileIdentity byName;
    FileIdentity byFile;
    OsFile list;
    ASSERT_TRUE(OpenForReading("C:\\FILES\\FILES.BBS", list).ok());
    ASSERT_TRUE(IdentityOfPath("C:\\FILES\\FILES.BBS", byName).ok());
    ASSERT_TRUE(IdentityOfFile(list, byFile).ok());
    EXPECT_EQ(byName, byFile) << "the list's shadow is one file, by name and open";
    CloseFile(list);
    // An append: the end-of-file mark is cut in the copy, twice the same copy.
    ASSERT_TRUE(Write("MAX.LOG", "marker\r\n", true).ok());
    ASSERT_TRUE(Write("max.log", "more\r\n", true).ok());
    EXPECT_EQ(ReadAll("MAX.LOG"), "line\r\nmarker\r\nmore\r\n");
    EXPECT_EQ(RegisterTemporaryFile("C:\\FILES\\FILES.BBS"), kNotRegistered);

    const auto changes = DryRunChanges();
    // FILES.$$$ was made and renamed away, so it is no change. FILES.OLD was erased and linked
    // again but counts once, and so does MAX.LOG with its two appends, under the spelling used
    // last.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].kind, DryRunChange::Kind::Written);
    EXPECT_EQ(changes[0].dosPath.str(), "C:\\FILES\\FILES.BBS");
    EXPECT_EQ(ReadFile(changes[0].shadowPath), "A.ZIP (   2) one\r\n");
    EXPECT_EQ(changes[1].kind, DryRunChange::Kind::Copied);
    EXPECT_EQ(changes[1].dosPath.str(), "C:\\FILES\\FILES.OLD");
    EXPECT_EQ(changes[1].copyOf.str(), "C:\\FILES\\FILES.BBS");
    EXPECT_EQ(changes[2].kind, DryRunChange::Kind::Written);
    EXPECT_EQ(changes[2].dosPath.str(), "max.log");
    EXPECT_TRUE(changes[2].originalExists);
    EXPECT_EQ(SnapshotTree(bbs.dir.path), before);
    EXPECT_FALSE(ListDir(dry.shadows.path).empty());
  }
  EXPECT_EQ(SnapshotTree(bbs.dir.path), before);
}

TEST(DryRunTest, RefusesWhatTheRealOperationWouldRefuse) {
  Bbs bbs;
  const test::Tree before = SnapshotTree(bbs.dir.path);
  DryRunScope dry;
  OsFile file;
  EXPECT_EQ(CreateForWriting("C:\\NOWHERE\\FILES.$$$", file).error, ENOENT);
  EXPECT_EQ(CreateForWriting("C:\\FILES", file).error, EISDIR);
  EXPECT_EQ(OpenForAppending("C:\\FILES\\NONE.LOG", file).error, ENOENT);
  EXPECT_EQ(RenameFile("C:\\FILES\\NONE", "C:\\FILES\\OTHER").error, ENOENT);
  EXPECT_EQ(EraseFile("C:\\FILES\\NONE").error, ENOENT);
  EXPECT_EQ(LinkFile("C:\\FILES\\NONE", "C:\\FILES\\OTHER").error, ENOENT);
  EXPECT_EQ(CreateForWriting("D:\\X", file).error, ENOENT) << "an unmapped drive";
  // A refused operation must leave no entry behind, or the report would list a change that a real
  // run could not make.
  EXPECT_TRUE(DryRunChanges().empty());
  EXPECT_EQ(SnapshotTree(bbs.dir.path), before);
}

TEST(DryRunTest, AnEarlyEndRemovesTheShadows) {
  Bbs bbs;
  ScratchDir shadows;
  EnvVar tmp("TMPDIR", shadows.path);
  ASSERT_FALSE(StartDryRun().failed());
  ASSERT_TRUE(Write("C:\\FILES\\NEW.BBS", "x\r\n").ok());
  ASSERT_TRUE(Write("MAX.LOG", "y\r\n", true).ok());
  EXPECT_EQ(ListDir(shadows.path).size(), 1u) << "one directory";
  // One shadow is the new file, the other the copy of MAX.LOG that was made for the append.
  EXPECT_EQ(ListDir(shadows.path + "/" + ListDir(shadows.path).front()).size(), 2u);
  RemoveTemporaryFiles();  // what every early end and signal handler calls
  EXPECT_TRUE(ListDir(shadows.path).empty());
  // The shadows are gone by now, but the dry run itself is still to be ended, or it would reach
  // into the next test.
  EndDryRun();
  EXPECT_FALSE(PathExists(bbs.dir / "FILES/NEW.BBS"));
  EXPECT_EQ(ReadFile(bbs.dir / "MAX.LOG"), "line\r\n\x1a");
}

}  // namespace
}  // namespace taly
