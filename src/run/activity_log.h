// The activity log TALY.LOG: every counted download and every list left unchanged for lack
// of disk space, kept when /f is given.
#ifndef TALY_RUN_ACTIVITY_LOG_H_
#define TALY_RUN_ACTIVITY_LOG_H_

#include <cstdint>
#include <string_view>

#include "run/counter_style.h"
#include "util/short_string.h"

namespace taly {

constexpr std::string_view kActivityLogName = "TALY.LOG";

// Opens TALY.LOG for appending, or creates it with its header line. When creating fails
// "Error appending to log file" is printed and the log stays closed; failing to open an
// existing log ends the run with exit code 74.
void OpenActivityLog();
// Closes the log when it is open.
void CloseActivityLog();
bool ActivityLogIsOpen();

// Each writer adds its lines at once; a failure to write ends the run with exit code 74,
// and so does an entry while the log could not be opened.
void WriteDiskSpaceEntry(const ShortString& listPath, std::int64_t freeBytes,
                         std::int64_t listBytes);
void WriteDownloadEntry(const ShortString& timeText, const ShortString& fileName,
                        const ShortString& counterText, const ShortString& callerText,
                        const CounterStyle& style);
void WriteRequestEntry(const ShortString& timeText, const ShortString& fileName,
                       const ShortString& counterText, const CounterStyle& style);

// The file name padded on the left with dots to 16 characters, after one blank.
ShortString NameField(const ShortString& fileName);

}  // namespace taly

#endif  // TALY_RUN_ACTIVITY_LOG_H_
