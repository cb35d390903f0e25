/*
 * Checks the setup of AREA.DAT and its areas and reports it line by line. CheckAreas has
 * CheckAreaFile open the file, goes on reading records through the same reader and closes it at
 * the end. For each selected area CheckArea starts one CheckLine, and CheckRecord,
 * CheckOwnListDirectory, CheckList and CheckListLines add their findings to it, going from the
 * record's text to the disk and then to the lines of the list. WriteCheckLine then prints the line
 * and adds its findings to the tally.
 */
#include "examine/check_areas.h"

#include <string>
#include <string_view>
#include <vector>

#include "areas/area_file.h"
#include "examine/each_line.h"
#include "examine/list_counters.h"
#include "filelist/list_line.h"
#include "filelist/list_rewrite.h"
#include "hints/hints.h"
#include "os/file_io.h"
#include "os/path_probe.h"
#include "util/paths.h"

namespace taly {

namespace {

// Limits the numbers that are kept and shown, not the count.
constexpr std::size_t kLinesShown = 5;

// "C:\FILES\ -> /srv/bbs/c/FILES/", or "... -> (not mapped)".
std::string Mapped(const ShortString& dosPath) {
  return dosPath.str() + " -> " + HostPathText(dosPath);
}

// Line numbers as "lines 4, 7, 9", the first few of them.
struct LineNumbers {
  std::uint64_t count = 0;
  std::vector<std::uint64_t> first;

  void Add(std::uint64_t number) {
    ++count;
    if (first.size() < kLinesShown) first.push_back(number);
  }
  std::string Text() const {
    std::string text = count == 1 ? "line " : "lines ";
    for (std::size_t i = 0; i < first.size(); ++i) {
      if (i > 0) text += ", ";
      text += std::to_string(first[i]);
    }
    if (count > first.size()) text += ", ...";
    return text;
  }
};

// What the lines of one list hold.
struct ListSurvey {
  std::uint64_t fileLines = 0;
  std::uint64_t counters = 0;
  LineNumbers notANumber;
  LineNumbers otherStyle[4];  // by the bracket pairs [ ( { <
  std::int64_t bytes = 0;
};

// Both tables and ListSurvey::otherStyle share one index order, so a change in one must be made in
// all three.
constexpr char kOpenBrackets[] = {'[', '(', '{', '<'};
constexpr const char* kPairTexts[] = {"[]", "()", "{}", "<>"};

// A bracket outside the table is filed under index 1, the pair (), so the result always fits the
// four entries.
std::size_t PairIndex(char open) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (kOpenBrackets[i] == open) return i;
  }
  return 1;
}

IoStatus SurveyList(const ShortString& listPath, const RunOptions& options, ListSurvey& survey) {
  std::uint64_t number = 0;
  const LinesRead read = ForEachLine(listPath, [&](const ShortString& line) {
    // Counts every line before the test of its kind, so the reported numbers are places in the
    // whole list and not among its file lines.
    ++number;
    if (KindOfLine(line.view()) != LineKind::File) return;
    ++survey.fileLines;
    const LineCounter counter = CounterOfLine(line.view(), options.counter);
    // Another bracket style is looked for only when the run's own style gives neither a count nor
    // a bad number, so a line falls under one heading at most.
    if (counter.state == CounterState::Count) {
      ++survey.counters;
    } else if (counter.state == CounterState::NotANumber) {
      survey.notANumber.Add(number);
    } else if (const char other = OtherStyleOfLine(line.view(), options.counter)) {
      survey.otherStyle[PairIndex(other)].Add(number);
    }
  });
  survey.bytes = read.bytes;
  return read.status;
}

std::string Pair(const RunOptions& options) {
  // The left side has to be a std::string: the sum of two chars would be a number.
  return std::string(1, options.counter.openBracket) + options.counter.closeBracket;
}

void CheckListLines(const ShortString& listPath, const RunOptions& options, CheckLine& line) {
  ListSurvey survey;
  const IoStatus s = SurveyList(listPath, options, survey);
  // After a failed read the survey may cover only part of the list, so its counts are not
  // reported.
  if (!s.ok()) {
    line.Problem("the list cannot be read: " + ErrorText(s.error));
    return;
  }
  if (survey.notANumber.count > 0) {
    line.Problem(Counted(survey.notANumber.count, "counter") + " in " + Pair(options) +
                 " that hold" + (survey.notANumber.count == 1 ? "s" : "") + " no number (" +
                 survey.notANumber.Text() + ")");
  }
  for (std::size_t i = 0; i < 4; ++i) {
    const LineNumbers& other = survey.otherStyle[i];
    if (other.count == 0) continue;
    line.Warning(Counted(other.count, "line") + " with a counter in " + kPairTexts[i] +
                 " but none in " + Pair(options) + " (" + other.Text() + ")");
  }
  std::int64_t freeBytes = 0;
  // There is no finding when the free space cannot be told. For a list of 5000 bytes the message
  // names 5100 as the least that is needed.
  if (FreeBytesFor(listPath, freeBytes) && !EnoughSpaceFor(freeBytes, survey.bytes)) {
    line.Problem("only " + std::to_string(freeBytes) + " bytes free beside the list of " +
                 std::to_string(survey.bytes) + " bytes: it is not rewritten with less than " +
                 std::to_string(survey.bytes + 100));
  }
  line.facts = Counted(survey.fileLines, "file line") + ", " + std::to_string(survey.counters) +
               " with a counter";
}

// The list: its drive, its directory (where the temporary file goes), the file itself.
void CheckList(const ShortString& listPath, const RunOptions& options, const std::string& user,
               CheckLine& line) {
  // Each of the first three tests ends the check when it fails, since the later ones would only
  // report the same cause again.
  std::string unmapped;
  if (UnmappedDrive(listPath, unmapped)) {
    line.Problem(unmapped);
    return;
  }
  const ShortString directory = DirectoryPart(listPath);
  const PathProbe dir = ProbePath(directory);
  if (!dir.exists) {
    line.Problem("its directory " + directory.str() + " is missing");
    return;
  }
  if (!dir.isDirectory) {
    line.Problem(directory.str() + " is not a directory");
    return;
  }
  const PathProbe list = ProbePath(listPath);
  if (!list.exists) {
    line.Problem("the list is missing");
  } else if (list.isDirectory) {
    line.Problem("the list is a directory");
  } else if (!list.readable) {
    line.Problem("the list is not readable by user " + user);
  } else if (!list.writable) {
    line.Warning("the list is not writable by user " + user +
                 " (taly replaces it all the same, with the same permission bits)");
  }
  // Judged apart from the list, because the new text goes to a temporary file in this directory; a
  // list that is itself writable can still fail here.
  if (!dir.writable) {
    line.Problem("its directory is not writable by user " + user +
                 " (no temporary file can be made)");
  }
  // FILES.BBS gives FILES.$$$ in the same directory.
  const ShortString temporary = WithExtension(listPath, "$$$");
  if (FileExists(temporary)) {
    line.Warning(FileNamePart(temporary).str() + " is left from an earlier run");
  }
  // An unwritable list is still read; a missing one, a directory or an unreadable one has its
  // finding already.
  if (list.exists && !list.isDirectory && list.readable) CheckListLines(listPath, options, line);
}

bool HoldsNul(const ShortString& text) {
  // Pos gives 0 when the character does not occur.
  return text.Pos('\0') != 0;
}

// What AREA.DAT itself says of the area, before anything is looked at on the disk. Gives
// false when the list is not worth looking at.
bool CheckRecord(const AreaRecord& area, bool hasList, CheckLine& line) {
  const bool ownList = StartsWithDrive(area.listFile);
  if (!hasList) {
    line.Warning(area.downloadDir.empty() && area.listFile.empty()
                     ? "an empty record: taly passes it over"
                     : "neither the download directory nor the own list begins with a drive "
                       "letter: taly passes this area over");
    return false;
  }
  if (HoldsNul(area.downloadDir)) {
    line.Warning(
        "the download directory holds a NUL byte with more text after it, which taly "
        "reads as part of the directory");
  }
  if (HoldsNul(area.listFile)) {
    line.Warning(
        "the own list holds a NUL byte with more text after it, which taly reads as "
        "part of the name");
  }
  if (!area.listFile.empty() && !ownList) {
    line.Warning("the own list " + area.listFile.str() +
                 " has no drive letter, so taly uses FILES.BBS in the download directory");
  }
  if (ownList && !StartsWithDrive(area.downloadDir)) {
    line.Warning("the download directory has no drive letter: downloads are counted in " +
                 area.downloadDir.str() + "FILES.BBS, not in the own list");
  }
  if (!area.downloadDir.empty() && area.downloadDir.Last() != '\\') {
    if (ownList) {
      line.Warning(
          "the download directory does not end with a backslash, so no download "
          "from it is ever counted");
      // An own list is found without the download directory, so it is still worth checking.
      return true;
    }
    // Directory and file name are joined without a separator: C:\FILES\UTIL gives
    // C:\FILES\UTILFILES.BBS.
    line.Warning(
        "the download directory does not end with a backslash, so no download from "
        "it is ever counted, and its list is looked for as " +
        (area.downloadDir + "FILES.BBS").str());
    return false;
  }
  return true;
}

// An area with its own list does not need its download directory: it is only compared with
// the directories of logged downloads.
void CheckOwnListDirectory(const AreaRecord& area, CheckLine& line) {
  // A missing drive letter already has its warning from CheckRecord.
  if (!StartsWithDrive(area.downloadDir)) return;
  std::string unmapped;
  if (UnmappedDrive(area.downloadDir, unmapped)) return;
  const PathProbe dir = ProbePath(area.downloadDir);
  if (!dir.exists || !dir.isDirectory) {
    line.Warning("the download directory is missing (taly itself needs only the own list)");
  }
}

void CheckArea(std::uint64_t number, const AreaRecord& area, const RunOptions& options,
               const std::string& user, CheckTally& tally) {
  CheckLine line;
  ShortString listPath;
  const bool hasList = ListPathOfArea(area, listPath);
  const bool ownList = StartsWithDrive(area.listFile);
  line.subject =
      "area " + std::to_string(number) + ": " +
      (area.downloadDir.empty() ? std::string("(no download directory)")
                                : Mapped(area.downloadDir)) +
      (!hasList ? ", no list" : (ownList ? ", own list " : ", list ") + Mapped(listPath));
  // When CheckRecord gives false the disk is left alone, but the line is still written with the
  // findings so far.
  if (CheckRecord(area, hasList, line)) {
    if (ownList) CheckOwnListDirectory(area, line);
    CheckList(listPath, options, user, line);
  }
  WriteCheckLine(line, tally);
}

// The AREA.DAT line. False when the areas cannot be read.
bool CheckAreaFile(const RunOptions& options, AreaFileReader& reader, const std::string& user,
                   CheckTally& tally) {
  CheckLine line;
  line.subject = "AREA.DAT -> " + HostPathText(kAreaFileName);
  const PathProbe probe = ProbePath(kAreaFileName);
  // Stays false unless the file was really opened; when true, the reader stays open for the caller
  // to read and close.
  bool readable = false;
  if (!probe.exists) {
    line.Problem("not found in the current directory");
  } else if (probe.isDirectory) {
    line.Problem("is a directory");
  } else if (!probe.readable) {
    line.Problem("not readable by user " + user);
  } else {
    const IoStatus s = OpenAreaFile(reader);
    readable = s.ok();
    if (!readable) line.Problem("cannot be opened: " + ErrorText(s.error));
  }
  if (readable) {
    const std::int64_t bytes = FileSize(reader.file);
    // Two whole records and 7 bytes more give a rest of 7 and, by the division below, 2 areas.
    const std::int64_t rest = bytes % static_cast<std::int64_t>(kAreaRecordBytes);
    if (bytes < 6) {
      line.Problem("holds fewer than 6 bytes, so every run ends at start-up");
    } else if (rest != 0) {
      line.Warning(Counted(static_cast<std::uint64_t>(rest), "byte") +
                   " after the last whole record, which taly never reads");
    }
    line.facts = Counted(static_cast<std::uint64_t>(bytes) / kAreaRecordBytes, "area") +
                 ", counters in " + Pair(options);
  }
  WriteCheckLine(line, tally);
  return readable;
}

}  // namespace

std::uint64_t CheckAreas(const RunOptions& options, const AreaSelection& selection,
                         CheckTally& tally) {
  const std::string user = RunningUserName();
  AreaFileReader reader;
  if (!CheckAreaFile(options, reader, user, tally)) return 0;
  std::uint64_t number = 0;
  std::uint64_t checked = 0;
  AreaRecord area;
  IoStatus s;
  AreaRead r;
  while ((r = ReadAreaRecord(reader, area, s)) == AreaRead::Record) {
    // Counts the records that are not selected too, so an area keeps its number whether or not
    // --area is given.
    ++number;
    if (!AreaSelected(area, selection)) continue;
    ++checked;
    CheckArea(number, area, options, user, tally);
  }
  CloseAreaFile(reader);
  CheckLine line;
  // A failed read comes first: the area asked for might stand among the records not reached.
  if (r == AreaRead::Failed) {
    line.subject = "AREA.DAT";
    line.Problem("cannot be read after record " + std::to_string(number) + ": " +
                 ErrorText(s.error));
    WriteCheckLine(line, tally);
  } else if (checked == 0 && !selection.all) {
    // With all areas selected, an AREA.DAT without records gets no line here.
    line.subject = "area " + selection.directory.str();
    line.Problem("no area has this download directory");
    WriteCheckLine(line, tally);
  }
  return checked;
}

}  // namespace taly
