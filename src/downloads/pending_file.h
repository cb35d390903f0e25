// TALY.PND, the pending downloads: every download that a run could not apply to its list for
// a reason that can pass (the list could not be opened, created, written or replaced, its
// drive is not mapped, the disk-space guard refused, the list kept changing) waits here for
// a later run. It lies beside TALY.LOG in the current directory, is plain text with one
// download a line, and is removed once nothing is pending:
//
//   kind TAB attempts TAB directory TAB file name TAB time text TAB caller text CR LF
//
// kind is DL (BBS log) or Freq (mailer log), attempts the number of runs that could not
// apply it. In the texts every control byte and '%' is written as %XX.
//
// An entry is given up, with a warning, once kPendingAttempts runs could not apply it, and
// the oldest entries are given up when more than kMostPendingEntries wait: the file never
// grows without bound.
#ifndef TALY_DOWNLOADS_PENDING_FILE_H_
#define TALY_DOWNLOADS_PENDING_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "downloads/download_event.h"
#include "os/file_io.h"
#include "os/text_file.h"

namespace taly {

constexpr std::string_view kPendingFileName = "TALY.PND";
// The new pending file while it is written, before it takes the place of the old one.
constexpr std::string_view kNewPendingFileName = "TALY.PN$";

constexpr int kPendingAttempts = 1000;
constexpr std::size_t kMostPendingEntries = 10000;

struct PendingEntry {
  DownloadEvent event;
  int attempts = 0;  // runs that could not apply it
};

// The entry's line, without its line end.
std::string PendingEntryLine(const PendingEntry& entry);
// False for a line that is no entry.
bool ParsePendingEntry(std::string_view line, PendingEntry& entry);

// Reads the entries one after another, numbered from 0 in the order of the file.
struct PendingReader {
  TextReader text;
  std::uint64_t next = 0;  // the number of the next line
};

// False, with nothing open, when there is no pending file; a failure to open is in status.
bool OpenPendingFile(PendingReader& reader, IoStatus& status);
enum class PendingRead { Entry, NoEntry, End, Failed };
// NoEntry: a line that does not hold an entry (it keeps its number).
PendingRead ReadPendingEntry(PendingReader& reader, PendingEntry& entry, std::uint64_t& number,
                             IoStatus& status);
IoStatus ClosePendingFile(PendingReader& reader);

// The size of the pending file, 0 when there is none.
IoStatus PendingFileSize(std::int64_t& size);

// Appends the entry as one whole line and forces it to the disk (the file is created when
// there is none); sizeAfter is the file's size then.
IoStatus AppendPendingEntry(const PendingEntry& entry, std::int64_t& sizeAfter);

// Cuts the pending file back to size bytes (an append that a killed run did not finish).
IoStatus CutPendingFileTo(std::int64_t size);

// What becomes of each entry when the pending file is written anew.
enum class PendingDecision : std::uint8_t {
  Unchanged,  // stays as it is
  Applied,    // counted: it goes
  Dropped,    // cannot ever be applied (a warning said why): it goes
  KeptAgain,  // this run could not apply it either: it stays with one attempt more
};

// Writes the new pending file under kNewPendingFileName, with the entries that stay (decisions
// are by entry number; an entry without one stays unchanged), and forces it to the disk.
// entriesLeft is how many stay (the new file is removed again when none does); identity and
// size describe the new file. Each entry given up gets a warning.
IoStatus WriteNewPendingFile(const std::vector<PendingDecision>& decisions,
                             std::uint64_t& entriesLeft, FileIdentity& identity,
                             std::int64_t& size);
// Puts the new pending file in the place of the old one, or removes the old one when no
// entry is left.
IoStatus PutNewPendingFileInPlace(std::uint64_t entriesLeft);

}  // namespace taly

#endif  // TALY_DOWNLOADS_PENDING_FILE_H_
