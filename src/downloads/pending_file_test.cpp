/*
 * Tests the pending-download file at three levels: the text line of one entry, appending and
 * reading TALY.PND, and its rewrite with decisions. The rewrite has two steps that must run in
 * order: WriteNewPendingFile makes TALY.PN$ and tells how many entries are left, and
 * PutNewPendingFileInPlace takes that count and puts the new file in place of the old. Entry, Same
 * and ReadAll build, compare and collect entries for these tests. Each test that touches the disk
 * first makes an InScratchDir and looks for the files in its directory.
 */
#include "downloads/pending_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace taly {
namespace {

using namespace std::string_literals;
using test::InScratchDir;
using test::PathExists;
using test::ReadFile;
using test::WriteFile;

// The default caller begins with a blank, so a reader that trimmed its fields would fail the
// comparisons in Same.
PendingEntry Entry(std::string directory, std::string name, int attempts = 1,
                   DownloadSource source = DownloadSource::BbsDownload,
                   std::string caller = " John Doe") {
  PendingEntry e;
  e.event.directory = ShortString(directory);
  e.event.fileName = ShortString(name);
  e.event.timeText = "05 Mar 21:07:45";
  e.event.callerText = ShortString(caller);
  e.event.source = source;
  e.attempts = attempts;
  return e;
}

// Compares every field that Entry sets, so a field lost on the way through the file shows up.
bool Same(const PendingEntry& a, const PendingEntry& b) {
  return a.attempts == b.attempts && a.event.source == b.event.source &&
         a.event.directory == b.event.directory && a.event.fileName == b.event.fileName &&
         a.event.timeText == b.event.timeText && a.event.callerText == b.event.callerText;
}

TEST(PendingEntry, OneLineOfPlainTextThatReadsBack) {
  // The six fields stand in a fixed order with a tab between them: source, attempts, directory,
  // name, time and caller. The second case keeps the blanks around its directory and name and ends
  // in a tab, because its caller is empty.
  const std::vector<std::pair<PendingEntry, std::string>> cases = {
      {Entry("C:\\FILES\\UTIL\\", "FOO.ZIP"),
       "DL\t1\tC:\\FILES\\UTIL\\\tFOO.ZIP\t05 Mar 21:07:45\t John Doe"},
      {Entry("  C:\\IN\\", "A B.ZIP  ", 17, DownloadSource::MailerRequest, ""),
       "Freq\t17\t  C:\\IN\\\tA B.ZIP  \t05 Mar 21:07:45\t"},
      // Bytes that would end or split the line are written as %XX; the PC character set stays.
      {Entry("C:\\\x8e\\", "a\tb%\r\n\x1a.ZIP"s, 3, DownloadSource::BbsDownload, " M\x84rz"),
       "DL\t3\tC:\\\x8e\\\ta%09b%25%0D%0A%1A.ZIP\t05 Mar 21:07:45\t M\x84rz"},
  };
  for (const auto& [entry, line] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(PendingEntryLine(entry), line);
    PendingEntry back;
    ASSERT_TRUE(ParsePendingEntry(line, back));
    EXPECT_TRUE(Same(back, entry));
  }
}

TEST(PendingEntry, ALineThatHoldsNoEntry) {
  PendingEntry e;
  // In turn: no text, too few fields, an unknown source word, a negative count, a count in
  // letters, a seventh field, a % without its two digits, and a directory of 256 characters.
  for (const std::string& line : std::vector<std::string>{
           "", "DL", "DL\t1\tC:\\\tFOO.ZIP\t05 Mar", "XX\t1\tC:\\\tF\tT\tC",
           "DL\t-1\tC:\\\tF\tT\tC", "DL\tone\tC:\\\tF\tT\tC", "DL\t1\tC:\\\tF\tT\tC\textra",
           "DL\t1\tC:\\%\tF\tT\tC", "DL\t1\t" + std::string(256, 'x') + "\tF\tT\tC"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(ParsePendingEntry(line, e));
  }
}

// Gives an empty list when the file cannot be opened and a shorter one when a read fails, so the
// tests check the size before they index. numbers, when given, gets one line number for each
// entry.
std::vector<PendingEntry> ReadAll(std::vector<std::uint64_t>* numbers = nullptr) {
  std::vector<PendingEntry> entries;
  PendingReader reader;
  IoStatus s;
  if (!OpenPendingFile(reader, s)) return entries;
  PendingEntry e;
  std::uint64_t number = 0;
  while (true) {
    const PendingRead r = ReadPendingEntry(reader, e, number, s);
    if (r == PendingRead::End || r == PendingRead::Failed) break;
    // A line that is neither an entry nor the end is passed over, and the loop goes on with the
    // next one.
    if (r != PendingRead::Entry) continue;
    entries.push_back(e);
    if (numbers != nullptr) numbers->push_back(number);
  }
  ClosePendingFile(reader);
  return entries;
}

TEST(PendingFile, AppendedWholeAndReadInOrder) {
  InScratchDir here;
  // Starts at -1 so that the 0 below must come from the call.
  std::int64_t size = -1;
  ASSERT_TRUE(PendingFileSize(size).ok());
  EXPECT_EQ(size, 0) << "no file, no size";
  std::int64_t after = 0;
  ASSERT_TRUE(AppendPendingEntry(Entry("C:\\A\\", "ONE.ZIP"), after).ok());
  ASSERT_TRUE(AppendPendingEntry(Entry("C:\\B\\", "TWO.ZIP"), after).ok());
  const std::string text = ReadFile(here.dir / "TALY.PND");
  EXPECT_EQ(after, static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(text, PendingEntryLine(Entry("C:\\A\\", "ONE.ZIP")) + "\r\n" +
                      PendingEntryLine(Entry("C:\\B\\", "TWO.ZIP")) + "\r\n");
  // A line that holds no entry keeps its number, an empty line has none.
  WriteFile(here.dir / "TALY.PND",
            text + "\r\nrubbish\r\n" + PendingEntryLine(Entry("C:\\C\\", "THREE.ZIP")) + "\r\n");
  std::vector<std::uint64_t> numbers;
  const std::vector<PendingEntry> entries = ReadAll(&numbers);
  ASSERT_EQ(entries.size(), 3u);
  // ONE is 0, TWO is 1, the empty line is not counted, rubbish takes 2 and THREE gets 3.
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{0, 1, 3}));
  EXPECT_EQ(entries[2].event.fileName, "THREE.ZIP");
  ASSERT_TRUE(CutPendingFileTo(static_cast<std::int64_t>(text.size())).ok());
  EXPECT_EQ(ReadFile(here.dir / "TALY.PND"), text);
}

TEST(PendingFile, WrittenAnewWithWhatStays) {
  InScratchDir here;
  std::int64_t after = 0;
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"}) {
    ASSERT_TRUE(AppendPendingEntry(Entry("C:\\X\\", name, 2), after).ok());
  }
  // E has no decision: it stays as it is.
  const std::vector<PendingDecision> decisions = {
      PendingDecision::Applied, PendingDecision::KeptAgain, PendingDecision::Dropped,
      PendingDecision::Unchanged};
  std::uint64_t left = 0;
  FileIdentity identity;
  std::int64_t size = 0;
  ASSERT_TRUE(WriteNewPendingFile(decisions, left, identity, size).ok());
  // A was applied and C dropped; B, D and E stay.
  EXPECT_EQ(left, 3u);
  ASSERT_TRUE(PathExists(here.dir / "TALY.PN$"));
  EXPECT_EQ(size, static_cast<std::int64_t>(ReadFile(here.dir / "TALY.PN$").size()));
  ASSERT_TRUE(PutNewPendingFileInPlace(left).ok());
  EXPECT_FALSE(PathExists(here.dir / "TALY.PN$"));
  const std::vector<PendingEntry> entries = ReadAll();
  ASSERT_EQ(entries.size(), 3u);
  // KeptAgain adds one to the attempts, 2 to 3; Unchanged and a missing decision leave them at 2.
  EXPECT_TRUE(Same(entries[0], Entry("C:\\X\\", "B.ZIP", 3)));
  EXPECT_TRUE(Same(entries[1], Entry("C:\\X\\", "D.ZIP", 2)));
  EXPECT_TRUE(Same(entries[2], Entry("C:\\X\\", "E.ZIP", 2)));

  // Nothing left: no file.
  ASSERT_TRUE(WriteNewPendingFile(std::vector<PendingDecision>(3, PendingDecision::Applied), left,
                                  identity, size)
                  .ok());
  // With no entry left no TALY.PN$ is made, and the count of 0 has the next call remove TALY.PND.
  EXPECT_EQ(left, 0u);
  EXPECT_FALSE(PathExists(here.dir / "TALY.PN$"));
  ASSERT_TRUE(PutNewPendingFileInPlace(left).ok());
  EXPECT_FALSE(PathExists(here.dir / "TALY.PND"));
  ASSERT_TRUE(PutNewPendingFileInPlace(0).ok()) << "no file to remove is no failure";
}

// The file never grows without bound: an entry that too many runs could not apply is given
// up, and beyond the most entries the oldest are, each with a warning.
TEST(PendingFile, EntriesAreGivenUpWithAWarning) {
  InScratchDir here;
  std::string text;
  // One more failed run brings OLD to kPendingAttempts, where it is given up; YOUNG ends one below
  // and stays.
  text += PendingEntryLine(Entry("C:\\X\\", "OLD.ZIP", kPendingAttempts - 1)) + "\r\n";
  text += PendingEntryLine(Entry("C:\\X\\", "YOUNG.ZIP", kPendingAttempts - 2)) + "\r\n";
  WriteFile(here.dir / "TALY.PND", text);
  std::uint64_t left = 0;
  FileIdentity identity;
  std::int64_t size = 0;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(WriteNewPendingFile({PendingDecision::KeptAgain, PendingDecision::KeptAgain}, left,
                                  identity, size)
                  .ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "taly: warning: C:\\X\\OLD.ZIP: given up after " + std::to_string(kPendingAttempts) +
                " runs that could not count it\n");
  ASSERT_TRUE(PutNewPendingFileInPlace(left).ok());
  ASSERT_EQ(ReadAll().size(), 1u);
  EXPECT_EQ(ReadAll()[0].attempts, kPendingAttempts - 1);

  text.clear();
  for (std::size_t i = 0; i < kMostPendingEntries + 2; ++i) {
    text += PendingEntryLine(Entry("C:\\X\\", "F" + std::to_string(i) + ".ZIP")) + "\r\n";
  }
  WriteFile(here.dir / "TALY.PND", text);
  testing::internal::CaptureStderr();
  // Without decisions every entry is left undecided, so only the limit on their number removes
  // any: F0 and F1, the two over it.
  ASSERT_TRUE(WriteNewPendingFile({}, left, identity, size).ok());
  const std::string warned = testing::internal::GetCapturedStderr();
  const std::string why =
      ": given up: more than " + std::to_string(kMostPendingEntries) + " downloads are pending\n";
  EXPECT_EQ(warned, "taly: warning: C:\\X\\F0.ZIP" + why + "taly: warning: C:\\X\\F1.ZIP" + why);
  EXPECT_EQ(left, kMostPendingEntries);
  ASSERT_TRUE(PutNewPendingFileInPlace(left).ok());
  const std::vector<PendingEntry> entries = ReadAll();
  ASSERT_EQ(entries.size(), kMostPendingEntries);
  EXPECT_EQ(entries.front().event.fileName, "F2.ZIP");
}

}  // namespace
}  // namespace taly
