// Fuzzes the AREA.DAT record fields and the area lookup (areas/area_file.h).
//
// Input: one byte with the length of a directory text, that text, one byte with the length
// of a short last piece, then record content. The first 1120 bytes of the content (padded
// with NUL bytes) are one raw record for ParseAreaRecord. For the lookup, the content is cut
// into pieces of 160 bytes, each the download directory and the list file of one record,
// written to area.dat in a scratch directory with the short piece after them.
// Checked: both fields are the 80 bytes at their offsets without blanks and control bytes at
// either end, inner bytes kept; the lookup agrees with a direct reading of its rule, both in
// what it answers and in what it leaves in the directory and list name.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "areas/area_file.h"
#include "fuzz_support.h"
#include "util/short_string.h"
#include "util/text.h"

namespace {

using taly::ShortString;

constexpr std::size_t kDownloadDirOffset = 398;
constexpr std::size_t kListFileOffset = 638;
constexpr std::size_t kFieldBytes = 80;

std::string& ScratchDirectory() {
  static std::string path;
  return path;
}

// The field's 80 bytes without bytes of code 0 to 32 at either end.
std::string Trimmed(std::string_view bytes) {
  while (!bytes.empty() && static_cast<unsigned char>(bytes.back()) <= 32) bytes.remove_suffix(1);
  while (!bytes.empty() && static_cast<unsigned char>(bytes.front()) <= 32) bytes.remove_prefix(1);
  return std::string(bytes);
}

bool ExpectedStartsWithDrive(std::string_view text) {
  return text.find(':') == 1;
}

void CheckRawRecord(const std::string& record) {
  const taly::AreaRecord parsed = taly::ParseAreaRecord(record.data());
  const std::string dir = Trimmed(std::string_view(record).substr(kDownloadDirOffset, kFieldBytes));
  const std::string list = Trimmed(std::string_view(record).substr(kListFileOffset, kFieldBytes));
  FUZZ_CHECK(parsed.downloadDir == dir);
  FUZZ_CHECK(parsed.listFile == list);
  FUZZ_CHECK(taly::StartsWithDrive(parsed.downloadDir) == ExpectedStartsWithDrive(dir));
  FUZZ_CHECK(taly::StartsWithDrive(parsed.listFile) == ExpectedStartsWithDrive(list));
}

void CheckLookup(const ShortString& directoryText, const std::string& pieces,
                 std::size_t tailBytes) {
  std::string file;
  for (std::size_t at = 0; at + 2 * kFieldBytes <= pieces.size(); at += 2 * kFieldBytes) {
    // Bytes the program does not read carry a pattern, so a field read at a wrong offset
    // shows.
    std::string record(taly::kAreaRecordBytes, '\x7f');
    record.replace(kDownloadDirOffset, kFieldBytes, pieces, at, kFieldBytes);
    record.replace(kListFileOffset, kFieldBytes, pieces, at + kFieldBytes, kFieldBytes);
    file += record;
  }
  const std::size_t records = file.size() / taly::kAreaRecordBytes;
  // A short last piece that reads like a matching record but is never whole.
  if (records > 0 && tailBytes > 0) {
    file += file.substr(0, tailBytes % taly::kAreaRecordBytes);
  }
  std::FILE* out = std::fopen("area.dat", "wb");
  FUZZ_CHECK(out != nullptr);
  FUZZ_CHECK(std::fwrite(file.data(), 1, file.size(), out) == file.size());
  FUZZ_CHECK(std::fclose(out) == 0);

  // The rule, read directly.
  const ShortString wanted = taly::UpperCase(taly::TrimBlanks(directoryText));
  bool expectedFound = false;
  ShortString expectedDirectory = taly::TrimBlanks(directoryText);
  ShortString expectedName;
  for (std::size_t n = 0; n < records && !expectedFound; ++n) {
    const std::string_view record = std::string_view(file).substr(n * taly::kAreaRecordBytes);
    const std::string dir = Trimmed(record.substr(kDownloadDirOffset, kFieldBytes));
    if (!(taly::UpperCase(ShortString(dir)) == wanted)) continue;
    const std::string list = Trimmed(record.substr(kListFileOffset, kFieldBytes));
    expectedFound = true;
    if (ExpectedStartsWithDrive(dir) && ExpectedStartsWithDrive(list)) {
      expectedDirectory = ShortString(list);
      expectedName = ShortString();
    } else {
      expectedDirectory = ShortString(dir);
      expectedName = "FILES.BBS";
    }
  }

  const taly::AreaLookup lookup = taly::FindAreaByDirectory(directoryText);
  FUZZ_CHECK(lookup.result ==
             (expectedFound ? taly::AreaLookup::Found : taly::AreaLookup::NotFound));
  FUZZ_CHECK(lookup.directory == expectedDirectory);
  FUZZ_CHECK(lookup.listName == expectedName);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::string pattern = (std::filesystem::temp_directory_path() / "taly-area-XXXXXX").string();
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
  ScratchDirectory() = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(ScratchDirectory(), ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  taly_fuzz::FuzzBytes input{data, size};
  const ShortString directoryText = taly_fuzz::Short(input.Take(input.TakeByte()));
  const std::size_t tailBytes = std::size_t{input.TakeByte()} * 5;
  const std::string content = input.Rest();

  std::string raw = content.substr(0, taly::kAreaRecordBytes);
  raw.resize(taly::kAreaRecordBytes, '\0');
  CheckRawRecord(raw);
  // The lookup always reads area.dat in the current directory; the fuzzer's own paths may
  // be relative, so the scratch directory is current only meanwhile.
  const int home = open(".", O_RDONLY | O_DIRECTORY);
  FUZZ_CHECK(home >= 0);
  FUZZ_CHECK(chdir(ScratchDirectory().c_str()) == 0);
  CheckLookup(directoryText, content, tailBytes);
  FUZZ_CHECK(fchdir(home) == 0);
  close(home);
  return 0;
}
