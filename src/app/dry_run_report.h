// What a dry run shows after the run's own output: every file the run would change, as a
// unified diff, in the order the run changed them.
//
// The layout, on standard output after the last line of the run (" Done processing." or the
// elapsed time):
//   " Dry run: nothing was written. What the run would change:" and CR LF, then for each file
//   either a unified diff ("--- " and "+++ " with the file's DOS path, or /dev/null for a file
//   that is new or would be gone, then the hunks, three lines of context), or, for a name that
//   would get the bytes of another file (the backup of a list), the line
//   "Copy: <DOS path> would hold <DOS path> as it is now" (never beginning with a backslash,
//   which patch would take for the end of the hunk before it).
//   The diff's own lines and that line end with a line feed; the lines of the files keep
//   their own bytes, CR LF included, so that patch(1) gives back exactly what a real run
//   writes.
//   When nothing would change: " Dry run: nothing was written, and no file would change."
#ifndef TALY_APP_DRY_RUN_REPORT_H_
#define TALY_APP_DRY_RUN_REPORT_H_

namespace taly {

// Writes the report; a file that cannot be read for it ends the run (exit 74).
void WriteDryRunReport();

}  // namespace taly

#endif  // TALY_APP_DRY_RUN_REPORT_H_
