// A look at a DOS text file, line by line: the first 255 bytes of each line are handed to a
// function, nothing is kept, and the file is never changed.
#ifndef TALY_EXAMINE_EACH_LINE_H_
#define TALY_EXAMINE_EACH_LINE_H_

#include <cstdint>
#include <string_view>

#include "os/file_io.h"
#include "os/text_file.h"
#include "util/short_string.h"

namespace taly {

struct LinesRead {
  IoStatus status;         // of the open, a read or the close
  bool opened = false;     // false: the open failed
  std::int64_t bytes = 0;  // the size of the file when it was opened
};

// From the start of the file, or from the line that start names (as FindLineAfterLastMatch
// found it). A log is read with EndMark::Ordinary, as the scans read it.
template <typename OnLine>
LinesRead ForEachLine(std::string_view dosPath, OnLine&& onLine,
                      const LineAfterMatch& start = LineAfterMatch(),
                      EndMark endMark = EndMark::EndsText) {
  LinesRead result;
  TextReader reader;
  result.status = OpenTextReaderAt(dosPath, start, reader, kTextBufferBytes, endMark);
  if (!result.status.ok()) return result;
  result.opened = true;
  result.bytes = FileSize(reader.file);
  ShortString line;
  LineRead r;
  while ((r = ReadTextLine(reader, line, nullptr, result.status)) == LineRead::Line) onLine(line);
  const IoStatus closed = CloseTextReader(reader);
  if (r != LineRead::Failed) result.status = closed;
  return result;
}

}  // namespace taly

#endif  // TALY_EXAMINE_EACH_LINE_H_
