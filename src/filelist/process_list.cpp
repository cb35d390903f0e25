#include "filelist/process_list.h"

#include <cerrno>
#include <string>

#include "console/console.h"
#include "filelist/list_chunk.h"
#include "filelist/list_line.h"
#include "filelist/list_rewrite.h"
#include "filelist/space_alarm.h"
#include "hints/hints.h"
#include "os/dry_run.h"
#include "os/fatal.h"
#include "os/file_io.h"
#include "os/lease.h"
#include "os/temporary_files.h"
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
  LineEdits edits;
  edits.removeCounters = options.removeCounters;
  edits.addCounters = options.addCounters;
  edits.squeezeSpaces = options.removeExtraSpaces;
  edits.changeBrackets = options.changeBracketType;
  EditFileLine(line, edits, options.counter);
  // A line that begins with the open bracket goes whole.
  if (options.removeExtraSpaces && line.empty()) DropRest(rest);
}

bool EndsTheRun(RewriteOutcome outcome) {
  return outcome == RewriteOutcome::ReadFailed || outcome == RewriteOutcome::WriteFailed ||
         outcome == RewriteOutcome::Failed;
}

// The outcomes that end the run are the caller's.
void ReportOutcome(const RewriteResult& result, const ShortString& listPath,
                   const RunOptions& options) {
  switch (result.outcome) {
    case RewriteOutcome::Done:
    case RewriteOutcome::Unchanged:
    case RewriteOutcome::GivenUp:        // reported by the backup step
    case RewriteOutcome::StoppedByEdit:  // the maintenance edits never stop
    case RewriteOutcome::LeftAlone:      // nor leave a list
    case RewriteOutcome::ReadFailed:
    case RewriteOutcome::WriteFailed:
    case RewriteOutcome::Failed:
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
    case RewriteOutcome::RenameFailed:
    case RewriteOutcome::KeptChanging:  // it stays as the other program left it
      WriteMessage("Cant rename .$$$ to .BBS in directory ", LowerCase(listPath));
      return;
  }
}

}  // namespace

// One list of the pass: the maintenance pass's part of its rewrite (the line edits, the
// console lines that belong to the whole rewrite, the backup), the rewrite while it waits in
// the chunk, and the console lines it holds back until the lists before it are done.
struct ChunkList {
  ChunkList(const ShortString& path, ListPass& listPass)
      : listPathText(path.view()), pass(listPass) {}

  // The list's DOS path, kept as short as it is while the list waits.
  ShortString ListPath() const { return ShortString(listPathText); }

  std::string listPathText;
  ListPass& pass;
  std::uint64_t lines = 0;  // of the current attempt
  // The lines of the first attempt: the space figures and the progress line.
  bool figures = false;
  bool haveFree = false;
  std::int64_t freeBytes = 0;
  std::int64_t listBytes = 0;
  bool progress = false;
  bool shown = false;                    // they are written
  std::unique_ptr<ListRewrite> rewrite;  // while it is worked on
  ChunkSlot slot;                        // while it waits, or is in place

  void Reached(RewriteStep step, const ListRewrite& r) {
    if (step == RewriteStep::ListOpened) {
      lines = 0;
      if (pass.options.verbose && r.attempt == 1) {
        figures = true;
        haveFree = r.haveFree;
        freeBytes = r.freeBytes;
        listBytes = r.listBytes;
      }
    } else if (r.attempt == 1) {
      progress = true;
    }
  }

  void Show() {
    if (shown) return;
    shown = true;
    if (figures) WriteSpaceFigures(haveFree, freeBytes, listBytes);
    if (progress) WriteProgress(ListPath());
  }

  LineEdit EditLine(std::string& line, LineRest& rest) {
    const LineKind kind = KindOfLine(line);
    if (kind != LineKind::PassedOver) ++lines;
    if (kind == LineKind::File) ProcessFileLine(line, rest, pass.options);
    return LineEdit::Next;
  }

  // The backup: the old list under the extension OLD, as a second name of the same file (or
  // a copy where links are not possible), so the list's own name is never empty. A list that
  // changed was worked on again before this, and its backup stays as it is until here. The
  // backup is made beside the list file (where its links lead); messages name it as the DOS
  // path of the list gives it.
  BeforeReplacement MakeBackup(ListRewrite& r) {
    pass.processedLines += lines;
    const ShortString backupPath = WithExtension(r.filePath, "OLD");
    // A list named with the backup's extension would be its own backup: it is rewritten
    // without one.
    if (SameDosPath(backupPath, r.filePath)) return BeforeReplacement::Replace;
    // A backup that is gone by the time it is erased is as good as erased.
    if (FileExists(backupPath)) {
      const IoStatus erased = EraseFile(backupPath);
      if (!erased.ok() && erased.error != ENOENT) {
        return GiveUp("Cant delete file ", LowerCase(WithExtension(ListPath(), "OLD")));
      }
    }
    if (!LinkFile(r.filePath, backupPath).ok() && !CopyFileBytes(r.filePath, backupPath).ok()) {
      return GiveUp("Cant rename .BBS to .OLD in directory ", LowerCase(ListPath()));
    }
    return BeforeReplacement::Replace;
  }

  BeforeReplacement GiveUp(std::string_view message, const ShortString& path) {
    WriteMessage(message, path);
    return BeforeReplacement::GiveUp;
  }

  RewriteSteps Steps() {
    RewriteSteps steps;
    steps.reached = [this](RewriteStep step, const ListRewrite& r) { Reached(step, r); };
    steps.editLine = [this](std::string& line, LineRest& rest) { return EditLine(line, rest); };
    steps.beforeReplacement = [this](ListRewrite& r) { return MakeBackup(r); };
    steps.backupExtension = "OLD";
    return steps;
  }
};

ListPass::ListPass(const RunOptions& runOptions) : options(runOptions) {}
ListPass::~ListPass() = default;

namespace {

// The first count lists of the chunk.
std::vector<ChunkSlot*> SlotsOf(ListPass& pass, std::size_t count) {
  std::vector<ChunkSlot*> slots;
  for (std::size_t i = 0; i < count; ++i) slots.push_back(&pass.chunk[i]->slot);
  return slots;
}

// The carry-over of late writers' lines for the lists of the chunk's first count that are in
// place, once their directories' flush gave flushed (failedList: the list a failure is laid
// to). Ends the run on the first failure, once every list is done.
void FinishReplacements(ListPass& pass, std::size_t count, IoStatus flushed,
                        std::size_t failedList) {
  const IoFailure failure = FinishFlushed(SlotsOf(pass, count), flushed,
                                          flushed.ok() ? nullptr : &pass.chunk[failedList]->slot);
  if (failure.failed()) EndRunWith(failure);
}

// The directory flush of the lists of the chunk's first count that are in place, then their
// carry-over.
void FinishRenamed(ListPass& pass, std::size_t count) {
  const IoFailure failure = FinishRenamedTogether(SlotsOf(pass, count));
  if (failure.failed()) EndRunWith(failure);
}

// The end of a list's rewrite: its message, or the end of the run once the lists before it
// that are in place are done.
void Conclude(ListPass& pass, ChunkList& list, const RewriteResult& result) {
  if (result.outcome == RewriteOutcome::Unchanged) pass.processedLines += list.lines;
  if (EndsTheRun(result.outcome)) {
    FinishRenamed(pass, pass.chunk.size());
    EndRunWith(result.failure);
  }
  ReportOutcome(result, list.ListPath(), pass.options);
}

// Step 6 onwards for a list of the chunk whose new list is on the disk: checked, backed up and
// renamed; a list that changed meanwhile is worked on again on its own.
void ReplaceInChunk(ListPass& pass, ChunkList& list) {
  list.slot.waiting = false;
  const RewriteSteps steps = list.Steps();
  list.rewrite = std::make_unique<ListRewrite>();
  ListRewrite& rewrite = *list.rewrite;
  TakeUp(list.slot.aside, rewrite);
  const RewriteOutcome o = ReplaceWrittenList(rewrite, steps, Replacement::RenameOnly);
  const RewriteResult result = ResultOfRewrite(o, rewrite);
  const int next = rewrite.attempt + 1;
  if (o == RewriteOutcome::Done) {
    PutAside(rewrite, list.slot.aside);
    list.rewrite.reset();
    list.slot.renamed = true;
    return;
  }
  list.rewrite.reset();
  if (o == RewriteOutcome::KeptChanging) {
    if (next <= kListAttempts) PauseMs(kRetryPauseMs << (next - 2));
    Conclude(pass, list, RewriteList(list.ListPath(), steps, next));
    return;
  }
  Conclude(pass, list, result);
}

// Puts the waiting lists among the chunk's first count in place (each shows its lines first),
// once the flush of their new lists gave synced (failedList: the list a failure is laid to).
// On a failure the lists before that one are put in place and finished, and the run ends.
void ReplaceSynced(ListPass& pass, std::size_t count, IoStatus synced, std::size_t failedList) {
  auto& chunk = pass.chunk;
  std::size_t failedAt = count;
  IoFailure failure;
  if (!synced.ok()) {
    failedAt = failedList;
    failure = DropUnsynced(chunk[failedAt]->slot, synced);
  }
  for (std::size_t i = 0; i < failedAt; ++i) {
    chunk[i]->Show();
    if (chunk[i]->slot.waiting) ReplaceInChunk(pass, *chunk[i]);
  }
  if (failedAt < count) {
    FinishRenamed(pass, count);
    chunk[failedAt]->Show();
    EndRunWith(failure);
  }
}

// Takes the chunk's first count lists out of it.
void LeaveChunk(ListPass& pass, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) RemoveFromChunkIndex(pass.index, pass.chunk[i]->slot);
  pass.chunk.erase(pass.chunk.begin(), pass.chunk.begin() + static_cast<std::ptrdiff_t>(count));
}

// Ends the flush that runs behind the chunk being written: the lists whose directories it
// flushed are finished and leave the chunk, and those whose new lists it forced to the disk are
// put in place; their directories wait for the next flush. Gives how many lists left the chunk.
std::size_t SettleFlush(ListPass& pass) {
  if (!BackgroundSyncRunning(pass.flush)) return 0;
  const BackgroundSyncResult r = FinishBackgroundSync(pass.flush);
  const std::size_t finished = pass.renamed;
  FinishReplacements(pass, finished, r.directories,
                     r.directories.ok() ? 0 : pass.flushedDirectoryOf[r.directoryFailed]);
  LeaveChunk(pass, finished);
  const std::size_t count = pass.flushing - finished;
  pass.renamed = 0;
  pass.flushing = 0;
  ReplaceSynced(pass, count, r.data, r.data.ok() ? 0 : pass.flushedDataOf[r.dataFailed] - finished);
  pass.renamed = count;
  pass.flushing = count;
  return finished;
}

// Starts the flush of the directories of the lists that are in place and of the new lists of
// the chunk just written, which joins the lists behind it.
void StartFlush(ListPass& pass) {
  std::vector<SyncItem> directories;
  std::vector<SyncItem> data;
  pass.flushedDirectoryOf.clear();
  pass.flushedDataOf.clear();
  for (std::size_t i = 0; i < pass.renamed; ++i) {
    const WaitingRewrite& r = pass.chunk[i]->slot.aside;
    if (!pass.chunk[i]->slot.renamed) continue;
    directories.push_back({&r.list, r.filePath, r.identity.device});
    pass.flushedDirectoryOf.push_back(i);
  }
  for (std::size_t i = pass.flushing; i < pass.chunk.size(); ++i) {
    const WaitingRewrite& r = pass.chunk[i]->slot.aside;
    if (!pass.chunk[i]->slot.waiting) continue;
    data.push_back({&r.temporary, r.temporaryPath, r.identity.device});
    pass.flushedDataOf.push_back(i);
  }
  StartBackgroundSync(pass.flush, directories.data(), directories.size(), data.data(), data.size());
  pass.flushing = pass.chunk.size();
}

// Puts the chunk's first count lists in place and takes them out of the chunk, the lists of
// the flush behind it first.
void CommitChunk(ListPass& pass, std::size_t count) {
  count -= SettleFlush(pass);
  auto& chunk = pass.chunk;
  std::vector<SyncItem> items;
  std::vector<std::size_t> of;  // the list of each item
  for (std::size_t i = 0; i < count; ++i) {
    const WaitingRewrite& r = chunk[i]->slot.aside;
    if (!chunk[i]->slot.waiting) continue;
    items.push_back({&r.temporary, r.temporaryPath, r.identity.device});
    of.push_back(i);
  }
  std::size_t failedItem = 0;
  const IoStatus synced = SyncFilesTogether(items.data(), items.size(), failedItem);
  ReplaceSynced(pass, count, synced, synced.ok() ? 0 : of[failedItem]);
  FinishRenamed(pass, count);
  LeaveChunk(pass, count);
  pass.renamed = 0;
  pass.flushing = 0;
}

// Steps 1 to 5 of the list (the last of the chunk), with their retries: Done when its new list
// waits in the chunk, else how it ended.
RewriteResult WriteChunkList(ListPass& pass, ChunkList& list) {
  ChunkJob chunk;
  chunk.waiting = [&pass] { return SlotsOf(pass, pass.chunk.size() - 1); };
  chunk.commit = [&pass] { CommitChunk(pass, pass.chunk.size() - 1); };
  chunk.index = &pass.index;
  list.rewrite = std::make_unique<ListRewrite>();
  return WriteForChunk(list.ListPath(), list.Steps(), list.slot, chunk, *list.rewrite);
}

}  // namespace

void ProcessListFile(ListPass& pass, const ShortString& listPath) {
  if (pass.options.confidenceCheck) {
    ConsoleWriteLine(listPath.view());
    return;
  }
  static const std::size_t limit = ChunkLimit();
  pass.chunk.push_back(std::make_unique<ChunkList>(listPath, pass));
  ChunkList& list = *pass.chunk.back();
  const RewriteResult result = WriteChunkList(pass, list);
  list.rewrite.reset();
  if (result.outcome == RewriteOutcome::Done || result.outcome == RewriteOutcome::Unchanged) {
    // It waits in the chunk, or was left alone; either way its lines come in their turn.
    if (result.outcome == RewriteOutcome::Unchanged) pass.processedLines += list.lines;
    if (list.slot.waiting) AddToChunkIndex(pass.index, list.slot);
    if (pass.chunk.size() - pass.flushing < limit) return;
    if (DryRunActive()) {
      CommitChunk(pass, pass.chunk.size());
      return;
    }
    // The chunk is flushed while the next one is written, and put in place after that.
    SettleFlush(pass);
    StartFlush(pass);
    return;
  }
  // Its message comes after the lists before it are done.
  CommitChunk(pass, pass.chunk.size() - 1);
  const std::unique_ptr<ChunkList> own = std::move(pass.chunk.back());
  pass.chunk.clear();
  own->Show();
  Conclude(pass, *own, result);
}

void FinishListPass(ListPass& pass) {
  CommitChunk(pass, pass.chunk.size());
}

}  // namespace taly
