#include "filelist/process_list.h"

#include <string>

#include "console/console.h"
#include "filelist/list_line.h"
#include "filelist/list_rewrite.h"
#include "filelist/space_alarm.h"
#include "hints/hints.h"
#include "os/fatal.h"
#include "os/file_io.h"
#include "run/activity_log.h"
#include "util/paths.h"
#include "util/picture.h"
#include "util/text.h"

namespace taly {

namespace {

// A message that starts on a line of its own: CR LF, the text, the path, CR LF.
void WriteMessage(std::string_view text, const ShortString& path) {
  ConsoleLineEnd();
  ConsoleWrite(text);
  ConsoleWriteLine(path.view());
}

void WriteNotEnoughSpace(const ShortString& listPath, std::int64_t freeBytes,
                         std::int64_t listBytes) {
  ConsoleWrite(" Not enough disk space to update: ");
  ConsoleWriteLine(listPath.view());
  ConsoleWriteLine(SpaceFigures("Space left on ", listPath, " ", freeBytes,
                                " bytes.Files.bbs size:", listBytes));
  ConsoleLineEnd();
}

void WriteSpaceFigures(bool haveFree, std::int64_t freeBytes, std::int64_t listBytes) {
  if (haveFree) {
    ConsoleWrite("Space left:    ");
    ConsoleWrite(PictureFigure("###,###,###", freeBytes).view());
    ConsoleWriteLine(" bytes.");
  }
  ConsoleWrite("Files.bbs size:");
  ConsoleWrite(PictureFigure("###,###,###", listBytes).view());
  ConsoleWriteLine(" bytes.");
}

void WriteProgress(const ShortString& listPath) {
  ConsoleStartOfRow();
  ConsoleWrite("Processing ");
  ConsoleWrite(LowerCase(listPath).view());
  ConsoleClearToEndOfRow();
}

// Applies the selected operations to one file line (its first 255 bytes; the rest of a
// longer line follows the result unchanged).
void ProcessFileLine(std::string& line, LineRest& rest, const RunOptions& options) {
  const CounterField field = FindCounterField(line, options.counter);
  if (options.removeCounters && field.found) RemoveCounterField(line, field);
  if (options.addCounters && !field.found) AddCounter(line, options.counter);
  if (options.removeExtraSpaces) {
    SqueezeSpaces(line, options.counter);
    if (line.empty()) DropRest(rest);  // a line that begins with the open bracket goes whole
  }
  if (options.changeBracketType) ChangeBrackets(line, options.counter);
}

// The maintenance pass's part of a rewrite: the line edits, the console lines that belong to
// the whole rewrite (the space figures and the progress line, on the first attempt only), and
// the backup before the replacement.
struct Maintenance {
  const ShortString& listPath;
  const RunOptions& options;
  std::uint64_t& processedLines;
  std::uint64_t lines = 0;  // of the current attempt

  void Reached(RewriteStep step, const ListRewrite& rewrite) {
    if (step == RewriteStep::ListOpened) {
      lines = 0;
      if (options.verbose && rewrite.attempt == 1) {
        WriteSpaceFigures(rewrite.haveFree, rewrite.freeBytes, rewrite.listBytes);
      }
    } else if (rewrite.attempt == 1) {
      WriteProgress(listPath);
    }
  }

  LineEdit EditLine(std::string& line, LineRest& rest) {
    const LineKind kind = KindOfLine(line);
    if (kind != LineKind::PassedOver) ++lines;
    if (kind == LineKind::File) ProcessFileLine(line, rest, options);
    return LineEdit::Next;
  }

  // The backup: the old list under the extension OLD, as a second name of the same file (or
  // a copy where links are not possible), so the list's own name is never empty. A list that
  // changed was worked on again before this, and its backup stays as it is until here. The
  // backup is made beside the list file (where its links lead); messages name it as the DOS
  // path of the list gives it.
  BeforeReplacement MakeBackup(ListRewrite& rewrite) {
    processedLines += lines;
    const ShortString backupPath = WithExtension(rewrite.filePath, "OLD");
    // A list named with the backup's extension would be its own backup: it is rewritten
    // without one.
    if (SameDosPath(backupPath, rewrite.filePath)) return BeforeReplacement::Replace;
    if (FileExists(backupPath) && !EraseFile(backupPath).ok()) {
      return GiveUp("Cant delete file ", LowerCase(WithExtension(listPath, "OLD")));
    }
    if (!LinkFile(rewrite.filePath, backupPath).ok() &&
        !CopyFileBytes(rewrite.filePath, backupPath).ok()) {
      return GiveUp("Cant rename .BBS to .OLD in directory ", LowerCase(listPath));
    }
    return BeforeReplacement::Replace;
  }

  BeforeReplacement GiveUp(std::string_view message, const ShortString& path) {
    WriteMessage(message, path);
    return BeforeReplacement::GiveUp;
  }
};

void ReportOutcome(const RewriteResult& result, const ShortString& listPath,
                   const RunOptions& options) {
  switch (result.outcome) {
    case RewriteOutcome::Done:
    case RewriteOutcome::Unchanged:
    case RewriteOutcome::GivenUp:        // reported by the backup step
    case RewriteOutcome::StoppedByEdit:  // the maintenance edits never stop
    case RewriteOutcome::LeftAlone:      // nor leave a list
      return;
    case RewriteOutcome::CannotOpen:
      ReportRefusal(result.failure);
      WriteMessage("Cant open ", UpperCase(listPath));
      HintUnmappedDrive(listPath);
      return;
    case RewriteOutcome::NoRoom:
      WriteNotEnoughSpace(listPath, result.freeBytes, result.listBytes);
      SoundSpaceAlarm(listPath, result.freeBytes, result.listBytes, options.activityLogOn);
      return;
    case RewriteOutcome::CannotCreateTemporary:
      WriteMessage("Cant open temporary file ($$$)", LowerCase(listPath));
      return;
    case RewriteOutcome::ReadFailed:
    case RewriteOutcome::WriteFailed:
    case RewriteOutcome::Failed:
      EndRunWith(result.failure);
    case RewriteOutcome::RenameFailed:
    case RewriteOutcome::KeptChanging:  // it stays as the other program left it
      WriteMessage("Cant rename .$$$ to .BBS in directory ", LowerCase(listPath));
      return;
  }
}

}  // namespace

void ProcessListFile(const ShortString& listPath, const RunOptions& options,
                     std::uint64_t& processedLines) {
  if (options.confidenceCheck) {
    ConsoleWriteLine(listPath.view());
    return;
  }
  Maintenance job{listPath, options, processedLines};
  RewriteSteps steps;
  steps.reached = [&job](RewriteStep step, const ListRewrite& r) { job.Reached(step, r); };
  steps.editLine = [&job](std::string& line, LineRest& rest) { return job.EditLine(line, rest); };
  steps.beforeReplacement = [&job](ListRewrite& r) { return job.MakeBackup(r); };
  const RewriteResult result = RewriteList(listPath, steps);
  // A list left alone because nothing in it changed was handled all the same.
  if (result.outcome == RewriteOutcome::Unchanged) processedLines += job.lines;
  ReportOutcome(result, listPath, options);
}

}  // namespace taly
