// The activity log TALY.LOG: every counted download and every list left unchanged for lack
// of disk space, kept when /f is given.
#ifndef TALY_RUN_ACTIVITY_LOG_H_
#define TALY_RUN_ACTIVITY_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "os/fatal.h"
#include "run/counter_style.h"
#include "util/short_string.h"

namespace taly {

constexpr std::string_view kActivityLogName = "TALY.LOG";

// Opens TALY.LOG for appending, or creates it with its header line. When creating fails
// "Error appending to log file" is printed and the log stays closed; a failure to open an
// existing log is returned (the run is to end on it).
IoFailure OpenActivityLog();
// Flushes the log to the disk and closes it, when it is open.
IoFailure CloseActivityLog();

// The size of TALY.LOG now, -1 when it is not open or not a file.
std::int64_t ActivityLogSize();
// Cuts TALY.LOG back to its first size bytes, open or not (nothing happens when it is no
// longer than that, or does not exist): the entries of a raise that did not take place go.
IoFailure CutActivityLogTo(std::int64_t size);

// Each writer adds its lines at once. A failure to write is returned, and so is an entry
// while the log could not be created; the run is to end on either.
IoFailure WriteDiskSpaceEntry(const ShortString& listPath, std::int64_t freeBytes,
                              std::int64_t listBytes);
IoFailure WriteDownloadEntry(const ShortString& timeText, const ShortString& fileName,
                             const ShortString& counterText, const ShortString& callerText,
                             const CounterStyle& style);
IoFailure WriteRequestEntry(const ShortString& timeText, const ShortString& fileName,
                            const ShortString& counterText, const CounterStyle& style);

// The figures of the disk-space guard as every report of it shows them, each with its own
// words: lead, the list's drive letter, afterDrive, the free bytes (###,###,###), beforeSize,
// the list's bytes (###,###) and " bytes.". A figure too wide for its picture is shown whole.
std::string SpaceFigures(std::string_view lead, const ShortString& listPath,
                         std::string_view afterDrive, std::int64_t freeBytes,
                         std::string_view beforeSize, std::int64_t listBytes);

// The file name padded on the left with dots to 16 characters, after one blank.
ShortString NameField(const ShortString& fileName);

}  // namespace taly

#endif  // TALY_RUN_ACTIVITY_LOG_H_
