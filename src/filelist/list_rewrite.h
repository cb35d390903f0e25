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
#include <string>
#include <string_view>

#include "os/file_io.h"
#include "os/text_file.h"
#include "util/short_string.h"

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

// One rewrite of a list: the old list, open for reading, and its temporary file.
struct ListRewrite {
  ShortString listPath;
  ShortString temporaryPath;  // the list's path with the extension $$$
  TextReader list;
  FileIdentity identity;  // the list as it was opened
  std::int64_t listBytes = 0;
  bool haveFree = false;  // whether the free space could be had
  std::int64_t freeBytes = 0;
  TextWriter temporary;
  ShortString head;  // the line being read
};

// Opens the list and notes what identifies it, its size and the free space beside it. False
// when the list cannot be opened.
bool OpenListForRewrite(const ShortString& listPath, ListRewrite& rewrite);

// The disk-space guard for the opened list; without a free-space figure it lets the rewrite go.
bool RoomToRewrite(const ListRewrite& rewrite);

// Creates the temporary file beside the list. False when it cannot be created, or when the
// list itself carries the temporary file's extension.
bool CreateTemporaryFile(ListRewrite& rewrite);

// Reads the next line of the list: its first 255 bytes into line, the rest of a longer line
// into rest. False at the end. A failure to read removes the temporary file and ends the run.
bool ReadListLine(ListRewrite& rewrite, std::string& line, std::string& rest);

// Writes a line, its rest and CR LF to the temporary file.
IoStatus WriteListLine(ListRewrite& rewrite, std::string_view line, std::string_view rest);

// Ends a rewrite that goes no further: the list is closed, and the temporary file closed and
// kept on disk, or removed.
enum class TemporaryFile { Keep, Remove };
void AbandonRewrite(ListRewrite& rewrite, TemporaryFile temporary);

}  // namespace taly

#endif  // TALY_FILELIST_LIST_REWRITE_H_
