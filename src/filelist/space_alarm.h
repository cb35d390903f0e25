// The disk-space alarm of a job that leaves a list alone for lack of room: two short beeps on
// a terminal and, under /f, the activity-log entry. Each job writes its own console lines.
#ifndef TALY_FILELIST_SPACE_ALARM_H_
#define TALY_FILELIST_SPACE_ALARM_H_

#include <cstdint>

#include "util/short_string.h"

namespace taly {

// Two short beeps (on a terminal only).
void AlarmBeep();

// The beeps, and the activity-log entry when activityLogOn; a failure to write the entry
// ends the run.
void SoundSpaceAlarm(const ShortString& listPath, std::int64_t freeBytes, std::int64_t listBytes,
                     bool activityLogOn);

}  // namespace taly

#endif  // TALY_FILELIST_SPACE_ALARM_H_
