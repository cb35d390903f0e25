// What every rewrite of a list shares: the free-space figure, the alarm, and putting the new
// list in place without ever leaving the BBS without a complete list.
//
// A new list is written to a temporary file beside the old one, given the old list's
// permission bits and flushed to the disk. Before it takes the old list's place the program
// checks that the list is still the file it read (the BBS may append an upload line at any
// moment, on any node); a list that changed is worked on again from its new content. The
// new list then replaces the old one by one atomic rename, so the list's name always holds
// either the complete old text or the complete new one.
#ifndef TALY_FILELIST_LIST_REWRITE_H_
#define TALY_FILELIST_LIST_REWRITE_H_

#include <cstdint>

#include "util/file_io.h"
#include "util/short_string.h"
#include "util/text_file.h"

namespace taly {

// How many times a list that keeps changing under the program is worked on before it gives
// up and leaves the list as the other program left it.
constexpr int kListAttempts = 5;

// Free bytes on the file system that holds the list. False when the figure cannot be had;
// the disk-space guard then lets the rewrite go ahead (its writes are still checked).
bool DriveFreeBytes(const ShortString& listPath, std::int64_t& freeBytes);

// The disk-space guard: a list may be rewritten only with 100 bytes more free than its size.
bool EnoughSpaceFor(std::int64_t freeBytes, std::int64_t listBytes);

// Two short beeps (on a terminal only).
void AlarmBeep();

// True when two DOS paths name the same file (their names are resolved without regard to
// letter case).
bool SameDosPath(const ShortString& a, const ShortString& b);

// Gives the temporary file the list's permission bits and flushes it to the disk. On a
// failure the temporary file is closed and removed, so that it does not hold the space.
IoStatus FinishTemporaryFile(TextWriter& temporary, const OsFile& list);

// Closes and removes a temporary file that will not be used.
void DiscardTemporaryFile(TextWriter& temporary);

// True when the list at listPath is still the file described by identity.
bool ListUnchanged(const ShortString& listPath, const FileIdentity& identity);

enum class Replacement {
  Done,
  RenameFailed,  // the new list stays under its temporary name; the old one is untouched
  EraseFailed,   // the list of another name could not be erased: it stays the list, and
                 // the new text is back under its temporary name
};

// Closes the finished temporary file and renames it to finalPath, replacing the list when
// finalPath names it; a list of another name is erased afterwards. The directory is then
// flushed to the disk. list is the old list, still open, as identity described it when it
// was read: whatever another program appended to it in the moment between the last check
// and the rename is carried over to the end of the new list. list is closed on return.
Replacement PutNewListInPlace(TextWriter& temporary, TextReader& list, const FileIdentity& identity,
                              const ShortString& listPath, const ShortString& finalPath);

}  // namespace taly

#endif  // TALY_FILELIST_LIST_REWRITE_H_
