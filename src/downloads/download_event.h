// One download as a log scan found it, handed to the counter update and kept in the pending
// file while it cannot be applied.
#ifndef TALY_DOWNLOADS_DOWNLOAD_EVENT_H_
#define TALY_DOWNLOADS_DOWNLOAD_EVENT_H_

#include "util/short_string.h"

namespace taly {

enum class DownloadSource { BbsDownload, MailerRequest };

struct DownloadEvent {
  ShortString callerText;  // " first last" of the latest caller line, or empty
  ShortString timeText;    // the date and time (BBS log) or the time (mailer log) of the line
  ShortString directory;   // the file's directory, ending with a backslash
  ShortString fileName;
  DownloadSource source = DownloadSource::BbsDownload;
};

// The download's DOS path as warnings name it: the directory without its blanks, and the
// file name.
ShortString DownloadPath(const DownloadEvent& event);

}  // namespace taly

#endif  // TALY_DOWNLOADS_DOWNLOAD_EVENT_H_
