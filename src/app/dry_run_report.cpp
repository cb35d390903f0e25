/*
 * Walks the recorded dry run changes in order and writes a diff or a copy line for each to the
 * console. All output passes through one sink, which puts the heading before the first bytes; if
 * nothing came through, a closing line says so.
 */
#include "app/dry_run_report.h"

#include <string>
#include <string_view>

#include "console/console.h"
#include "os/dry_run.h"
#include "os/fatal.h"
#include "os/file_diff.h"

namespace taly {

void WriteDryRunReport() {
  bool begun = false;
  auto begin = [&begun] {
    if (begun) return;
    ConsoleWriteLine(" Dry run: nothing was written. What the run would change:");
    begun = true;
  };
  const DiffSink sink = [&begin](std::string_view bytes) {
    begin();
    ConsoleWrite(bytes);
  };
  for (const DryRunChange& change : DryRunChanges()) {
    const std::string dosPath = change.dosPath.str();
    // A side without a file keeps an empty host path: before for a new file, after for an erased
    // one.
    DiffSide before{change.originalExists ? change.originalPath : std::string(), dosPath};
    DiffSide after{std::string(), dosPath};
    switch (change.kind) {
      case DryRunChange::Kind::Written:
        after.hostPath = change.shadowPath;
        break;
      case DryRunChange::Kind::Erased:
        break;
      case DryRunChange::Kind::Copied:
        // Goes through the sink so that the heading also precedes a copy line; continue then skips
        // the diff.
        sink("Copy: " + dosPath + " would hold " + change.copyOf.str() + " as it is now\n");
        continue;
    }
    bool changed = false;
    const IoStatus s = WriteUnifiedDiff(before, after, sink, changed);
    if (!s.ok()) FatalIoError("dry run: cannot compare", dosPath, s.error);
  }
  if (!begun) ConsoleWriteLine(" Dry run: nothing was written, and no file would change.");
}

}  // namespace taly
