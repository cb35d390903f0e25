#include "filelist/list_rewrite.h"

#include "console/console.h"
#include "util/fatal.h"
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

Replacement PutNewListInPlace(TextWriter& temporary, const ShortString& listPath,
                              const ShortString& finalPath) {
  const ShortString temporaryPath = temporary.file.dosPath;
  IoStatus s = CloseTextWriter(temporary);
  if (!s.ok()) {
    EraseFile(temporaryPath);
    FatalIoError("cannot close", temporaryPath, s.error);
  }
  const bool otherName = !SameDosPath(listPath, finalPath);
  // A file that already holds the new name of a list of another name is another list: the
  // rename would silently destroy it.
  if (otherName && FileExists(finalPath)) return Replacement::RenameFailed;
  if (!RenameFile(temporaryPath, finalPath).ok()) return Replacement::RenameFailed;
  Replacement result = Replacement::Done;
  if (otherName && !EraseFile(listPath).ok()) {
    result = Replacement::EraseFailed;
  }
  s = SyncDirectoryOf(finalPath);
  if (!s.ok()) FatalIoError("cannot flush directory of", finalPath, s.error);
  return result;
}

}  // namespace taly
