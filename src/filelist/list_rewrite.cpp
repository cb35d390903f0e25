#include "filelist/list_rewrite.h"

#include "console/console.h"
#include "os/fatal.h"
#include "util/paths.h"
#include "util/text.h"

namespace taly {

bool DriveFreeBytes(const ShortString& listPath, std::int64_t& freeBytes) {
  return FreeBytesFor(listPath, freeBytes);
}

bool EnoughSpaceFor(std::int64_t freeBytes, std::int64_t listBytes) {
  return listBytes + 100 <= freeBytes;
}

void AlarmBeep() {
  if (!ConsoleIsTerminal()) return;
  ConsoleBell();
  ConsoleDelayMs(40);
  ConsoleBell();
}

bool SameDosPath(const ShortString& a, const ShortString& b) {
  return UpperCase(a) == UpperCase(b);
}

IoStatus FinishTemporaryFile(TextWriter& temporary, const OsFile& list) {
  IoStatus s = FlushTextWriter(temporary);
  if (s.ok()) s = CopyPermissions(list, temporary.file);
  if (s.ok()) s = SyncFile(temporary.file);
  if (!s.ok()) DiscardTemporaryFile(temporary);
  return s;
}

void DiscardTemporaryFile(TextWriter& temporary) {
  const ShortString path = temporary.file.dosPath;
  temporary.used = 0;  // nothing more is written to it
  CloseTextWriter(temporary);
  EraseFile(path);
}

bool ListUnchanged(const ShortString& listPath, const FileIdentity& identity) {
  FileIdentity now;
  return IdentityOfPath(listPath, now).ok() && now == identity;
}

namespace {

// Copies what was appended to the old list beyond the bytes that were read to the end of the
// new list. A writer that opened the old list just before the rename may still be writing,
// so this looks again until the old list stops growing.
void CarryOverLateAppends(OsFile& oldList, std::int64_t bytesRead, const ShortString& newPath) {
  constexpr int kLooks = 20;
  char buffer[64 * 1024];
  OsFile newList;
  IoStatus s;
  std::int64_t done = bytesRead;
  for (int look = 0; look < kLooks; ++look) {
    const std::int64_t size = TextFileBytes(oldList);
    if (size <= done) break;
    if (!IsOpen(newList)) {
      s = OpenForAppending(newPath, newList);
      if (!s.ok()) FatalIoError("cannot open for appending", newPath, s.error);
    }
    while (done < size) {
      std::size_t got = 0;
      s = ReadBytesAt(oldList, done, buffer, sizeof buffer, got);
      if (!s.ok()) FatalIoError("cannot read", oldList.dosPath, s.error);
      if (got == 0) break;
      s = WriteBytes(newList, buffer, got);
      if (!s.ok()) FatalIoError("cannot write", newPath, s.error);
      done += static_cast<std::int64_t>(got);
    }
  }
  if (!IsOpen(newList)) return;
  s = SyncFile(newList);
  const IoStatus closed = CloseFile(newList);
  if (s.ok()) s = closed;
  if (!s.ok()) FatalIoError("cannot write", newPath, s.error);
}

}  // namespace

Replacement PutNewListInPlace(TextWriter& temporary, TextReader& list, const FileIdentity& identity,
                              const ShortString& listPath, const ShortString& finalPath) {
  const ShortString temporaryPath = temporary.file.dosPath;
  IoStatus s = CloseTextWriter(temporary);
  if (!s.ok()) {
    EraseFile(temporaryPath);
    FatalIoError("cannot close", temporaryPath, s.error);
  }
  Replacement result = Replacement::Done;
  const bool otherName = !SameDosPath(listPath, finalPath);
  if (otherName && FileExists(finalPath)) {
    // A file that already holds the new name of a list of another name is another list: the
    // rename would silently destroy it.
    result = Replacement::RenameFailed;
  } else if (!RenameFile(temporaryPath, finalPath).ok()) {
    result = Replacement::RenameFailed;
  } else {
    CarryOverLateAppends(list.file, identity.size, finalPath);
    if (otherName && !EraseFile(listPath).ok()) {
      // The old name stays the list: the new text goes back under the temporary name, so
      // that the next run does not find two lists and refuse to replace the newer one.
      RenameFile(finalPath, temporaryPath);
      result = Replacement::EraseFailed;
    }
    s = SyncDirectoryOf(finalPath);
    if (!s.ok()) FatalIoError("cannot flush directory of", finalPath, s.error);
  }
  s = CloseTextReader(list);
  if (!s.ok()) FatalIoError("cannot close", listPath, s.error);
  return result;
}

bool OpenListForRewrite(const ShortString& listPath, ListRewrite& rewrite) {
  rewrite.listPath = listPath;
  rewrite.temporaryPath = WithExtension(listPath, "$$$");
  if (!OpenTextReader(listPath, rewrite.list).ok()) return false;
  const IoStatus s = IdentityOfFile(rewrite.list.file, rewrite.identity);
  if (!s.ok()) FatalIoError("cannot read", listPath, s.error);
  rewrite.listBytes = TextFileBytes(rewrite.list.file);
  rewrite.haveFree = DriveFreeBytes(listPath, rewrite.freeBytes);
  return true;
}

bool RoomToRewrite(const ListRewrite& rewrite) {
  return !rewrite.haveFree || EnoughSpaceFor(rewrite.freeBytes, rewrite.listBytes);
}

bool CreateTemporaryFile(ListRewrite& rewrite) {
  return !SameDosPath(rewrite.temporaryPath, rewrite.listPath) &&
         CreateTextWriter(rewrite.temporaryPath, rewrite.temporary).ok();
}

bool ReadListLine(ListRewrite& rewrite, std::string& line, std::string& rest) {
  IoStatus s;
  const LineRead r = ReadTextLine(rewrite.list, rewrite.head, &rest, s);
  if (r == LineRead::Failed) {
    DiscardTemporaryFile(rewrite.temporary);
    FatalIoError("cannot read", rewrite.listPath, s.error);
  }
  line.assign(rewrite.head.view());
  return r == LineRead::Line;
}

IoStatus WriteListLine(ListRewrite& rewrite, std::string_view line, std::string_view rest) {
  IoStatus s = WriteText(rewrite.temporary, line);
  if (s.ok()) s = WriteText(rewrite.temporary, rest);
  if (s.ok()) s = WriteText(rewrite.temporary, "\r\n");
  return s;
}

void AbandonRewrite(ListRewrite& rewrite, TemporaryFile temporary) {
  if (temporary == TemporaryFile::Remove) {
    DiscardTemporaryFile(rewrite.temporary);
  } else {
    CloseTextWriter(rewrite.temporary);
  }
  CloseTextReader(rewrite.list);
}

}  // namespace taly
