// The dry run: a run that does everything but write.
//
// While a dry run is on, the file layer carries out every operation that would change a file
// on a private copy instead, in a shadow directory of the run's own outside the BBS (below
// $TMPDIR, /tmp without it): creating a file creates its shadow; opening a file for appending
// first copies it (streamed) into a shadow; a rename, an erase or a second name (link) only
// changes the dry run's map of names. Every later look at a name (opening, existence,
// identity, the search for a name without regard to case) asks the map first, so the later
// steps of the run see what it would have written. Flushes, permission changes and directory
// flushes do nothing. The originals are opened for reading only, and the operations check
// beforehand what the real ones would refuse (a missing file, a directory where a file is
// wanted, no right to write the file or its directory), so the run reports what a real run
// would report. Failures of the shadow itself (a full $TMPDIR) end the run.
//
// A name is known in the map by its host path with its directory made absolute and canonical.
// Two names of one file made during the run share a shadow; a name that gets the bytes of an
// original file (a second name of a list, a rename of an untouched file) refers to the
// original until it is written to. What the map holds at the end is what the run would
// change (DryRunChanges), in the order the run first changed them.
#ifndef TALY_OS_DRY_RUN_H_
#define TALY_OS_DRY_RUN_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "os/fatal.h"
#include "os/file_io.h"
#include "util/short_string.h"

namespace taly {

// Makes the shadow directory; from then on the file layer writes nothing outside it. The
// failure, if any, is returned; the run is to end on it.
IoFailure StartDryRun();
bool DryRunActive();
// Where the shadows are (empty outside a dry run), for messages.
std::string DryRunDirectory();
// Removes the shadow directory with everything in it and ends the dry run.
void EndDryRun();
// Removes the shadow files and their directory without touching any other memory: for an
// early end of the run and for signal handlers (async-signal-safe).
void RemoveDryRunShadows();

// One file that the run would change.
struct DryRunChange {
  enum class Kind {
    Written,  // new bytes (a new file, or other bytes in an existing one): in shadowPath
    Erased,   // an existing file would be gone
    Copied,   // the name would hold the bytes that the file copyOf holds now
  };
  Kind kind = Kind::Written;
  ShortString dosPath;       // as the run last named it
  std::string originalPath;  // the host path in the BBS
  bool originalExists = false;
  std::string shadowPath;  // Written
  ShortString copyOf;      // Copied: the DOS path of the file it would be a copy of
  std::string copyOfPath;  // Copied: its host path
};

// The names whose bytes would differ from what is there now (a file made and removed again
// is none), in the order in which the run gave them their content.
std::vector<DryRunChange> DryRunChanges();

// The hooks of the file layer; each is called only while a dry run is on.

// How an open of an existing file is carried out on the host: the file layer's own open
// (links and kinds as it checks them). openedPath receives the path finally opened.
// head is the length of the host path's head that is taken on trust (the drive's directory).
using HostOpen = IoStatus (*)(const std::string& hostPath, std::size_t head,
                              std::string_view dosPath, int flags, LinkRule links, FileKinds kinds,
                              OsFile& file, std::string& openedPath);
// Opens an existing file: for reading, the shadow or the original; for writing, the shadow,
// made from the original first when there is none yet.
IoStatus DryRunOpen(const std::string& hostPath, std::size_t head, std::string_view dosPath,
                    int flags, LinkRule links, FileKinds kinds, HostOpen hostOpen, OsFile& file);
// Creates the file new, as a shadow.
IoStatus DryRunCreate(const std::string& hostPath, std::string_view dosPath, OsFile& file);
IoStatus DryRunRename(const std::string& fromPath, std::string_view fromDosPath,
                      const std::string& toPath, std::string_view toDosPath);
IoStatus DryRunLink(const std::string& existingPath, std::string_view existingDosPath,
                    const std::string& newPath, std::string_view newDosPath);
IoStatus DryRunErase(const std::string& hostPath, std::string_view dosPath);
// For a look at a path (links followed): the path that holds what the run would have there
// now, in place; ENOENT when the run would have removed it.
int DryRunView(std::string& hostPath);

// What the map says of a name itself (links not followed).
enum class DryRunEntry { Unknown, Present, Absent };
DryRunEntry DryRunEntryOf(const std::string& hostPath);
// The search without regard to case: a name of the map in dir whose upper-case form is
// upperName takes the place of best when it sorts before it (best empty: none found yet).
void DryRunCaseMatch(const std::string& dir, std::string_view upperName, std::string& best);
// A write to a shadow failed: the dry run cannot go on. Ends the run.
[[noreturn]] void DryRunShadowFailed(std::string_view dosPath, int error);

}  // namespace taly

#endif  // TALY_OS_DRY_RUN_H_
