// A unified diff of two files, in the form of `diff -u` (three lines of context), streamed:
// both files are read through fixed buffers, so memory stays flat whatever their size.
//
// A line is the bytes up to and including a line feed (the last line may have none; it is
// then followed by "\ No newline at end of file"). Lines are paired by their number: line n
// of the old file with line n of the new one. That is the right alignment for files whose
// changes keep the number of lines and add or cut lines only at the end (every job of the
// program), and a correct edit script for any other pair, one that `patch` applies exactly.
// The lines of the diff's own (the labels and the hunk headers) end with a line feed alone;
// the lines of the files keep their own bytes, CR LF included.
#ifndef TALY_OS_FILE_DIFF_H_
#define TALY_OS_FILE_DIFF_H_

#include <functional>
#include <string>
#include <string_view>

#include "os/file_io.h"

namespace taly {

// Where the diff goes.
using DiffSink = std::function<void(std::string_view bytes)>;

// One side of a diff: a host file, or none (an empty side, labelled /dev/null).
struct DiffSide {
  std::string hostPath;  // empty: no file
  std::string label;
};

// Writes the diff of old and new to sink: nothing when their lines are the same, otherwise
// the two labels ("--- old", "+++ new", a side without a file as "/dev/null") and the hunks.
// changed says whether anything was written.
IoStatus WriteUnifiedDiff(const DiffSide& oldSide, const DiffSide& newSide, const DiffSink& sink,
                          bool& changed);

}  // namespace taly

#endif  // TALY_OS_FILE_DIFF_H_
