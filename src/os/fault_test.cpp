/*
 * Tests the fault seam from the rule text up to the text files. The first group checks what
 * ParseFaultRules accepts and stores, the second calls InjectedFault directly to check counting,
 * waiting and path filters. The later groups install rules and run real file operations in a
 * scratch directory, checking the error returned and what is left on disk. Rules are shared by the
 * whole process and count as they are used, so each test installs its own set and clears it before
 * the next test begins.
 */
#include "os/fault.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "os/file_io.h"
#include "os/text_file.h"
#include "test_support.h"

namespace taly {
namespace {

using test::ListDir;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// Installs the rules of a TALY_FAULTS text for the life of the object and clears them on the
// way out, whatever the test did.
struct FaultRules {
  // The rules are installed even when the text is malformed, so a test that depends on them should
  // check parsed first. Otherwise a typing error in a rule could pass for a fault that did not
  // happen.
  explicit FaultRules(std::string_view text) {
    std::vector<FaultRule> rules;
    parsed = ParseFaultRules(text, rules);
    SetFaultRules(std::move(rules));
  }
  ~FaultRules() { ClearFaultRules(); }
  // A copy would clear the shared rules when it is destroyed, while the first object is still
  // meant to keep them installed.
  FaultRules(const FaultRules&) = delete;
  FaultRules& operator=(const FaultRules&) = delete;
  bool parsed = false;
};

using test::MappedDrive;

struct NamedOp {
  std::string_view name;
  FileOp op;
};

// Written out separately from the parser's own table, so that a name paired with the wrong
// operation there shows up as a mismatch here.
constexpr NamedOp kOps[] = {
    {"open", FileOp::Open},     {"create", FileOp::Create},     {"append", FileOp::Append},
    {"read", FileOp::Read},     {"write", FileOp::Write},       {"sync", FileOp::Sync},
    {"close", FileOp::Close},   {"rename", FileOp::Rename},     {"erase", FileOp::Erase},
    {"link", FileOp::Link},     {"syncdir", FileOp::SyncDir},   {"freespace", FileOp::FreeSpace},
    {"stat", FileOp::Stat},     {"lock", FileOp::Lock},         {"chmod", FileOp::Chmod},
    {"access", FileOp::Access}, {"truncate", FileOp::Truncate}, {"lease", FileOp::Lease},
};

// --- Parsing -------------------------------------------------------------------------------

TEST(FaultSeamParse, EveryOperationName) {
  for (const NamedOp& o : kOps) {
    SCOPED_TRACE(o.name);
    std::vector<FaultRule> rules;
    ASSERT_TRUE(ParseFaultRules(o.name, rules));
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].op, o.op);
    EXPECT_EQ(rules[0].pathPart, "");
    EXPECT_EQ(rules[0].nth, 1);
    EXPECT_FALSE(rules[0].andLater);
    EXPECT_EQ(rules[0].error, EIO);
  }
}

TEST(FaultSeamParse, PathCountAndError) {
  // The rows cover each optional part alone and combined. In the syncdir row the path part ends in
  // a backslash and the count is 12; in the row with #NEW only the last '#' starts the count, so
  // the directory name keeps its own. The number 999999 is the largest that six digits allow. The
  // \x81 row expects upper case beyond ASCII, and its literals are split because b and e are hex
  // digits that would otherwise be read as part of the escape.
  const struct {
    std::string_view text;
    FileOp op;
    std::string_view pathPart;
    int nth;
    bool andLater;
    int error;
  } cases[] = {
      {"rename@files.$$$#1=EIO", FileOp::Rename, "FILES.$$$", 1, false, EIO},
      {"write#3+=ENOSPC", FileOp::Write, "", 3, true, ENOSPC},
      {"open=EACCES", FileOp::Open, "", 1, false, EACCES},
      {"create=EROFS", FileOp::Create, "", 1, false, EROFS},
      {"link=EXDEV", FileOp::Link, "", 1, false, EXDEV},
      {"erase=EPERM", FileOp::Erase, "", 1, false, EPERM},
      {"stat=ENOENT", FileOp::Stat, "", 1, false, ENOENT},
      {"open=EISDIR", FileOp::Open, "", 1, false, EISDIR},
      {"read=28", FileOp::Read, "", 1, false, 28},
      {"read=999999", FileOp::Read, "", 1, false, 999999},
      {"syncdir@c:\\Files\\#12", FileOp::SyncDir, "C:\\FILES\\", 12, false, EIO},
      {"close#1+", FileOp::Close, "", 1, true, EIO},
      {"append@taly.log#999999+=5", FileOp::Append, "TALY.LOG", 999999, true, 5},
      {"open@\x81"
       "ber",
       FileOp::Open,
       "\x9a"
       "BER",
       1, false, EIO},
      {"open@C:\\#NEW\\FILES.BBS#2", FileOp::Open, "C:\\#NEW\\FILES.BBS", 2, false, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<FaultRule> rules;
    ASSERT_TRUE(ParseFaultRules(c.text, rules));
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].op, c.op);
    EXPECT_EQ(rules[0].pathPart, c.pathPart);
    EXPECT_EQ(rules[0].nth, c.nth);
    EXPECT_EQ(rules[0].andLater, c.andLater);
    EXPECT_EQ(rules[0].error, c.error);
    // A parsed rule has to start uncounted, or its first hit would come too early.
    EXPECT_EQ(rules[0].seen, 0);
  }
}

// A wait leaves the error at 0, so the operation goes ahead afterwards. The number of milliseconds
// is required and must be above 0.
TEST(FaultSeamParse, SleepInsteadOfAnError) {
  std::vector<FaultRule> rules;
  ASSERT_TRUE(ParseFaultRules("rename@FILES.BBS#2=sleep250", rules));
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].op, FileOp::Rename);
  EXPECT_EQ(rules[0].nth, 2);
  EXPECT_EQ(rules[0].sleepMs, 250);
  EXPECT_EQ(rules[0].error, 0);
  // In turn: no number, zero, a sign, a letter, upper case, seven digits where six are the limit,
  // and a blank.
  for (std::string_view text : {"open=sleep", "open=sleep0", "open=sleep-5", "open=sleepy",
                                "open=SLEEP5", "open=sleep1234567", "open=sleep 5"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseFaultRules(text, rules));
  }
}

// The word kill must match whole and in lower case; anything added to it makes the rule malformed.
TEST(FaultSeamParse, KillInsteadOfAnError) {
  std::vector<FaultRule> rules;
  ASSERT_TRUE(ParseFaultRules("rename@FILES.$$$#3=kill", rules));
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].op, FileOp::Rename);
  EXPECT_EQ(rules[0].nth, 3);
  EXPECT_TRUE(rules[0].kill);
  EXPECT_EQ(rules[0].error, 0);
  // The same vector is used again, so this also shows that nothing of the kill rule carries over
  // into the next parse.
  ASSERT_TRUE(ParseFaultRules("rename=EIO", rules));
  EXPECT_FALSE(rules[0].kill);
  for (std::string_view text : {"open=KILL", "open=kill9", "open=killed"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseFaultRules(text, rules));
  }
}

// Each item is parsed by itself, so the count and the error of one rule do not affect its
// neighbour.
TEST(FaultSeamParse, RulesSeparatedByCommas) {
  std::vector<FaultRule> rules;
  ASSERT_TRUE(ParseFaultRules("rename@FILES.$$$#1=EIO,write#3+=ENOSPC", rules));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].op, FileOp::Rename);
  EXPECT_EQ(rules[0].pathPart, "FILES.$$$");
  EXPECT_EQ(rules[1].op, FileOp::Write);
  EXPECT_EQ(rules[1].nth, 3);
  EXPECT_TRUE(rules[1].andLater);
  EXPECT_EQ(rules[1].error, ENOSPC);

  // Empty items are skipped; an empty text holds no rules.
  ASSERT_TRUE(ParseFaultRules(",open,,read,", rules));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].op, FileOp::Open);
  EXPECT_EQ(rules[1].op, FileOp::Read);
  ASSERT_TRUE(ParseFaultRules("", rules));
  EXPECT_TRUE(rules.empty());
}

TEST(FaultSeamParse, MalformedTextsAreRejected) {
  // Several rows depend on how the text is split. In open#2@X the count would be "2@X", which is
  // no number; in open=EIO=EIO everything after the first '=' is taken as one unknown error name;
  // in open#1++ only one plus is removed, which leaves "1+". One bad item, as in open,bogus,
  // spoils the whole text even though the item before it is good.
  const std::string_view cases[] = {
      "opn",        "OPEN",       "open ",        " open",        "=EIO",     "@FILES.BBS",
      "#2",         "open#",      "open#0",       "open#-1",      "open#x",   "open#+",
      "open#1++",   "open#+1",    "open#1234567", "open=",        "open=0",   "open=EFOO",
      "open=eio",   "open=-5",    "open=1234567", "open=EIO=EIO", "open#2@X", "open=EIO@X",
      "open=EIO#2", "open,bogus", "bogus,open",   "open;read",    "open#2 ",  "freespace#1x",
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(text);
    std::vector<FaultRule> rules;
    EXPECT_FALSE(ParseFaultRules(text, rules));
  }
}

// --- Counting ------------------------------------------------------------------------------

TEST(FaultSeamInject, CountsPerRuleAndPathFilter) {
  struct Call {
    FileOp op;
    std::string_view path;
    int error;  // expected
  };
  // In the files.bbs case the names ending in $$$ and BAK do not match and are not counted, so the
  // second match is the fourth call. In the case with ENOSPC and EACCES both rules see each write:
  // the first hits on call 1, the second on call 2, and call 3 goes through.
  const struct {
    std::string_view rules;
    std::vector<Call> calls;
  } cases[] = {
      {"open#2",
       {{FileOp::Open, "A", 0},
        {FileOp::Open, "A", EIO},
        {FileOp::Open, "A", 0},
        {FileOp::Open, "A", 0}}},
      {"open#2+",
       {{FileOp::Open, "A", 0},
        {FileOp::Open, "B", EIO},
        {FileOp::Open, "C", EIO},
        {FileOp::Open, "D", EIO}}},
      {"open",
       {{FileOp::Read, "A", 0},
        {FileOp::Create, "A", 0},
        {FileOp::Open, "A", EIO},
        {FileOp::Open, "A", 0}}},
      {"open@files.bbs#2",
       {{FileOp::Open, "C:\\X\\FILES.$$$", 0},
        {FileOp::Open, "C:\\X\\FILES.BBS", 0},
        {FileOp::Open, "C:\\X\\FILES.BAK", 0},
        {FileOp::Open, "c:\\x\\Files.Bbs", EIO},
        {FileOp::Open, "C:\\X\\FILES.BBS", 0}}},
      {"write=ENOSPC,write#2=EACCES",
       {{FileOp::Write, "A", ENOSPC}, {FileOp::Write, "A", EACCES}, {FileOp::Write, "A", 0}}},
      // Both rules count every call; when both hit, the first one listed gives the error.
      {"write#2=EPERM,write#1+",
       {{FileOp::Write, "A", EIO}, {FileOp::Write, "A", EPERM}, {FileOp::Write, "A", EIO}}},
      {"rename@$$$=EXDEV,rename@BBS=EROFS",
       {{FileOp::Rename, "FILES.BBS", EROFS},
        {FileOp::Rename, "FILES.$$$", EXDEV},
        {FileOp::Rename, "FILES.$$$", 0},
        {FileOp::Rename, "FILES.BBS", 0}}},
      {"stat#3=5", {{FileOp::Stat, "A", 0}, {FileOp::Stat, "A", 0}, {FileOp::Stat, "A", 5}}},
      {"open@\x81"
       "ber",
       {{FileOp::Open,
         "\x9a"
         "BER.TXT",
         EIO}}},
      {"", {{FileOp::Open, "A", 0}, {FileOp::Write, "A", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    // Made anew for each case, which starts the counts from zero again; within a case they run on
    // from call to call.
    FaultRules rules(c.rules);
    ASSERT_TRUE(rules.parsed);
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      SCOPED_TRACE("call " + std::to_string(i + 1));
      EXPECT_EQ(InjectedFault(c.calls[i].op, c.calls[i].path), c.calls[i].error);
    }
  }
}

// Three rules are traced over four calls. Call 1 hits nothing. Call 2 hits the first two rules, so
// it waits and then fails with EROFS. Call 3 hits the third rule, so it waits and succeeds. Call 4
// is past all the counts.
TEST(FaultSeamInject, SleepRuleWaitsAndLetsTheCallGoAhead) {
  FaultRules rules("open@A#2=sleep200,open@A#2=EROFS,open@A#3=sleep200");
  ASSERT_TRUE(rules.parsed);
  // The steady clock is used because a change of the system time during the test cannot disturb
  // it.
  auto timed = [](int& error) {
    const auto start = std::chrono::steady_clock::now();
    error = InjectedFault(FileOp::Open, "A");
    return std::chrono::steady_clock::now() - start;
  };
  int error = -1;
  EXPECT_LT(timed(error), std::chrono::milliseconds(200));
  EXPECT_EQ(error, 0);
  EXPECT_GE(timed(error), std::chrono::milliseconds(200));
  EXPECT_EQ(error, EROFS);  // the sleep of the first rule does not hide the error of the next
  EXPECT_GE(timed(error), std::chrono::milliseconds(200));
  EXPECT_EQ(error, 0);
  EXPECT_LT(timed(error), std::chrono::milliseconds(200));
  EXPECT_EQ(error, 0);
}

// The rule would hit each later open as well, so a 0 after the block can only come from the
// destructor having cleared it.
TEST(FaultSeamInject, ClearedRulesInjectNothing) {
  {
    FaultRules rules("open#1+");
    ASSERT_EQ(InjectedFault(FileOp::Open, "A"), EIO);
  }
  EXPECT_EQ(InjectedFault(FileOp::Open, "A"), 0);
}

TEST(FaultSeamInject, RulesFromTheEnvironment) {
  setenv("TALY_FAULTS", "open@LOG#2=EACCES", 1);
  LoadFaultRulesFromEnvironment();
  // The rules have been parsed and stored by now, so the variable can go at once and does not
  // reach a later load.
  unsetenv("TALY_FAULTS");
  EXPECT_EQ(InjectedFault(FileOp::Open, "MAX.LOG"), 0);
  // This path does not contain LOG, so it is not counted, and the next MAX.LOG is the second
  // match.
  EXPECT_EQ(InjectedFault(FileOp::Open, "AREA.DAT"), 0);
  EXPECT_EQ(InjectedFault(FileOp::Open, "MAX.LOG"), EACCES);
  // Needed before the next load, because a load without the variable does not clear what is
  // installed.
  ClearFaultRules();
  LoadFaultRulesFromEnvironment();  // no variable: no rules
  EXPECT_EQ(InjectedFault(FileOp::Open, "MAX.LOG"), 0);
  ClearFaultRules();
}

TEST(FaultSeamInjectDeathTest, MalformedEnvironmentEndsTheProgram) {
  // The statement runs in a child process, so neither its exit nor the changed environment reaches
  // the other tests.
  EXPECT_EXIT(
      {
        setenv("TALY_FAULTS", "open#0", 1);
        LoadFaultRulesFromEnvironment();
      },
      testing::ExitedWithCode(2), "malformed TALY_FAULTS: open#0");
}

// --- Every file operation passes the seam --------------------------------------------------

TEST(FaultSeamFileIo, EveryOperationFailsWithTheInjectedError) {
  // FreeBytesFor answers only yes or no, so its failure is shown by this value instead of an error
  // number.
  constexpr int kNoFigure = -1;
  auto status = [](IoStatus s) { return s.error; };
  const struct {
    std::string_view op;
    std::function<int()> call;
    std::vector<std::string> afterFault;  // the directory after the failed call
  } cases[] = {
      {"open",
       [&] {
         OsFile f;
         const int e = status(OpenForReading("C:\\DIR\\A.TXT", f));
         CloseFile(f);
         return e;
       },
       {"A.TXT"}},
      {"create",
       [&] {
         OsFile f;
         const int e = status(CreateForWriting("C:\\DIR\\NEW.TXT", f));
         CloseFile(f);
         return e;
       },
       {"A.TXT"}},
      {"append",
       [&] {
         OsFile f;
         const int e = status(OpenForAppending("C:\\DIR\\A.TXT", f));
         CloseFile(f);
         return e;
       },
       {"A.TXT"}},
      {"read",
       [&] {
         OsFile f;
         if (!OpenForReading("C:\\DIR\\A.TXT", f).ok()) return -2;
         char buffer[8];
         std::size_t got = 0;
         const int e = status(ReadBytes(f, buffer, sizeof buffer, got));
         CloseFile(f);
         return e;
       },
       {"A.TXT"}},
      {"write",
       [&] {
         OsFile f;
         if (!CreateForWriting("C:\\DIR\\NEW.TXT", f).ok()) return -2;
         const int e = status(WriteBytes(f, "x", 1));
         CloseFile(f);
         return e;
       },
       {"A.TXT", "NEW.TXT"}},
      {"sync",
       [&] {
         OsFile f;
         if (!CreateForWriting("C:\\DIR\\NEW.TXT", f).ok()) return -2;
         const int e = status(SyncFile(f));
         CloseFile(f);
         return e;
       },
       {"A.TXT", "NEW.TXT"}},
      {"close",
       [&] {
         OsFile f;
         if (!OpenForReading("C:\\DIR\\A.TXT", f).ok()) return -2;
         const int e = status(CloseFile(f));
         return IsOpen(f) ? -3 : e;
       },
       {"A.TXT"}},
      {"rename", [&] { return status(RenameFile("C:\\DIR\\A.TXT", "C:\\DIR\\B.TXT")); }, {"A.TXT"}},
      {"erase", [&] { return status(EraseFile("C:\\DIR\\A.TXT")); }, {"A.TXT"}},
      {"link", [&] { return status(LinkFile("C:\\DIR\\A.TXT", "C:\\DIR\\B.TXT")); }, {"A.TXT"}},
      {"syncdir", [&] { return status(SyncDirectoryOf("C:\\DIR\\A.TXT")); }, {"A.TXT"}},
      {"freespace",
       [&] {
         std::int64_t freeBytes = 0;
         return FreeBytesFor("C:\\DIR\\A.TXT", freeBytes) ? 0 : kNoFigure;
       },
       {"A.TXT"}},
      {"stat",
       [&] {
         FileIdentity identity;
         return status(IdentityOfPath("C:\\DIR\\A.TXT", identity));
       },
       {"A.TXT"}},
      {"lock",
       [&] {
         OsFile f;
         if (!OpenForReading("C:\\DIR\\A.TXT", f).ok()) return -2;
         const int e = status(LockExclusive(f));
         CloseFile(f);
         return e;
       },
       {"A.TXT"}},
      {"chmod",
       [&] {
         OsFile from;
         OsFile to;
         if (!OpenForReading("C:\\DIR\\A.TXT", from).ok()) return -2;
         if (!CreateForWriting("C:\\DIR\\NEW.TXT", to).ok()) return -2;
         const int e = status(CopyPermissions(from, to));
         CloseFile(from);
         CloseFile(to);
         return e;
       },
       {"A.TXT", "NEW.TXT"}},
  };
  // Each operation is run three times: without rules, with a rule that must not match, and with
  // one that must. Each run gets a directory of its own, since a successful rename, erase or link
  // changes what the next run would find.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    {
      ScratchDir root;
      WriteFile(root / "Dir/A.TXT", "a\r\n");
      MappedDrive drive('C', root.path);
      EXPECT_EQ(c.call(), 0) << "without a rule";
    }
    {
      ScratchDir root;
      WriteFile(root / "Dir/A.TXT", "a\r\n");
      MappedDrive drive('C', root.path);
      // The filter sees the DOS path, never the host path.
      FaultRules hostRule(std::string(c.op) + "@TALY-TEST#1+=EROFS");
      ASSERT_TRUE(hostRule.parsed);
      EXPECT_EQ(c.call(), 0) << "a host-path rule";
    }
    ScratchDir root;
    WriteFile(root / "Dir/A.TXT", "a\r\n");
    MappedDrive drive('C', root.path);
    // The path part is given in lower case although the calls use upper case, so the match also
    // depends on the filter ignoring case.
    FaultRules rules(std::string(c.op) + "@c:\\dir\\#1+=EXDEV");
    ASSERT_TRUE(rules.parsed);
    EXPECT_EQ(c.call(), c.op == "freespace" ? kNoFigure : EXDEV);
    EXPECT_EQ(ListDir(root / "Dir"), c.afterFault);
    // A.TXT must keep its bytes whichever operation failed, including the failed rename and erase
    // of that very file.
    EXPECT_EQ(ReadFile(root / "Dir/A.TXT"), "a\r\n");
  }
}

// A successful append would cut the trailing 0x1A. When the open itself fails, the mark has to be
// there still, or a failed call would have changed the log.
TEST(FaultSeamFileIo, FailedAppendLeavesTheFileUncut) {
  ScratchDir root;
  WriteFile(root / "LOG.TXT", "old\r\n\x1a");
  MappedDrive drive('C', root.path);
  FaultRules rules("append=ENOSPC");
  OsFile file;
  EXPECT_EQ(OpenForAppending("C:\\LOG.TXT", file).error, ENOSPC);
  EXPECT_FALSE(IsOpen(file));
  EXPECT_EQ(ReadFile(root / "LOG.TXT"), "old\r\n\x1a");
}

// The rules hit the copy at different stages: a first and a later write, the permissions, the
// sync, the close and a later read. Whichever stage fails, the half-made FILES.BAK has to be
// removed again.
TEST(FaultSeamFileIo, FailedCopyLeavesNoCopyBehind) {
  for (std::string_view rule : {"write@BAK=ENOSPC", "write@BAK#2=EIO", "chmod=EPERM",
                                "sync@BAK=EIO", "close@BAK=EIO", "read@BBS#2=EIO"}) {
    SCOPED_TRACE(rule);
    ScratchDir root;
    // Large enough that the copy needs more than one write; with a tiny file the rule for the
    // second write would not hit and the copy would succeed.
    WriteFile(root / "FILES.BBS", std::string(100000, 'x'));
    MappedDrive drive('C', root.path);
    FaultRules rules(rule);
    ASSERT_TRUE(rules.parsed);
    EXPECT_FALSE(CopyFileBytes("C:\\FILES.BBS", "C:\\FILES.BAK").ok());
    // The source must be the only file left, so a later step cannot take a partial copy for a good
    // backup.
    EXPECT_EQ(ListDir(root.path), std::vector<std::string>{"FILES.BBS"});
  }
}

// --- Faults seen through the text files ----------------------------------------------------

TEST(FaultSeamTextFile, WriteFaultSurfacesFromWriterCalls) {
  ScratchDir root;
  MappedDrive drive('C', root.path);
  // The first write to OUT goes through and each later one fails, so the flush, the long line and
  // the close below all meet the same full disk.
  FaultRules rules("write@OUT#2+=ENOSPC");
  TextWriter writer;
  // With 16 bytes of buffer, "short" and its line end take 7 and wait there, while the long line
  // needs 31 and has to be written at once.
  ASSERT_TRUE(CreateTextWriter("C:\\OUT.TXT", writer, 16).ok());
  ASSERT_TRUE(WriteTextLine(writer, "short").ok());  // held in the buffer
  ASSERT_TRUE(FlushTextWriter(writer).ok());         // first write
  ASSERT_TRUE(WriteTextLine(writer, "again").ok());
  EXPECT_EQ(FlushTextWriter(writer).error, ENOSPC);
  EXPECT_EQ(WriteTextLine(writer, "a line longer than the buffer").error, ENOSPC);
  ASSERT_TRUE(WriteTextLine(writer, "tail").ok());  // held in the buffer until the close
  EXPECT_EQ(CloseTextWriter(writer).error, ENOSPC);
  // A failed last write must not keep the file open, or each such failure would use up a
  // descriptor.
  EXPECT_FALSE(IsOpen(writer.file));
  // Only the bytes of the first flush arrived; nothing of the failed writes may show up in the
  // file.
  EXPECT_EQ(ReadFile(root / "OUT.TXT"), "short\r\n");
}

// The two faults fall on different calls and each is reported by its own. Neither touches a write,
// so the line is complete in the file all the same.
TEST(FaultSeamTextFile, SyncAndCloseFaultsSurface) {
  ScratchDir root;
  MappedDrive drive('C', root.path);
  FaultRules rules("sync=EIO,close@OUT=EACCES");
  TextWriter writer;
  ASSERT_TRUE(CreateTextWriter("C:\\OUT.TXT", writer).ok());
  ASSERT_TRUE(WriteTextLine(writer, "line").ok());
  EXPECT_EQ(SyncTextWriter(writer).error, EIO);
  EXPECT_EQ(CloseTextWriter(writer).error, EACCES);
  // The writer lets go of the file even though the close reported an error.
  EXPECT_FALSE(IsOpen(writer.file));
  EXPECT_EQ(ReadFile(root / "OUT.TXT"), "line\r\n");
}

// A read error must come out as Failed and not as an end of the file, or a job would take a
// cut-off list for a complete one.
TEST(FaultSeamTextFile, ReadFaultSurfacesAsFailedLine) {
  ScratchDir root;
  WriteFile(root / "IN.TXT", "line one\r\nline two\r\nline three\r\n");
  MappedDrive drive('C', root.path);
  FaultRules rules("read@IN.TXT#2+=EACCES");
  TextReader reader;
  // A full first read of 16 bytes brings "line one", its line end and "line t". The first line can
  // be served from that; the second needs another read, which is the one that fails.
  ASSERT_TRUE(OpenTextReader("C:\\IN.TXT", reader, 16).ok());
  ShortString line;
  IoStatus status;
  ASSERT_EQ(ReadTextLine(reader, line, nullptr, status), LineRead::Line);
  EXPECT_EQ(line, "line one");
  // The part already in the buffer, "line t", must not be handed out as if it were a whole line.
  EXPECT_EQ(ReadTextLine(reader, line, nullptr, status), LineRead::Failed);
  EXPECT_EQ(status.error, EACCES);
  // Asking again after the failure gives Failed once more, so a caller that goes on reading does
  // not get a false end.
  EXPECT_EQ(ReadTextLine(reader, line, nullptr, status), LineRead::Failed);
  CloseTextReader(reader);
}

// Each way to open a text file goes through a different operation of the seam, so one set of three
// rules gives each its own error and shows which one was used.
TEST(FaultSeamTextFile, OpenFaultsSurfaceFromTheTextFiles) {
  ScratchDir root;
  WriteFile(root / "IN.TXT", "x\r\n");
  MappedDrive drive('C', root.path);
  FaultRules rules("open=EACCES,create=EROFS,append=ENOSPC");
  TextReader reader;
  EXPECT_EQ(OpenTextReader("C:\\IN.TXT", reader).error, EACCES);
  TextWriter writer;
  EXPECT_EQ(CreateTextWriter("C:\\OUT.TXT", writer).error, EROFS);
  EXPECT_EQ(OpenTextAppender("C:\\IN.TXT", writer).error, ENOSPC);
  // The refused create must leave no empty OUT.TXT behind.
  EXPECT_EQ(ListDir(root.path), std::vector<std::string>{"IN.TXT"});
}

}  // namespace
}  // namespace taly
