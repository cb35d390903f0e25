#include "downloads/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "downloads/pending_file.h"
#include "test_support.h"

namespace taly {
namespace {

using test::InScratchDir;
using test::PathExists;
using test::ReadFile;
using test::WriteFile;

FileIdentity Identity(std::uint64_t device, std::uint64_t inode) {
  FileIdentity f;
  f.device = device;
  f.inode = inode;
  return f;
}

LogPosition Position(std::int64_t offset, bool skip, std::string caller, std::uint32_t check) {
  LogPosition p;
  p.at.found = true;
  p.at.offset = offset;
  p.at.skipLineFeed = skip;
  p.callerText = ShortString(caller);
  p.check = check;
  return p;
}

void ExpectSame(const JournalRecord& a, const JournalRecord& b) {
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(JournalRecordLine(a), JournalRecordLine(b));
}

std::vector<JournalRecord> EveryKind() {
  std::vector<JournalRecord> records;
  JournalRecord r;
  r.type = JournalRecord::Position;
  r.log = Identity(2049, 77);
  r.position = Position(123456789012, true, " Mary Ann Smith", 0xdeadbeef);
  r.pendingSize = 512;
  records.push_back(r);
  r = JournalRecord();
  r.type = JournalRecord::Settled;
  r.log = Identity(2049, 77);
  records.push_back(r);
  r = JournalRecord();
  r.type = JournalRecord::Applying;
  r.origin.log = Identity(2049, 77);
  r.origin.before = Position(100, false, " A Caller", 1);
  r.origin.after = Position(150, true, " A Caller", 2);
  r.activityLogSize = 4096;
  r.newFile = Identity(2050, 99);
  r.hostPath = "/srv/bbs/c/FILES/UTIL 2/FILES.BBS";
  records.push_back(r);
  r = JournalRecord();
  r.type = JournalRecord::Applying;
  r.origin.pendingEntry = true;
  r.origin.entry = 41;
  r.activityLogSize = -1;
  r.newFile = Identity(2050, 100);
  r.hostPath = "/x/FILES.BBS";
  records.push_back(r);
  r = JournalRecord();
  r.type = JournalRecord::Undone;
  records.push_back(r);
  r = JournalRecord();
  r.type = JournalRecord::NewPending;
  r.newFile = Identity(2049, 5);
  r.pendingSize = 77;
  records.push_back(r);
  // The same with the whole identity of the new file, and a position that names its log.
  r.newFile.size = 77;
  r.newFile.modifiedNs = 1766400000123456789;
  r.newFile.changedNs = 1766400000123456790;
  r.newFileWhole = true;
  r.newFileCheck = 0xfedcba9876543210u;
  records.push_back(r);
  JournalRecord applying = records[2];
  applying.newFile = r.newFile;
  applying.newFileWhole = true;
  applying.newFileCheck = 18446744073709551615u;
  records.push_back(applying);
  JournalRecord position = records[0];
  position.logPath = "C:\\LOGS\\MAX 1.LOG";
  records.push_back(position);
  // The records of a batch.
  r = JournalRecord();
  r.type = JournalRecord::BatchBegin;
  r.log = Identity(2049, 77);
  r.activityLogSize = 4096;
  r.pendingSize = 12;
  records.push_back(r);
  r = JournalRecord();
  r.type = JournalRecord::BatchList;
  r.log = Identity(2049, 77);
  r.newFile = applying.newFile;
  r.newFileWhole = true;
  r.newFileCheck = 5;
  r.hostPath = "/srv/bbs/c/FILES/UTIL 2/FILES.BBS";
  r.replays = {{100, "  12"}, {123456789012, "9999  13"}};
  records.push_back(r);
  r.type = JournalRecord::BatchListAlong;
  records.push_back(r);
  JournalRecord undone;
  undone.type = JournalRecord::Undone;
  undone.newFile = Identity(2050, 101);
  records.push_back(undone);
  r.type = JournalRecord::Replays;
  r.newFileWhole = false;
  r.newFile = FileIdentity();
  r.hostPath.clear();
  records.push_back(r);
  position.type = JournalRecord::BatchEnd;
  records.push_back(position);
  return records;
}

TEST(JournalRecord, EveryKindIsOneCheckedLineThatReadsBack) {
  for (const JournalRecord& r : EveryKind()) {
    const std::string line = JournalRecordLine(r);
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    EXPECT_EQ(line.find('\r'), std::string::npos);
    JournalRecord back;
    ASSERT_TRUE(ParseJournalRecord(line, back));
    ExpectSame(back, r);
  }
}

// Only a whole record counts: one that a kill cut short, or any other change, is none.
TEST(JournalRecord, ACutOrChangedRecordIsNone) {
  for (const JournalRecord& r : EveryKind()) {
    const std::string line = JournalRecordLine(r);
    SCOPED_TRACE(line);
    JournalRecord back;
    for (std::size_t n = 0; n + 1 < line.size(); ++n) {
      EXPECT_FALSE(ParseJournalRecord(line.substr(0, n), back)) << n;
    }
    for (std::size_t i = 0; i + 11 < line.size(); ++i) {
      std::string changed = line;
      changed[i] = changed[i] == '7' ? '8' : '7';
      EXPECT_FALSE(ParseJournalRecord(changed, back)) << i;
    }
  }
}

// --- recovery -------------------------------------------------------------------------------

const FileIdentity kLog = Identity(2049, 77);

struct Journal {
  std::string text;
  void Add(const JournalRecord& r) { text += JournalRecordLine(r); }
  void Position(std::int64_t offset, std::int64_t pendingSize = 0) {
    JournalRecord r;
    r.type = JournalRecord::Position;
    r.log = kLog;
    r.position = taly::Position(offset, false, " Caller", 7);
    r.pendingSize = pendingSize;
    Add(r);
  }
  void Applying(std::int64_t before, std::int64_t after, const FileIdentity& newList,
                const std::string& hostPath, std::int64_t activityLogSize) {
    JournalRecord r;
    r.type = JournalRecord::Applying;
    r.origin.log = kLog;
    r.origin.before = taly::Position(before, false, " Caller", 1);
    r.origin.after = taly::Position(after, true, " Caller", 2);
    r.activityLogSize = activityLogSize;
    r.newFile = newList;
    r.hostPath = hostPath;
    Add(r);
  }
  void ApplyingPending(std::uint64_t entry, const FileIdentity& newList,
                       const std::string& hostPath) {
    JournalRecord r;
    r.type = JournalRecord::Applying;
    r.origin.pendingEntry = true;
    r.origin.entry = entry;
    r.newFile = newList;
    r.hostPath = hostPath;
    Add(r);
  }
  void Of(JournalRecord::Type type) {
    JournalRecord r;
    r.type = type;
    r.log = kLog;
    Add(r);
  }
};

FileIdentity IdentityOf(const std::string& hostPath) {
  struct stat st;
  EXPECT_EQ(stat(hostPath.c_str(), &st), 0);
  return Identity(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

struct Recovery {
  InScratchDir here;
  std::string list = here.dir / "FILES.BBS";
  Recovery() {
    WriteFile(list, "new list\r\n");
    WriteFile(here.dir / "TALY.LOG", "header\r\nentry one\r\n");  // 8 + 11 bytes
  }
  // Recovers from the journal; the position it keeps for the log, -1 for none.
  std::int64_t Recover(const Journal& journal) {
    WriteFile(here.dir / "TALY.JNL", journal.text);
    const IoFailure f = RecoverCountingState();
    EXPECT_FALSE(f.failed()) << f.what << " " << f.dosPath.view();
    LogPosition p;
    return JournalPositionOf(kLog, p) ? p.at.offset : -1;
  }
};

TEST(JournalRecovery, AReplacementThatTookPlaceIsDone) {
  Recovery r;
  Journal j;
  j.Position(10);
  j.Applying(10, 50, IdentityOf(r.list), r.list, 8);
  EXPECT_EQ(r.Recover(j), 50);
  EXPECT_EQ(ReadFile(r.here.dir / "TALY.LOG"), "header\r\nentry one\r\n");
  // The journal now only keeps the position, for the log's next scan.
  Journal kept;
  kept.Position(50);
  JournalRecord record;
  ASSERT_TRUE(ParseJournalRecord(ReadFile(r.here.dir / "TALY.JNL"), record));
  EXPECT_EQ(record.type, JournalRecord::Position);
  EXPECT_EQ(record.position.at.offset, 50);
  EXPECT_TRUE(record.position.at.skipLineFeed);
  EXPECT_EQ(record.position.callerText, " Caller");
}

// With the whole identity recorded the new list is known by its inode and its first bytes:
// it may have grown since (an upload line), but a file in the same inode with other bytes at
// its start, or a shorter one, is another file (the inode number was used again).
TEST(JournalRecovery, TheNewListIsKnownByItsInodeAndItsBytes) {
  struct Case {
    const char* name;
    std::string listNow;  // written over the list in place (same inode), or kept
    bool done;
  };
  const std::vector<Case> cases = {
      {"untouched", "", true},
      {"an upload line appended since", "new list\r\nUPLOAD.ZIP New\r\n", true},
      {"other bytes in the same inode", "old list\r\nUPLOAD.ZIP New\r\n", false},
      {"shorter", "new", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recovery r;
    Journal j;
    JournalRecord a;
    a.type = JournalRecord::Applying;
    a.origin.log = kLog;
    a.origin.before = Position(10, false, " Caller", 1);
    a.origin.after = Position(50, true, " Caller", 2);
    a.activityLogSize = 8;
    struct stat st;
    ASSERT_EQ(stat(r.list.c_str(), &st), 0);
    a.newFile = IdentityOf(r.list);
    a.newFile.size = st.st_size;
    a.newFile.modifiedNs = st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    a.newFile.changedNs = st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
    a.newFileWhole = true;
    IoStatus s;
    ASSERT_TRUE(ContentCheckOfFile(r.list, st.st_size, a.newFileCheck, s));
    a.hostPath = r.list;
    j.Add(a);
    if (!c.listNow.empty()) {
      // Later than the recorded times, so that only the bytes tell.
      const struct timespec later[2] = {{st.st_mtim.tv_sec + 5, 0}, {st.st_mtim.tv_sec + 5, 0}};
      std::FILE* f = std::fopen(r.list.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      std::fwrite(c.listNow.data(), 1, c.listNow.size(), f);
      std::fclose(f);
      ASSERT_EQ(truncate(r.list.c_str(), static_cast<off_t>(c.listNow.size())), 0);
      ASSERT_EQ(utimensat(AT_FDCWD, r.list.c_str(), later, 0), 0);
    }
    EXPECT_EQ(r.Recover(j), c.done ? 50 : 10);
    EXPECT_EQ(ReadFile(r.here.dir / "TALY.LOG"), c.done ? "header\r\nentry one\r\n" : "header\r\n");
  }
}

TEST(JournalRecovery, AReplacementThatDidNotTakePlaceLosesItsEntries) {
  Recovery r;
  Journal j;
  j.Position(10);
  FileIdentity other = IdentityOf(r.list);
  ++other.inode;
  j.Applying(10, 50, other, r.list, 8);
  EXPECT_EQ(r.Recover(j), 10) << "the download is counted again";
  EXPECT_EQ(ReadFile(r.here.dir / "TALY.LOG"), "header\r\n");
  // A list that is gone did not get the new text either.
  Recovery gone;
  Journal k;
  k.Applying(10, 50, IdentityOf(gone.list), gone.here.dir / "NOLIST.BBS", 8);
  EXPECT_EQ(gone.Recover(k), 10);
}

TEST(JournalRecovery, ALaterRecordMeansTheReplacementTookPlace) {
  Recovery r;
  Journal j;
  FileIdentity other = IdentityOf(r.list);
  ++other.inode;
  j.Applying(10, 50, other, r.list, 8);  // the list was replaced again since
  j.Applying(50, 90, IdentityOf(r.list), r.list, 19);
  EXPECT_EQ(r.Recover(j), 90);
  EXPECT_EQ(ReadFile(r.here.dir / "TALY.LOG"), "header\r\nentry one\r\n");
}

TEST(JournalRecovery, AnUndoneReplacementIsCountedAgainWithoutAnotherCut) {
  Recovery r;
  Journal j;
  j.Applying(10, 50, IdentityOf(r.list), r.list, 8);
  j.Of(JournalRecord::Undone);
  EXPECT_EQ(r.Recover(j), 10);
  EXPECT_EQ(ReadFile(r.here.dir / "TALY.LOG"), "header\r\nentry one\r\n");
}

TEST(JournalRecovery, ASettledLogLeavesNoJournal) {
  Recovery r;
  Journal j;
  j.Position(10);
  j.Applying(10, 50, IdentityOf(r.list), r.list, 8);
  j.Of(JournalRecord::Settled);
  EXPECT_EQ(r.Recover(j), -1);
  EXPECT_FALSE(PathExists(r.here.dir / "TALY.JNL"));
  EXPECT_FALSE(PathExists(r.here.dir / "TALY.JN$"));
}

TEST(JournalRecovery, ACutShortLastRecordIsNone) {
  Recovery r;
  Journal j;
  j.Position(10);
  Journal next;
  next.Applying(10, 50, IdentityOf(r.list), r.list, 8);
  j.text += next.text.substr(0, next.text.size() / 2);
  EXPECT_EQ(r.Recover(j), 10);
  EXPECT_EQ(ReadFile(r.here.dir / "TALY.LOG"), "header\r\nentry one\r\n");
}

// --- batches --------------------------------------------------------------------------------

struct Batch {
  Journal journal;
  void Begin(std::int64_t activityLogSize) {
    JournalRecord r;
    r.type = JournalRecord::BatchBegin;
    r.log = kLog;
    r.activityLogSize = activityLogSize;
    journal.Add(r);
  }
  void List(const FileIdentity& newList, const std::string& hostPath,
            std::vector<JournalReplay> replays,
            JournalRecord::Type type = JournalRecord::BatchList) {
    JournalRecord r;
    r.type = type;
    r.log = kLog;
    r.newFile = newList;
    r.hostPath = hostPath;
    r.replays = std::move(replays);
    journal.Add(r);
  }
  void End(std::int64_t offset) {
    JournalRecord r;
    r.type = JournalRecord::BatchEnd;
    r.log = kLog;
    r.position = Position(offset, false, " Caller", 3);
    journal.Add(r);
  }
};

std::string ReplayOf(std::int64_t offset) {
  std::string counters;
  return JournalReplayOf(kLog, offset, counters) ? counters : "none";
}

// The replay that each download (by its offset) has, "none" for none.
void ExpectReplays(const std::vector<std::pair<std::int64_t, std::string>>& replays) {
  for (const auto& [offset, counters] : replays) EXPECT_EQ(ReplayOf(offset), counters) << offset;
}

// A batch that a kill stopped goes again from where it began: TALY.LOG loses what the batch
// wrote, and the downloads of the lists that were replaced keep their counters as replays;
// the others are counted anew. The replays stay in the journal until a batch covers them.
TEST(JournalRecovery, AStoppedBatchIsReportedAgainFromItsBeginning) {
  Recovery r;
  FileIdentity other = IdentityOf(r.list);
  ++other.inode;
  Batch b;
  b.journal.Position(10);
  b.Begin(8);
  b.List(IdentityOf(r.list), r.list, {{20, "  12"}, {60, "  13"}});  // a record follows: done
  b.List(other, r.list, {{30, "   4"}});                             // then undone
  b.journal.Of(JournalRecord::Undone);
  b.List(other, r.list, {{40, "   1"}});  // the last one: its list tells, and it is not done
  EXPECT_EQ(r.Recover(b.journal), 10);
  EXPECT_EQ(ReadFile(r.here.dir / "TALY.LOG"), "header\r\n");
  ExpectReplays({{20, "  12"}, {60, "  13"}, {30, "none"}, {40, "none"}});
  // A second recovery (a kill before the batch went again) keeps them.
  WriteFile(r.here.dir / "TALY.LOG", "header\r\nreplayed\r\n");
  const IoFailure f = RecoverCountingState();
  EXPECT_FALSE(f.failed());
  EXPECT_EQ(ReplayOf(20), "  12");
  EXPECT_EQ(ReadFile(r.here.dir / "TALY.LOG"), "header\r\nreplayed\r\n")
      << "no batch of its own began since";
  // A batch that ends after one of them has reported it.
  IoFailure ended = JournalBatchEnd(kLog, "MAX.LOG", Position(50, false, " Caller", 3));
  EXPECT_FALSE(ended.failed());
  EXPECT_EQ(ReplayOf(20), "none");
  EXPECT_EQ(ReplayOf(60), "  13");
  EXPECT_FALSE(FinishCounting().failed());
  EXPECT_TRUE(PathExists(r.here.dir / "TALY.JNL")) << "the log has no marker yet";
}

// The lists of a chunk are recorded together before any of them is renamed: after a stop
// during the renames any of them may be in place. Each record of the last chunk is settled by
// its own list; the records of a chunk before it took place (the next chunk's first record
// came after their renames), and an undone one, named by its new file, did not.
TEST(JournalRecovery, EachListOfTheLastChunkIsSettledByItsOwnList) {
  Recovery r;
  std::vector<std::string> lists;
  std::vector<FileIdentity> replaced;  // what each list would be, had it been renamed
  for (int i = 0; i < 6; ++i) {
    lists.push_back(r.here.dir / ("L" + std::to_string(i) + ".BBS"));
    WriteFile(lists.back(), "list " + std::to_string(i) + "\r\n");
    replaced.push_back(IdentityOf(lists.back()));
  }
  // Lists 1 and 4 were not renamed: another file is there.
  for (std::size_t i : {1u, 4u}) {
    WriteFile(r.here.dir / "OTHER", "old list\r\n");
    ASSERT_EQ(std::rename((r.here.dir / "OTHER").c_str(), lists[i].c_str()), 0);
  }
  FileIdentity gone = replaced[0];
  ++gone.inode;
  const auto along = JournalRecord::BatchListAlong;
  Batch b;
  b.journal.Position(10);
  b.Begin(8);
  // A chunk before the last: done, whatever its lists are now.
  b.List(gone, lists[0], {{20, "   1"}});
  b.List(gone, lists[1], {{30, "   2"}}, along);
  // The last chunk.
  b.List(replaced[2], lists[2], {{40, "   3"}});
  b.List(replaced[1], lists[1], {{50, "   4"}}, along);  // not renamed
  b.List(replaced[3], lists[3], {{60, "   5"}}, along);
  b.List(replaced[5], lists[5], {{70, "   6"}}, along);
  b.List(replaced[4], lists[4], {{80, "   7"}}, along);  // not renamed
  JournalRecord undone;
  undone.type = JournalRecord::Undone;
  undone.newFile = replaced[3];  // its rename failed (its list is made the new file here, so
                                 // that only the record tells)
  b.journal.Add(undone);
  EXPECT_EQ(r.Recover(b.journal), 10);
  EXPECT_EQ(ReadFile(r.here.dir / "TALY.LOG"), "header\r\n");
  ExpectReplays({{20, "   1"},
                 {30, "   2"},
                 {40, "   3"},
                 {50, "none"},
                 {60, "none"},
                 {70, "   6"},
                 {80, "none"}});
}

TEST(JournalRecovery, ABatchThatEndedLeavesNothingToReport) {
  Recovery r;
  Batch b;
  b.journal.Position(10);
  b.Begin(8);
  b.List(IdentityOf(r.list), r.list, {{20, "  12"}});
  b.End(90);
  EXPECT_EQ(r.Recover(b.journal), 90);
  EXPECT_EQ(ReadFile(r.here.dir / "TALY.LOG"), "header\r\nentry one\r\n");
  EXPECT_EQ(ReplayOf(20), "none");
}

PendingEntry Entry(const std::string& name) {
  PendingEntry e;
  e.event.directory = "C:\\X\\";
  e.event.fileName = ShortString(name);
  e.attempts = 1;
  return e;
}

TEST(JournalRecovery, CountedPendingEntriesLeaveThePendingFile) {
  Recovery r;
  std::string pending;
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) {
    pending += PendingEntryLine(Entry(name)) + "\r\n";
  }
  WriteFile(r.here.dir / "TALY.PND", pending);
  FileIdentity other = IdentityOf(r.list);
  ++other.inode;
  Journal j;
  j.ApplyingPending(0, other, r.list);  // followed by another record: done
  j.ApplyingPending(2, IdentityOf(r.list), r.list);
  EXPECT_EQ(r.Recover(j), -1);
  EXPECT_EQ(ReadFile(r.here.dir / "TALY.PND"), PendingEntryLine(Entry("B.ZIP")) + "\r\n");
  EXPECT_FALSE(PathExists(r.here.dir / "TALY.JNL"));
  EXPECT_FALSE(PathExists(r.here.dir / "TALY.PN$"));
}

TEST(JournalRecovery, AnAppendToThePendingFileThatWasNotRecordedIsCutOff) {
  Recovery r;
  const std::string whole = PendingEntryLine(Entry("A.ZIP")) + "\r\n";
  WriteFile(r.here.dir / "TALY.PND", whole + PendingEntryLine(Entry("B.ZIP")));
  Journal j;
  j.Position(10, static_cast<std::int64_t>(whole.size()));
  EXPECT_EQ(r.Recover(j), 10);
  EXPECT_EQ(ReadFile(r.here.dir / "TALY.PND"), whole);
}

TEST(JournalRecovery, APendingFileThatTookTheOldOnesPlaceMakesTheCountedEntriesOld) {
  Recovery r;
  const std::string kept = PendingEntryLine(Entry("B.ZIP")) + "\r\n";
  WriteFile(r.here.dir / "TALY.PND", kept);
  Journal j;
  j.ApplyingPending(0, IdentityOf(r.list), r.list);
  JournalRecord p;
  p.type = JournalRecord::NewPending;
  p.newFile = IdentityOf(r.here.dir / "TALY.PND");
  p.pendingSize = static_cast<std::int64_t>(kept.size());
  j.Add(p);
  r.Recover(j);
  EXPECT_EQ(ReadFile(r.here.dir / "TALY.PND"), kept) << "entry 0 of the new file stays";
}

}  // namespace
}  // namespace taly
