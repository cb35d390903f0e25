/*
 * Runs the replacement of a list file by an edited copy against real files in scratch directories,
 * first step by step and then as a whole. The step tests let StartRewrite open a list and fill the
 * temporary file, then pass the same ListRewrite on to finishing, abandoning or putting in place.
 * The later tests call RewriteList with callbacks that edit the lines, record the steps reached or
 * change the list in between. Fault rules and the count of registered temporary files live outside
 * the test objects, so one test could disturb the next if it left any behind. Many checks compare
 * whole directory contents, so that a leftover file fails a test as surely as a wrong byte.
 */
#include "filelist/list_rewrite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "os/fault.h"
#include "os/file_io.h"
#include "os/temporary_files.h"
#include "os/text_file.h"
#include "test_support.h"

namespace taly {
namespace {

using test::ListDir;
using test::MappedDrive;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// Drive Q of the DOS paths is a scratch directory for as long as the object lives. Fault
// rules set during the test are dropped at the end.
struct DriveQ {
  // A failed ASSERT leaves the test body early, so the rules are cleared here rather than only at
  // the end of a test. The destructor body runs before the members go, so no rule is in force
  // while the mapping and the directory are taken down.
  ~DriveQ() { ClearFaultRules(); }
  std::string Host(const std::string& name) const { return dir / name; }
  // Must stay above drive, whose initializer reads dir.path. The members are destroyed in reverse
  // order, so the mapping ends before the directory it points to.
  ScratchDir dir;
  MappedDrive drive{'Q', dir.path};
};

// The mask drops the file type: a regular file with st_mode 0100640 gives 0640. A file that cannot
// be examined gives 0, a mode that none of the tests expects, so a missing file fails the
// comparison.
mode_t ModeOf(const std::string& hostPath) {
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// An ASSERT returns only from the function it stands in, so rules that do not parse mark the test
// as failed, set nothing here and let the caller go on.
void InjectFaults(const std::string& rules) {
  std::vector<FaultRule> parsed;
  ASSERT_TRUE(ParseFaultRules(rules, parsed)) << rules;
  SetFaultRules(parsed);
}

// Every file below a directory (names relative to it, with slashes) and its bytes.
using Files = std::map<std::string, std::string>;
// Calls itself for each subdirectory and hands down the path so far, so FILES.BBS in directory
// FILES gets the key "FILES/FILES.BBS". An empty directory leaves no entry and so cannot make a
// comparison fail.
Files FilesBelow(const std::string& dir, const std::string& prefix = "") {
  Files files;
  for (const std::string& name : ListDir(dir)) {
    const std::string host = dir + "/" + name;
    struct stat st;
    // lstat does not follow a symbolic link, so a link to a directory is not descended into and
    // cannot lead the recursion in a circle.
    if (lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // No key can be lost in the merge, because the names from below start with a directory name
      // that occurs once in this listing.
      files.merge(FilesBelow(host, prefix + name + "/"));
    } else {
      files[prefix + name] = ReadFile(host);
    }
  }
  return files;
}

TEST(ListRewriteGuard, NeedsOneHundredBytesMoreThanTheList) {
  struct Case {
    std::int64_t freeBytes;
    std::int64_t listBytes;
    bool enough;
  };
  // The last row stands on the edge of the signed 32-bit range: 2,147,483,647 is its largest
  // value, and adding 100 gives 2,147,483,747, which a 32-bit sum could not hold.
  const Case cases[] = {
      {1100, 1000, true},   // free = size + 100: rewritten
      {1099, 1000, false},  // one byte short
      {1100, 1001, false},  // a list one byte longer
      {1101, 1000, true},
      {100, 0, true},  // an empty list
      {99, 0, false},
      {0, 0, false},
      // Beyond the 32-bit range on both sides.
      {5'000'000'100, 5'000'000'000, true},
      {5'000'000'099, 5'000'000'000, false},
      {2'147'483'747, 2'147'483'647, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EnoughSpaceFor(c.freeBytes, c.listBytes), c.enough)
        << "free " << c.freeBytes << ", list " << c.listBytes;
  }
}

// Each change is made while the list is open and after its identity was taken, then the path is
// compared with that identity. The lambdas capture nothing, which is what lets them convert to the
// plain function pointer in Case.
TEST(ListRewriteUnchanged, AnyChangeOfFileSizeOrTimeIsSeen) {
  struct Case {
    const char* name;
    void (*change)(const std::string& hostPath, const std::string& scratch);
    bool unchanged;
  };
  const Case cases[] = {
      {"untouched", [](const std::string&, const std::string&) {}, true},
      {"read again", [](const std::string& p, const std::string&) { (void)ReadFile(p); }, true},
      {"a line appended",
       [](const std::string& p, const std::string&) {
         // The old text is read in full before WriteFile is entered, since arguments are evaluated
         // before the call. The longer size gives the change away even if the clock has not moved
         // on.
         WriteFile(p, ReadFile(p) + "NEW.ZIP Upload\r\n");
       },
       false},
      {"same size, later time",
       [](const std::string& p, const std::string&) {
         struct stat st;
         stat(p.c_str(), &st);
         // Nine bytes, as many as "A.ZIP x" with its line end, so the size cannot reveal this
         // change.
         WriteFile(p, "B.ZIP y\r\n");
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         // The time is moved by hand because a write this soon after the first could get the same
         // timestamp on a file system with a coarse clock. Element 0 is the access time and
         // element 1 the modification time.
         times[1].tv_sec += 2;
         utimensat(AT_FDCWD, p.c_str(), times, 0);
       },
       false},
      {"replaced by another file with the same bytes and time",
       [](const std::string& p, const std::string& scratch) {
         struct stat st;
         stat(p.c_str(), &st);
         // The second file is made while the list still exists, so the two cannot share an inode
         // number. After the rename the size, bytes and modification time all agree, and the path
         // must be recognised as leading to a different file.
         const std::string other = scratch + "/other";
         WriteFile(other, ReadFile(p));
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         utimensat(AT_FDCWD, other.c_str(), times, 0);
         rename(other.c_str(), p.c_str());
       },
       false},
      {"erased", [](const std::string& p, const std::string&) { unlink(p.c_str()); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveQ q;
    const std::string host = q.Host("FILES/FILES.BBS");
    WriteFile(host, "A.ZIP x\r\n");
    OsFile list;
    ASSERT_TRUE(OpenForReading("Q:\\FILES\\FILES.BBS", list).ok());
    FileIdentity identity;
    // The identity comes from the open file, while ListUnchanged is given a path. That is why a
    // list that was renamed over or erased can be noticed although the open file itself is still
    // there.
    ASSERT_TRUE(IdentityOfFile(list, identity).ok());
    c.change(host, q.dir.path);
    EXPECT_EQ(ListUnchanged("Q:\\FILES\\FILES.BBS", identity), c.unchanged);
    // The list is named without regard to letter case, as everywhere else.
    EXPECT_EQ(ListUnchanged("q:\\files\\files.bbs", identity), c.unchanged);
    CloseFile(list);
  }
}

// Steps 1 and 3 on a list of the given text, and the new text written to the temporary file
// (buffered, not yet flushed).
void StartRewrite(const std::string& listPath, const std::string& newText, ListRewrite& rewrite) {
  // These assertions end only this helper, not the test that called it. The caller carries on with
  // whatever state the rewrite has reached.
  ASSERT_TRUE(OpenListForRewrite(ShortString(listPath), rewrite)) << listPath;
  ASSERT_FALSE(rewrite.failure.failed());
  ASSERT_TRUE(CreateTemporaryFile(rewrite));
  // Exactly one, so a registration left behind by an earlier test or loop pass would show here as
  // well.
  EXPECT_EQ(RegisteredTemporaryFiles(), 1);
  ASSERT_TRUE(WriteText(rewrite.temporary, newText).ok());
}

TEST(ListRewriteFinish, TemporaryFileGetsTheListsPermissionsAndItsBytesOnDisk) {
  // The modes differ in their group and other bits, so a temporary file created with one fixed
  // mode could match at most one of them.
  for (mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0600}}) {
    SCOPED_TRACE(mode);
    DriveQ q;
    const std::string listHost = q.Host("FILES.BBS");
    WriteFile(listHost, "old\r\n");
    ASSERT_EQ(chmod(listHost.c_str(), mode), 0);
    ListRewrite rewrite;
    StartRewrite("Q:\\FILES.BBS", "new\r\n", rewrite);
    ASSERT_TRUE(FinishTemporaryFile(rewrite, Durability::Now).ok());
    EXPECT_EQ(ModeOf(q.Host("FILES.$$$")), mode);
    // The file is read by its name while the rewrite still has it open, so the text can be seen
    // only if it has left the program's own buffer.
    EXPECT_EQ(ReadFile(q.Host("FILES.$$$")), "new\r\n") << "written out before it is closed";
    EXPECT_TRUE(IsOpen(rewrite.temporary.file));
    // Keep ends the registration but not the file: the count drops to 0 and the new text can still
    // be read under the temporary name.
    AbandonRewrite(rewrite, TemporaryFile::Keep);
    EXPECT_EQ(RegisteredTemporaryFiles(), 0);
    EXPECT_EQ(ReadFile(q.Host("FILES.$$$")), "new\r\n");
  }
}

TEST(ListRewriteFinish, AFailureRemovesTheTemporaryFile) {
  // The three rules hit the three things that finishing does to the file: writing out the buffered
  // text, setting the permissions and flushing to disk. Each must end the same way, with the old
  // list alone in the directory.
  for (const char* rules : {"write@FILES.$$$=ENOSPC", "chmod@FILES.$$$", "sync@FILES.$$$"}) {
    SCOPED_TRACE(rules);
    DriveQ q;
    WriteFile(q.Host("FILES.BBS"), "old\r\n");
    ListRewrite rewrite;
    StartRewrite("Q:\\FILES.BBS", "new\r\n", rewrite);
    // Set only after StartRewrite, so that creating the file and buffering the text succeed and
    // the fault strikes inside FinishTemporaryFile.
    InjectFaults(rules);
    EXPECT_FALSE(FinishTemporaryFile(rewrite, Durability::Now).ok());
    EXPECT_FALSE(IsOpen(rewrite.temporary.file));
    EXPECT_EQ(RegisteredTemporaryFiles(), 0);
    EXPECT_EQ(ListDir(q.dir.path), std::vector<std::string>{"FILES.BBS"});
    EXPECT_EQ(ReadFile(q.Host("FILES.BBS")), "old\r\n");
    // Called although the temporary file is already closed and removed, so abandoning has to
    // accept a rewrite in that state.
    AbandonRewrite(rewrite, TemporaryFile::Remove);
    ClearFaultRules();
  }
}

TEST(ListRewriteAbandon, NothingHeldBackIsWrittenAndTheFileGoes) {
  DriveQ q;
  WriteFile(q.Host("FILES.BBS"), "old\r\n");
  ListRewrite rewrite;
  StartRewrite("Q:\\FILES.BBS", "never written\r\n", rewrite);
  // FinishTemporaryFile has not run, so the text may still sit in the buffer. Abandoning must
  // close both files and end the registration without a finishing step before it.
  AbandonRewrite(rewrite, TemporaryFile::Remove);
  EXPECT_FALSE(IsOpen(rewrite.temporary.file));
  EXPECT_FALSE(IsOpen(rewrite.list.file));
  EXPECT_EQ(RegisteredTemporaryFiles(), 0);
  EXPECT_EQ(ListDir(q.dir.path), std::vector<std::string>{"FILES.BBS"});
}

// PutNewListInPlace on a list as the rewrite holds it: open, read, with its identity.
TEST(ListRewritePutInPlace, Table) {
  // The old and new texts have different lengths and neither contains kUpload, so the bytes found
  // afterwards tell which list is in place and whether the upload came along.
  const std::string kOld = "OLD.ZIP old\r\n";
  const std::string kNew = "OLD.ZIP (   0) old\r\n";
  const std::string kUpload = "UPLOAD.ZIP new upload\r\n";
  struct Case {
    std::string name;
    Files before;          // below drive Q, besides the list
    std::string listHost;  // the list's host name below Q, holding kOld
    std::string listPath;
    std::string faults;              // set once the temporary file is written
    bool appendedMeanwhile = false;  // the BBS appends kUpload after the last check
    RewriteOutcome outcome;
    Files after;
    // Rows that end in Done leave this out. It is then an empty string, which also checks that no
    // failure was recorded.
    std::string failed;  // what failed, for Failed and RenameFailed
  };
  // The point of failure decides what remains. A failed close comes before the rename, so the old
  // list stays and the temporary file goes. A failed rename keeps both files. A failed append or
  // directory flush comes after it, so the outcome is Failed although the list already holds kNew.
  const std::vector<Case> cases = {
      {"the new list takes the old one's name",
       {},
       "FILES/FILES.BBS",
       "Q:\\FILES\\FILES.BBS",
       "",
       false,
       RewriteOutcome::Done,
       {{"FILES/FILES.BBS", kNew}}},
      {"a list stored in lower case is replaced where it is",
       {},
       "files/files.bbs",
       "Q:\\FILES\\FILES.BBS",
       "",
       false,
       RewriteOutcome::Done,
       {{"files/files.bbs", kNew}}},
      {"a list of another name keeps its name, and a list under the name BBS stays",
       {{"MAX/area1.bbs", "another list\r\n"}},
       "MAX/AREA1.LST",
       "Q:\\MAX\\AREA1.LST",
       "",
       false,
       RewriteOutcome::Done,
       {{"MAX/area1.bbs", "another list\r\n"}, {"MAX/AREA1.LST", kNew}}},
      {"a list named with the backup's extension keeps its name",
       {},
       "MAX/AREA1.OLD",
       "Q:\\MAX\\AREA1.OLD",
       "",
       false,
       RewriteOutcome::Done,
       {{"MAX/AREA1.OLD", kNew}}},
      {"a failed rename leaves both files complete",
       {},
       "FILES/FILES.BBS",
       "Q:\\FILES\\FILES.BBS",
       "rename@FILES.$$$",
       false,
       RewriteOutcome::RenameFailed,
       {{"FILES/FILES.BBS", kOld}, {"FILES/FILES.$$$", kNew}},
       "cannot rename"},
      {"what is appended to the old list meanwhile is carried over",
       {},
       "FILES/FILES.BBS",
       "Q:\\FILES\\FILES.BBS",
       "",
       true,
       RewriteOutcome::Done,
       {{"FILES/FILES.BBS", kNew + kUpload}}},
      {"a temporary file that cannot be closed is removed",
       {},
       "FILES/FILES.BBS",
       "Q:\\FILES\\FILES.BBS",
       "close@FILES.$$$",
       false,
       RewriteOutcome::Failed,
       {{"FILES/FILES.BBS", kOld}},
       "cannot close"},
      {"a late append that cannot be carried over",
       {},
       "FILES/FILES.BBS",
       "Q:\\FILES\\FILES.BBS",
       "append@FILES.BBS",
       true,
       RewriteOutcome::Failed,
       {{"FILES/FILES.BBS", kNew}},
       "cannot open for appending"},
      {"a directory that cannot be flushed: the new list is in place",
       {},
       "FILES/FILES.BBS",
       "Q:\\FILES\\FILES.BBS",
       "syncdir",
       false,
       RewriteOutcome::Failed,
       {{"FILES/FILES.BBS", kNew}},
       "cannot flush directory of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveQ q;
    for (const auto& [name, bytes] : c.before) WriteFile(q.Host(name), bytes);
    WriteFile(q.Host(c.listHost), kOld);
    ListRewrite rewrite;
    StartRewrite(c.listPath, kNew, rewrite);
    ASSERT_TRUE(FinishTemporaryFile(rewrite, Durability::Now).ok());
    // The list held kOld, so writing kOld and kUpload amounts to an append. The temporary file is
    // finished by now and knows nothing of it; only PutNewListInPlace can bring it over, giving
    // kNew followed by kUpload.
    if (c.appendedMeanwhile) WriteFile(q.Host(c.listHost), kOld + kUpload);
    if (!c.faults.empty()) InjectFaults(c.faults);
    EXPECT_EQ(PutNewListInPlace(rewrite), c.outcome);
    EXPECT_EQ(rewrite.failure.what, c.failed);
    EXPECT_FALSE(IsOpen(rewrite.temporary.file));
    EXPECT_FALSE(IsOpen(rewrite.list.file));
    EXPECT_EQ(RegisteredTemporaryFiles(), 0);
    // The keys keep the letter case of the names on disk, so a list stored as files/files.bbs that
    // came back in capitals would fail here.
    EXPECT_EQ(FilesBelow(q.dir.path), c.after);
    ClearFaultRules();
  }
}

// --- The whole procedure --------------------------------------------------------------------

// A job that puts a mark in front of every line and records what the procedure showed it.
struct MarkingJob {
  std::vector<std::string> seen;  // the steps and calls, in order
  LineEdit atLine = LineEdit::Next;
  // Compared with the whole line before the mark is added. The default, an empty string, matches
  // an empty line, so lists given to this job must have no blank lines unless the copy is to stop
  // there.
  std::string stopAt;  // a line at which the edit stops the copy
  BeforeReplacement verdict = BeforeReplacement::Replace;
  // Runs once the temporary file is created: another program changing the list meanwhile.
  std::function<void(int attempt)> meanwhile;

  // The callbacks hold a pointer to this job, so it must stay alive and in place for as long as
  // the steps are used.
  RewriteSteps Steps() {
    RewriteSteps steps;
    steps.reached = [this](RewriteStep step, const ListRewrite& r) {
      seen.push_back((step == RewriteStep::ListOpened ? "opened " : "created ") +
                     std::to_string(r.attempt));
      // Runs after the step was recorded, so the order in seen holds even when the list is changed
      // here. By now the attempt has opened the old list, so the change comes in the middle of its
      // work.
      if (step == RewriteStep::TemporaryCreated && meanwhile) meanwhile(r.attempt);
    };
    steps.editLine = [this](std::string& line, LineRest&) {
      if (line == stopAt) return LineEdit::Stop;
      line.insert(0, "*");
      return LineEdit::Next;
    };
    steps.beforeReplacement = [this](ListRewrite& r) {
      seen.push_back("before " + std::to_string(r.attempt));
      return verdict;
    };
    return steps;
  }
};

TEST(RewriteList, CommitsTheEditedList) {
  DriveQ q;
  WriteFile(q.Host("FILES.BBS"), "A\r\nB\nC");
  MarkingJob job;
  const RewriteResult r = RewriteList("Q:\\FILES.BBS", job.Steps());
  EXPECT_EQ(r.outcome, RewriteOutcome::Done);
  EXPECT_FALSE(r.failure.failed());
  // The size of the list before the edit: "A" with CR LF is 3 bytes, "B" with LF is 2 and "C" is
  // 1. The new list has 12, four for each marked line.
  EXPECT_EQ(r.listBytes, 6);
  EXPECT_GT(r.freeBytes, 0);
  EXPECT_EQ(job.seen, (std::vector<std::string>{"opened 1", "created 1", "before 1"}));
  EXPECT_EQ(FilesBelow(q.dir.path), (Files{{"FILES.BBS", "*A\r\n*B\r\n*C\r\n"}}));
  EXPECT_EQ(RegisteredTemporaryFiles(), 0);
}

TEST(RewriteList, AListThatChangesIsWorkedOnAgainFromItsNewContent) {
  DriveQ q;
  WriteFile(q.Host("FILES.BBS"), "A\r\n");
  MarkingJob job;
  job.meanwhile = [&](int attempt) {
    // Changes the list in the first attempt only, so the second can finish.
    if (attempt == 1) WriteFile(q.Host("FILES.BBS"), "A\r\nUP\r\n");
  };
  const RewriteResult r = RewriteList("Q:\\FILES.BBS", job.Steps());
  EXPECT_EQ(r.outcome, RewriteOutcome::Done);
  // There is no "before 1": the change is noticed ahead of the job's last step, so that step runs
  // only for an attempt that can still replace the list.
  EXPECT_EQ(job.seen, (std::vector<std::string>{"opened 1", "created 1", "opened 2", "created 2",
                                                "before 2"}));
  // One mark per line shows that the second attempt read the list afresh and did not build on the
  // first attempt's output.
  EXPECT_EQ(FilesBelow(q.dir.path), (Files{{"FILES.BBS", "*A\r\n*UP\r\n"}}));
}

TEST(RewriteList, AListThatKeepsChangingIsLeftAsTheOtherProgramLeftIt) {
  DriveQ q;
  WriteFile(q.Host("FILES.BBS"), "A\r\n");
  MarkingJob job;
  std::string text = "A\r\n";
  job.meanwhile = [&](int attempt) {
    // The text grows each time, so every attempt sees a new size and none depends on the clock.
    // After two attempts it would be A, UP1, UP2.
    text += "UP" + std::to_string(attempt) + "\r\n";
    WriteFile(q.Host("FILES.BBS"), text);
  };
  const RewriteResult r = RewriteList("Q:\\FILES.BBS", job.Steps());
  EXPECT_EQ(r.outcome, RewriteOutcome::KeptChanging);
  // Each attempt records "opened" and "created", hence two entries for each of the kListAttempts.
  EXPECT_EQ(job.seen.size(), 2u * kListAttempts) << "never a step before the replacement";
  EXPECT_EQ(job.seen.back(), "created " + std::to_string(kListAttempts));
  // The text is the other program's last version without a single mark, and no temporary file lies
  // beside it.
  EXPECT_EQ(FilesBelow(q.dir.path), (Files{{"FILES.BBS", text}}));
  EXPECT_EQ(RegisteredTemporaryFiles(), 0);
}

// A job whose edit changes nothing: the new text is the list's own exactly when the list is
// its lines with CR LF after each.
TEST(RewriteList, AListWhoseNewTextIsItsOwnIsLeftAlone) {
  struct Case {
    std::string name;
    std::string text;
    RewriteOutcome outcome;
  };
  const std::string kLong = std::string(300, 'x');
  // A lone LF is enough to make a difference: "A", LF, "B", CR LF is 5 bytes, and the copy with CR
  // LF after both lines has 6, so the list is replaced. The 300-byte line shows that length alone
  // does not count as a change.
  const std::vector<Case> cases = {
      {"CR LF lines", "A\r\n\r\nB\r\n", RewriteOutcome::Unchanged},
      {"an empty list", "", RewriteOutcome::Unchanged},
      {"a line over 255 bytes", kLong + "\r\n", RewriteOutcome::Unchanged},
      {"a LF alone", "A\nB\r\n", RewriteOutcome::Done},
      {"no line end at the end", "A\r\nB", RewriteOutcome::Done},
      {"an end-of-file mark", "A\r\n\x1a", RewriteOutcome::Done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveQ q;
    WriteFile(q.Host("FILES.BBS"), c.text);
    // A file already under the temporary name must not stop the rewrite, and it must be gone
    // afterwards even when the list is left alone.
    WriteFile(q.Host("FILES.$$$"), "left over");
    struct stat before;
    ASSERT_EQ(stat(q.Host("FILES.BBS").c_str(), &before), 0);
    bool asked = false;
    RewriteSteps steps;
    steps.editLine = [](std::string&, LineRest&) { return LineEdit::Next; };
    steps.beforeReplacement = [&asked](ListRewrite&) {
      asked = true;
      return BeforeReplacement::Replace;
    };
    const RewriteResult r = RewriteList("Q:\\FILES.BBS", steps);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(asked, c.outcome == RewriteOutcome::Done) << "the step before the replacement";
    EXPECT_EQ(ListDir(q.dir.path), std::vector<std::string>{"FILES.BBS"});
    struct stat after;
    ASSERT_EQ(stat(q.Host("FILES.BBS").c_str(), &after), 0);
    // The inode tells a replaced list from an untouched one where equal bytes could not. The new
    // file exists beside the old one until the rename, so their numbers differ; a list left alone
    // keeps its own.
    EXPECT_EQ(after.st_ino == before.st_ino, c.outcome == RewriteOutcome::Unchanged);
    EXPECT_EQ(RegisteredTemporaryFiles(), 0);
  }
}

// The edit sees the first 255 bytes of a line; it may take some bytes of the rest into the
// line or leave the rest out, and everything it leaves is copied as it was.
TEST(RewriteList, TheRestOfALongLineFollowsTheEditedLine) {
  std::string rest;
  // The letters repeat every 26 bytes, and no power of two is a multiple of 26. A block of such a
  // size that was lost or copied twice would shift the letters after it and show in the
  // comparison.
  for (int i = 0; i < 100000; ++i) rest.push_back(static_cast<char>('a' + i % 26));
  const std::string head(255, 'H');
  struct Case {
    std::string name;
    std::function<LineEdit(std::string&, LineRest&)> edit;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"left as it is", [](std::string&, LineRest&) { return LineEdit::Next; },
       head + rest + "\r\nshort\r\n"},
      {"four bytes taken and changed",
       [](std::string& line, LineRest& r) {
         // The second line, "short", has no rest and passes through unchanged.
         if (!HasRest(r)) return LineEdit::Next;
         // The bytes are added at the end of the line, so they stand at positions 255 to 258. Here
         // "abcd" becomes "WXYZ", and the copy goes on with the rest from its fifth byte.
         EXPECT_TRUE(TakeFromRest(r, line, 4));
         line.replace(255, 4, "WXYZ");
         return LineEdit::Next;
       },
       head + "WXYZ" + rest.substr(4) + "\r\nshort\r\n"},
      {"the rest dropped",
       [](std::string& line, LineRest& r) {
         if (HasRest(r)) {
           // Setting the line alone would not be enough: the rest is copied after whatever the
           // line holds, so "cut" would be followed by 100,000 letters.
           DropRest(r);
           line = "cut";
         }
         return LineEdit::Next;
       },
       "cut\r\nshort\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveQ q;
    // The long line ends in a bare LF on purpose. The copy ends it with CR LF, so even the case
    // that edits nothing differs from the list and comes out as Done rather than Unchanged.
    WriteFile(q.Host("FILES.BBS"), head + rest + "\nshort\r\n");
    RewriteSteps steps;
    steps.editLine = c.edit;
    const RewriteResult r = RewriteList("Q:\\FILES.BBS", steps);
    EXPECT_EQ(r.outcome, RewriteOutcome::Done);
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of 100,000 bytes.
    EXPECT_TRUE(ReadFile(q.Host("FILES.BBS")) == c.after);
  }
}

// A writer that opens the list for writing while it is copied breaks the lease: the attempt
// is given up at once, and the next one starts from the list as the writer left it.
TEST(RewriteList, AWriterThatBreaksTheLeaseMakesTheRewriteStartOver) {
  DriveQ q;
  WriteFile(q.Host("FILES.BBS"), "A\r\nB\r\n");
  // Counts edited lines over all attempts, so the append happens once and the retry is left
  // undisturbed.
  int lines = 0;
  int attempts = 0;
  RewriteSteps steps;
  steps.reached = [&](RewriteStep step, const ListRewrite& r) {
    if (step == RewriteStep::ListOpened) {
      attempts = r.attempt;
      EXPECT_TRUE(r.leased) << "a list of the user's own on a local disk gets a lease";
    }
  };
  steps.editLine = [&](std::string& line, LineRest&) {
    // While the first line of the first attempt is edited, another program appends a line
    // (a process of its own: this one holds the lease).
    if (++lines == 1) {
      const pid_t child = fork();
      if (child == 0) {
        // Opening without O_NONBLOCK waits while another process holds a lease that stands in the
        // way, so the write can follow only once that lease has ended.
        const int fd = open(q.Host("FILES.BBS").c_str(), O_WRONLY | O_APPEND);
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // process. Status 1 reports a failed open or a short write.
        _exit(fd >= 0 && write(fd, "UP\r\n", 4) == 4 ? 0 : 1);
      }
      int status = 0;
      // The edit goes on only when the child has ended, so its line is in the list before the
      // second attempt opens it.
      waitpid(child, &status, 0);
      EXPECT_EQ(status, 0);
    }
    line.insert(0, "*");
    return LineEdit::Next;
  };
  const RewriteResult r = RewriteList("Q:\\FILES.BBS", steps);
  EXPECT_EQ(r.outcome, RewriteOutcome::Done);
  EXPECT_EQ(attempts, 2);
  // One line in the first attempt, then A, B and UP in the second. A copy that ran on after the
  // break would have counted more.
  EXPECT_EQ(lines, 1 + 3) << "the first attempt stopped after the line of the break";
  EXPECT_EQ(ReadFile(q.Host("FILES.BBS")), "*A\r\n*B\r\n*UP\r\n");
}

TEST(RewriteList, WaysOutBeforeTheReplacement) {
  struct Case {
    std::string name;
    std::string listName;  // below Q, holding "A\r\nB\r\nC\r\n"
    std::string faults;
    std::string stopAt;
    BeforeReplacement verdict;
    RewriteOutcome outcome;
    std::vector<std::string> seen;
    Files after;  // besides the untouched list
    std::string failed;
  };
  const std::string kList = "A\r\nB\r\nC\r\n";
  // The steps in seen show how far each case got. A failed open or identity check comes before
  // "opened 1", and a refused temporary file before "created 1". A failed write and a failed flush
  // both end as WriteFailed with the text "cannot write". A list called FILES.$$$ already has the
  // name the temporary file would need, so creation is refused and the list survives.
  const std::vector<Case> cases = {
      {"a list that cannot be opened",
       "FILES.BBS",
       "open@FILES.BBS",
       "",
       BeforeReplacement::Replace,
       RewriteOutcome::CannotOpen,
       {},
       {},
       "cannot open"},
      {"a list of the temporary file's extension",
       "FILES.$$$",
       "",
       "",
       BeforeReplacement::Replace,
       RewriteOutcome::CannotCreateTemporary,
       {"opened 1"},
       {},
       "cannot create"},
      {"a temporary file that cannot be created",
       "FILES.BBS",
       "create@FILES.$$$",
       "",
       BeforeReplacement::Replace,
       RewriteOutcome::CannotCreateTemporary,
       {"opened 1"},
       {},
       "cannot create"},
      {"a list whose identity cannot be read",
       "FILES.BBS",
       "stat@FILES.BBS",
       "",
       BeforeReplacement::Replace,
       RewriteOutcome::Failed,
       {},
       {},
       "cannot read"},
      {"a list that cannot be read",
       "FILES.BBS",
       "read@FILES.BBS",
       "",
       BeforeReplacement::Replace,
       RewriteOutcome::ReadFailed,
       {"opened 1", "created 1"},
       {},
       "cannot read"},
      {"a temporary file that cannot be written",
       "FILES.BBS",
       "write@FILES.$$$=ENOSPC",
       "",
       BeforeReplacement::Replace,
       RewriteOutcome::WriteFailed,
       {"opened 1", "created 1"},
       {},
       "cannot write"},
      {"a temporary file that cannot be flushed",
       "FILES.BBS",
       "sync@FILES.$$$",
       "",
       BeforeReplacement::Replace,
       RewriteOutcome::WriteFailed,
       {"opened 1", "created 1"},
       {},
       "cannot write"},
      {"the edit stops: the lines before it stay in the temporary file",
       "FILES.BBS",
       "",
       "B",
       BeforeReplacement::Replace,
       RewriteOutcome::StoppedByEdit,
       {"opened 1", "created 1"},
       {{"FILES.$$$", "*A\r\n"}}},
      {"the job's step gives up: the new list stays under the temporary name",
       "FILES.BBS",
       "",
       "",
       BeforeReplacement::GiveUp,
       RewriteOutcome::GivenUp,
       {"opened 1", "created 1", "before 1"},
       {{"FILES.$$$", "*A\r\n*B\r\n*C\r\n"}}},
      {"the job's step leaves the list: it stays and the temporary file goes",
       "FILES.BBS",
       "",
       "",
       BeforeReplacement::LeaveList,
       RewriteOutcome::LeftAlone,
       {"opened 1", "created 1", "before 1"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveQ q;
    WriteFile(q.Host(c.listName), kList);
    // Set before the whole procedure, unlike in the table for putting in place, since these faults
    // have to strike at its early steps too. The list itself is written first.
    if (!c.faults.empty()) InjectFaults(c.faults);
    MarkingJob job;
    job.stopAt = c.stopAt;
    job.verdict = c.verdict;
    const RewriteResult r = RewriteList(ShortString("Q:\\" + c.listName), job.Steps());
    // Cleared before the results are read, so that a rule for reading or opening the list cannot
    // get in the way of the checks.
    ClearFaultRules();
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.failure.what, c.failed);
    if (r.failure.failed()) {
      // The first nine characters, "Q:\FILES.", fit both the list and the temporary file, since
      // either can be the one that failed.
      EXPECT_EQ(r.failure.dosPath.view().substr(0, 9), "Q:\\FILES.");
    }
    EXPECT_EQ(job.seen, c.seen);
    Files after = c.after;
    // Added for every row, because each of these ways out must leave the list byte for byte as it
    // was. A FILES.$$$ in the row's own files is what the job left for the user.
    after[c.listName] = kList;
    EXPECT_EQ(FilesBelow(q.dir.path), after);
    EXPECT_EQ(RegisteredTemporaryFiles(), 0);
  }
}

}  // namespace
}  // namespace taly
