/*
 * Checks the reading of AREA.DAT at three levels: the fields cut from one record, the reader that
 * hands out records one by one, and the lookup of an area by its directory. The tests write real
 * files into a scratch directory; the program's file name carries no path, so the InScratchDir
 * object has to be alive during a read or lookup. The lookup's table is static and outlives a
 * test, so each new file must be told from the one read before. Fault rules make opens and reads
 * fail, which shows when the table is used and when the file is read.
 */
#include "areas/area_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "os/fault.h"

#include "test_support.h"

namespace taly {
namespace {

using test::AreaDatBytes;
using test::AreaRecordBytes;
using test::AreaSetup;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

using test::InScratchDir;

// A record whose every byte is 'Z', with the two fields written over it as given (raw, 80
// bytes each), so that nothing outside a field can pass for part of it.
std::string RecordWithFields(const std::string& downloadField, const std::string& listField) {
  std::string record(kAreaRecordBytes, 'Z');
  // replace puts in the whole string given, so a field that is not 80 bytes long would change the
  // record's length and, for the first field, shift the second. The offsets are written as
  // numbers, so a changed constant in the header makes these tests fail.
  record.replace(398, 80, downloadField);
  record.replace(638, 80, listField);
  return record;
}

std::string Padded(std::string text, char fill) {
  text.resize(80, fill);
  return text;
}

// Both fields are full and begin and end with letters of their own. An offset or a length that is
// off by one would bring in a 'Z' or lose an end letter, and trimming has nothing to remove that
// could hide it.
TEST(AreaRecordTest, FieldsAreTheirEightyBytesAtTheirOffsets) {
  const std::string download = "D" + std::string(78, 'm') + "E";
  const std::string list = "L" + std::string(78, 'n') + "M";
  const std::string record = RecordWithFields(download, list);
  ASSERT_EQ(record.size(), 1120u);
  const AreaRecord parsed = ParseAreaRecord(record.data());
  EXPECT_EQ(parsed.downloadDir, download);
  EXPECT_EQ(parsed.listFile, list);
}

// Bytes up to 32 go at both ends and nowhere else. In the fourth case the trailing 0x1f filling
// goes, but 0x7f is above 32 and stops the trimming, so the 0x1a in front of it stays as well.
TEST(AreaRecordTest, FieldTextIsTrimmedAtBothEndsOnly) {
  struct Case {
    std::string raw;  // the 80 bytes of the field
    std::string expected;
  };
  // Built by count, because a string made from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  const std::vector<Case> cases = {
      {Padded("C:\\FILES\\", '\0'), "C:\\FILES\\"},
      {Padded("C:\\FILES\\", ' '), "C:\\FILES\\"},
      {Padded("   C:\\FILES\\  ", '\0'), "C:\\FILES\\"},
      {Padded("\t\r\n\x01\x1f C:\\FILES\\\x1a\x7f", '\x1f'), "C:\\FILES\\\x1a\x7f"},
      {Padded(nul + nul + "C:\\X\\", ' '), "C:\\X\\"},
      // A NUL inside the text does not end it.
      {Padded("AB" + nul + "CD", '\0'), "AB" + nul + "CD"},
      {Padded("C:\\FI" + nul + "LES\\", ' '), "C:\\FI" + nul + "LES\\"},
      {Padded("AB  CD", '\0'), "AB  CD"},
      // Bytes above 127 are no blanks.
      {Padded("\x80"
              "DIR\xff",
              '\0'),
       "\x80"
       "DIR\xff"},
      {Padded("!", ' '), "!"},
      {std::string(80, '\0'), ""},
      {std::string(80, ' '), ""},
      {std::string(80, 'x'), std::string(80, 'x')},
  };
  const std::string other(80, '\0');
  for (const Case& c : cases) {
    ASSERT_EQ(c.raw.size(), 80u);
    // The same 80 bytes are tried in each field in turn while the other field holds NULs only and
    // must come out empty, so text that leaks from one field into the other shows.
    const AreaRecord asDownload = ParseAreaRecord(RecordWithFields(c.raw, other).data());
    EXPECT_EQ(asDownload.downloadDir, c.expected) << "raw: " << c.raw;
    EXPECT_EQ(asDownload.listFile, "");
    const AreaRecord asList = ParseAreaRecord(RecordWithFields(other, c.raw).data());
    EXPECT_EQ(asList.listFile, c.expected) << "raw: " << c.raw;
    EXPECT_EQ(asList.downloadDir, "");
  }
}

TEST(AreaFileReaderTest, HandsOutEveryWholeRecordInOrderAndNeverTheShortRest) {
  // More records than one read of the reader takes, so that records cross its buffer.
  for (const std::size_t rest : {std::size_t{0}, std::size_t{1}, std::size_t{1119}}) {
    InScratchDir here;
    std::vector<AreaSetup> areas;
    // The reader's buffer holds 58 records, so 130 of them need at least three reads: 58, 58 and
    // 14.
    for (int i = 0; i < 130; ++i)
      areas.push_back({"D" + std::to_string(i), "L" + std::to_string(i)});
    // The rest is cut from a record with its own name, so that handing it out would be noticed.
    // 1119 bytes is the longest rest there can be, one byte short of a record.
    WriteFile(here.dir / "AREA.DAT",
              AreaDatBytes(areas, AreaRecordBytes({"SHORT", "SHORT"}).substr(0, rest)));
    AreaFileReader reader;
    ASSERT_TRUE(OpenAreaFile(reader).ok());
    AreaRecord record;
    IoStatus status;
    for (std::size_t i = 0; i < areas.size(); ++i) {
      // The test must stop here on anything but Record: the record is then not filled in, and the
      // comparisons below would look at the one before.
      ASSERT_EQ(ReadAreaRecord(reader, record, status), AreaRead::Record) << i;
      EXPECT_EQ(record.downloadDir, areas[i].downloadDir);
      EXPECT_EQ(record.listFile, areas[i].listFile);
    }
    EXPECT_EQ(ReadAreaRecord(reader, record, status), AreaRead::End) << "rest " << rest;
    // The end is lasting: once a read has given no bytes, asking again gives End without another
    // read.
    EXPECT_EQ(ReadAreaRecord(reader, record, status), AreaRead::End);
    EXPECT_TRUE(CloseAreaFile(reader).ok());
  }
}

// The parts of an AreaLookup that the table compares, as plain strings. Anything but Found is
// false here, which is why LookUp rules out the other results itself.
struct Lookup {
  bool found = false;
  std::string directory;
  std::string listName;
};

// Runs one lookup for directory against an AREA.DAT of the given bytes.
Lookup LookUp(const std::string& areaDat, const std::string& directory,
              const std::string& fileName = "AREA.DAT") {
  // The directory lives for this one call, so each lookup meets a new file while the static table
  // may still hold the one from the call before.
  InScratchDir here;
  WriteFile(here.dir / fileName, areaDat);
  const AreaLookup lookup = FindAreaByDirectory(ShortString(directory));
  // NoAreaFile and Failed would both turn into a plain "not found" below and could pass for an
  // expected miss, so they are excluded first.
  EXPECT_TRUE(lookup.result == AreaLookup::Found || lookup.result == AreaLookup::NotFound);
  EXPECT_FALSE(lookup.failure.failed());
  Lookup result;
  result.found = lookup.result == AreaLookup::Found;
  result.directory = lookup.directory.str();
  result.listName = lookup.listName.str();
  return result;
}

TEST(FindAreaByDirectoryTest, Cases) {
  struct Case {
    const char* name;
    std::string areaDat;
    std::string directory;
    Lookup expected;
  };
  const std::string nul(1, '\0');
  const std::vector<Case> cases = {
      {"letter case is ignored and the stored spelling comes back",
       AreaDatBytes({{"C:\\FILES\\", ""}}),
       "c:\\files\\",
       {true, "C:\\FILES\\", "FILES.BBS"}},
      {"the stored spelling of a lower-case entry",
       AreaDatBytes({{"c:\\Files\\Util\\", ""}}),
       "C:\\FILES\\UTIL\\",
       {true, "c:\\Files\\Util\\", "FILES.BBS"}},
      {"no trailing backslash in the record never matches",
       AreaDatBytes({{"C:\\FILES", ""}}),
       "C:\\FILES\\",
       {false, "C:\\FILES\\", ""}},
      {"no trailing backslash in the caller's directory",
       AreaDatBytes({{"C:\\FILES\\", ""}}),
       "C:\\FILES",
       {false, "C:\\FILES", ""}},
      {"no normalisation of the path",
       AreaDatBytes({{"C:\\FILES\\", ""}}),
       "C:\\FILES\\.\\",
       {false, "C:\\FILES\\.\\", ""}},
      {"blanks around the caller's directory are trimmed before comparing",
       AreaDatBytes({{"C:\\FILES\\", ""}}),
       "  c:\\files\\ \t",
       {true, "C:\\FILES\\", "FILES.BBS"}},
      {"the caller sees the trimmed text when nothing matched",
       AreaDatBytes({{"C:\\FILES\\", ""}}),
       " \tD:\\NONE\\  ",
       {false, "D:\\NONE\\", ""}},
      {"the caller sees the trimmed text when the file holds no whole record",
       AreaRecordBytes({"D:\\NONE\\", ""}).substr(0, 1119),
       "  D:\\NONE\\ ",
       {false, "D:\\NONE\\", ""}},
      {"an empty file", "", "  D:\\NONE\\ ", {false, "D:\\NONE\\", ""}},
      {"a list file with a drive takes the place of the directory",
       AreaDatBytes({{"C:\\FILES\\", "c:\\max\\Area1.lst"}}),
       "C:\\FILES\\",
       {true, "c:\\max\\Area1.lst", ""}},
      {"a list file without a drive is ignored",
       AreaDatBytes({{"C:\\FILES\\", "\\MAX\\AREA1.LST"}}),
       "C:\\FILES\\",
       {true, "C:\\FILES\\", "FILES.BBS"}},
      {"a list file whose first colon is not its second byte is ignored",
       AreaDatBytes({{"C:\\FILES\\", "\\\\SRV\\C:\\AREA1.LST"}}),
       "C:\\FILES\\",
       {true, "C:\\FILES\\", "FILES.BBS"}},
      {"a download directory without a drive ignores the list file",
       AreaDatBytes({{"\\FILES\\", "C:\\MAX\\AREA1.LST"}}),
       "\\files\\",
       {true, "\\FILES\\", "FILES.BBS"}},
      {"a NUL inside the stored directory is part of it",
       AreaDatBytes({{"C:\\FI" + nul + "X\\", ""}}),
       "c:\\fi" + nul + "x\\",
       {true, "C:\\FI" + nul + "X\\", "FILES.BBS"}},
      {"two records with the same directory: the first wins",
       AreaDatBytes({{"C:\\OTHER\\", "C:\\O.LST"},
                     {"C:\\FILES\\", "C:\\FIRST.LST"},
                     {"c:\\files\\", "C:\\SECOND.LST"}}),
       "C:\\FILES\\",
       {true, "C:\\FIRST.LST", ""}},
      {"the first wins also when it has no list file",
       AreaDatBytes({{"c:\\files\\", ""}, {"C:\\FILES\\", "C:\\SECOND.LST"}}),
       "C:\\FILES\\",
       {true, "c:\\files\\", "FILES.BBS"}},
      {"the short last record is never compared",
       AreaDatBytes({{"C:\\OTHER\\", ""}},
                    AreaRecordBytes({"C:\\FILES\\", "C:\\A.LST"}).substr(0, 1119)),
       "C:\\FILES\\",
       {false, "C:\\FILES\\", ""}},
      {"a whole record before a short rest is compared",
       AreaDatBytes({{"C:\\FILES\\", ""}}, AreaRecordBytes({"C:\\FILES\\", ""}).substr(0, 800)),
       "C:\\FILES\\",
       {true, "C:\\FILES\\", "FILES.BBS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Lookup got = LookUp(c.areaDat, c.directory);
    EXPECT_EQ(got.found, c.expected.found);
    EXPECT_EQ(got.directory, c.expected.directory);
    EXPECT_EQ(got.listName, c.expected.listName);
  }
}

// With 58 records to a full buffer, number 57 is the last of the first buffer and 58 the first of
// the next, so the wanted records lie on both sides of the border. The 200 entries also make the
// index grow from 16 slots to 512, the first doubling that reaches twice their number.
TEST(FindAreaByDirectoryTest, FindsARecordFarIntoTheFile) {
  std::vector<AreaSetup> areas;
  for (int i = 0; i < 200; ++i) areas.push_back({"C:\\AREA" + std::to_string(i) + "\\", ""});
  for (const int wanted : {0, 57, 58, 59, 199}) {
    const Lookup got = LookUp(AreaDatBytes(areas), "c:\\area" + std::to_string(wanted) + "\\");
    EXPECT_TRUE(got.found) << wanted;
    EXPECT_EQ(got.directory, areas[static_cast<std::size_t>(wanted)].downloadDir);
  }
}

// The lookup asks for "area.dat" whatever the file is called on disk. Each spelling gets a
// directory of its own, so a file with another spelling cannot answer in its place.
TEST(FindAreaByDirectoryTest, FileNameIsFoundWithoutRegardToLetterCase) {
  for (const char* name : {"Area.Dat", "area.dat", "AREA.DAT"}) {
    const Lookup got = LookUp(AreaDatBytes({{"C:\\FILES\\", ""}}), "C:\\FILES\\", name);
    EXPECT_TRUE(got.found) << name;
    EXPECT_EQ(got.directory, "C:\\FILES\\") << name;
    EXPECT_EQ(got.listName, "FILES.BBS") << name;
  }
}

TEST(FindAreaByDirectoryTest, EveryCallReadsTheFileAfresh) {
  InScratchDir here;
  WriteFile(here.dir / "AREA.DAT", AreaDatBytes({{"C:\\OLD\\", ""}}));
  const ShortString dir("C:\\NEW\\");
  EXPECT_EQ(FindAreaByDirectory(dir).result, AreaLookup::NotFound);
  // The file grows from one record to two, 1120 to 2240 bytes, so its size alone shows that the
  // table is out of date. The lookup after the next one finds the file unchanged and is answered
  // from the table.
  WriteFile(here.dir / "AREA.DAT", AreaDatBytes({{"C:\\OLD\\", ""}, {"C:\\NEW\\", ""}}));
  EXPECT_EQ(FindAreaByDirectory(dir).result, AreaLookup::Found);
  EXPECT_EQ(FindAreaByDirectory(dir).result, AreaLookup::Found)
      << "the second call starts at the top again";
}

// Installs fault rules for the life of the object.
struct FaultRules {
  // The rules are global, not held by the object, so two of these must not overlap. A rule text
  // that does not parse is reported with EXPECT, as a fatal assertion cannot be used in a
  // constructor.
  explicit FaultRules(std::string_view text) {
    std::vector<FaultRule> rules;
    EXPECT_TRUE(ParseFaultRules(text, rules));
    SetFaultRules(std::move(rules));
  }
  // Clearing in the destructor also covers a test that leaves early, whose rules would otherwise
  // hit the tests after it.
  ~FaultRules() { ClearFaultRules(); }
  // A copy would clear the rules when it goes, while the first object still counts on them.
  FaultRules(const FaultRules&) = delete;
  FaultRules& operator=(const FaultRules&) = delete;
};

// Sets access and modification time to a whole second. Two quick writes may get the same time from
// the system, so the tests give times that surely differ.
void SetModified(const std::string& path, long seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The same whether the run holds AREA.DAT locked (then the locked file is looked at while it
// keeps its name) or not.
void ReadOnceWhileTheFileStaysTheSame(bool locked) {
  InScratchDir here;
  const std::string path = here.dir / "AREA.DAT";
  WriteFile(path, AreaDatBytes({{"C:\\OLD\\", ""}, {"C:\\B\\", "C:\\B.LST"}}));
  if (locked) {
    // The lock comes after the file is written, since locking does nothing when there is no
    // AREA.DAT.
    ASSERT_FALSE(LockAreaFileForRun().failed());
  }
  // This lookup fills the table; without it the first one under the fault rules would have to open
  // the file and would fail.
  EXPECT_EQ(FindAreaByDirectory("c:\\old\\").result, AreaLookup::Found);
  {
    // Any open or read of the file would fail now: the lookups use what was read.
    FaultRules faults("open@area.dat#1+,read@area.dat#1+");
    // A hit and a miss are both answered from the table: a directory that is not in it is no
    // reason to read the file again.
    for (int i = 0; i < 3; ++i) {
      const AreaLookup lookup = FindAreaByDirectory("C:\\B\\");
      EXPECT_EQ(lookup.result, AreaLookup::Found);
      EXPECT_EQ(lookup.directory, "C:\\B.LST");
      EXPECT_EQ(FindAreaByDirectory("C:\\NEW\\").result, AreaLookup::NotFound);
    }
  }
  // A file of the same size put in its place is another inode; one written in place is
  // known by its modification time.
  struct Change {
    const char* name;
    bool replace;
  };
  for (const Change& c : {Change{"written in place", false}, Change{"put in place", true}}) {
    SCOPED_TRACE(c.name);
    // NEW takes the place of OLD with the same length and the number of records stays two, so the
    // size cannot give the change away.
    const std::string bytes = AreaDatBytes({{"C:\\NEW\\", ""}, {"C:\\B\\", "C:\\C.LST"}});
    if (c.replace) {
      WriteFile(here.dir / "NEW.DAT", bytes);
      // The rename leaves the old file without a name. In the locked run its link count is then
      // zero, so the lookup turns from the locked file to the one under the name.
      ASSERT_EQ(rename((here.dir / "NEW.DAT").c_str(), path.c_str()), 0);
    } else {
      // The table has to hold the file with this known time before the contents change, so the
      // lookup below reads it again, still with the old records. The write then gets a time one
      // second later, however fast the test runs.
      SetModified(path, 1000000000);
      EXPECT_EQ(FindAreaByDirectory("C:\\NEW\\").result, AreaLookup::NotFound);
      WriteFile(path, bytes);
      SetModified(path, 1000000001);
    }
    // The new directory is found, the other record has its new list file and the old directory is
    // gone: the table is replaced, not added to.
    EXPECT_EQ(FindAreaByDirectory("C:\\NEW\\").result, AreaLookup::Found);
    EXPECT_EQ(FindAreaByDirectory("C:\\B\\").directory, "C:\\C.LST");
    EXPECT_EQ(FindAreaByDirectory("C:\\OLD\\").result, AreaLookup::NotFound);
    // Puts the first contents back for the next round, again with a time not used before.
    WriteFile(path, AreaDatBytes({{"C:\\OLD\\", ""}, {"C:\\B\\", "C:\\B.LST"}}));
    SetModified(path, 1000000002);
    EXPECT_EQ(FindAreaByDirectory("C:\\OLD\\").result, AreaLookup::Found);
  }
  // A file that went away is no area file any more.
  ASSERT_EQ(unlink(path.c_str()), 0);
  // In the locked run the removed file is still open, but with no links left it does not count;
  // the file under the name cannot be opened either, so the old table is dropped.
  EXPECT_EQ(FindAreaByDirectory("C:\\OLD\\").result, AreaLookup::NoAreaFile);
  // The lock file is static and would stay open into later tests. In the unlocked run there is no
  // lock to let go of.
  UnlockAreaFileForRun();
}

TEST(FindAreaByDirectoryTest, TheRecordsAreReadOnceWhileTheFileStaysTheSame) {
  ReadOnceWhileTheFileStaysTheSame(false);
  ReadOnceWhileTheFileStaysTheSame(true);
}

// A failed load leaves the table empty and not marked as loaded. The last lookup sees the very
// same file, yet reads it and finds the area, so the failure is not remembered.
TEST(FindAreaByDirectoryTest, AReadThatFailsIsAFailureOfEveryLookupUntilTheFileIsRead) {
  InScratchDir here;
  WriteFile(here.dir / "AREA.DAT", AreaDatBytes({{"C:\\A\\", ""}}));
  {
    FaultRules faults("read@area.dat=EIO");
    const AreaLookup lookup = FindAreaByDirectory("C:\\A\\");
    EXPECT_EQ(lookup.result, AreaLookup::Failed);
    EXPECT_EQ(lookup.failure.what, std::string_view("cannot read"));
  }
  EXPECT_EQ(FindAreaByDirectory("C:\\A\\").result, AreaLookup::Found);
}

// Having no area file is a result of its own and not a failure, so failure stays empty, and the
// caller still gets its directory back trimmed. A directory under that name can be looked at but
// not read as a file, and gives the same result.
TEST(FindAreaByDirectoryTest, AnAreaFileThatCannotBeOpenedIsNoAreaFile) {
  for (const bool directoryInTheWay : {false, true}) {
    SCOPED_TRACE(directoryInTheWay ? "a directory named AREA.DAT" : "no AREA.DAT");
    InScratchDir here;
    if (directoryInTheWay) test::MakeDirs(here.dir / "AREA.DAT");
    const AreaLookup lookup = FindAreaByDirectory(" C:\\FILES\\ ");
    EXPECT_EQ(lookup.result, AreaLookup::NoAreaFile);
    EXPECT_EQ(lookup.directory, "C:\\FILES\\");
    EXPECT_FALSE(lookup.failure.failed());
  }
}

}  // namespace
}  // namespace taly
