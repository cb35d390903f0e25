/*
 * Builds the table in one walk over AREA.DAT: each selected area's list is read line by line, and
 * its counters are offered to a bounded heap that keeps only the best entries. Entries refer to
 * their area by index into a vector of directories that grows along the walk. Nothing goes to
 * standard output until AREA.DAT has been read to its end, so a failure there leaves no partial
 * table.
 */
#include "examine/top_downloads.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "areas/area_file.h"
#include "console/console.h"
#include "examine/each_line.h"
#include "examine/list_counters.h"
#include "hints/hints.h"
#include "os/fatal.h"
#include "os/file_io.h"
#include "util/text.h"

namespace taly {

namespace {

constexpr int kExitNoArea = 1;
constexpr int kExitNoAreaFile = 10;

struct Entry {
  std::uint16_t count = 0;
  std::uint64_t order = 0;  // of the line over all lists
  std::size_t area = 0;     // index into the areas' directories
  std::string name;
};

// Each entry has its own order number, so no two entries tie and the table comes out the same on
// every run over the same lists.
bool RanksBefore(const Entry& a, const Entry& b) {
  return a.count > b.count || (a.count == b.count && a.order < b.order);
}

// The best entries so far, at most capacity of them, as a heap whose front ranks last: the
// memory stays that of the table, however many lines the lists hold.
struct Top {
  std::size_t capacity = 0;
  std::vector<Entry> heap;
};

// Until the table is full every entry goes in; after that an entry must rank before the front, the
// worst one held, and takes its place. With capacity 2 and counts 9 and 5 held, a 7 drives out the
// 5, while a later 5 is turned away because its order is higher.
void Offer(Top& top, Entry entry) {
  if (top.heap.size() < top.capacity) {
    top.heap.push_back(std::move(entry));
    std::push_heap(top.heap.begin(), top.heap.end(), RanksBefore);
    return;
  }
  if (!RanksBefore(entry, top.heap.front())) return;
  // Moves the worst entry to the back, where the new one overwrites it, so the heap never grows
  // past its capacity.
  std::pop_heap(top.heap.begin(), top.heap.end(), RanksBefore);
  top.heap.back() = std::move(entry);
  std::push_heap(top.heap.begin(), top.heap.end(), RanksBefore);
}

void Warn(const ShortString& listPath, std::string_view why) {
  ConsoleWriteErrorLine("taly: warning: " + listPath.str() + ": " + std::string(why));
}

// Where UnmappedDrive gives a text of its own, that text replaces the system error.
void WarnCannot(std::string_view what, const ShortString& listPath, int error) {
  std::string text;
  if (!UnmappedDrive(listPath, text)) text = std::string(what) + ": " + ErrorText(error);
  Warn(listPath, text);
}

void OfferList(const ShortString& listPath, std::size_t area, const RunOptions& options,
               std::uint64_t& order, Top& top) {
  const LinesRead read = ForEachLine(listPath, [&](const ShortString& line) {
    // Counted before any line is passed over, and by reference across the lists, so that equal
    // counts stand in the order of the areas and then of the lines.
    ++order;
    const LineCounter counter = CounterOfLine(line.view(), options.counter);
    if (counter.state != CounterState::Count || counter.count == 0) return;
    Offer(top, Entry{counter.count, order, area, NthWord(1, line.view(), SpaceDelimiters()).str()});
  });
  // Entries offered before a read failed stay in the table; the warning is the only sign that the
  // list was not read to its end.
  if (!read.status.ok()) {
    WarnCannot(read.opened ? "cannot read" : "cannot open", listPath, read.status.error);
  }
}

// Text wider than its column is kept whole and pushes the rest of the line to the right; Left does
// the same.
std::string Right(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string Left(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string TableLine(const std::string& rank, const std::string& count, const std::string& name,
                      std::string_view area) {
  return Right(rank, 4) + " " + Right(count, 5) + "  " + Left(name, 12) + "  " + std::string(area);
}

void WriteTable(Top& top, std::uint32_t count, const std::vector<std::string>& areas,
                const std::string& onlyArea) {
  // Under RanksBefore the sort puts the best entry first. The vector is no heap afterwards, so
  // nothing may be offered any more.
  std::sort_heap(top.heap.begin(), top.heap.end(), RanksBefore);
  std::string title = "Top " + std::to_string(count) + " downloads";
  if (!onlyArea.empty()) title += " in " + onlyArea;
  ConsoleWriteLine(title);
  ConsoleLineEnd();
  ConsoleWriteLine(TableLine("Rank", "Count", "File", "Area"));
  std::size_t rank = 0;
  for (std::size_t i = 0; i < top.heap.size(); ++i) {
    const Entry& e = top.heap[i];
    // The rank moves on only where the count changes, and then jumps to the position in the table:
    // counts 150, 90, 90, 40 get ranks 1, 2, 2, 4.
    if (i == 0 || e.count != top.heap[i - 1].count) rank = i + 1;
    ConsoleWriteLine(
        TableLine(std::to_string(rank), std::to_string(e.count), e.name, areas[e.area]));
  }
}

}  // namespace

int WriteTopDownloads(const RunOptions& options, std::uint32_t count,
                      const AreaSelection& selection) {
  AreaFileReader reader;
  IoStatus s = OpenAreaFile(reader);
  if (!s.ok()) {
    ConsoleWriteErrorLine("taly: cannot open: AREA.DAT: " + ErrorText(s.error));
    return kExitNoAreaFile;
  }
  Top top;
  top.capacity = count;
  std::vector<std::string> areas;
  std::string onlyArea;
  std::uint64_t order = 0;
  AreaRecord area;
  AreaRead r;
  while ((r = ReadAreaRecord(reader, area, s)) == AreaRead::Record) {
    if (!AreaSelected(area, selection)) continue;
    // The title shows the directory as AREA.DAT spells it in the first area that matches, not as
    // the selection gave it.
    if (!selection.all && onlyArea.empty()) onlyArea = area.downloadDir.str();
    // Added even when the area has no list path, so that a selected area without a list gives an
    // empty table and not the "no area" error.
    areas.push_back(area.downloadDir.str());
    ShortString listPath;
    if (ListPathOfArea(area, listPath)) OfferList(listPath, areas.size() - 1, options, order, top);
  }
  // The result of the close is not taken, so s still holds the error of the read for the message
  // below.
  CloseAreaFile(reader);
  if (r == AreaRead::Failed) {
    ConsoleWriteErrorLine("taly: cannot read: AREA.DAT: " + ErrorText(s.error));
    return kExitIoFailure;
  }
  // With all areas selected, an AREA.DAT without records is no error: the title and the headings
  // are written alone.
  if (areas.empty() && !selection.all) {
    ConsoleWriteErrorLine("taly: no area has the download directory " + selection.directory.str() +
                          " in AREA.DAT");
    return kExitNoArea;
  }
  WriteTable(top, count, areas, onlyArea);
  // The table is the product of the run: a bulletin cut short by a full disk must not pass.
  if (const int error = ConsoleOutputError()) {
    ConsoleWriteErrorLine("taly: cannot write: standard output: " + ErrorText(error));
    return kExitIoFailure;
  }
  return 0;
}

}  // namespace taly
