#include "filelist/process_list.h"

#include <string>

#include "console/console.h"
#include "filelist/list_line.h"
#include "filelist/list_rewrite.h"
#include "os/fatal.h"
#include "os/file_io.h"
#include "os/text_file.h"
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
  std::string line = "Space left on ";
  line.push_back(static_cast<char>(UpperChar(listPath.First())));
  line.push_back(' ');
  line.append(PictureLong("###,###,###", freeBytes).view());
  line.append(" bytes.Files.bbs size:");
  line.append(PictureLong("###,###", listBytes).view());
  line.append(" bytes.");
  ConsoleWriteLine(line);
  ConsoleLineEnd();
}

void WriteSpaceFigures(bool haveFree, std::int64_t freeBytes, std::int64_t listBytes) {
  if (haveFree) {
    ConsoleWrite("Space left:    ");
    ConsoleWrite(PictureLong("###,###,###", freeBytes).view());
    ConsoleWriteLine(" bytes.");
  }
  ConsoleWrite("Files.bbs size:");
  ConsoleWrite(PictureLong("###,###,###", listBytes).view());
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
void ProcessFileLine(std::string& line, std::string& rest, const RunOptions& options) {
  const CounterField field = FindCounterField(line, options.counter);
  if (options.removeCounters && field.found) RemoveCounterField(line, field);
  if (options.addCounters && !field.found) AddCounter(line, options.counter);
  if (options.removeExtraSpaces) {
    SqueezeSpaces(line, options.counter);
    if (line.empty()) rest.clear();  // a line that begins with the open bracket goes whole
  }
  if (options.changeBracketType) ChangeBrackets(line, options.counter);
}

enum class Attempt { Finished, ListChanged };

// One pass over the list: copy it through the operations into the temporary file and put
// the result in place. Console lines that belong to the whole rewrite (the space figures
// and the progress line) are written on the first attempt only.
Attempt RewriteOnce(const ShortString& listPath, const RunOptions& options,
                    std::uint64_t& processedLines, bool firstAttempt) {
  ListRewrite rewrite;
  if (!OpenListForRewrite(listPath, rewrite)) {
    WriteMessage("Cant open ", UpperCase(listPath));
    return Attempt::Finished;
  }
  if (!RoomToRewrite(rewrite)) {
    WriteNotEnoughSpace(listPath, rewrite.freeBytes, rewrite.listBytes);
    AlarmBeep();
    if (options.activityLogOn) WriteDiskSpaceEntry(listPath, rewrite.freeBytes, rewrite.listBytes);
    AbandonRewrite(rewrite, TemporaryFile::Keep);
    return Attempt::Finished;
  }
  if (options.verbose && firstAttempt) {
    WriteSpaceFigures(rewrite.haveFree, rewrite.freeBytes, rewrite.listBytes);
  }
  if (!CreateTemporaryFile(rewrite)) {
    WriteMessage("Cant open temporary file ($$$)", LowerCase(listPath));
    AbandonRewrite(rewrite, TemporaryFile::Keep);
    return Attempt::Finished;
  }
  if (firstAttempt) WriteProgress(listPath);

  std::uint64_t lines = 0;
  std::string line;
  std::string rest;
  while (ReadListLine(rewrite, line, rest)) {
    const LineKind kind = KindOfLine(line);
    if (kind != LineKind::PassedOver) ++lines;
    if (kind == LineKind::File) ProcessFileLine(line, rest, options);
    const IoStatus s = WriteListLine(rewrite, line, rest);
    if (!s.ok()) {
      DiscardTemporaryFile(rewrite.temporary);
      FatalIoError("cannot write", rewrite.temporaryPath, s.error);
    }
  }
  const IoStatus s = FinishTemporaryFile(rewrite.temporary, rewrite.list.file);
  if (!s.ok()) FatalIoError("cannot write", rewrite.temporaryPath, s.error);

  // The old list stays open until the new one is in place (see PutNewListInPlace). Every
  // way out before that closes it.
  auto giveUp = [&](std::string_view message, const ShortString& path) {
    WriteMessage(message, path);
    AbandonRewrite(rewrite, TemporaryFile::Keep);
    processedLines += lines;
    return Attempt::Finished;
  };

  // A list that changed since it was read is worked on again; its backup stays as it is.
  if (!ListUnchanged(listPath, rewrite.identity)) {
    AbandonRewrite(rewrite, TemporaryFile::Remove);
    return Attempt::ListChanged;
  }
  // The backup: the old list under the extension OLD, as a second name of the same file
  // (or a copy where links are not possible), so the list's own name is never empty.
  const ShortString backupPath = WithExtension(listPath, "OLD");
  const bool listIsBackup = SameDosPath(backupPath, listPath);
  if (!listIsBackup) {
    if (FileExists(backupPath) && !EraseFile(backupPath).ok()) {
      return giveUp("Cant delete file ", LowerCase(backupPath));
    }
    if (!LinkFile(listPath, backupPath).ok() && !CopyFileBytes(listPath, backupPath).ok()) {
      return giveUp("Cant rename .BBS to .OLD in directory ", LowerCase(listPath));
    }
  }
  const ShortString newListPath = WithExtension(listPath, "BBS");
  // A list named with the backup's extension is the backup now: it stays, and the new list
  // does not overwrite another list that already holds the new name.
  if (listIsBackup && FileExists(newListPath)) {
    return giveUp("Cant rename .$$$ to .BBS in directory ", LowerCase(listPath));
  }
  processedLines += lines;
  const Replacement replaced =
      PutNewListInPlace(rewrite.temporary, rewrite.list, rewrite.identity,
                        listIsBackup ? newListPath : listPath, newListPath);
  switch (replaced) {
    case Replacement::Done:
      break;
    case Replacement::RenameFailed:
      WriteMessage("Cant rename .$$$ to .BBS in directory ", LowerCase(listPath));
      break;
    case Replacement::EraseFailed:
      WriteMessage("Cant delete file ", LowerCase(listPath));
      break;
  }
  return Attempt::Finished;
}

}  // namespace

void ProcessListFile(const ShortString& listPath, const RunOptions& options,
                     std::uint64_t& processedLines) {
  if (options.confidenceCheck) {
    ConsoleWriteLine(listPath.view());
    return;
  }
  for (int attempt = 1; attempt <= kListAttempts; ++attempt) {
    if (RewriteOnce(listPath, options, processedLines, attempt == 1) == Attempt::Finished) return;
  }
  // The list kept changing: it stays as the other program left it.
  WriteMessage("Cant rename .$$$ to .BBS in directory ", LowerCase(listPath));
}

}  // namespace taly
