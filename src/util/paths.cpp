#include "util/paths.h"

namespace taly {

namespace {

constexpr std::size_t kFileNameLimit = 64;
constexpr std::size_t kExtensionLimit = 3;
constexpr std::size_t kNewExtensionLimit = 4;

// 1-based position of the last delimiter of path; 0 when it has none.
std::size_t LastDelimiter(const ShortString& path) {
  for (std::size_t i = path.size(); i >= 1; --i) {
    if (IsPathDelimiter(path.At(i))) return i;
  }
  return 0;
}

}  // namespace

bool IsPathDelimiter(unsigned char c) {
  return c == 0 || c == ':' || c == '\\';
}

ShortString FileNamePart(const ShortString& path) {
  return path.Copy(LastDelimiter(path) + 1, kFileNameLimit);
}

ShortString DirectoryPart(const ShortString& path) {
  const std::size_t i = LastDelimiter(path);
  if (i == 0) return ShortString();
  if (i == 1) return path.Copy(1, 1);
  // A directory loses its trailing backslash, except the root of a drive.
  if (path.At(i) == '\\' && path.At(i - 1) != ':') return path.Copy(1, i - 1);
  return path.Copy(1, i);
}

ExtensionDot FindExtensionDot(const ShortString& path) {
  ExtensionDot dot{0, false};
  for (std::size_t i = path.size(); i >= 1; --i) {
    if (path.At(i) == '.') {
      dot.position = i;
      break;
    }
  }
  if (dot.position != 0) {
    // A backslash after the dot means the dot belongs to a directory name.
    dot.startsExtension = path.Copy(dot.position + 1, kFileNameLimit).Pos('\\') == 0;
  }
  return dot;
}

ShortString ExtensionPart(const ShortString& path) {
  const ExtensionDot dot = FindExtensionDot(path);
  if (!dot.startsExtension) return ShortString();
  return path.Copy(dot.position + 1, kExtensionLimit);
}

ShortString WithExtension(const ShortString& path, const ShortString& extension) {
  const ShortString ext = extension.Copy(1, kNewExtensionLimit);
  const ExtensionDot dot = FindExtensionDot(path);
  if (dot.startsExtension) return path.Copy(1, dot.position) + ext.view();
  if (path.empty()) return ShortString();
  ShortString result = path;
  result.Append('.');
  result.Append(ext.view());
  return result;
}

}  // namespace taly
