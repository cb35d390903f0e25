// Path name utilities: the file name, directory and extension of a DOS path, and the same
// path with another extension. Pure text functions: they never touch the disk, never change
// letter case and never fail.
#ifndef TALY_UTIL_PATHS_H_
#define TALY_UTIL_PATHS_H_

#include <cstddef>

#include "util/short_string.h"

namespace taly {

// The characters that end a directory part: NUL, ':' and '\'. The forward slash is not one.
bool IsPathDelimiter(unsigned char c);

// The characters after the last delimiter, at most 64.
ShortString FileNamePart(const ShortString& path);

// The directory of path: empty without a delimiter; the first character alone when it is the
// only delimiter ("\"); without its trailing backslash ("C:\FILES"); with its delimiter kept
// after a drive ("C:" and "C:\").
ShortString DirectoryPart(const ShortString& path);

// The last dot of a path (position 0 when there is none) and whether it starts an extension,
// that is whether no backslash follows it within the next 64 characters.
struct ExtensionDot {
  std::size_t position;
  bool startsExtension;
};
ExtensionDot FindExtensionDot(const ShortString& path);

// Up to 3 characters after the extension dot; empty when the path has no extension.
ShortString ExtensionPart(const ShortString& path);

// path with its extension replaced by, or extended with, the first 4 characters of extension.
// An empty path stays empty. The result keeps its first 255 characters.
ShortString WithExtension(const ShortString& path, const ShortString& extension);

}  // namespace taly

#endif  // TALY_UTIL_PATHS_H_
