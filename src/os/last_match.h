// The last marker of a log, found from the log's end: a scan that finds nothing new costs
// about one block, however old the log is.
#ifndef TALY_OS_LAST_MATCH_H_
#define TALY_OS_LAST_MATCH_H_

#include <span>
#include <string_view>

#include "os/file_io.h"
#include "os/text_file.h"

namespace taly {

// FindLineAfterLastMatch for a log read to its physical end (EndMark::Ordinary): the same
// lines and the same answer, but the file is read backwards from its end in blocks and the
// search stops at the last matching line. The end is the file's size when the search starts;
// only the end of the matching line is looked for beyond it.
IoStatus FindLineAfterLastMatchFromEnd(OsFile& file, std::string_view needle,
                                       std::span<const NeedlePlace> places, LineAfterMatch& match);

}  // namespace taly

#endif  // TALY_OS_LAST_MATCH_H_
