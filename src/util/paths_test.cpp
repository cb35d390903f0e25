/*
 * Runs the path functions over tables of inputs and expected results. Each table loop streams the
 * path into its assertions, so a failure names the case that broke. The cases also fix the limits:
 * 64 characters for a file name, 3 for an extension read, 4 for an extension written and 255 for a
 * result.
 */
#include "util/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace taly {
namespace {

using namespace std::string_view_literals;

TEST(PathDelimiters, AreNulColonAndBackslashOnly) {
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int c = 0; c < 256; ++c) {
    const bool expected = c == 0 || c == ':' || c == '\\';
    EXPECT_EQ(IsPathDelimiter(static_cast<unsigned char>(c)), expected) << "code " << c;
  }
}

struct SplitCase {
  std::string_view path;
  std::string_view fileName;
  std::string_view directory;
};

TEST(PathSplit, FileNameAndDirectoryParts) {
  // The NUL case needs sv literals: a plain char pointer would end at the NUL, and the expected
  // directory keeps that NUL as its last character.
  const SplitCase cases[] = {
      {"C:\\FILES\\UPLOAD\\FOO.ZIP", "FOO.ZIP", "C:\\FILES\\UPLOAD"},
      {"FOO.ZIP", "FOO.ZIP", ""},
      {"C:\\FILES\\", "", "C:\\FILES"},
      {"C:/FILES/FOO.ZIP", "/FILES/FOO.ZIP", "C:"},
      {"\\FOO.ZIP", "FOO.ZIP", "\\"},
      {"C:FOO.ZIP", "FOO.ZIP", "C:"},
      {"C:\\FOO.ZIP", "FOO.ZIP", "C:\\"},
      {"C:\\", "", "C:\\"},
      {"\\\\FOO", "FOO", "\\"},
      {":", "", ":"},
      {"", "", ""},
      {"C:\\DIR\0FOO"sv, "FOO", "C:\\DIR\0"sv},
      {"c:\\Files\\foo.zip", "foo.zip", "c:\\Files"},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(FileNamePart(c.path), c.fileName) << c.path;
    EXPECT_EQ(DirectoryPart(c.path), c.directory) << c.path;
  }
}

TEST(PathSplit, FileNameKeepsFirst64Characters) {
  std::string name;
  for (int i = 0; i < 70; ++i) name += static_cast<char>('A' + i % 26);
  // The name has 70 characters, so FileNamePart must drop the last 6 while the directory stays
  // whole.
  const ShortString path(std::string("C:\\FILES\\") + name);
  EXPECT_EQ(FileNamePart(path), name.substr(0, 64));
  EXPECT_EQ(DirectoryPart(path), "C:\\FILES");
  EXPECT_EQ(FileNamePart(ShortString(name.substr(0, 64))), name.substr(0, 64));
}

struct ExtensionCase {
  std::string path;
  // Counted from 1, and set even when the dot lies in a directory: "C:\NEW.DIR\FOO" gives 7 with
  // startsExtension false.
  std::size_t dotPosition;
  bool startsExtension;
  std::string_view extension;
};

TEST(PathExtension, DotAndExtensionPart) {
  // In the last two cases the dot is at 2. After 63 letters the backslash is the 64th character
  // behind it and rules the extension out; after 64 letters it is the 65th and goes unseen.
  const ExtensionCase cases[] = {
      {"C:\\FILES\\UPLOAD\\FOO.ZIP", 20, true, "ZIP"},
      {"FOO", 0, false, ""},
      {"FOO.", 4, true, ""},
      {"C:\\NEW.DIR\\FOO", 7, false, ""},
      {"FOO.TAR.GZ", 8, true, "GZ"},
      {"FOO.HTML", 4, true, "HTM"},
      {".ZIP", 1, true, "ZIP"},
      {"", 0, false, ""},
      {"C:/NEW.DIR/FOO", 7, true, "DIR"},
      // Only the 64 characters after the dot are searched for a backslash.
      {"A." + std::string(63, 'B') + "\\C", 2, false, ""},
      {"A." + std::string(64, 'B') + "\\C", 2, true, "BBB"},
  };
  for (const ExtensionCase& c : cases) {
    const ExtensionDot dot = FindExtensionDot(ShortString(c.path));
    EXPECT_EQ(dot.position, c.dotPosition) << c.path;
    EXPECT_EQ(dot.startsExtension, c.startsExtension) << c.path;
    EXPECT_EQ(ExtensionPart(ShortString(c.path)), c.extension) << c.path;
  }
}

struct WithExtensionCase {
  std::string path;
  std::string_view extension;
  std::string result;
};

TEST(PathExtension, WithExtensionReplacesOrAdds) {
  // The dot is written even for an empty extension. 253 letters plus ".OLD" would make 257
  // characters, so the cut at 255 leaves ".O".
  const WithExtensionCase cases[] = {
      {"C:\\FILES\\UPLOAD\\FOO.ZIP", "$$$", "C:\\FILES\\UPLOAD\\FOO.$$$"},
      {"C:\\FILES\\UPLOAD\\FILES.BBS", "OLD", "C:\\FILES\\UPLOAD\\FILES.OLD"},
      {"FOO", "OLD", "FOO.OLD"},
      {"FOO.", "OLD", "FOO.OLD"},
      {"C:\\NEW.DIR\\FOO", "BBS", "C:\\NEW.DIR\\FOO.BBS"},
      {"", "BBS", ""},
      {"FOO.ZIP", "", "FOO."},
      {"FOO.TAR.GZ", "BBS", "FOO.TAR.BBS"},
      {"FOO.HTML", "BBS", "FOO.BBS"},
      {"FOO.ZIP", "ABCDEF", "FOO.ABCD"},
      {"foo.zip", "Bbs", "foo.Bbs"},
      {"C:\\FILES\\", "BBS", "C:\\FILES\\.BBS"},
      {std::string(253, 'A'), "OLD", std::string(253, 'A') + ".O"},
      {std::string(254, 'A') + ".", "OLD", std::string(254, 'A') + "."},
  };
  for (const WithExtensionCase& c : cases) {
    EXPECT_EQ(WithExtension(ShortString(c.path), c.extension), c.result) << c.path;
  }
}

}  // namespace
}  // namespace taly
