/*
 * Walks AREA.DAT and hands each list to one ListPass that lasts for the whole walk. The pass may
 * hold lists back to put them in place together, so it has to be finished on every way out of the
 * loop, before the total is read or the run ends on an error.
 */
#include "filelist/all_areas.h"

#include <cstdint>
#include <string>

#include "areas/area_file.h"
#include "console/console.h"
#include "filelist/process_list.h"
#include "os/fatal.h"

namespace taly {

namespace {

void WriteBracketLine(std::string_view text, const RunOptions& options) {
  ConsoleWrite(text);
  const char pair[] = {options.counter.openBracket, options.counter.closeBracket};
  // The pair has no terminating zero, so its length is given.
  ConsoleWriteLine(std::string_view(pair, 2));
}

// Each option is tested by itself: a run with several prints a line for each, in this order.
void WriteHeaderLines(const RunOptions& options) {
  if (options.removeCounters) WriteBracketLine("Removing counters of type ", options);
  if (options.addCounters) ConsoleWriteLine("Adding counters to new file description");
  if (options.changeBracketType) WriteBracketLine("Changing bracket type to ", options);
  if (options.removeExtraSpaces) ConsoleWriteLine("Removing extra spaces from FILES.BBS");
}

}  // namespace

void ProcessAllAreas(const RunOptions& options) {
  ConsoleLineEnd();
  AreaFileReader areas;
  IoStatus s = OpenAreaFile(areas);
  if (!s.ok()) {
    ConsoleLineEnd();
    ConsoleWriteLine("Cant find AREA.DAT ");
    EndRun(10);
  }
  ConsoleLineEnd();
  WriteHeaderLines(options);

  ListPass pass(options);
  AreaRecord record;
  while (true) {
    const AreaRead r = ReadAreaRecord(areas, record, s);
    if (r == AreaRead::End) break;
    if (r == AreaRead::Failed) {
      // Finished before the fatal error, so that lists already handed to the pass are not left
      // waiting when the run ends.
      FinishListPass(pass);
      FatalIoError("cannot read", kAreaFileName, s.error);
    }
    ShortString listPath;
    if (ListPathOfArea(record, listPath)) ProcessListFile(pass, listPath);
  }
  FinishListPass(pass);
  // Taken only after the pass is finished, so that lists it completes at the end are in the total.
  const std::uint64_t processedLines = pass.processedLines;
  s = CloseAreaFile(areas);
  if (!s.ok()) FatalIoError("cannot close", kAreaFileName, s.error);

  ConsoleLineEnd();
  ConsoleWrite(" ");
  ConsoleWrite(std::to_string(processedLines));
  ConsoleWriteLine(" Files processed");
}

}  // namespace taly
