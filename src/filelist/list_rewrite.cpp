#include "filelist/list_rewrite.h"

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

// Closes the temporary file without writing what it still holds and removes it.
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

IoStatus WriteListLine(TextWriter& temporary, std::string_view line, std::string_view rest) {
  IoStatus s = WriteText(temporary, line);
  if (s.ok()) s = WriteText(temporary, rest);
  if (s.ok()) s = WriteText(temporary, "\r\n");
  return s;
}

// Copies what was appended to the old list beyond the bytes that were read to the end of the
// new list. A writer that opened the old list just before the rename may still be writing,
// so this looks again until the old list stops growing.
IoFailure CarryOverLateAppends(OsFile& oldList, std::int64_t bytesRead,
                               const ShortString& newPath) {
  constexpr int kLooks = 20;
  char buffer[64 * 1024];
  OsFile newList;
  IoFailure failure;
  std::int64_t done = bytesRead;
  for (int look = 0; look < kLooks && !failure.failed(); ++look) {
    const std::int64_t size = FileSize(oldList);
    if (size <= done) break;
    if (!IsOpen(newList)) {
      failure = FailureOf("cannot open for appending", newPath, OpenForAppending(newPath, newList));
    }
    while (!failure.failed() && done < size) {
      std::size_t got = 0;
      failure = FailureOf("cannot read", oldList.dosPath,
                          ReadBytesAt(oldList, done, buffer, sizeof buffer, got));
      if (failure.failed() || got == 0) break;
      failure = FailureOf("cannot write", newPath, WriteBytes(newList, buffer, got));
      done += static_cast<std::int64_t>(got);
    }
  }
  if (failure.failed()) {
    CloseFile(newList);
    return failure;
  }
  if (!IsOpen(newList)) return failure;
  IoStatus s = SyncFile(newList);
  const IoStatus closed = CloseFile(newList);
  if (s.ok()) s = closed;
  return FailureOf("cannot write", newPath, s);
}

// Steps 2 to 8 on a list that is open.
RewriteOutcome RewriteOpenedList(ListRewrite& rewrite, const RewriteSteps& steps) {
  if (rewrite.haveFree && !EnoughSpaceFor(rewrite.freeBytes, rewrite.listBytes)) {
    AbandonRewrite(rewrite, TemporaryFile::Keep);
    return RewriteOutcome::NoRoom;
  }
  if (steps.reached) steps.reached(RewriteStep::ListOpened, rewrite);
  if (!CreateTemporaryFile(rewrite)) {
    AbandonRewrite(rewrite, TemporaryFile::Keep);
    return RewriteOutcome::CannotCreateTemporary;
  }
  if (steps.reached) steps.reached(RewriteStep::TemporaryCreated, rewrite);
  RewriteOutcome outcome = CopyListLines(rewrite, steps.editLine);
  if (outcome == RewriteOutcome::Done) {
    rewrite.failure =
        FailureOf("cannot write", rewrite.temporaryPath, FinishTemporaryFile(rewrite));
    if (rewrite.failure.failed()) outcome = RewriteOutcome::WriteFailed;
  }
  if (outcome != RewriteOutcome::Done) {
    AbandonRewrite(rewrite, outcome == RewriteOutcome::StoppedByEdit ? TemporaryFile::Keep
                                                                     : TemporaryFile::Remove);
    return outcome;
  }
  // A list that changed since it was read is worked on again.
  if (!ListUnchanged(rewrite.listPath, rewrite.identity)) {
    AbandonRewrite(rewrite, TemporaryFile::Remove);
    return RewriteOutcome::KeptChanging;
  }
  switch (steps.beforeReplacement ? steps.beforeReplacement(rewrite) : BeforeReplacement::Replace) {
    case BeforeReplacement::Replace:
      return PutNewListInPlace(rewrite);
    case BeforeReplacement::GiveUp:
      AbandonRewrite(rewrite, TemporaryFile::Keep);
      return RewriteOutcome::GivenUp;
    case BeforeReplacement::LeaveList:
      AbandonRewrite(rewrite, TemporaryFile::Remove);
      return RewriteOutcome::LeftAlone;
  }
  return PutNewListInPlace(rewrite);
}

}  // namespace

RewriteResult RewriteList(const ShortString& listPath, const RewriteSteps& steps) {
  RewriteResult result;
  for (int attempt = 1; attempt <= kListAttempts; ++attempt) {
    ListRewrite rewrite;
    rewrite.attempt = attempt;
    if (!OpenListForRewrite(listPath, rewrite)) {
      result.outcome = RewriteOutcome::CannotOpen;
      result.failure = rewrite.failure;
      return result;
    }
    if (rewrite.failure.failed()) {
      AbandonRewrite(rewrite, TemporaryFile::Keep);
      result.outcome = RewriteOutcome::Failed;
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

bool OpenListForRewrite(const ShortString& listPath, ListRewrite& rewrite) {
  rewrite.listPath = listPath;
  rewrite.temporaryPath = WithExtension(listPath, "$$$");
  rewrite.finalPath = WithExtension(listPath, "BBS");
  // The list is going to be written: it is reached only through links of the user's own.
  const IoStatus opened =
      OpenTextReader(listPath, rewrite.list, kTextBufferBytes, LinkRule::OwnLinksOnly);
  if (!opened.ok()) {
    rewrite.failure = FailureOf("cannot open", listPath, opened);
    return false;
  }
  rewrite.failure =
      FailureOf("cannot read", listPath, IdentityOfFile(rewrite.list.file, rewrite.identity));
  rewrite.listBytes = FileSize(rewrite.list.file);
  rewrite.haveFree = FreeBytesFor(listPath, rewrite.freeBytes);
  return true;
}

bool CreateTemporaryFile(ListRewrite& rewrite) {
  if (SameDosPath(rewrite.temporaryPath, rewrite.listPath)) {
    rewrite.failure = IoFailure{"cannot create", rewrite.temporaryPath, 0,
                                "the list itself has the temporary file's name"};
    return false;
  }
  rewrite.failure = FailureOf("cannot create", rewrite.temporaryPath,
                              CreateTextWriter(rewrite.temporaryPath, rewrite.temporary));
  if (rewrite.failure.failed()) return false;
  rewrite.temporaryOnDisk = true;
  rewrite.temporarySlot = RegisterTemporaryFile(rewrite.temporaryPath);
  return true;
}

RewriteOutcome CopyListLines(ListRewrite& rewrite,
                             const std::function<LineEdit(std::string&, std::string&)>& editLine) {
  ShortString head;
  std::string line;
  std::string rest;
  while (true) {
    IoStatus s;
    const LineRead r = ReadTextLine(rewrite.list, head, &rest, s);
    if (r == LineRead::End) return RewriteOutcome::Done;
    if (r == LineRead::Failed) {
      rewrite.failure = FailureOf("cannot read", rewrite.listPath, s);
      return RewriteOutcome::ReadFailed;
    }
    line.assign(head.view());
    if (editLine(line, rest) == LineEdit::Stop) return RewriteOutcome::StoppedByEdit;
    rewrite.failure = FailureOf("cannot write", rewrite.temporaryPath,
                                WriteListLine(rewrite.temporary, line, rest));
    if (rewrite.failure.failed()) return RewriteOutcome::WriteFailed;
  }
}

IoStatus FinishTemporaryFile(ListRewrite& rewrite) {
  IoStatus s = FlushTextWriter(rewrite.temporary);
  if (s.ok()) s = CopyPermissions(rewrite.list.file, rewrite.temporary.file);
  if (s.ok()) s = SyncFile(rewrite.temporary.file);
  if (!s.ok()) DiscardTemporaryFile(rewrite);
  return s;
}

bool ListUnchanged(const ShortString& listPath, const FileIdentity& identity) {
  FileIdentity now;
  return IdentityOfPath(listPath, now).ok() && now == identity;
}

RewriteOutcome PutNewListInPlace(ListRewrite& rewrite) {
  IoStatus s = CloseTextWriter(rewrite.temporary);
  if (!s.ok()) {
    rewrite.failure = FailureOf("cannot close", rewrite.temporaryPath, s);
    DiscardTemporaryFile(rewrite);
    CloseTextReader(rewrite.list);
    return RewriteOutcome::Failed;
  }
  RewriteOutcome outcome = RewriteOutcome::Done;
  const bool eraseOldName =
      !rewrite.keepOldName && !SameDosPath(rewrite.listPath, rewrite.finalPath);
  if (eraseOldName && FileExists(rewrite.finalPath)) {
    // A file that already holds the new name of a list of another name is another list: the
    // rename would silently destroy it.
    rewrite.failure = IoFailure{"cannot rename", rewrite.temporaryPath, 0,
                                "another file has the new list's name"};
    outcome = RewriteOutcome::RenameFailed;
  } else if (const IoStatus renamed = RenameFile(rewrite.temporaryPath, rewrite.finalPath);
             !renamed.ok()) {
    rewrite.failure = FailureOf("cannot rename", rewrite.temporaryPath, renamed);
    outcome = RewriteOutcome::RenameFailed;
  } else {
    LetGoOfTemporaryFile(rewrite);
    rewrite.failure =
        CarryOverLateAppends(rewrite.list.file, rewrite.identity.size, rewrite.finalPath);
    if (rewrite.failure.failed()) {
      CloseTextReader(rewrite.list);
      return RewriteOutcome::Failed;
    }
    if (const IoStatus erased = eraseOldName ? EraseFile(rewrite.listPath) : IoStatus{};
        !erased.ok()) {
      // The old name stays the list: the new text goes back under the temporary name, so
      // that the next run does not find two lists and refuse to replace the newer one.
      RenameFile(rewrite.finalPath, rewrite.temporaryPath);
      outcome = RewriteOutcome::EraseFailed;
      rewrite.failure = FailureOf("cannot erase", rewrite.listPath, erased);
    }
    const IoFailure flushed = FailureOf("cannot flush directory of", rewrite.finalPath,
                                        SyncDirectoryOf(rewrite.finalPath));
    if (flushed.failed()) {
      rewrite.failure = flushed;
      CloseTextReader(rewrite.list);
      return RewriteOutcome::Failed;
    }
  }
  LetGoOfTemporaryFile(rewrite);  // it stays when the rename failed
  const IoFailure closed =
      FailureOf("cannot close", rewrite.listPath, CloseTextReader(rewrite.list));
  if (!closed.failed()) return outcome;
  rewrite.failure = closed;
  return RewriteOutcome::Failed;
}

void AbandonRewrite(ListRewrite& rewrite, TemporaryFile temporary) {
  if (temporary == TemporaryFile::Remove) {
    DiscardTemporaryFile(rewrite);
  } else {
    KeepTemporaryFile(rewrite);
  }
  CloseTextReader(rewrite.list);
}

}  // namespace taly
