// TALY.JNL, the journal of the counting runs: with it every logged download counts exactly
// once, whatever stops a run (a kill at any instant, a failure that ends it early, a marker
// that cannot be written). It lies beside TALY.LOG, and is there only while a run works or
// after a run that did not finish: at the end of a run whose logs all got their markers it
// is removed.
//
// A run writes, each record forced to the disk before it goes on:
//   - where a scan of a log starts counting (before it counts anything), and where it stands
//     after each download that went to the pending file: until the log's marker is on the
//     disk, the journal and not the marker says where the next scan goes on;
//   - before each list replacement of a counted download: the list's host path, the identity
//     the new list will have (device, inode, size, modification and change time, and a check
//     of its bytes), the size of TALY.LOG before the download's entries, and where the
//     download came from (its line in the log, or its pending entry);
//   - when such a replacement did not take place after all (its entries were cut off again);
//   - when a log's marker is on the disk: the log is settled;
//   - before the pending file is replaced by its new version: the new file's identity;
//   - for a batch of a log's downloads (download_batch.h), which rewrites each list once for
//     all its downloads and reports them in log order afterwards: where the batch begins
//     (the size of TALY.LOG and of the pending file), before each list replacement the list
//     and the offsets and new counters of the downloads it counts, and where the batch ends
//     once every report is written. The lists of a batch are replaced in chunks: the records
//     of a chunk's lists are written one after another and forced to the disk together, then
//     the lists are renamed; the first record of a chunk comes after every replacement of the
//     chunk before it took place, each further one (BatchListAlong) says nothing of the
//     replacements recorded before it.
//
// A batch that a kill stopped is settled thus: TALY.LOG and the pending file are cut back to
// their sizes at its beginning, the downloads of the lists that were replaced are kept as
// replays (their new counters, by their offset in the log), and the scan goes on where the
// batch began: a download with a replay gets its reports from it, without touching its list
// again; every other download is counted as usual.
//
// The next run that may change files first settles what the journal holds
// (RecoverCountingState): a replacement whose list is the recorded new file took place and
// its download is done; one that did not gets its TALY.LOG entries cut off and its download
// counted again. A record followed by a later one took place (the run went on past it), except
// the records of the last chunk of a batch: any of them may have taken place or not, and each
// is settled by its own list. The new file is known by its device and inode and by its first bytes:
// an inode number can be used again by a later file, and the list may have grown since (the BBS
// appends to it, and the rename itself sets the change time), so the file must be at least as
// large and as recent as recorded and begin with the recorded bytes. A partial append to the
// pending file is cut off, applied pending entries are removed from it, and the positions of the
// logs that still lack their marker are kept for their next scan. A position names its log as the
// run was given it: when another file stands under that name by the time of the next scan (the log
// was rotated), or none, the rest of the old log is given up with a warning and the position is
// settled.
#ifndef TALY_DOWNLOADS_JOURNAL_H_
#define TALY_DOWNLOADS_JOURNAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/fatal.h"
#include "os/file_io.h"
#include "os/text_file.h"
#include "util/short_string.h"

namespace taly {

constexpr std::string_view kJournalFileName = "TALY.JNL";
// The journal while recovery writes it anew.
constexpr std::string_view kNewJournalFileName = "TALY.JN$";

// Where a scan stands in its log.
struct LogPosition {
  LineAfterMatch at;        // the next line's offset; whether a line feed there belongs to
                            // the line before it
  ShortString callerText;   // the caller text that goes with the lines from there on
  std::uint32_t check = 0;  // LogCheckOf the bytes in front of the offset
};

// A check of the up to 32 bytes in front of offset, so that a log that was replaced or
// rewritten since is known not to be the one a position belongs to.
std::uint32_t LogCheckOf(std::string_view bytesBeforeOffset);
constexpr std::int64_t kLogCheckBytes = 32;

// A download whose list was replaced with its new counters (each four characters, in the
// order of its lines), known by the offset of its line in the log.
struct JournalReplay {
  std::int64_t offset = 0;
  std::string counters;
};

// Where a download that is being counted comes from.
struct DownloadOrigin {
  bool pendingEntry = false;  // an entry of TALY.PND (entry) rather than a line of a log
  FileIdentity log;           // the log (its device and inode)
  LogPosition before;         // the download's line: where it starts
  LogPosition after;          // and where the next line starts
  std::uint64_t entry = 0;
};

// One record of the journal.
struct JournalRecord {
  enum Type : char {
    Position = 'L',        // log, position, pendingSize
    Settled = 'S',         // log
    Applying = 'T',        // origin, activityLogSize, newFile, hostPath
    Undone = 'U',          // the last Applying did not take place; with newFile: the BatchList
                           // or BatchListAlong of that new file
    NewPending = 'P',      // newFile (0 0 when the pending file is removed), pendingSize
    BatchBegin = 'B',      // log, activityLogSize, pendingSize
    BatchList = 'A',       // log, newFile, hostPath, replays
    BatchListAlong = 'C',  // as BatchList, one more list of the chunk of the records before it
    Replays = 'D',         // log, replays: of replaced lists, not yet reported
    BatchEnd = 'E',        // as Position: the batch's downloads are all reported
  } type = Position;
  FileIdentity log;
  LogPosition position;
  std::int64_t pendingSize = 0;
  DownloadOrigin origin;
  std::int64_t activityLogSize = -1;
  FileIdentity newFile;
  // newFile's size, times and the check of its bytes are recorded (records of this version
  // always have them); without them only its device and inode are known.
  bool newFileWhole = false;
  std::uint64_t newFileCheck = 0;
  std::string hostPath;
  std::string logPath;  // Position: the log as the run names it (empty when not known)
  std::vector<JournalReplay> replays;
};

// A check of a file's first size bytes. False when it cannot be read (status says why) or is
// shorter.
bool ContentCheckOfFile(std::string_view dosPath, std::int64_t size, std::uint64_t& check,
                        IoStatus& status);

// The record as one line with its check, ended by a line feed.
std::string JournalRecordLine(const JournalRecord& record);
// False for a line that is no whole record (a record that a kill cut short).
bool ParseJournalRecord(std::string_view line, JournalRecord& record);

// At the start of every run that may change files, before anything else is written: settles
// what an earlier run left, as the header says. A failure is returned; the run is to end.
IoFailure RecoverCountingState();

// The position at which the next scan of the log goes on, when a run before this one did not
// get the log's marker on the disk.
bool JournalPositionOf(const FileIdentity& log, LogPosition& position);

// The records. Each is on the disk when the call returns; a failure is returned, and the run
// is to end on it.
// Everything of the log before position is handled: written where a scan starts counting,
// after a download went to the pending file, and before the marker is appended.
IoFailure JournalLogPosition(const FileIdentity& log, std::string_view logPath,
                             const LogPosition& position);
// newListPath is where the new list is now (its temporary name), to be checked by its bytes.
IoFailure JournalApplying(const DownloadOrigin& origin, std::int64_t activityLogSize,
                          const FileIdentity& newList, std::string_view newListPath,
                          const std::string& listHostPath);
// newList: the new file of the batch's list record that did not take place (nullptr: the last
// record).
IoFailure JournalUndone(const FileIdentity* newList = nullptr);
IoFailure JournalSettled(const FileIdentity& log);
IoFailure JournalNewPendingFile(const FileIdentity& identity, std::int64_t size);

// Before a scan of the log at logPath: a position of a run before this one that names the
// same log but belongs to another file than current (nullptr: no file stands under the name)
// is given up, with a warning, and settled. Nothing of the old log is counted twice; what the
// stopped run had not counted of it is not counted.
IoFailure JournalGiveUpReplacedLog(std::string_view logPath, const FileIdentity* current);

// The batch records. JournalBatchBegin before the first list of a batch is replaced;
// JournalBatchList before each replacement (newListPath: where the new list is now, to be
// checked by its bytes), JournalUndone when it did not take place; JournalBatchEnd once every
// download of the batch is reported (and the pending ones are in the pending file).
IoFailure JournalBatchBegin(const FileIdentity& log, std::int64_t activityLogSize);
// How a list record is written: Alone is on the disk when the call returns, and every
// replacement recorded before it has taken place; ChunkFirst is the same, but waits for
// JournalFlushRecords; ChunkMore is one more list of the chunk that a ChunkFirst began,
// written before any of the chunk's replacements, which come after JournalFlushRecords and
// in any order.
enum class ListRecord { Alone, ChunkFirst, ChunkMore };
IoFailure JournalBatchList(const FileIdentity& log, const FileIdentity& newList,
                           std::string_view newListPath, const std::string& listHostPath,
                           const std::vector<JournalReplay>& replays,
                           ListRecord kind = ListRecord::Alone);
// Forces the records written so far to the disk.
IoFailure JournalFlushRecords();
IoFailure JournalBatchEnd(const FileIdentity& log, std::string_view logPath,
                          const LogPosition& position);
// The new counters of the download at offset in the log, when a batch that a kill stopped
// had replaced its list.
bool JournalReplayOf(const FileIdentity& log, std::int64_t offset, std::string& counters);

// At the end of a counting run: the journal is removed when every log it knows has its
// marker.
IoFailure FinishCounting();

}  // namespace taly

#endif  // TALY_DOWNLOADS_JOURNAL_H_
