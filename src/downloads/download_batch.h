// A batch of downloads from one log: every list that the batch touches is rewritten once,
// with the raises of all its downloads applied in log order, and the downloads are then
// reported one by one in log order, each with the console lines, activity-log entries and
// counter values that one rewrite per download would give, and the same messages when its
// list cannot be updated (then every download of that list in the batch is kept pending).
//
// The batch holds no texts of its downloads: each list's rewrite takes the file names of its
// downloads from their log lines again, and the reports take each download's event from its
// log line again (the scan reads the batch's lines once more). A batch is bounded
// (kBatchDownloads, kBatchLists), so memory stays small and flat.
//
// The journal (journal.h) makes a kill at any instant recoverable: the batch's beginning is
// recorded before any list is replaced, each replacement with the offsets and new counters
// of its downloads, and the batch's end once everything is reported.
#ifndef TALY_DOWNLOADS_DOWNLOAD_BATCH_H_
#define TALY_DOWNLOADS_DOWNLOAD_BATCH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "downloads/count_download.h"
#include "downloads/download_event.h"
#include "filelist/list_rewrite.h"
#include "os/file_io.h"
#include "run/run_options.h"

namespace taly {

constexpr std::size_t kBatchDownloads = 32768;
constexpr std::size_t kBatchLists = 4096;

struct BatchDownload {
  std::uint32_t offset = 0;      // where its line starts in the log, after DownloadBatch::base
  std::uint32_t counterAt = 0;   // its new counters in counters, four bytes each
  std::uint16_t list = 0;        // its list, for an area that was found
  std::uint16_t nextOfList = 0;  // the next download of the same list + 1, 0 for none
  std::uint16_t counterCount = 0;
  std::uint8_t flags = 0;
};
static_assert(kBatchDownloads < 65535 && kBatchLists <= 65536, "indices fit 16 bits");

struct BatchList {
  std::int64_t freeBytes = 0;
  std::int64_t listBytes = 0;    // as it was opened
  std::int64_t normalBytes = 0;  // its text as any rewrite writes it, before the raises
  // While its downloads are reported (verbose): by how many bytes they grew it, and whether
  // one of them had it rewritten.
  std::int64_t reportedGrowth = 0;
  std::uint32_t pathAt = 0;  // in paths
  std::uint32_t first = 0;   // its first and last download
  std::uint32_t last = 0;
  std::uint32_t failure = 0;  // failures + 1, 0 for none
  RewriteOutcome outcome = RewriteOutcome::Done;
  std::uint8_t pathBytes = 0;
  bool spaceShown = false;  // verbose: the list was opened and had room
  bool reportedDone = false;
};

struct DownloadBatch {
  FileIdentity log;
  std::int64_t base = 0;  // the offset of the first download's line
  std::vector<BatchDownload> downloads;
  std::vector<BatchList> lists;
  std::string paths;
  std::string counters;
  std::vector<std::int32_t> growth;      // verbose: by how many bytes each download grew its list
  std::vector<std::uint16_t> listSlots;  // by the hash of a list's path: its number + 1
  std::vector<RewriteResult> failures;
};

enum class BatchAdd {
  Added,
  Full,   // no room: the batch is to be applied and reported first
  Alone,  // AREA.DAT cannot be had: the batch is to be applied and reported first, and this
          // download counted on its own (CountDownload ends the run as it should)
};

// Takes a download whose line starts at offset. Its area is looked up now (which prints
// nothing); a download whose list a stopped batch already replaced (JournalReplayOf) keeps
// its new counters and leaves its list alone.
BatchAdd AddToBatch(DownloadBatch& batch, const DownloadEvent& event, std::int64_t offset,
                    const RunOptions& options);

// The file name of the download that a log line of the batch holds; false for a line that
// holds none.
using DownloadNameOfLine = bool (*)(const ShortString& line, ShortString& fileName);

// Rewrites every list of the batch once, in the order of their first downloads, and records
// the replacements in the journal. Nothing is printed yet. The file names of the downloads
// are read again from their lines in log (the open log of the batch); the log stays open
// as it was, and a read that fails or gives a line without a download ends the run.
void ApplyBatch(DownloadBatch& batch, const RunOptions& options, OsFile& log,
                DownloadNameOfLine nameOfLine);

// Reports the download number index (event: the one its log line gives again) as one update
// of its own would: its console lines and entries, or its list's failure messages. The
// caller writes the warnings and keeps it pending as for CountDownload.
CountResult ReportBatchDownload(DownloadBatch& batch, std::size_t index, const DownloadEvent& event,
                                const RunOptions& options);

void ClearBatch(DownloadBatch& batch);

// Where the line of download number index starts in the log.
std::int64_t BatchOffset(const DownloadBatch& batch, std::size_t index);

}  // namespace taly

#endif  // TALY_DOWNLOADS_DOWNLOAD_BATCH_H_
