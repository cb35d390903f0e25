#include "areas/area_text.h"

#include <gtest/gtest.h>

#include <string>

namespace taly {
namespace {

using namespace std::string_literals;

AreaRecord Area(std::string_view dir, std::string_view list) {
  return AreaRecord{ShortString(dir), ShortString(list)};
}

TEST(AreaTextTest, LinesOfAreasAndBack) {
  const struct Case {
    AreaRecord area;
    std::string line;
  } cases[] = {
      {Area("C:\\FILES\\UTIL\\", ""), "C:\\FILES\\UTIL\\\t"},
      {Area("C:\\FILES\\DOCS\\", "C:\\MAX\\LISTS\\DOCS.LST"),
       "C:\\FILES\\DOCS\\\tC:\\MAX\\LISTS\\DOCS.LST"},
      {Area("", ""), "\t"},
      {Area("", "C:\\L.BBS"), "\tC:\\L.BBS"},
      // Bytes that cannot stand in a line, and the escape's own "<".
      {Area("C:\\A\0OLD\\"s, "C:\\X\tY<Z>"), "C:\\A<00>OLD\\\tC:\\X<09>Y<3C>Z>"},
      {Area("C:\\\r\n\x1a\x7f", "C:\\\x1bX"), "C:\\<0D><0A><1A><7F>\tC:\\<1B>X"},
      // A "#" that begins the line would make it a comment; elsewhere it stays.
      {Area("#1\\", "#2"), "<23>1\\\t#2"},
      // Code page 437 bytes are written as they are.
      {Area("C:\\\x84\xe1\\", ""), "C:\\\x84\xe1\\\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(AreaTextLine(c.area), c.line);
    const AreaTextParse parse = ParseAreaTextLine(c.line);
    ASSERT_EQ(parse.kind, AreaTextKind::Area) << parse.why;
    EXPECT_EQ(parse.area.downloadDir, c.area.downloadDir);
    EXPECT_EQ(parse.area.listFile, c.area.listFile);
  }
}

TEST(AreaTextTest, FieldsAreTrimmedAsTheProgramReadsThem) {
  const AreaTextParse parse = ParseAreaTextLine("  C:\\FILES\\ <00>\t<01> C:\\L.BBS  ");
  ASSERT_EQ(parse.kind, AreaTextKind::Area);
  EXPECT_EQ(parse.area.downloadDir, "C:\\FILES\\");
  EXPECT_EQ(parse.area.listFile, "C:\\L.BBS");
  // The escapes of lower-case hex digits are read too.
  EXPECT_EQ(ParseAreaTextLine("C:\\<3c>\t").area.downloadDir, "C:\\<");
}

TEST(AreaTextTest, CommentsAndEmptyLinesAreSkipped) {
  for (const char* line : {"", "#", "# C:\\FILES\\\tC:\\X.BBS"}) {
    EXPECT_EQ(ParseAreaTextLine(line).kind, AreaTextKind::Skipped) << line;
  }
}

TEST(AreaTextTest, InvalidLinesAreRefusedWithTheirReason) {
  const std::string eighty(77, 'x');
  const struct Case {
    std::string line;
    std::string why;
  } cases[] = {
      {"C:\\FILES\\UTIL\\   C:\\L.BBS",
       "no TAB between the download directory and the own list file"},
      {" ", "no TAB between the download directory and the own list file"},
      {"C:\\\tC:\\L\t", "more than one TAB (a TAB inside a field is written <09>)"},
      {"C:\\<0>\t", "\"<\" at byte 4 starts no <XX> escape (a \"<\" itself is written <3C>)"},
      {"C:\\\tC:<GG>", "\"<\" at byte 7 starts no <XX> escape (a \"<\" itself is written <3C>)"},
      {"C:\\<", "no TAB between the download directory and the own list file"},
      {"C:\\<\t", "\"<\" at byte 4 starts no <XX> escape (a \"<\" itself is written <3C>)"},
      {"C:\\" + eighty + "y\t", "download directory of 81 bytes; a field holds at most 80"},
      {"\tC:\\" + eighty + "<00>z", "own list file of 82 bytes; a field holds at most 80"},
      {std::string(300, 'x') + "\t", "download directory of 300 bytes; a field holds at most 80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const AreaTextParse parse = ParseAreaTextLine(c.line);
    EXPECT_EQ(parse.kind, AreaTextKind::Invalid);
    EXPECT_EQ(parse.why, c.why);
  }
  // Exactly 80 bytes fit, and so do blanks around them.
  EXPECT_EQ(ParseAreaTextLine("C:\\" + eighty + "\t  ").kind, AreaTextKind::Area);
  EXPECT_EQ(ParseAreaTextLine("  C:\\" + eighty + "  \t").kind, AreaTextKind::Area);
}

TEST(AreaTextTest, PuttingFieldsKeepsEveryOtherByteAndUnchangedFields) {
  std::string record(kAreaRecordBytes, '\xA5');
  // A field as an old program left it: the text, a NUL, and what an older text left behind.
  const std::string oldDir = "C:\\FILES\\  \0OLD\\"s;
  std::string dirField = oldDir;
  dirField.resize(kAreaFieldBytes, ' ');
  record.replace(kDownloadDirOffset, kAreaFieldBytes, dirField);
  std::string listField = "C:\\L.BBS" + std::string(72, '\0');
  listField[79] = ' ';
  record.replace(kListFileOffset, kAreaFieldBytes, listField);
  const std::string before = record;

  // The same texts: nothing changes, the fill of both fields included.
  PutAreaFields(Area(oldDir, "C:\\L.BBS"), record.data());
  EXPECT_EQ(record, before);

  // A new list text: only that field is written, as the text and NUL bytes.
  PutAreaFields(Area(oldDir, "D:\\NEW.BBS"), record.data());
  std::string expected = before;
  expected.replace(kListFileOffset, kAreaFieldBytes, "D:\\NEW.BBS" + std::string(70, '\0'));
  EXPECT_EQ(record, expected);

  PutAreaFields(Area("", ""), record.data());
  expected.replace(kDownloadDirOffset, kAreaFieldBytes, std::string(80, '\0'));
  expected.replace(kListFileOffset, kAreaFieldBytes, std::string(80, '\0'));
  EXPECT_EQ(record, expected);
  const AreaRecord read = ParseAreaRecord(record.data());
  EXPECT_TRUE(read.downloadDir.empty());
  EXPECT_TRUE(read.listFile.empty());
}

}  // namespace
}  // namespace taly
