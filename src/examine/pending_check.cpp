/*
 * Turns the pending downloads into one line of the check report. A missing file and a file with
 * only empty lines both read "none"; a failed read is a problem, and waiting downloads are a
 * warning.
 */
#include "examine/pending_check.h"

#include <cstdint>
#include <string>

#include "examine/each_line.h"
#include "os/file_io.h"

namespace taly {

namespace {

constexpr std::string_view kPendingFile = "TALY.PND";

// The status covers the open, the reads and the close. After a failure count may hold only the
// lines seen so far, so the caller looks at the status first.
IoStatus CountPending(std::uint64_t& count) {
  return ForEachLine(kPendingFile,
                     [&count](const ShortString& line) {
                       if (!line.empty()) ++count;
                     })
      .status;
}

}  // namespace

void CheckPendingDownloads(CheckTally& tally) {
  CheckLine line;
  line.subject = "pending downloads TALY.PND -> " + HostPathText(kPendingFile);
  std::uint64_t count = 0;
  if (!FileExists(kPendingFile)) {
    line.facts = "none";
  } else if (const IoStatus s = CountPending(count); !s.ok()) {
    line.Problem("cannot be read: " + ErrorText(s.error));
  } else if (count == 0) {
    line.facts = "none";
  } else {
    line.Warning(Counted(count, "download") + " not yet counted; the next /u or /m run " +
                 "applies them");
  }
  WriteCheckLine(line, tally);
}

}  // namespace taly
