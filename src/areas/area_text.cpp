/*
 * Converts an area record to one text line and back, and puts fields into raw record bytes.
 * AreaTextLine escapes what could pass for line structure, so ParseAreaTextLine can split at the
 * one raw TAB first and undo the escapes afterwards, field by field, through TakeField.
 * PutAreaFields changes an existing record in place.
 */
#include "areas/area_text.h"

#include <cstring>

#include "util/text.h"

namespace taly {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Taken as unsigned, since bytes 128 to 255 would be negative, and so below 32, in a signed char.
bool NeedsEscape(unsigned char c) {
  return c < 32 || c == 127 || c == '<';
}

void AppendField(std::string& line, std::string_view field) {
  for (std::size_t i = 0; i < field.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(field[i]);
    // A "#" at the start of the line would make it a comment.
    if (NeedsEscape(c) || (line.empty() && c == '#')) {
      line.push_back('<');
      line.push_back(kHex[c >> 4]);
      line.push_back(kHex[c & 15]);
      line.push_back('>');
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
}

// Undoes the escapes of one field. offset is where the field starts in its line, for the
// message.
bool UnescapeField(std::string_view text, std::size_t offset, std::string& field,
                   std::string& why) {
  field.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '<') {
      field.push_back(text[i]);
      continue;
    }
    // Without three bytes after the "<" both digits become -1, and the test below then ends before
    // it reads text[i + 3] past the end.
    const int high =
        i + 3 < text.size() ? HexDigitValue(static_cast<unsigned char>(text[i + 1])) : -1;
    const int low =
        i + 3 < text.size() ? HexDigitValue(static_cast<unsigned char>(text[i + 2])) : -1;
    if (high < 0 || low < 0 || text[i + 3] != '>') {
      why = "\"<\" at byte " + std::to_string(offset + i + 1) +
            " starts no <XX> escape (a \"<\" itself is written <3C>)";
      return false;
    }
    field.push_back(static_cast<char>(high * 16 + low));
    i += 3;
  }
  return true;
}

bool TakeField(std::string_view text, std::size_t offset, std::string_view name, ShortString& value,
               std::string& why) {
  std::string field;
  if (!UnescapeField(text, offset, field, why)) return false;
  // Trimmed as the program reads the field, so the limit is on what the record must hold.
  const ShortString trimmed = TrimBlanks(ShortString(field));
  // A field too long for a ShortString counts with its raw size, blanks included: 300 bytes are
  // reported as 300.
  const std::size_t size = field.size() > ShortString::kMaxLength ? field.size() : trimmed.size();
  if (size > kAreaFieldBytes) {
    why = std::string(name) + " of " + std::to_string(size) + " bytes; a field holds at most 80";
    return false;
  }
  value = trimmed;
  return true;
}

// The value must not exceed kAreaFieldBytes, or the copy would run into the bytes after the field.
// TakeField ensures this for parsed lines.
void WriteField(const ShortString& value, std::size_t offset, char* recordBytes) {
  std::memset(recordBytes + offset, 0, kAreaFieldBytes);
  std::memcpy(recordBytes + offset, value.data(), value.size());
}

}  // namespace

std::string AreaTextLine(const AreaRecord& area) {
  std::string line;
  AppendField(line, area.downloadDir.view());
  line.push_back('\t');
  AppendField(line, area.listFile.view());
  return line;
}

AreaTextParse ParseAreaTextLine(std::string_view line) {
  AreaTextParse parse;
  if (line.empty() || line.front() == '#') return parse;
  parse.kind = AreaTextKind::Invalid;
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) {
    parse.why = "no TAB between the download directory and the own list file";
    return parse;
  }
  if (line.find('\t', tab + 1) != std::string_view::npos) {
    parse.why = "more than one TAB (a TAB inside a field is written <09>)";
    return parse;
  }
  // The offset makes the message count from the start of the line: in "C:\", TAB, "C:<GG>" the
  // second field starts at 4 and its "<" is at index 2, so byte 7 is named.
  if (!TakeField(line.substr(0, tab), 0, "download directory", parse.area.downloadDir, parse.why) ||
      !TakeField(line.substr(tab + 1), tab + 1, "own list file", parse.area.listFile, parse.why)) {
    return parse;
  }
  parse.kind = AreaTextKind::Area;
  return parse;
}

void PutAreaFields(const AreaRecord& area, char* recordBytes) {
  // Compared as parsed text, so bytes left behind a NUL do not make a field count as changed.
  const AreaRecord held = ParseAreaRecord(recordBytes);
  if (held.downloadDir != area.downloadDir) {
    WriteField(area.downloadDir, kDownloadDirOffset, recordBytes);
  }
  if (held.listFile != area.listFile) WriteField(area.listFile, kListFileOffset, recordBytes);
}

}  // namespace taly
