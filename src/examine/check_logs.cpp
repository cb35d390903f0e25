/*
 * Checks the logs a run works with and writes one line for each. CheckLogs passes each log to
 * CheckLog with the function that knows its download lines; CheckLog probes the path first and,
 * when the file is readable, has SurveyLog read it for the facts. SurveyLog goes through the log
 * three times: for the last marker, for the number of lines, and for the lines after the marker.
 * CheckActivityLogFile judges TALY.LOG by the probe alone and never reads its text.
 */
#include "examine/check_logs.h"

#include <cstdint>
#include <string>

#include "downloads/log_lines.h"
#include "examine/each_line.h"
#include "hints/hints.h"
#include "os/file_io.h"
#include "os/path_probe.h"

namespace taly {

namespace {

constexpr std::string_view kActivityLogFile = "TALY.LOG";

// What one pass over a log found.
struct LogSurvey {
  std::uint64_t lines = 0;
  std::uint64_t lastMarker = 0;  // its line number, 0 without one
  std::uint64_t newLines = 0;    // lines that are not empty after it
  std::uint64_t downloads = 0;   // download lines among them
};

using IsDownload = bool (*)(const ShortString& line);

// Only whether the line parses matters here; the time and path it gives are dropped.
bool IsBbsDownload(const ShortString& line) {
  ShortString timeText;
  ShortString path;
  return BbsDownloadOfLine(line, timeText, path);
}

bool IsMailerSent(const ShortString& line) {
  ShortString timeText;
  ShortString path;
  return MailerSentOfLine(line, timeText, path);
}

// The last marker is found as the scans find it, and the lines are read as they read them (to
// the log's physical end: a Ctrl-Z inside it is an ordinary byte); the lines are counted in
// all and from the one after the marker, which gives the marker's line number.
IoStatus SurveyLog(const ShortString& path, IsDownload isDownload, LogSurvey& survey) {
  OsFile file;
  IoStatus s = OpenForReading(path, file);
  if (!s.ok()) return s;
  LineAfterMatch afterMarker;
  s = FindLineAfterLastMatch(file, kMarkerText, kMarkerPlaces, afterMarker, EndMark::Ordinary);
  const IoStatus closed = CloseFile(file);
  // The file is closed before either status is looked at; when both fail, the search error is the
  // one reported.
  if (!s.ok() || !closed.ok()) return s.ok() ? closed : s;
  s = ForEachLine(
          path, [&survey](const ShortString&) { ++survey.lines; }, LineAfterMatch(),
          EndMark::Ordinary)
          .status;
  if (!s.ok()) return s;
  std::uint64_t after = 0;
  s = ForEachLine(
          path,
          [&](const ShortString& line) {
            // Counted before the test for empty lines, because the marker's place is worked out
            // from all lines after it.
            ++after;
            if (line.empty()) return;
            ++survey.newLines;
            if (isDownload(line)) ++survey.downloads;
          },
          afterMarker, EndMark::Ordinary)
          .status;
  if (afterMarker.found && after <= survey.lines) survey.lastMarker = survey.lines - after;
  return s;
}

void CheckLog(const std::string& label, const ShortString& path, IsDownload isDownload,
              const std::string& downloadNoun, const std::string& user, CheckTally& tally) {
  CheckLine line;
  line.subject = label + " " + path.str() + " -> " + HostPathText(path);
  std::string unmapped;
  const PathProbe probe = ProbePath(path);
  if (UnmappedDrive(path, unmapped)) {
    line.Problem(unmapped);
  } else if (!probe.exists) {
    line.Problem("not found; the current directory is " + CurrentDirectory());
  } else if (probe.isDirectory) {
    line.Problem("is a directory");
  } else if (!probe.readable) {
    line.Problem("not readable by user " + user);
  } else {
    // Does not end the check: the log is still read, so the facts appear beside this problem.
    if (!probe.writable) {
      line.Problem("not writable by user " + user + ", so no resume marker can be appended");
    }
    LogSurvey survey;
    const IoStatus s = SurveyLog(path, isDownload, survey);
    if (!s.ok()) {
      line.Problem("cannot be read: " + ErrorText(s.error));
    } else {
      line.facts =
          std::string(probe.writable ? "found, appendable, " : "found, ") +
          (survey.lastMarker == 0 ? "no marker yet, "
                                  : "last marker at line " + std::to_string(survey.lastMarker) +
                                        " of " + std::to_string(survey.lines) + ", ") +
          Counted(survey.newLines, "new line") + " (" + Counted(survey.downloads, downloadNoun) +
          ")";
    }
  }
  WriteCheckLine(line, tally);
}

}  // namespace

void CheckLogs(const RunOptions& options, CheckTally& tally) {
  const std::string user = RunningUserName();
  CheckLog("BBS log", options.bbsLogPath, IsBbsDownload, "download line", user, tally);
  if (options.mailerLogGiven) {
    CheckLog("mailer log", options.mailerLogPath, IsMailerSent, "sent-file line", user, tally);
  }
}

void CheckActivityLogFile(CheckTally& tally) {
  const std::string user = RunningUserName();
  CheckLine line;
  line.subject = "activity log TALY.LOG -> " + HostPathText(kActivityLogFile);
  const PathProbe probe = ProbePath(kActivityLogFile);
  if (probe.exists) {
    if (probe.isDirectory) {
      line.Problem("is a directory");
    } else if (!probe.readable || !probe.writable) {
      line.Problem("not writable by user " + user);
    } else {
      line.facts = "writable";
    }
  } else {
    // The empty path stands for the current directory, where /f would create the file; its absence
    // alone is no finding.
    const PathProbe here = ProbePath("");
    if (here.writable) {
      line.facts = "not there yet, /f creates it";
    } else {
      line.Problem("the current directory is not writable by user " + user +
                   ", so /f cannot create it");
    }
  }
  WriteCheckLine(line, tally);
}

}  // namespace taly
