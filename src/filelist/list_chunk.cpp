#include "filelist/list_chunk.h"

#include <string>
#include <string_view>

#include "os/dry_run.h"
#include "os/lease.h"
#include "os/temporary_files.h"
#include "util/paths.h"
#include "util/text.h"

namespace taly {

namespace {

// The names that the rewrite of a list works with in its directory (the list, its temporary
// file, its backup), upper-cased as their look-ups compare them; false when a path does not
// end in a plain name.
bool NamesInDirectory(std::string_view filePath, std::string_view temporaryPath,
                      std::string (&names)[3]) {
  const std::string backup(WithExtension(ShortString(filePath), "OLD").view());
  const std::string_view paths[3] = {filePath, temporaryPath, backup};
  for (int i = 0; i < 3; ++i) {
    const std::size_t cut = paths[i].rfind('\\');
    if (cut == std::string_view::npos || cut + 1 >= paths[i].size() ||
        paths[i].find('\0') != std::string_view::npos) {
      return false;
    }
    names[i] = UpperCaseLong(paths[i].substr(cut + 1));
  }
  return true;
}

// Whether two lists of one directory work with a name in common.
bool ShareNames(std::string_view filePathA, std::string_view temporaryPathA,
                std::string_view filePathB, std::string_view temporaryPathB) {
  std::string a[3];
  std::string b[3];
  if (!NamesInDirectory(filePathA, temporaryPathA, a) ||
      !NamesInDirectory(filePathB, temporaryPathB, b)) {
    return true;
  }
  for (const std::string& x : a) {
    for (const std::string& y : b) {
      if (x == y) return true;
    }
  }
  return false;
}

}  // namespace

std::size_t ChunkLimit() {
  constexpr int kMostLists = 256;
  constexpr int kOtherFiles = 48;   // AREA.DAT, the logs, the standard files, a retried list
  constexpr int kFilesPerList = 8;  // over the three chunks
  int limit = (OpenFileLimit() - kOtherFiles) / kFilesPerList;
  if (limit > kMostLists) limit = kMostLists;
  if (limit > (kTemporaryFileSlots - 8) / 2) limit = (kTemporaryFileSlots - 8) / 2;
  // Their descriptors must be low enough to take leases.
  if (limit > (kLeaseDescriptors - kOtherFiles) / kFilesPerList) {
    limit = (kLeaseDescriptors - kOtherFiles) / kFilesPerList;
  }
  if (DryRunActive() || limit < 1) limit = 1;
  return static_cast<std::size_t>(limit);
}

void AddToChunkIndex(ChunkIndex& index, ChunkSlot& slot) {
  if (slot.indexed) return;
  slot.indexed = true;
  ++index.directories[{slot.directory.device, slot.directory.inode}];
  ++index.files[{slot.aside.identity.device, slot.aside.identity.inode}];
}

void RemoveFromChunkIndex(ChunkIndex& index, ChunkSlot& slot) {
  if (!slot.indexed) return;
  slot.indexed = false;
  const auto drop = [](std::unordered_map<ChunkIndex::Key, int, ChunkIndex::KeyHash>& counts,
                       const ChunkIndex::Key& key) {
    const auto at = counts.find(key);
    if (at != counts.end() && --at->second == 0) counts.erase(at);
  };
  drop(index.directories, {slot.directory.device, slot.directory.inode});
  drop(index.files, {slot.aside.identity.device, slot.aside.identity.inode});
}

bool ApartFromChunkIndex(const ChunkIndex& index, const FileIdentity& directory,
                         const FileIdentity& identity) {
  return index.directories.count({directory.device, directory.inode}) == 0 &&
         index.files.count({identity.device, identity.inode}) == 0;
}

bool CollidesWithChunk(const ListRewrite& rewrite, bool known, const FileIdentity& directory,
                       const std::vector<ChunkSlot*>& chunk) {
  for (const ChunkSlot* other : chunk) {
    if (!other->waiting && !other->renamed) continue;
    if (!known) return true;
    if (other->directory == directory &&
        ShareNames(other->aside.filePath, other->aside.temporaryPath, rewrite.filePath.view(),
                   rewrite.temporaryPath.view())) {
      return true;
    }
    if (other->aside.identity.device == rewrite.identity.device &&
        other->aside.identity.inode == rewrite.identity.inode) {
      return true;
    }
  }
  return false;
}

std::size_t SyncWaitingTogether(const std::vector<ChunkSlot*>& slots, IoFailure& failure) {
  std::vector<SyncItem> items;
  std::vector<std::size_t> of;  // the slot of each item
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const WaitingRewrite& r = slots[i]->aside;
    if (!slots[i]->waiting) continue;
    items.push_back({&r.temporary, r.temporaryPath, r.identity.device});
    of.push_back(i);
  }
  std::size_t failedItem = 0;
  const IoStatus synced = SyncFilesTogether(items.data(), items.size(), failedItem);
  if (synced.ok()) return slots.size();
  const std::size_t failedAt = of[failedItem];
  failure = DropUnsynced(*slots[failedAt], synced);
  return failedAt;
}

IoFailure DropUnsynced(ChunkSlot& slot, IoStatus synced) {
  ListRewrite r;
  TakeUp(slot.aside, r);
  const IoFailure failure = FailureOf("cannot write", r.temporaryPath, synced);
  AbandonRewrite(r, TemporaryFile::Remove);
  slot.waiting = false;
  return failure;
}

IoFailure FinishFlushed(const std::vector<ChunkSlot*>& slots, IoStatus flushed,
                        const ChunkSlot* failedSlot) {
  IoFailure failure;
  if (!flushed.ok() && failedSlot != nullptr) {
    failure = FailureOf("cannot flush directory of", failedSlot->aside.filePath, flushed);
  }
  for (ChunkSlot* slot : slots) {
    if (!slot->renamed) continue;
    slot->renamed = false;
    ListRewrite rewrite;
    TakeUp(slot->aside, rewrite);
    const RewriteOutcome o = FinishReplacement(rewrite, DirectoryFlush::Done);
    if (o != RewriteOutcome::Done && !failure.failed()) failure = rewrite.failure;
  }
  return failure;
}

RewriteResult ResultOfRewrite(RewriteOutcome outcome, const ListRewrite& rewrite) {
  RewriteResult result;
  result.outcome = outcome;
  result.freeBytes = rewrite.freeBytes;
  result.listBytes = rewrite.listBytes;
  result.failure = rewrite.failure;
  return result;
}

RewriteResult WriteForChunk(const ShortString& listPath, const RewriteSteps& steps, ChunkSlot& slot,
                            const ChunkJob& chunk, ListRewrite& rewrite) {
  for (int attempt = 1; attempt <= kListAttempts; ++attempt) {
    // A list that changed is worked on again after a pause that doubles each time.
    if (attempt > 1) PauseMs(kRetryPauseMs << (attempt - 2));
    rewrite = ListRewrite{};
    rewrite.attempt = attempt;
    if (!OpenListForRewrite(listPath, rewrite, steps.backupExtension)) {
      return ResultOfRewrite(RewriteOutcome::CannotOpen, rewrite);
    }
    if (rewrite.failure.failed()) {
      AbandonRewrite(rewrite, TemporaryFile::Keep);
      return ResultOfRewrite(RewriteOutcome::Failed, rewrite);
    }
    if (rewrite.heldOpen) {
      // A writer still has the list open: what it writes after the rename would be lost.
      AbandonRewrite(rewrite, TemporaryFile::Keep);
      continue;
    }
    const bool tooBig = rewrite.haveFree && !EnoughSpaceFor(rewrite.freeBytes, rewrite.listBytes);
    const bool known = DirectoryIdentityOf(rewrite.filePath, slot.directory);
    // The index covers every list of the chunk that waits or is in place: a list apart from
    // all of them needs no look at each.
    const bool apart = known && chunk.index != nullptr &&
                       ApartFromChunkIndex(*chunk.index, slot.directory, rewrite.identity);
    bool collides = false;
    bool othersWait = false;
    if (!apart || tooBig) {
      const std::vector<ChunkSlot*> others = chunk.waiting();
      for (const ChunkSlot* other : others) othersWait = othersWait || other->waiting;
      collides = !apart && CollidesWithChunk(rewrite, known, slot.directory, others);
    }
    if ((tooBig && othersWait) || collides) {
      // The lists before it go in place first; then it is opened again.
      AbandonRewrite(rewrite, TemporaryFile::Keep);
      chunk.commit();
      --attempt;
      continue;
    }
    if (tooBig) {
      AbandonRewrite(rewrite, TemporaryFile::Keep);
      return ResultOfRewrite(RewriteOutcome::NoRoom, rewrite);
    }
    const RewriteOutcome written = WriteNewList(rewrite, steps, Durability::Later);
    if (written == RewriteOutcome::KeptChanging) continue;
    if (written != RewriteOutcome::Done) return ResultOfRewrite(written, rewrite);
    if (rewrite.sameText) {
      const RewriteOutcome o = ReplaceWrittenList(rewrite, steps, Replacement::Whole);
      if (o == RewriteOutcome::KeptChanging) continue;
      return ResultOfRewrite(o, rewrite);
    }
    // It waits in little memory.
    const RewriteResult result = ResultOfRewrite(RewriteOutcome::Done, rewrite);
    PutAside(rewrite, slot.aside);
    slot.waiting = true;
    return result;
  }
  return ResultOfRewrite(RewriteOutcome::KeptChanging, rewrite);
}

IoFailure FinishRenamedTogether(const std::vector<ChunkSlot*>& slots) {
  std::vector<SyncItem> items;
  std::vector<ChunkSlot*> renamed;
  for (ChunkSlot* slot : slots) {
    if (!slot->renamed) continue;
    // The old list is still open, and lives in the directory of the new one.
    const WaitingRewrite& r = slot->aside;
    items.push_back({&r.list, r.filePath, r.identity.device});
    renamed.push_back(slot);
  }
  if (items.empty()) return IoFailure{};
  std::size_t failedItem = 0;
  const IoStatus flushed = SyncDirectoriesTogether(items.data(), items.size(), failedItem);
  return FinishFlushed(renamed, flushed, flushed.ok() ? nullptr : renamed[failedItem]);
}

}  // namespace taly
