/*
 * Joins an event's directory, trimmed of blanks, and its file name.
 */
#include "downloads/download_event.h"

#include "util/text.h"

namespace taly {

ShortString DownloadPath(const DownloadEvent& event) {
  return TrimBlanks(event.directory) + event.fileName.view();
}

}  // namespace taly
