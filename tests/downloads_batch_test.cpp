// A scan applies its downloads in batches: each list is rewritten once for all of its
// downloads. What it prints, writes to TALY.LOG and leaves in the lists must be what one
// rewrite per download gives. The pending file is applied one rewrite per download, so the
// same downloads handed to a run as pending entries are the reference: a mixed log (several
// areas interleaved, repeated files, a file on two lines, the 9999 cap, a line that gets its
// first counter, counters that hold no number, files not in their list, unknown areas, a
// drive without its mapping) against the same downloads in TALY.PND.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "downloads/pending_file.h"
#include "downloads_fixture.h"
#include "test_support.h"

namespace taly::test {
namespace {

const std::string kA = "C:\\FILES\\A\\";
const std::string kB = "C:\\FILES\\B\\";
const std::string kE = "E:\\CD\\";
const std::string kNope = "C:\\NOPE\\";

const std::string kListA =
    CrLf({"FOO.ZIP (  11) Foo", "             continued description", "BAR.ZIP (9997) Bar",
          "NEW.ZIP  No counter yet", "BETA.ZIP (beta) A fine tool for CP/M", "GAME(1).ZIP A game",
          "FOO.ZIPX (   3) Begins like FOO.ZIP", "LONG.ZIP (   1) " + std::string(300, 'x')});
const std::string kListB = CrLf({"QUX.ZIP (   0) Qux", "FOO.ZIP (   5) Foo in B"});
const std::string kListE = CrLf({"GAME.ZIP (   4) A game"});

struct LoggedDownload {
  std::string caller;  // " First Last"
  std::string directory;
  std::string file;
};

std::vector<LoggedDownload> MixedDownloads() {
  const std::string jane = " Jane Roe";
  const std::string john = " John Doe";
  return {{jane, kA, "FOO.ZIP"},  {jane, kB, "QUX.ZIP"},  {jane, kA, "BAR.ZIP"},
          {jane, kNope, "X.ZIP"}, {jane, kA, "FOO.ZIP"},  {jane, kE, "GAME.ZIP"},
          {john, kB, "FOO.ZIP"},  {john, kA, "NEW.ZIP"},  {john, kA, "BETA.ZIP"},
          {john, kA, "MISS.ZIP"}, {john, kA, "BAR.ZIP"},  {john, kA, "GAME(1).ZIP"},
          {john, kB, "QUX.ZIP"},  {john, kA, "NEW.ZIP"},  {john, kA, "BAR.ZIP"},
          {john, kA, "LONG.ZIP"}, {john, kA, "long.zip"}, {john, kE, "GAME.ZIP"},
          {john, kA, "FOO.ZIP"}};
}

// A BBS with the lists of the fixture; drive E has its list but no mapping.
struct MixedBbs {
  Bbs bbs{{{kA, ""}, {kB, ""}, {kE, ""}}, kNow};
  MixedBbs() {
    WriteFile(bbs.C("FILES/A/FILES.BBS"), kListA);
    WriteFile(bbs.C("FILES/B/FILES.BBS"), kListB);
    WriteFile(bbs.dir / "e/CD/FILES.BBS", kListE);
  }
  std::string Lists() const {
    return ReadFile(bbs.C("FILES/A/FILES.BBS")) + "--\r\n" + ReadFile(bbs.C("FILES/B/FILES.BBS")) +
           "--\r\n" + ReadFile(bbs.dir / "e/CD/FILES.BBS");
  }
};

// The lines of out between the one that is first and the one that is last (both left out).
std::string Between(const std::string& out, const std::string& first, const std::string& last) {
  const std::size_t from = out.find(first + "\r\n");
  const std::size_t to = out.find(last + "\r\n", from == std::string::npos ? 0 : from);
  if (from == std::string::npos || to == std::string::npos) return "(not found) " + out;
  return out.substr(from + first.size() + 2, to - from - first.size() - 2);
}

// Verbose shows the free space, which moves with every write to the disk.
std::string WithoutFreeSpace(std::string text) {
  const std::string head = " Space left on drive ";
  for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    const std::size_t figure = text.find(": ", at) + 2;
    const std::size_t end = text.find(" bytes.", figure);
    text.replace(figure, end - figure, "N");
  }
  return text;
}

// Lines of x that end with CR LF and fill bytes bytes.
std::string Filler(std::size_t bytes) {
  std::string text;
  while (text.size() + 2 < bytes) {
    const std::size_t line = std::min<std::size_t>(98, bytes - text.size() - 2);
    text += std::string(line, 'x') + "\r\n";
  }
  return text;
}

// How the log's lines end, and what comes before its downloads. The file names are read
// again from the log's lines, one line at a time.
struct LogShape {
  const char* name;
  std::string lineEnd;
  std::string before;
};

TEST(DownloadsBatch, ReportsWritesAndListsAreThoseOfOneRewritePerDownload) {
  const LogShape shapes[] = {
      {"CR LF", "\r\n", ""},
      {"LF", "\n", ""},
      {"CR", "\r", ""},
      // The CR of the line before the downloads is the last byte of the reader's first block:
      // the next download's line starts behind the line feed that begins the second.
      {"CR LF across a block", "\r\n", Filler(64 * 1024 + 1)},
  };
  for (const LogShape& shape : shapes) {
    for (const bool verbose : {false, true}) {
      SCOPED_TRACE(std::string(shape.name) + (verbose ? ", verbose" : ", quiet"));
      std::vector<std::string> args = {"/u", "/f"};
      if (verbose) args.push_back("verbose");

      MixedBbs batched;
      std::string log = shape.before;
      std::string caller;
      for (const LoggedDownload& d : MixedDownloads()) {
        if (d.caller != caller) log += Caller(d.caller.substr(1)) + shape.lineEnd;
        caller = d.caller;
        log += Download(d.directory + d.file) + shape.lineEnd;
      }
      WriteFile(batched.bbs.Log(), log);
      const RunResult a = batched.bbs.Run(args);
      ASSERT_EQ(a.exitCode, 0) << a.err;

      MixedBbs reference;
      std::string pending;
      for (const LoggedDownload& d : MixedDownloads()) {
        PendingEntry e;
        e.event.callerText = ShortString(d.caller);
        e.event.timeText = "05 Mar 21:07:45";
        e.event.directory = ShortString(d.directory);
        e.event.fileName = ShortString(d.file);
        e.attempts = 0;
        pending += PendingEntryLine(e) + "\r\n";
      }
      WriteFile(reference.bbs.dir / "TALY.PND", pending);
      WriteFile(reference.bbs.Log(), "");
      const RunResult b = reference.bbs.Run(args);
      ASSERT_EQ(b.exitCode, 0) << b.err;

      const std::string reports = Between(a.out, " Using TALY.LOG", " Done processing.");
      EXPECT_EQ(WithoutFreeSpace(reports),
                WithoutFreeSpace(
                    Between(b.out, Banner().substr(2, Banner().size() - 4), " Using MAX.LOG")));
      EXPECT_NE(reports.find(" Updating: ........ BAR.ZIP (9999)"),
                reports.rfind(" Updating: ........ BAR.ZIP (9999)"))
          << "the cap twice: " << reports;
      EXPECT_NE(reports.find("Update error: C:\\NOPE\\X.ZIP"), std::string::npos) << reports;
      EXPECT_EQ(a.err, b.err);
      for (const std::string warning :
           {"BETA.ZIP: not counted: its counter holds no number",
            "GAME(1).ZIP: not counted: its line in the list cannot take a counter",
            "GAME.ZIP: kept pending: drive E: is not mapped"}) {
        EXPECT_NE(a.err.find(warning), std::string::npos) << a.err;
      }
      EXPECT_EQ(ReadFile(batched.bbs.ActivityLog()), ReadFile(reference.bbs.ActivityLog()));
      EXPECT_EQ(batched.Lists(), reference.Lists());
      EXPECT_NE(batched.Lists(), MixedBbs().Lists()) << "the lists were counted";
      EXPECT_EQ(ReadFile(batched.bbs.dir / "TALY.PND"), ReadFile(reference.bbs.dir / "TALY.PND"));
    }
  }
}

}  // namespace
}  // namespace taly::test
