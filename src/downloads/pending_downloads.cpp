/*
 * Each pending download is tried once more, and the outcomes decide what the rewritten file holds.
 * A first pass reads the entries, counts them and notes a decision under each entry's number; once
 * the file is closed, WriteNewPendingFile reads it again and looks the decisions up by the same
 * numbers, so the lines must keep their order between the passes. The new file is then written,
 * journaled and put in place, in that order.
 */
#include "downloads/pending_downloads.h"

#include <vector>

#include "downloads/count_download.h"
#include "downloads/journal.h"
#include "downloads/pending_file.h"
#include "os/fatal.h"
#include "run/warnings.h"

namespace taly {

namespace {

// Turns the outcome of one count into the fate of its entry. Final and Kept carry a reason in
// result.why, which goes into a warning here.
PendingDecision Decide(const CountResult& result, const DownloadEvent& event) {
  switch (result.outcome) {
    case CountResult::Counted:
      return PendingDecision::Applied;
    case CountResult::NotInList:
      return PendingDecision::Dropped;
    case CountResult::Final:
      WriteWarning(DownloadPath(event), "not counted: " + result.why);
      return PendingDecision::Dropped;
    case CountResult::Kept:
      WriteWarning(DownloadPath(event), "kept pending: " + result.why);
      return PendingDecision::KeptAgain;
  }
  return PendingDecision::Unchanged;
}

}  // namespace

void ApplyPendingDownloads(const RunOptions& options) {
  PendingReader reader;
  IoStatus s;
  if (!OpenPendingFile(reader, s)) {
    if (!s.ok()) FatalIoError("cannot open", kPendingFileName, s.error);
    return;
  }
  std::vector<PendingDecision> decisions;
  PendingEntry entry;
  std::uint64_t number = 0;
  while (true) {
    const PendingRead r = ReadPendingEntry(reader, entry, number, s);
    if (r == PendingRead::End) break;
    if (r == PendingRead::Failed) FatalIoError("cannot read", kPendingFileName, s.error);
    // Entry numbers start at 0 and index the vector, so entry 4 needs a size of 5.
    if (decisions.size() <= number) decisions.resize(number + 1, PendingDecision::Unchanged);
    if (r == PendingRead::NoEntry) {
      WriteWarning(kPendingFileName, "line " + std::to_string(number + 1) +
                                         " holds no pending download and is dropped");
      decisions[number] = PendingDecision::Dropped;
      continue;
    }
    DownloadOrigin origin;
    origin.pendingEntry = true;
    origin.entry = number;
    decisions[number] = Decide(CountDownload(entry.event, options, origin), entry.event);
  }
  s = ClosePendingFile(reader);
  if (!s.ok()) FatalIoError("cannot close", kPendingFileName, s.error);

  std::uint64_t left = 0;
  FileIdentity identity;
  std::int64_t size = 0;
  // When no entry stays, identity comes back empty and size 0, and the journal is given just that.
  s = WriteNewPendingFile(decisions, left, identity, size);
  if (!s.ok()) FatalIoError("cannot write", kNewPendingFileName, s.error);
  // The journal knows the new file before it takes the old one's place, so that the entries
  // counted here are never counted again.
  const IoFailure f = JournalNewPendingFile(identity, size);
  if (f.failed()) EndRunWith(f);
  s = PutNewPendingFileInPlace(left);
  if (!s.ok()) FatalIoError("cannot rename", kNewPendingFileName, s.error);
}

}  // namespace taly
