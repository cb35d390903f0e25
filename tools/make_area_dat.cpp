// make_area_dat: writes an AREA.DAT from a readable description.
//
//   make_area_dat <description> <AREA.DAT>
//
// Each line of the description that is not empty and does not begin with "#" is one area:
// its download directory, a TAB, and its own list file (which may be empty). Every area
// becomes one 1120-byte record; the download directory goes to bytes 398-477 and the list
// file to bytes 638-717, each filled with NUL bytes; all other bytes are zero.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

constexpr std::size_t kRecordBytes = 1120;
constexpr std::size_t kDownloadDirOffset = 398;
constexpr std::size_t kListFileOffset = 638;
constexpr std::size_t kFieldBytes = 80;

bool PutField(std::string& record, std::size_t offset, const std::string& text) {
  if (text.size() > kFieldBytes) return false;
  record.replace(offset, text.size(), text);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_area_dat <description> <AREA.DAT>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "make_area_dat: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string out;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    const std::string dir = line.substr(0, tab);
    const std::string list = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    std::string record(kRecordBytes, '\0');
    if (!PutField(record, kDownloadDirOffset, dir) || !PutField(record, kListFileOffset, list)) {
      std::cerr << "make_area_dat: " << argv[1] << ":" << number << ": field over 80 bytes\n";
      return 1;
    }
    out += record;
  }
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!file) {
    std::cerr << "make_area_dat: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
