#include "filelist/list_rewrite.h"

#include <cstring>

#include "os/lease.h"
#include "util/paths.h"
#include "util/text.h"

namespace taly {

bool EnoughSpaceFor(std::int64_t freeBytes, std::int64_t listBytes) {
  return listBytes + 100 <= freeBytes;
}

bool SameDosPath(const ShortString& a, const ShortString& b) {
  return SameHostEntry(a.view(), b.view());
}

namespace {

// Takes the temporary file out of the registry: it was renamed, removed, or is to stay.
void LetGoOfTemporaryFile(ListRewrite& rewrite) {
  rewrite.temporaryOnDisk = false;
  ForgetTemporaryFile(rewrite.temporarySlot);
  rewrite.temporarySlot = kNotRegistered;
}

// Closes the temporary file without writing what it still holds and removes it.
void DiscardTemporaryFile(ListRewrite& rewrite) {
  if (!rewrite.temporaryOnDisk) return;
  DiscardBufferedText(rewrite.temporary);
  CloseTextWriter(rewrite.temporary);
  EraseFile(rewrite.temporaryPath);
  LetGoOfTemporaryFile(rewrite);
}

// Leaves the temporary file on the disk, closed.
void KeepTemporaryFile(ListRewrite& rewrite) {
  CloseTextWriter(rewrite.temporary);
  LetGoOfTemporaryFile(rewrite);
}

// Closes the old list, which ends its lease.
IoStatus CloseList(ListRewrite& rewrite) {
  if (rewrite.leased) ForgetLease(rewrite.list.file);
  rewrite.leased = false;
  if (rewrite.spellingsKept) ForgetSpellings(rewrite.filePath.view());
  rewrite.spellingsKept = false;
  return CloseTextReader(rewrite.list);
}

// Writes bytes to the temporary file; false (with the failure noted) when that fails. The
// failure is made only then: it is written for every line.
bool WriteToTemporary(ListRewrite& rewrite, std::string_view bytes) {
  const IoStatus s = WriteText(rewrite.temporary, bytes);
  if (s.ok()) return true;
  rewrite.failure = FailureOf("cannot write", rewrite.temporaryPath, s);
  return false;
}

// Copies the rest of the line read last to the temporary file, or skips it when it is
// dropped; the line then counts as changed if it had any.
RewriteOutcome StreamRest(ListRewrite& rewrite, bool dropped) {
  while (true) {
    std::string_view bytes;
    const IoStatus s = PeekLineRest(rewrite.list, bytes);
    if (!s.ok()) {
      rewrite.failure = FailureOf("cannot read", rewrite.filePath, s);
      return RewriteOutcome::ReadFailed;
    }
    if (bytes.empty()) return RewriteOutcome::Done;
    if (dropped) {
      rewrite.sameText = false;
    } else if (!WriteToTemporary(rewrite, bytes)) {
      return RewriteOutcome::WriteFailed;
    }
    SkipLineRest(rewrite.list, bytes.size());
  }
}

// Whether the edited line is byte for byte the line as read (its head and what was taken of
// its rest).
bool LineKept(std::string_view edited, std::string_view head, std::string_view taken) {
  return edited.size() == head.size() + taken.size() && edited.substr(0, head.size()) == head &&
         edited.substr(head.size()) == taken;
}

// Appends what the old list holds beyond done to the new list at newPath.
IoFailure CarryOver(OsFile& oldList, std::int64_t& done, const ShortString& newPath,
                    OsFile& newList) {
  char buffer[64 * 1024];
  IoFailure failure;
  while (!failure.failed() && done < FileSize(oldList)) {
    if (!IsOpen(newList)) {
      failure = FailureOf("cannot open for appending", newPath, OpenForAppending(newPath, newList));
      if (failure.failed()) break;
    }
    std::size_t got = 0;
    failure = FailureOf("cannot read", oldList.dosPath,
                        ReadBytesAt(oldList, done, buffer, sizeof buffer, got));
    if (failure.failed() || got == 0) break;
    failure = FailureOf("cannot write", newPath, WriteBytes(newList, buffer, got));
    done += static_cast<std::int64_t>(got);
  }
  return failure;
}

// After the rename: a writer that opened the old list just before it may still write to the
// old file, which no name leads to any more; what it writes is carried over to the end of the
// new list. With the lease such a writer broke it, and it is done once the lease can be taken
// again. Without a lease the old list is watched for a while instead.
IoFailure CarryOverLateAppends(ListRewrite& rewrite) {
  OsFile& oldList = rewrite.list.file;
  std::int64_t done = rewrite.identity.size;
  OsFile newList;
  // A lease that still stands held off every writer: the old list is as it was read.
  const bool untouched = rewrite.leased && !LeaseBroken(oldList);
  IoFailure failure = untouched ? IoFailure{} : CarryOver(oldList, done, rewrite.filePath, newList);
  bool watch = !rewrite.leased;
  while (!failure.failed() && rewrite.leased && LeaseBroken(oldList)) {
    const Lease again = WaitForReadLease(oldList, kWriterWaitMs);
    failure = CarryOver(oldList, done, rewrite.filePath, newList);
    if (again != Lease::Held) {
      // The writer keeps the old list open: watch it as without a lease.
      rewrite.leased = false;
      watch = true;
    }
  }
  while (!failure.failed() && watch && WaitForGrowth(oldList, done, kLateAppendWatchMs)) {
    failure = CarryOver(oldList, done, rewrite.filePath, newList);
  }
  if (!IsOpen(newList)) return failure;
  IoStatus s = failure.failed() ? IoStatus{} : SyncFile(newList);
  const IoStatus closed = CloseFile(newList);
  if (failure.failed()) return failure;
  if (s.ok()) s = closed;
  return FailureOf("cannot write", rewrite.filePath, s);
}

// Steps 2 to 8 on a list that is open.
RewriteOutcome RewriteOpenedList(ListRewrite& rewrite, const RewriteSteps& steps) {
  if (rewrite.haveFree && !EnoughSpaceFor(rewrite.freeBytes, rewrite.listBytes)) {
    AbandonRewrite(rewrite, TemporaryFile::Keep);
    return RewriteOutcome::NoRoom;
  }
  const RewriteOutcome outcome = WriteNewList(rewrite, steps, Durability::Now);
  if (outcome != RewriteOutcome::Done) return outcome;
  return ReplaceWrittenList(rewrite, steps, Replacement::Whole);
}

}  // namespace

RewriteOutcome WriteNewList(ListRewrite& rewrite, const RewriteSteps& steps,
                            Durability durability) {
  if (steps.reached) steps.reached(RewriteStep::ListOpened, rewrite);
  if (!CreateTemporaryFile(rewrite)) {
    AbandonRewrite(rewrite, TemporaryFile::Keep);
    return RewriteOutcome::CannotCreateTemporary;
  }
  if (steps.reached) steps.reached(RewriteStep::TemporaryCreated, rewrite);
  RewriteOutcome outcome = CopyListLines(rewrite, steps.editLine);
  if (outcome == RewriteOutcome::Done && !rewrite.sameText) {
    rewrite.failure =
        FailureOf("cannot write", rewrite.temporaryPath, FinishTemporaryFile(rewrite, durability));
    if (rewrite.failure.failed()) outcome = RewriteOutcome::WriteFailed;
  }
  if (outcome != RewriteOutcome::Done) {
    AbandonRewrite(rewrite, outcome == RewriteOutcome::StoppedByEdit ? TemporaryFile::Keep
                                                                     : TemporaryFile::Remove);
  }
  return outcome;
}

RewriteOutcome ReplaceWrittenList(ListRewrite& rewrite, const RewriteSteps& steps,
                                  Replacement replacement) {
  // A list that changed since it was read is worked on again.
  if (ListChangedSinceRead(rewrite)) {
    AbandonRewrite(rewrite, TemporaryFile::Remove);
    return RewriteOutcome::KeptChanging;
  }
  if (rewrite.sameText) {
    AbandonRewrite(rewrite, TemporaryFile::Remove);
    return RewriteOutcome::Unchanged;
  }
  switch (steps.beforeReplacement ? steps.beforeReplacement(rewrite) : BeforeReplacement::Replace) {
    case BeforeReplacement::Replace:
      break;
    case BeforeReplacement::GiveUp:
      AbandonRewrite(rewrite, TemporaryFile::Keep);
      return RewriteOutcome::GivenUp;
    case BeforeReplacement::LeaveList:
      AbandonRewrite(rewrite, TemporaryFile::Remove);
      return RewriteOutcome::LeftAlone;
  }
  switch (replacement) {
    case Replacement::Whole:
      return PutNewListInPlace(rewrite);
    case Replacement::RenameOnly:
      return RenameNewList(rewrite);
    case Replacement::Later:
      break;
  }
  return RewriteOutcome::Done;
}

bool HasRest(const LineRest& rest) {
  return rest.rewrite != nullptr && rest.rewrite->list.inRest;
}

bool TakeFromRest(LineRest& rest, std::string& line, std::size_t count) {
  while (count > 0 && HasRest(rest)) {
    std::string_view bytes;
    const IoStatus s = PeekLineRest(rest.rewrite->list, bytes);
    if (!s.ok()) {
      rest.rewrite->failure = FailureOf("cannot read", rest.rewrite->filePath, s);
      rest.failed = true;
      return false;
    }
    if (bytes.empty()) break;
    const std::string_view part = bytes.substr(0, count);
    line.append(part);
    rest.taken.append(part);
    SkipLineRest(rest.rewrite->list, part.size());
    count -= part.size();
  }
  return true;
}

void DropRest(LineRest& rest) {
  rest.dropped = true;
}

RewriteResult RewriteList(const ShortString& listPath, const RewriteSteps& steps,
                          int firstAttempt) {
  RewriteResult result;
  result.outcome = RewriteOutcome::KeptChanging;  // when no attempt is left
  for (int attempt = firstAttempt; attempt <= kListAttempts; ++attempt) {
    // A list that changed is worked on again after a pause that doubles each time (10 ms,
    // then 20, 40, 80), so that the writer's burst of lines can end first.
    if (attempt > 1) PauseMs(kRetryPauseMs << (attempt - 2));
    ListRewrite rewrite;
    rewrite.attempt = attempt;
    if (!OpenListForRewrite(listPath, rewrite, steps.backupExtension)) {
      result.outcome = RewriteOutcome::CannotOpen;
      result.failure = rewrite.failure;
      return result;
    }
    if (rewrite.failure.failed()) {
      AbandonRewrite(rewrite, TemporaryFile::Keep);
      result.outcome = RewriteOutcome::Failed;
    } else if (rewrite.heldOpen) {
      // A writer still has the list open: what it writes after the rename would be lost.
      AbandonRewrite(rewrite, TemporaryFile::Keep);
      result.outcome = RewriteOutcome::KeptChanging;
    } else {
      result.outcome = RewriteOpenedList(rewrite, steps);
    }
    result.freeBytes = rewrite.freeBytes;
    result.listBytes = rewrite.listBytes;
    result.failure = rewrite.failure;
    // KeptChanging stands for "changed in this attempt" until the attempts run out.
    if (result.outcome != RewriteOutcome::KeptChanging) return result;
  }
  return result;
}

bool OpenListForRewrite(const ShortString& listPath, ListRewrite& rewrite,
                        std::string_view backupExtension) {
  rewrite.listPath = listPath;
  // The spellings of the names beside the list file, found with one read of its directory,
  // which also tells whether the list's own name is a link.
  const auto rememberBeside = [&rewrite, backupExtension](const ShortString& filePath) {
    rewrite.temporaryPath = WithExtension(filePath, "$$$");
    const ShortString backupPath =
        backupExtension.empty() ? ShortString() : WithExtension(filePath, backupExtension);
    const std::string_view names[] = {filePath.view(), rewrite.temporaryPath.view(),
                                      backupPath.view()};
    rewrite.spellingsKept = RememberSpellings(names, backupExtension.empty() ? 2 : 3);
  };
  rememberBeside(listPath);
  // The list is going to be written: it is reached only through links of the user's own, and
  // rewritten where they lead.
  IoStatus s = WhereLinksLead(listPath.view(), rewrite.filePath);
  if (s.ok() && rewrite.filePath.view() != listPath.view()) {
    if (rewrite.spellingsKept) ForgetSpellings(listPath.view());
    rememberBeside(rewrite.filePath);
  }
  if (s.ok()) {
    s = OpenTextReader(rewrite.filePath.view(), rewrite.list, kTextBufferBytes,
                       LinkRule::OwnLinksOnly);
  }
  if (!s.ok()) {
    rewrite.failure = FailureOf("cannot open", listPath, s);
    if (rewrite.spellingsKept) ForgetSpellings(rewrite.temporaryPath.view());
    rewrite.spellingsKept = false;
    return false;
  }
  // While another process has the list open for writing a line may still be on its way:
  // wait for it to close the list.
  bool waited = false;
  const Lease lease = WaitForReadLease(rewrite.list.file, kWriterWaitMs, &waited);
  rewrite.leased = lease == Lease::Held;
  rewrite.heldOpen = lease == Lease::Busy;
  // The look the open took serves unless a writer was waited for meanwhile (a change in the
  // moment between the open and the lease shows in the unchanged check).
  rewrite.failure = FailureOf("cannot read", rewrite.filePath,
                              waited ? IdentityOfFile(rewrite.list.file, rewrite.identity)
                                     : IdentityAtOpen(rewrite.list.file, rewrite.identity));
  rewrite.listBytes =
      rewrite.failure.failed() ? FileSize(rewrite.list.file) : rewrite.identity.size;
  rewrite.haveFree = FreeBytesFor(rewrite.filePath, rewrite.freeBytes);
  return true;
}

bool CreateTemporaryFile(ListRewrite& rewrite) {
  if (SameDosPath(rewrite.temporaryPath, rewrite.filePath)) {
    rewrite.failure = IoFailure{"cannot create", rewrite.temporaryPath, 0,
                                "the list itself has the temporary file's name"};
    return false;
  }
  // Registered first, so that a signal that ends the run while the file is made removes it.
  rewrite.temporarySlot = RegisterTemporaryFile(rewrite.temporaryPath);
  rewrite.failure = FailureOf("cannot create", rewrite.temporaryPath,
                              CreateTextWriter(rewrite.temporaryPath, rewrite.temporary));
  if (rewrite.failure.failed()) {
    ForgetTemporaryFile(rewrite.temporarySlot);
    rewrite.temporarySlot = kNotRegistered;
    return false;
  }
  rewrite.temporaryOnDisk = true;
  return true;
}

RewriteOutcome CopyListLines(ListRewrite& rewrite,
                             const std::function<LineEdit(std::string&, LineRest&)>& editLine) {
  ShortString head;
  std::string line;
  LineRest rest;
  rest.rewrite = &rewrite;
  rewrite.sameText = true;
  while (true) {
    // A writer opened the list: what it writes would be missing from this copy.
    if (rewrite.leased && LeaseBroken(rewrite.list.file)) return RewriteOutcome::KeptChanging;
    IoStatus s;
    std::string_view read;  // the head as read; in the reader's buffer or in head
    const LineRead r = ReadLineHeadView(rewrite.list, head, read, s);
    if (r == LineRead::End) {
      // CR LF after every line and nothing after them: the new text is what was read exactly
      // when every line came out unchanged.
      if (!rewrite.list.plainCrLf) rewrite.sameText = false;
      return RewriteOutcome::Done;
    }
    if (r == LineRead::Failed) {
      rewrite.failure = FailureOf("cannot read", rewrite.filePath, s);
      return RewriteOutcome::ReadFailed;
    }
    // The line's room is kept from line to line: the bytes are copied over the old ones.
    line.resize(read.size());
    if (!read.empty()) std::memcpy(line.data(), read.data(), read.size());
    rest.taken.clear();
    rest.dropped = false;
    // Only a line that goes on beyond its head reads from the list while it is edited, and
    // its head is in head: read stays good until the next line is read.
    const LineEdit edit = editLine(line, rest);
    if (rest.failed) return RewriteOutcome::ReadFailed;
    if (edit == LineEdit::Stop) return RewriteOutcome::StoppedByEdit;
    if (rewrite.sameText) rewrite.sameText = LineKept(line, read, rest.taken);
    if (!rewrite.list.inRest) {
      // The line and its end in one piece.
      const IoStatus written = WriteTextLine(rewrite.temporary, line);
      if (!written.ok()) {
        rewrite.failure = FailureOf("cannot write", rewrite.temporaryPath, written);
        return RewriteOutcome::WriteFailed;
      }
      continue;
    }
    if (!WriteToTemporary(rewrite, line)) return RewriteOutcome::WriteFailed;
    const RewriteOutcome streamed = StreamRest(rewrite, rest.dropped);
    if (streamed != RewriteOutcome::Done) return streamed;
    if (!WriteToTemporary(rewrite, "\r\n")) return RewriteOutcome::WriteFailed;
  }
}

IoStatus FinishTemporaryFile(ListRewrite& rewrite, Durability durability) {
  IoStatus s = FlushTextWriter(rewrite.temporary);
  // As the list was when it was opened.
  if (s.ok()) s = GivePermissions(rewrite.identity, rewrite.temporary.file);
  if (s.ok() && durability == Durability::Now) s = SyncFile(rewrite.temporary.file);
  if (!s.ok()) DiscardTemporaryFile(rewrite);
  return s;
}

IoStatus SyncTemporaryFile(ListRewrite& rewrite) {
  const IoStatus s = SyncFile(rewrite.temporary.file);
  if (!s.ok()) DiscardTemporaryFile(rewrite);
  return s;
}

void PutAside(ListRewrite& rewrite, WaitingRewrite& waiting) {
  waiting.list = std::move(rewrite.list.file);
  waiting.temporary = std::move(rewrite.temporary.file);
  waiting.listPath = std::string(rewrite.listPath.view());
  waiting.filePath = std::string(rewrite.filePath.view());
  waiting.temporaryPath = std::string(rewrite.temporaryPath.view());
  waiting.attempt = rewrite.attempt;
  waiting.identity = rewrite.identity;
  waiting.listBytes = rewrite.listBytes;
  waiting.freeBytes = rewrite.freeBytes;
  waiting.haveFree = rewrite.haveFree;
  waiting.leased = rewrite.leased;
  waiting.temporaryOnDisk = rewrite.temporaryOnDisk;
  waiting.temporarySlot = rewrite.temporarySlot;
  waiting.sameText = rewrite.sameText;
  waiting.spellingsKept = rewrite.spellingsKept;
  rewrite = ListRewrite{};
}

void TakeUp(WaitingRewrite& waiting, ListRewrite& rewrite) {
  rewrite = ListRewrite{};
  rewrite.list.file = std::move(waiting.list);
  rewrite.temporary.file = std::move(waiting.temporary);
  rewrite.listPath = ShortString(waiting.listPath);
  rewrite.filePath = ShortString(waiting.filePath);
  rewrite.temporaryPath = ShortString(waiting.temporaryPath);
  rewrite.attempt = waiting.attempt;
  rewrite.identity = waiting.identity;
  rewrite.listBytes = waiting.listBytes;
  rewrite.freeBytes = waiting.freeBytes;
  rewrite.haveFree = waiting.haveFree;
  rewrite.leased = waiting.leased;
  rewrite.temporaryOnDisk = waiting.temporaryOnDisk;
  rewrite.temporarySlot = waiting.temporarySlot;
  rewrite.sameText = waiting.sameText;
  rewrite.spellingsKept = waiting.spellingsKept;
  waiting = WaitingRewrite{};
}

bool ListUnchanged(const ShortString& listPath, const FileIdentity& identity) {
  FileIdentity now;
  return IdentityOfPath(listPath, now).ok() && now == identity;
}

bool ListChangedSinceRead(const ListRewrite& rewrite) {
  return (rewrite.leased && LeaseBroken(rewrite.list.file)) ||
         !ListUnchanged(rewrite.filePath, rewrite.identity);
}

RewriteOutcome PutNewListInPlace(ListRewrite& rewrite) {
  const RewriteOutcome renamed = RenameNewList(rewrite);
  if (renamed != RewriteOutcome::Done) return renamed;
  return FinishReplacement(rewrite, DirectoryFlush::Now);
}

RewriteOutcome RenameNewList(ListRewrite& rewrite) {
  IoStatus s = CloseTextWriter(rewrite.temporary);
  if (!s.ok()) {
    rewrite.failure = FailureOf("cannot close", rewrite.temporaryPath, s);
    DiscardTemporaryFile(rewrite);
    CloseList(rewrite);
    return RewriteOutcome::Failed;
  }
  if (const IoStatus renamed = RenameFile(rewrite.temporaryPath, rewrite.filePath); !renamed.ok()) {
    LetGoOfTemporaryFile(rewrite);  // it stays, with the complete new list
    const IoFailure closed = FailureOf("cannot close", rewrite.listPath, CloseList(rewrite));
    rewrite.failure =
        closed.failed() ? closed : FailureOf("cannot rename", rewrite.temporaryPath, renamed);
    return closed.failed() ? RewriteOutcome::Failed : RewriteOutcome::RenameFailed;
  }
  LetGoOfTemporaryFile(rewrite);
  return RewriteOutcome::Done;
}

RewriteOutcome FinishReplacement(ListRewrite& rewrite, DirectoryFlush flush) {
  // The lease is still held while the directory is flushed: a writer that opened the old
  // list just before the rename breaks it meanwhile.
  if (flush == DirectoryFlush::Now) {
    rewrite.failure =
        FailureOf("cannot flush directory of", rewrite.filePath, SyncDirectoryOf(rewrite.filePath));
  }
  if (!rewrite.failure.failed()) rewrite.failure = CarryOverLateAppends(rewrite);
  if (rewrite.failure.failed()) {
    CloseList(rewrite);
    return RewriteOutcome::Failed;
  }
  rewrite.failure = FailureOf("cannot close", rewrite.listPath, CloseList(rewrite));
  return rewrite.failure.failed() ? RewriteOutcome::Failed : RewriteOutcome::Done;
}

void AbandonRewrite(ListRewrite& rewrite, TemporaryFile temporary) {
  if (temporary == TemporaryFile::Remove) {
    DiscardTemporaryFile(rewrite);
  } else {
    KeepTemporaryFile(rewrite);
  }
  CloseList(rewrite);
}

}  // namespace taly
