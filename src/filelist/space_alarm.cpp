/*
 * Sounds the disk-space alarm and then logs it; the log entry does not depend on a terminal being
 * there to beep.
 */
#include "filelist/space_alarm.h"

#include "console/console.h"
#include "os/fatal.h"
#include "run/activity_log.h"

namespace taly {

void AlarmBeep() {
  if (!ConsoleIsTerminal()) return;
  ConsoleBell();
  // Keeps the two bells apart.
  ConsoleDelayMs(40);
  ConsoleBell();
}

void SoundSpaceAlarm(const ShortString& listPath, std::int64_t freeBytes, std::int64_t listBytes,
                     bool activityLogOn) {
  AlarmBeep();
  if (!activityLogOn) return;
  const IoFailure failure = WriteDiskSpaceEntry(listPath, freeBytes, listBytes);
  if (failure.failed()) EndRunWith(failure);
}

}  // namespace taly
