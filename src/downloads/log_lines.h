// The lines of the BBS log and the mailer log that the scans look at, and the resume
// markers they append.
#ifndef TALY_DOWNLOADS_LOG_LINES_H_
#define TALY_DOWNLOADS_LOG_LINES_H_

#include <string_view>

#include "os/text_file.h"
#include "util/short_string.h"

namespace taly {

// The text of every resume marker.
constexpr std::string_view kMarkerText = "TALY Begin";

// Where the two markers put it: a line that begins "+ " with "TALY Begin" at position 19
// (the BBS log's marker) or 13 (the mailer log's). Only such a line is a marker, and a scan
// skips everything up to the last one; a caller line that holds the words elsewhere is none.
constexpr NeedlePlace kMarkerPlaces[] = {{"+ ", 18}, {"+ ", 12}};

// A line that is a marker by kMarkerPlaces, the rule of the marker search: a scan that goes
// on from the journal meets the markers after its position line by line.
bool IsResumeMarker(const ShortString& line);

// A BBS log line that holds "Err" anywhere: it and the line after it are not counted.
bool IsErrorLine(const ShortString& line);

// A BBS log caller line: "+" first and a word exactly "calling" from word 7 on. caller
// becomes the caller's name, words 6 up to the word before the first such "calling", each
// after one blank (" Sysop", " Mary Ann Smith").
bool CallerOfLine(const ShortString& line, ShortString& caller);

// A BBS log download line: "=" first and the first "DL-" at position 24. timeText is
// positions 3 to 17, path everything from position 29.
bool BbsDownloadOfLine(const ShortString& line, ShortString& timeText, ShortString& path);

// A mailer log sent-file line: "*" first and the first "Sent" at position 13. timeText is
// positions 3 to 10, path everything from position 17 up to the first ";".
bool MailerSentOfLine(const ShortString& line, ShortString& timeText, ShortString& path);

// The directory (ending with a backslash, which is added unless the directory part has one,
// as the root of a drive has) and the file name of a logged path.
void SplitLoggedPath(const ShortString& path, ShortString& directory, ShortString& fileName);

// QWK mail packets are never counted.
bool IsQwkPacket(const ShortString& fileName);

// "+ dd nnn hh:mm:ss TALY Begin Vers. 1.029" with today's date and the time now.
ShortString BbsMarkerLine();
// "+ hh:mm:ss  TALY Begin Vers. 1.029" with the time now.
ShortString MailerMarkerLine();

}  // namespace taly

#endif  // TALY_DOWNLOADS_LOG_LINES_H_
