#include "downloads/download_batch.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "areas/area_file.h"
#include "console/console.h"
#include "downloads/journal.h"
#include "filelist/list_chunk.h"
#include "os/fatal.h"
#include "os/lease.h"
#include "os/path_probe.h"
#include "os/text_file.h"
#include "run/activity_log.h"
#include "util/text.h"

namespace taly {

namespace {

enum : std::uint8_t {
  kNotFound = 1,   // no area has its directory
  kReplay = 2,     // a stopped batch replaced its list: its counters are known
  kMatched = 4,    // a line of its list begins with its name
  kNoNumber = 8,   // a matching line was not counted: its counter holds no number
  kNoCounter = 16  // or it cannot take a counter
};

// The line head that one download's own update works on: the first 255 bytes of the line
// and the bytes that a counter field opening within them may reach.
constexpr std::size_t kHeadBytes = ShortString::kMaxLength + kFieldBytesPastHead;

// The buffer of the reader that takes the file names from the log lines again: a line's
// first 255 bytes and its line end, in one read for most lines.
constexpr std::size_t kNameReadBytes = 512;

// The upper-cased file name of the download whose line starts at offset in the log. A line
// feed there belongs to the line before (a download line is never empty).
ShortString DownloadNameAt(TextReader& log, std::int64_t offset, DownloadNameOfLine nameOfLine) {
  IoStatus s = MoveTextReaderTo(log, LineAfterMatch{true, offset, true});
  ShortString line;
  ShortString name;
  if (s.ok()) {
    const LineRead r = ReadTextLine(log, line, nullptr, s);
    if (r == LineRead::Line && nameOfLine(line, name)) return UpperCase(name);
    // The log only grows at its end: the line read again is the one read before.
    if (s.ok()) s = IoStatus{EIO};
  }
  FatalIoError("cannot read", log.file.dosPath, s.error);
}

void EndRunOnFailure(const IoFailure& failure) {
  if (failure.failed()) EndRunWith(failure);
}

std::string_view CountersOf(const DownloadBatch& b, const BatchDownload& d) {
  return std::string_view(b.counters).substr(d.counterAt, std::size_t{d.counterCount} * 4);
}

ShortString PathOf(const DownloadBatch& b, const BatchList& l) {
  return ShortString(std::string_view(b.paths).substr(l.pathAt, l.pathBytes));
}

std::string Why(const BatchDownload& d) {
  return std::string(
      NotCountedReason((d.flags & kNoNumber) != 0 ? LineCount::NoNumber : LineCount::NoCounter));
}

// The rewrite of one list with the raises of all its downloads of the batch.
struct ListUpdate {
  DownloadBatch& batch;
  BatchList& list;
  const RunOptions& options;
  std::vector<std::uint32_t> mine;        // its downloads, in log order
  std::string names;                      // their upper-cased file names, one after another
  std::vector<std::uint32_t> nameEnds;    // where each ends in names
  std::vector<std::string> counters;      // of the current attempt, by place in mine
  std::vector<std::uint8_t> flags;        // of the current attempt
  std::vector<std::int32_t> growth;       // of the current attempt (verbose)
  ListRecord record = ListRecord::Alone;  // how its journal record is written
  bool journaled = false;
  FileIdentity recordedList;  // the new list that its journal record names
  ShortString temporaryPath;

  void Reached(RewriteStep step, const ListRewrite& rewrite) {
    if (step != RewriteStep::ListOpened) return;
    counters.assign(mine.size(), std::string());
    flags.assign(mine.size(), 0);
    growth.assign(mine.size(), 0);
    if (rewrite.attempt == 1 && rewrite.haveFree) {
      list.spaceShown = true;
      list.freeBytes = rewrite.freeBytes;
      list.listBytes = rewrite.listBytes;
    }
  }

  std::string_view NameOf(std::size_t k) const {
    const std::uint32_t from = k == 0 ? 0 : nameEnds[k - 1];
    return std::string_view(names).substr(from, nameEnds[k] - from);
  }

  // Each download in turn works on the line as the downloads before it left it, and sees its
  // head as its own update would.
  LineEdit EditLine(std::string& line, LineRest& rest) {
    for (std::size_t k = 0; k < mine.size(); ++k) {
      const BatchDownload& d = batch.downloads[mine[k]];
      if ((d.flags & kReplay) != 0 || !LineBeginsWithName(line, NameOf(k))) continue;
      flags[k] |= kMatched;
      if (line.size() < kHeadBytes && !TakeFromRest(rest, line, kHeadBytes - line.size())) {
        return LineEdit::Next;
      }
      std::string tail;
      if (line.size() > kHeadBytes) {
        tail.assign(line, kHeadBytes);
        line.resize(kHeadBytes);
      }
      const std::size_t before = line.size();
      std::string unchanged = line;
      ShortString newCounter;
      const LineCount count = CountLine(line, options.counter, newCounter);
      if (count == LineCount::Raised) {
        counters[k].append(newCounter.view());
        growth[k] += static_cast<std::int32_t>(line.size()) - static_cast<std::int32_t>(before);
      } else {
        // A line that is not counted stays as it was.
        line.swap(unchanged);
        if ((flags[k] & (kNoNumber | kNoCounter)) == 0) {
          flags[k] |= count == LineCount::NoNumber ? kNoNumber : kNoCounter;
        }
      }
      line.append(tail);
    }
    return LineEdit::Next;
  }

  BeforeReplacement BeforeTheReplacement(ListRewrite& rewrite) {
    bool anyCounted = false;
    bool anyNotInList = false;
    for (std::size_t k = 0; k < mine.size(); ++k) {
      if (!counters[k].empty()) anyCounted = true;
      if ((flags[k] & kMatched) == 0 && (batch.downloads[mine[k]].flags & kReplay) == 0) {
        anyNotInList = true;
      }
    }
    // A list in which every download matched a line that could not be counted is left as it
    // is, as each of their own updates would leave it.
    if (!anyCounted)
      return anyNotInList ? BeforeReplacement::Replace : BeforeReplacement::LeaveList;
    FileIdentity newList;
    EndRunOnFailure(FailureOf("cannot read", rewrite.temporaryPath,
                              IdentityOfFile(rewrite.temporary.file, newList)));
    std::string hostPath;
    if (!AbsoluteHostPathOf(rewrite.filePath, hostPath)) {
      EndRunWith(FailureOf("cannot resolve", rewrite.filePath, IoStatus{ENOENT}));
    }
    std::vector<JournalReplay> replays;
    std::int64_t grown = 0;
    for (std::size_t k = 0; k < mine.size(); ++k) {
      grown += growth[k];
      if (counters[k].empty()) continue;
      replays.push_back(JournalReplay{BatchOffset(batch, mine[k]), counters[k]});
    }
    list.normalBytes = newList.size - grown;
    temporaryPath = rewrite.temporaryPath;
    EndRunOnFailure(JournalBatchList(batch.log, newList, rewrite.temporaryPath.view(), hostPath,
                                     replays, record));
    journaled = true;
    recordedList = newList;
    return BeforeReplacement::Replace;
  }

  RewriteSteps Steps() {
    RewriteSteps steps;
    steps.reached = [this](RewriteStep step, const ListRewrite& r) { Reached(step, r); };
    steps.editLine = [this](std::string& line, LineRest& rest) { return EditLine(line, rest); };
    steps.beforeReplacement = [this](ListRewrite& r) { return BeforeTheReplacement(r); };
    return steps;
  }
};

// The update of list number index, with the file names of its downloads.
std::unique_ptr<ListUpdate> PrepareUpdate(DownloadBatch& batch, std::uint32_t index,
                                          const RunOptions& options, TextReader& log,
                                          DownloadNameOfLine nameOfLine) {
  BatchList& list = batch.lists[index];
  auto job = std::make_unique<ListUpdate>(
      ListUpdate{batch, list, options, {}, {}, {}, {}, {}, {}, ListRecord::Alone, false, {}, {}});
  for (std::uint32_t at = list.first + 1; at != 0; at = batch.downloads[at - 1].nextOfList) {
    job->mine.push_back(at - 1);
    if ((batch.downloads[at - 1].flags & kReplay) == 0) {
      job->names.append(DownloadNameAt(log, BatchOffset(batch, at - 1), nameOfLine).view());
    }
    job->nameEnds.push_back(static_cast<std::uint32_t>(job->names.size()));
  }
  job->counters.assign(job->mine.size(), std::string());
  job->flags.assign(job->mine.size(), 0);
  job->growth.assign(job->mine.size(), 0);
  return job;
}

// Takes the outcome of the list's update into the batch: its failure for the reports, the new
// counters of its downloads.
void ConcludeUpdate(ListUpdate& job, RewriteResult result) {
  DownloadBatch& batch = job.batch;
  BatchList& list = job.list;
  // A failure of reading or of the system ends the run here, while the journal still names
  // this replacement: the next run sees from the list whether it took place.
  if (result.outcome == RewriteOutcome::ReadFailed || result.outcome == RewriteOutcome::Failed) {
    EndRunWith(result.failure);
  }
  list.outcome = result.outcome;
  if (result.outcome == RewriteOutcome::Unchanged) list.normalBytes = list.listBytes;
  if (result.outcome == RewriteOutcome::RenameFailed && job.journaled) {
    // The replacement the journal named did not take place; the new list goes, and its
    // downloads wait.
    EndRunOnFailure(JournalUndone(&job.recordedList));
    EraseFile(job.temporaryPath);
  }
  switch (result.outcome) {
    case RewriteOutcome::Done:
    case RewriteOutcome::Unchanged:
    case RewriteOutcome::LeftAlone:
    case RewriteOutcome::GivenUp:
    case RewriteOutcome::StoppedByEdit:
      break;
    default:
      batch.failures.push_back(std::move(result));
      list.failure = static_cast<std::uint32_t>(batch.failures.size());
      break;
  }
  for (std::size_t k = 0; k < job.mine.size(); ++k) {
    BatchDownload& d = batch.downloads[job.mine[k]];
    if ((d.flags & kReplay) != 0) continue;
    d.flags = static_cast<std::uint8_t>(d.flags | job.flags[k]);
    d.counterAt = static_cast<std::uint32_t>(batch.counters.size());
    d.counterCount = static_cast<std::uint16_t>(job.counters[k].size() / 4);
    batch.counters.append(job.counters[k]);
    if (job.options.verbose) batch.growth[job.mine[k]] = job.growth[k];
  }
}

// The update of a list on its own: every step of its rewrite, its journal record on the disk
// before its rename (every list before it is in place), from attempt firstAttempt on.
void UpdateListAlone(ListUpdate& job, int firstAttempt = 1) {
  job.record = ListRecord::Alone;
  job.journaled = false;
  ConcludeUpdate(job, RewriteList(PathOf(job.batch, job.list), job.Steps(), firstAttempt));
}

// How many lists a chunk of the batch holds at most: each keeps the names and new counters of
// its downloads while it waits, and memory is to stay small and flat.
constexpr std::size_t kChunkLists = 64;

// A list of the chunk: its update, and its rewrite while it waits.
struct ChunkMember {
  std::unique_ptr<ListUpdate> job;
  ChunkSlot slot;
  int attempt = 0;      // of its rewrite
  bool placed = false;  // renamed over its list
};

// The lists of a batch are rewritten in chunks: the new lists of a chunk are written one after
// another (each open list keeps its read lease) and forced to the disk together; then each list
// is checked and its journal record written, the records are forced to the disk together, the
// lists renamed, and last their directories flushed together and the lines of late writers
// carried over. A list that changed meanwhile is updated again on its own once the chunk is in
// place, as is a list that failed the disk-space guard beside the chunk's new lists (after the
// chunk, as it would be judged after them) or that works with a name of a list of the chunk.
struct BatchChunk {
  std::vector<std::unique_ptr<ChunkMember>> members;

  std::vector<ChunkSlot*> Slots() {
    std::vector<ChunkSlot*> slots;
    for (const auto& m : members) slots.push_back(&m->slot);
    return slots;
  }
};

// The temporary file of a list of the chunk did not get to the disk: it is removed, and the
// list is not updated.
void NotWritten(ChunkMember& member, const IoFailure& failure) {
  RewriteResult result;
  result.outcome = RewriteOutcome::WriteFailed;
  result.failure = failure;
  ConcludeUpdate(*member.job, result);
}

// Forces the temporary files of the chunk to the disk; a list whose file did not get there is
// not updated.
void SyncChunk(BatchChunk& chunk) {
  const std::vector<ChunkSlot*> slots = chunk.Slots();
  IoFailure failure;
  const std::size_t failedAt = SyncWaitingTogether(slots, failure);
  if (failedAt == slots.size()) return;
  NotWritten(*chunk.members[failedAt], failure);
  // The files after it are not known to be on the disk: each is forced there on its own.
  for (std::size_t i = failedAt + 1; i < slots.size(); ++i) {
    ChunkSlot& slot = *slots[i];
    if (!slot.waiting) continue;
    const IoStatus s = SyncFile(slot.aside.temporary);
    if (s.ok()) continue;
    ListRewrite r;
    TakeUp(slot.aside, r);
    const IoFailure f = FailureOf("cannot write", r.temporaryPath, s);
    AbandonRewrite(r, TemporaryFile::Remove);
    slot.waiting = false;
    NotWritten(*chunk.members[i], f);
  }
}

// Puts the lists of the chunk in place and empties it.
void CommitChunk(BatchChunk& chunk) {
  if (chunk.members.empty()) return;
  SyncChunk(chunk);
  // The unchanged check and the journal record of each, not yet on the disk.
  std::vector<ChunkMember*> changed;  // to be updated again on their own
  bool recorded = false;
  for (const auto& m : chunk.members) {
    if (!m->slot.waiting) continue;
    m->slot.waiting = false;
    ListUpdate& job = *m->job;
    job.record = recorded ? ListRecord::ChunkMore : ListRecord::ChunkFirst;
    ListRewrite rewrite;
    TakeUp(m->slot.aside, rewrite);
    m->attempt = rewrite.attempt;
    const RewriteOutcome o = ReplaceWrittenList(rewrite, job.Steps(), Replacement::Later);
    recorded = recorded || job.journaled;
    if (o == RewriteOutcome::Done) {
      PutAside(rewrite, m->slot.aside);
      m->slot.waiting = true;
    } else if (o == RewriteOutcome::KeptChanging) {
      changed.push_back(m.get());
    } else {
      ConcludeUpdate(job, ResultOfRewrite(o, rewrite));
    }
  }
  // The records on the disk before any of their lists is renamed.
  if (recorded) EndRunOnFailure(JournalFlushRecords());
  for (const auto& m : chunk.members) {
    if (!m->slot.waiting) continue;
    m->slot.waiting = false;
    ListRewrite rewrite;
    TakeUp(m->slot.aside, rewrite);
    const RewriteOutcome o = RenameNewList(rewrite);
    if (o == RewriteOutcome::Done) {
      PutAside(rewrite, m->slot.aside);
      m->slot.renamed = true;
      m->placed = true;
      continue;
    }
    if (o == RewriteOutcome::Failed) {
      // The lists renamed so far are finished first.
      FinishRenamedTogether(chunk.Slots());
      EndRunWith(rewrite.failure);
    }
    ConcludeUpdate(*m->job, ResultOfRewrite(o, rewrite));
  }
  EndRunOnFailure(FinishRenamedTogether(chunk.Slots()));
  for (const auto& m : chunk.members) {
    if (m->placed) ConcludeUpdate(*m->job, RewriteResult{});
  }
  for (ChunkMember* m : changed) {
    const int next = m->attempt + 1;
    if (next <= kListAttempts) PauseMs(kRetryPauseMs << (next - 2));
    UpdateListAlone(*m->job, next);
  }
  chunk.members.clear();
}

// Steps 1 to 5 of the list of member, with their retries: it waits in the chunk (its slot says
// so), or the result says how its update ended.
RewriteResult WriteInChunk(BatchChunk& chunk, ChunkMember& member) {
  ChunkJob job;
  job.waiting = [&chunk] { return chunk.Slots(); };
  job.commit = [&chunk] { CommitChunk(chunk); };
  const auto rewrite = std::make_unique<ListRewrite>();
  return WriteForChunk(PathOf(member.job->batch, member.job->list), member.job->Steps(),
                       member.slot, job, *rewrite);
}

}  // namespace

namespace {

constexpr std::size_t kListSlots = 2 * kBatchLists;

std::size_t SlotOf(std::string_view path) {
  std::uint32_t hash = 2166136261u;
  for (const char c : path) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash & (kListSlots - 1);
}

// The number of the list at path, or kBatchLists when the batch has none of that path and no
// room for one more; a new one is added.
std::size_t ListOf(DownloadBatch& batch, std::string_view path) {
  for (std::size_t i = SlotOf(path);; i = (i + 1) & (kListSlots - 1)) {
    const std::uint16_t slot = batch.listSlots[i];
    if (slot == 0) break;
    const BatchList& list = batch.lists[slot - 1u];
    if (std::string_view(batch.paths).substr(list.pathAt, list.pathBytes) == path) {
      return slot - 1u;
    }
  }
  if (batch.lists.size() >= kBatchLists) return kBatchLists;
  std::size_t i = SlotOf(path);
  while (batch.listSlots[i] != 0) i = (i + 1) & (kListSlots - 1);
  batch.listSlots[i] = static_cast<std::uint16_t>(batch.lists.size() + 1);
  BatchList list;
  list.pathAt = static_cast<std::uint32_t>(batch.paths.size());
  list.pathBytes = static_cast<std::uint8_t>(path.size());
  list.first = static_cast<std::uint32_t>(batch.downloads.size());
  list.last = list.first;
  batch.paths.append(path);
  batch.lists.push_back(list);
  return batch.lists.size() - 1;
}

}  // namespace

std::int64_t BatchOffset(const DownloadBatch& batch, std::size_t index) {
  return batch.base + batch.downloads[index].offset;
}

BatchAdd AddToBatch(DownloadBatch& batch, const DownloadEvent& event, std::int64_t offset,
                    const RunOptions& options) {
  if (batch.downloads.size() >= kBatchDownloads) return BatchAdd::Full;
  if (batch.downloads.empty()) batch.base = offset;
  if (offset - batch.base > static_cast<std::int64_t>(UINT32_MAX)) return BatchAdd::Full;
  if (batch.listSlots.empty()) {
    // The whole room at once: a batch never moves its records, and pages that are not used
    // are never touched.
    batch.downloads.reserve(kBatchDownloads);
    batch.lists.reserve(kBatchLists);
    batch.counters.reserve(kBatchDownloads * 4);
    batch.paths.reserve(kBatchLists * 48);
    batch.listSlots.assign(kListSlots, 0);
  }
  BatchDownload d;
  d.offset = static_cast<std::uint32_t>(offset - batch.base);
  std::string replay;
  if (JournalReplayOf(batch.log, offset, replay)) {
    d.flags = kReplay;
    d.counterAt = static_cast<std::uint32_t>(batch.counters.size());
    d.counterCount = static_cast<std::uint16_t>(replay.size() / 4);
    batch.counters.append(replay);
  } else {
    const AreaLookup area = FindAreaByDirectory(event.directory);
    if (area.result == AreaLookup::NoAreaFile || area.result == AreaLookup::Failed) {
      return BatchAdd::Alone;
    }
    if (area.result == AreaLookup::NotFound) {
      d.flags = kNotFound;
    } else {
      const ShortString path = area.directory + area.listName.view();
      const std::size_t known = batch.lists.size();
      const std::size_t index = ListOf(batch, path.view());
      if (index == kBatchLists) return BatchAdd::Full;
      if (index < known) {
        BatchList& list = batch.lists[index];
        batch.downloads[list.last].nextOfList =
            static_cast<std::uint16_t>(batch.downloads.size() + 1);
        list.last = static_cast<std::uint32_t>(batch.downloads.size());
      }
      d.list = static_cast<std::uint16_t>(index);
    }
  }
  batch.downloads.push_back(d);
  if (options.verbose) batch.growth.push_back(0);
  return BatchAdd::Added;
}

void ApplyBatch(DownloadBatch& batch, const RunOptions& options, OsFile& log,
                DownloadNameOfLine nameOfLine) {
  if (batch.downloads.empty()) return;
  // From here until the batch's end the journal knows that its reports are still to come.
  EndRunOnFailure(JournalBatchBegin(batch.log, ActivityLogSize()));
  const std::string logPath = log.dosPath;
  TextReader lines;
  const IoStatus s = OpenTextReaderOn(std::move(log), LineAfterMatch{true, batch.base, true}, lines,
                                      kNameReadBytes, EndMark::Ordinary);
  if (!s.ok()) FatalIoError("cannot read", logPath, s.error);
  // Verbose shows the free space beside each list as one update at a time finds it: its lists
  // go one at a time, as do those of a dry run (ChunkLimit).
  static const std::size_t limit = std::min(ChunkLimit(), kChunkLists);
  BatchChunk chunk;
  for (std::uint32_t i = 0; i < batch.lists.size(); ++i) {
    std::unique_ptr<ListUpdate> job = PrepareUpdate(batch, i, options, lines, nameOfLine);
    if (limit == 1 || options.verbose) {
      UpdateListAlone(*job);
      continue;
    }
    auto member = std::make_unique<ChunkMember>();
    member->job = std::move(job);
    const RewriteResult result = WriteInChunk(chunk, *member);
    if (member->slot.waiting) {
      chunk.members.push_back(std::move(member));
      if (chunk.members.size() >= limit) CommitChunk(chunk);
      continue;
    }
    // A list that ends the run does so once the lists before it are in place.
    if (result.outcome == RewriteOutcome::ReadFailed || result.outcome == RewriteOutcome::Failed) {
      CommitChunk(chunk);
    }
    ConcludeUpdate(*member->job, result);
  }
  CommitChunk(chunk);
  log = std::move(lines.file);
  CloseTextReader(lines);
}

CountResult ReportBatchDownload(DownloadBatch& batch, std::size_t index, const DownloadEvent& event,
                                const RunOptions& options) {
  const BatchDownload& d = batch.downloads[index];
  if ((d.flags & kReplay) != 0) {
    WriteRaiseReports(CountersOf(batch, d), event, options);
    return CountResult{CountResult::Counted, {}};
  }
  if ((d.flags & kNotFound) != 0) {
    const ShortString directory = TrimBlanks(event.directory);
    if (!options.mailerLogGiven) {
      ConsoleWriteLine("Update error: " + directory.str() + event.fileName.str());
    }
    return CountResult{CountResult::Final, "no area has the download directory " + directory.str()};
  }
  BatchList& list = batch.lists[d.list];
  const ShortString path = PathOf(batch, list);
  const bool matched = (d.flags & kMatched) != 0;
  if (options.verbose && list.spaceShown) {
    // The list as this download's own update would find it: as it was until one of the
    // downloads before it had it rewritten, then with their raises.
    const std::int64_t bytes =
        list.reportedDone ? list.normalBytes + list.reportedGrowth : list.listBytes;
    ConsoleWriteLine(ListSpaceLine(path, list.freeBytes, bytes));
    list.reportedGrowth += batch.growth[index];
    if (!matched || d.counterCount > 0) list.reportedDone = true;
  }
  switch (list.outcome) {
    case RewriteOutcome::Done:
    case RewriteOutcome::Unchanged:
      if (d.counterCount > 0) {
        WriteRaiseReports(CountersOf(batch, d), event, options);
        return CountResult{CountResult::Counted, {}};
      }
      if (matched) return CountResult{CountResult::Final, Why(d)};
      return CountResult{CountResult::NotInList, {}};
    case RewriteOutcome::LeftAlone:
    case RewriteOutcome::GivenUp:
    case RewriteOutcome::StoppedByEdit:
      return CountResult{CountResult::Final, Why(d)};
    case RewriteOutcome::RenameFailed:
      // Its own update would have left the list alone.
      if (matched && d.counterCount == 0) return CountResult{CountResult::Final, Why(d)};
      // The reports came just before the replacement that failed; its entries went again.
      WriteRaiseReports(CountersOf(batch, d), event, options, false);
      break;
    default:
      break;
  }
  return ReportFailedUpdate(batch.failures[list.failure - 1], path, options);
}

void ClearBatch(DownloadBatch& batch) {
  batch.downloads.clear();
  batch.lists.clear();
  batch.paths.clear();
  batch.counters.clear();
  batch.growth.clear();
  std::fill(batch.listSlots.begin(), batch.listSlots.end(), std::uint16_t{0});
  batch.failures.clear();
}

}  // namespace taly
