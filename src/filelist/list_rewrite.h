// The one procedure that rewrites a list, for every job that changes lists: the maintenance
// pass gives it its line edits and its backup, the counter update its counter edit. It never
// leaves the BBS without a complete list and never prints anything: it returns an outcome,
// and the job turns that into its own messages, or into the fatal end (os/fatal.h).
//
// A list keeps its own name: the new text replaces it under the name it has, whatever its
// extension. A list path that is a symbolic link is rewritten where the link leads: the
// temporary file and the backup are made beside that file, and the link stays.
//
// The calling sequence, as RewriteList runs it (every step is also callable on its own, for a
// job that must put several steps of several lists together):
//
//   1. OpenListForRewrite    finds where the list's links lead, opens the list for reading,
//                            takes a read lease on it (os/lease.h; it waits while another
//                            process has the list open for writing) and notes its identity
//                            (device, inode, size, time), its size and the free space beside it.
//   2. the disk-space guard  EnoughSpaceFor: with less free than the list's size plus 100
//                            bytes the list is left alone.
//   3. CreateTemporaryFile   creates the temporary file beside the list (extension $$$) and
//                            registers it (os/temporary_files.h): an early end removes it.
//   4. CopyListLines         every line, through the job's edit, into the temporary file; the
//                            rest of a line beyond its first 255 bytes is streamed, never held.
//   5. FinishTemporaryFile   flushes it, gives it the list's permission bits and, where that
//                            is allowed, its owner, and forces it to the disk (or leaves that
//                            to SyncTemporaryFile, for a job that forces several lists to
//                            the disk together).
//   6. ListUnchanged         checks that the list is still the file that was read: the BBS
//                            may append an upload line at any moment, on any node, and one that
//                            opened the list for writing broke the lease. A list that changed
//                            is worked on again from step 1 (at most kListAttempts). A list
//                            whose new text is byte for byte what was read is left alone here.
//   7. the job's step        beforeReplacement: the new list is complete, on the disk and
//                            checked, the old one untouched. Whatever must happen exactly when
//                            the replacement is certain to be tried goes here (the backup of
//                            the maintenance pass; the journal record and the reports of the
//                            counter update). It may give the rewrite up, or leave the list
//                            as it is.
//   8. PutNewListInPlace     renames the temporary file over the list in one atomic step
//                            (RenameNewList), flushes the directory, and copies over what a
//                            writer that opened the old list in the moment before the rename
//                            wrote to it (FinishReplacement; a job that renames several lists
//                            flushes their directories itself, once each, before that).
//
// There are two ways out:
//   - committed (Done): the list's name holds the complete new list, the old list is closed,
//     and the temporary file is gone;
//   - rolled back (every other outcome): the list is untouched and closed, and the temporary
//     file is removed, except where the outcome below says that it stays.
#ifndef TALY_FILELIST_LIST_REWRITE_H_
#define TALY_FILELIST_LIST_REWRITE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "os/fatal.h"
#include "os/file_io.h"
#include "os/temporary_files.h"
#include "os/text_file.h"
#include "util/short_string.h"

namespace taly {

// How many times a list that keeps changing under the program is worked on before it gives
// up and leaves the list as the other program left it.
constexpr int kListAttempts = 5;
// The pause before the second attempt; it doubles before each later one.
constexpr int kRetryPauseMs = 10;
// How long a rewrite waits for another process to close the list it has open for writing (a
// BBS writes its line at once): before each attempt (a list still held open after that counts
// as changed in that attempt), and after the rename for a writer that opened the old list just
// before it (after that the old list is watched as where leases cannot be had).
constexpr int kWriterWaitMs = 1000;
// Without a lease, how long the old list is watched after the rename for what a writer that
// opened it just before still writes; the watch goes on as long as the old list grows.
constexpr int kLateAppendWatchMs = 50;

// The disk-space guard: a list may be rewritten only with 100 bytes more free than its size.
bool EnoughSpaceFor(std::int64_t freeBytes, std::int64_t listBytes);

// True when two DOS paths name the same directory entry of the host (SameHostEntry): the
// names are compared as the host resolves them, never only as DOS text, so that a path cut
// at a NUL is seen to be the list itself.
bool SameDosPath(const ShortString& a, const ShortString& b);

enum class RewriteOutcome {
  Done,                   // committed
  Unchanged,              // the new text is byte for byte the list as read: the list (same
                          // file, same time) and its backup are left alone, no temporary
                          // file remains
  CannotOpen,             // the list cannot be opened (failure says how); nothing was
                          // created
  NoRoom,                 // the disk-space guard refused; nothing was created
  CannotCreateTemporary,  // the temporary file cannot be created, or the list itself has
                          // the temporary file's extension (failure says why)
  ReadFailed,             // reading the list failed (failure says how)
  WriteFailed,            // writing or finishing the temporary file failed (failure says how)
  StoppedByEdit,          // the edit stopped the copy: the temporary file stays, closed,
                          // with the lines before the one that stopped it
  GivenUp,                // the job's step before the replacement gave up: the complete
                          // new list stays under the temporary name
  LeftAlone,              // the job's step before the replacement found nothing to replace:
                          // the list stays as it is and the temporary file is removed
  RenameFailed,           // the complete new list stays under the temporary name (failure
                          // says why)
  KeptChanging,           // the list changed under the program in every attempt
  Failed,                 // any other operation failed (failure says how); the job is to
                          // end the run. When it failed after the rename (flushing the
                          // directory, carrying over a late writer's lines) the new list is
                          // in place.
};

// The state of one rewrite of a list: the old list, open for reading, and its temporary file.
struct ListRewrite {
  ShortString listPath;       // as the job gave it
  ShortString filePath;       // the list file: listPath, or where its links lead
  ShortString temporaryPath;  // filePath with the extension $$$
  int attempt = 0;            // 1 for the first pass over the list
  TextReader list;
  FileIdentity identity;  // the list as it was opened
  std::int64_t listBytes = 0;
  bool haveFree = false;  // whether the free space could be had
  std::int64_t freeBytes = 0;
  bool leased = false;    // a read lease was taken on the list
  bool heldOpen = false;  // another process kept the list open for writing all the while
  TextWriter temporary;
  bool temporaryOnDisk = false;  // the temporary file exists under its name and is ours
  int temporarySlot = kNotRegistered;
  bool sameText = true;        // every line so far came out byte for byte as it went in
  bool spellingsKept = false;  // the spellings of its names are remembered (RememberSpellings)
  IoFailure failure;           // what failed, for CannotOpen, ReadFailed, WriteFailed and Failed
};

// A rewrite that waits, its new list written (or already renamed into place), held in little
// memory: its open files and what the later steps need, without the buffers and the fixed
// path texts. PutAside moves a rewrite into it (the rewrite is left empty); TakeUp moves it
// back into an empty rewrite.
struct WaitingRewrite {
  OsFile list;
  OsFile temporary;
  std::string listPath;
  std::string filePath;
  std::string temporaryPath;
  int attempt = 0;
  FileIdentity identity;
  std::int64_t listBytes = 0;
  std::int64_t freeBytes = 0;
  bool haveFree = false;
  bool leased = false;
  bool temporaryOnDisk = false;
  int temporarySlot = kNotRegistered;
  bool sameText = true;
  bool spellingsKept = false;
};
void PutAside(ListRewrite& rewrite, WaitingRewrite& waiting);
void TakeUp(WaitingRewrite& waiting, ListRewrite& rewrite);

// The bytes of a line beyond its first 255, still unread in the list while the job edits
// the line. The copy streams them to the temporary file after the edited line, so that a line
// of any length costs no memory.
struct LineRest {
  ListRewrite* rewrite = nullptr;
  std::string taken;     // the bytes TakeFromRest moved into the line
  bool dropped = false;  // DropRest
  bool failed = false;   // reading failed (rewrite->failure says how)
};

// True when the line may go on beyond the 255 bytes the edit got.
bool HasRest(const LineRest& rest);
// Moves up to count bytes from the front of the rest to the end of line (a counter that
// reaches past byte 255 is read whole). False when reading failed: the copy then ends with
// ReadFailed.
bool TakeFromRest(LineRest& rest, std::string& line, std::size_t count);
// Leaves the rest out: the line ends with its edited bytes.
void DropRest(LineRest& rest);

// What a job's edit does with a line: keep going, or stop the copy there.
enum class LineEdit { Next, Stop };
// What a job's step before the replacement decides.
enum class BeforeReplacement { Replace, GiveUp, LeaveList };
// The points of an attempt at which a job may write its console lines.
enum class RewriteStep {
  ListOpened,        // the list is open and has room; the temporary file is not created yet
  TemporaryCreated,  // the temporary file exists; no line is copied yet
};

// What a job gives the procedure. Only editLine is needed.
struct RewriteSteps {
  std::function<void(RewriteStep step, const ListRewrite& rewrite)> reached;
  // line holds the first 255 bytes of a line, rest what follows them; line may change.
  std::function<LineEdit(std::string& line, LineRest& rest)> editLine;
  std::function<BeforeReplacement(ListRewrite& rewrite)> beforeReplacement;
  // The extension of the backup that beforeReplacement makes beside the list, if any.
  std::string_view backupExtension;
};

struct RewriteResult {
  RewriteOutcome outcome = RewriteOutcome::Done;
  std::int64_t freeBytes = 0;  // the free space and the list's size, for NoRoom
  std::int64_t listBytes = 0;
  IoFailure failure;
};

// Runs the calling sequence above on the list at listPath, with the retries of step 6; the
// attempts are counted from firstAttempt (a list that changed under a job that took the
// first steps itself goes on with its next attempt here). KeptChanging when none is left.
RewriteResult RewriteList(const ShortString& listPath, const RewriteSteps& steps,
                          int firstAttempt = 1);

// Step 1. False when the list cannot be opened (a link of another owner or a FIFO is not
// opened); that failure, or a failure to read its identity, is kept in rewrite.failure.
// The spellings of the list file, its temporary file and, when backupExtension is given, its
// backup are found with one read of the directory and kept until the list is closed.
bool OpenListForRewrite(const ShortString& listPath, ListRewrite& rewrite,
                        std::string_view backupExtension = {});
// Step 3. False when the temporary file cannot be created, or when the list itself carries
// the temporary file's extension.
bool CreateTemporaryFile(ListRewrite& rewrite);
// Step 4. Copies every line through editLine, each written with CR LF after its rest.
// KeptChanging when a writer broke the lease meanwhile.
RewriteOutcome CopyListLines(ListRewrite& rewrite,
                             const std::function<LineEdit(std::string&, LineRest&)>& editLine);
// Step 5. On a failure the temporary file is removed.
enum class Durability { Now, Later };
IoStatus FinishTemporaryFile(ListRewrite& rewrite, Durability durability);
// Forces a temporary file finished with Durability::Later to the disk; on a failure it is
// removed.
IoStatus SyncTemporaryFile(ListRewrite& rewrite);
// Step 6: true when the list at listPath is still the file described by identity.
bool ListUnchanged(const ShortString& listPath, const FileIdentity& identity);
// Step 6 as the procedure takes it: a writer broke the lease, or the list is another file, or
// the same with another size or time, than the one that was read.
bool ListChangedSinceRead(const ListRewrite& rewrite);
// Step 8: Done, RenameFailed or Failed. The old list is closed on return.
RewriteOutcome PutNewListInPlace(ListRewrite& rewrite);
// Step 8 in two parts. RenameNewList closes the temporary file and renames it over the list:
// Done (the old list stays open, for FinishReplacement), RenameFailed or Failed (the old list
// is closed). FinishReplacement flushes the directory (unless the job flushed it already),
// carries a late writer's lines over and closes the old list: Done or Failed.
RewriteOutcome RenameNewList(ListRewrite& rewrite);
enum class DirectoryFlush { Now, Done };
RewriteOutcome FinishReplacement(ListRewrite& rewrite, DirectoryFlush flush);

// Steps 3 to 5 on an open list that passed the guard (step 2 is the caller's): Done with the
// new list complete under the temporary name and finished as durability says (or, with
// rewrite.sameText, the same text as the list), else a rolled-back outcome.
RewriteOutcome WriteNewList(ListRewrite& rewrite, const RewriteSteps& steps, Durability durability);
// Steps 6 to 8 on the list that WriteNewList wrote: KeptChanging, Unchanged, the outcomes of
// the job's step, and those of PutNewListInPlace (Replacement::Whole) or of RenameNewList
// (Replacement::RenameOnly, for a job that finishes the replacement later); with
// Replacement::Later it stops after the job's step with Done, the list open and the new list
// under the temporary name, for a job that renames several lists after a step of its own.
enum class Replacement { Whole, RenameOnly, Later };
RewriteOutcome ReplaceWrittenList(ListRewrite& rewrite, const RewriteSteps& steps,
                                  Replacement replacement);

// Ends a rewrite that goes no further: the lease is given up, the list closed, and the
// temporary file closed and left on the disk, or removed.
enum class TemporaryFile { Keep, Remove };
void AbandonRewrite(ListRewrite& rewrite, TemporaryFile temporary);

}  // namespace taly

#endif  // TALY_FILELIST_LIST_REWRITE_H_
