// Raising the download counter of one file in its area's list.
#ifndef TALY_DOWNLOADS_COUNT_DOWNLOAD_H_
#define TALY_DOWNLOADS_COUNT_DOWNLOAD_H_

#include "run/run_options.h"
#include "util/short_string.h"

namespace taly {

enum class DownloadSource { BbsDownload, MailerRequest };

// One download as a log scan found it.
struct DownloadEvent {
  ShortString callerText;  // " first last" of the latest caller line, or empty
  ShortString timeText;    // the date and time (BBS log) or the time (mailer log) of the line
  ShortString directory;   // the file's directory, ending with a backslash
  ShortString fileName;
  DownloadSource source = DownloadSource::BbsDownload;
};

// Finds the area of the event's directory and rewrites its list with the counter of every
// line that begins with the file name raised by one. Each raised counter gets a console
// line and, under /f, an activity-log entry. Failures are reported on the console; the list
// is always left complete.
void CountDownload(const DownloadEvent& event, const RunOptions& options);

// The counter text that follows counterText after one more download: a count of four
// blanks becomes the fresh counter, otherwise the count is raised and padded to four
// characters (zeros under /z, blanks otherwise); a count above 9999 shows 9999. False when
// the text is not a number.
bool RaiseCounter(const ShortString& counterText, const CounterStyle& style,
                  ShortString& newCounter);

}  // namespace taly

#endif  // TALY_DOWNLOADS_COUNT_DOWNLOAD_H_
