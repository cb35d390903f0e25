// Raising the download counter of one file in its area's list.
#ifndef TALY_DOWNLOADS_COUNT_DOWNLOAD_H_
#define TALY_DOWNLOADS_COUNT_DOWNLOAD_H_

#include <string>

#include "downloads/download_event.h"
#include "downloads/journal.h"
#include "filelist/list_rewrite.h"
#include "run/run_options.h"
#include "util/short_string.h"

namespace taly {

// What became of one download.
struct CountResult {
  enum Outcome {
    Counted,    // the counter of every line that begins with its name is raised
    NotInList,  // no line of its list begins with its name
    Kept,       // it could not be applied for a reason that can pass: it is to wait
    Final,      // it can never be applied; nothing is kept
  } outcome = Counted;
  std::string why;  // for Kept and Final, as a warning says it
};

// Finds the area of the event's directory and rewrites its list with the counter of every
// line that begins with the file name raised by one, as the maintenance pass finds counters:
// a line without a counter field first gets a fresh one; a line whose field holds no number,
// or that cannot take a field, stays as it is and is not counted. The console line and, under
// /f, the activity-log entry of each raised counter are written once the new list is complete
// and checked, just before it replaces the list, after the journal names the replacement
// (origin says which download it is). A list that is not replaced after all has its entries
// cut off again. Failures are reported on the console; the list is always left complete, and
// no temporary file stays.
CountResult CountDownload(const DownloadEvent& event, const RunOptions& options,
                          const DownloadOrigin& origin);

// The parts of the update that a batch of downloads (download_batch.h) shares with it.

// True when the line begins with upperName, letter case ignored.
bool LineBeginsWithName(std::string_view line, std::string_view upperName);

// How far a counter field that opens within a line's first 255 bytes can reach past them.
constexpr std::size_t kFieldBytesPastHead = 5;

enum class LineCount { Raised, NoNumber, NoCounter };
// Raises the counter field of a line that begins with the file name: the field that the
// maintenance pass finds, or else the fresh one that AddCounter gives it (newCounter is the
// raised text). A line whose field holds no number, or that has none even then, stays as it
// is.
LineCount CountLine(std::string& line, const CounterStyle& style, ShortString& newCounter);
// Why a matching line of that kind is not counted, as a warning says it.
std::string_view NotCountedReason(LineCount count);

// The console line and, under /f, the activity-log entry of each raised counter, in order
// (counters holds the four characters of each); with entries false only the console lines.
void WriteRaiseReports(std::string_view counters, const DownloadEvent& event,
                       const RunOptions& options, bool entries = true);

// The space line that verbose shows before a list is updated.
std::string ListSpaceLine(const ShortString& listPath, std::int64_t freeBytes,
                          std::int64_t listBytes);

// The messages of a rewrite of the download's list that failed (any outcome but Done,
// Unchanged and LeftAlone) and what becomes of the download; a failure of reading or of the
// system ends the run.
CountResult ReportFailedUpdate(const RewriteResult& result, const ShortString& listPath,
                               const RunOptions& options);

// The counter text that follows counterText after one more download: a count of four
// blanks becomes the fresh counter, otherwise the count is raised and padded to four
// characters (zeros under /z, blanks otherwise); a count above 9999 shows 9999. False when
// the text is not a number.
bool RaiseCounter(const ShortString& counterText, const CounterStyle& style,
                  ShortString& newCounter);

}  // namespace taly

#endif  // TALY_DOWNLOADS_COUNT_DOWNLOAD_H_
