// Hints on standard error where a DOS message leaves the sysop guessing what to fix. The
// DOS messages themselves stay on standard output as they are; a hint is one more line,
// "taly: hint: ...", on standard error.
#ifndef TALY_HINTS_HINTS_H_
#define TALY_HINTS_HINTS_H_

#include <string>
#include <string_view>

namespace taly {

// When the path begins with a drive that has no TALY_DRIVE_X: true, with text
// "drive D: is not mapped; set TALY_DRIVE_D".
bool UnmappedDrive(std::string_view dosPath, std::string& text);

// After a list could not be opened: the unmapped-drive hint, once per drive and run.
void HintUnmappedDrive(std::string_view dosPath);

// After a log was not found: the unmapped-drive hint, or where it was looked for and the
// current directory.
void HintLogNotFound(std::string_view dosPath);

}  // namespace taly

#endif  // TALY_HINTS_HINTS_H_
