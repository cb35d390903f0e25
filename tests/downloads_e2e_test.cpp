// Download counting through the program itself: the BBS log (/u) and the mailer log (/m),
// the lists they update, the markers appended to the logs and the activity log TALY.LOG.
// The clock stands still at 5 March 2026 21:14:07, so every byte is known.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "downloads_fixture.h"
#include "test_support.h"

namespace taly::test {
namespace {

// The 21:14:07 here is the frozen clock of the run, while the lines below the header carry the
// times found in the scanned logs. The tests put this header once in front of the whole expected
// file, so a second header written by a later scan or run would fail them.
const std::string kLogHeader = "TALY Vers. 1.029 Log  Created 05 Mar 21:14:07\r\n";

// Runs the program twice on one BBS. The first run must count the one download behind the old
// marker and append a new marker, and the second must then find nothing to do and leave the list
// and both logs byte for byte as they were.
TEST(DownloadsE2E, TheTypicalEventFromEndToEnd) {
  Bbs bbs(kUtilArea, kNow);
  const std::string list = CrLf({"FOO.ZIP     [  11] Foo utility", "BAR.ZIP     [   2] Bar"});
  WriteFile(bbs.List(), list);
  // The same download stands on both sides of the old marker. A scan that ignored the marker would
  // print two Updating lines and end at 13, while the expected count is 11 + 1 = 12. The caller
  // line sits behind the marker, so the activity log can name the caller.
  const std::string log =
      CrLf({Download(kUtil + "FOO.ZIP"), "+ 04 Mar 23:00:00 TALY Begin Vers. 1.029", "",
            Caller("A Caller"), Download(kUtil + "FOO.ZIP"), "+ 05 Mar 21:09:00 MAX  End"});
  WriteFile(bbs.Log(), log);

  // The list keeps its counters in square brackets, so the run needs /c1. Without it the count
  // would go to a counter in round brackets, and these lines have none. /f turns on TALY.LOG.
  RunResult r = bbs.Run({"/u", "/f", "/c1"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            Out({" Using MAX.LOG", " Using TALY.LOG", " Updating: ........ FOO.ZIP [  12]"}));
  const std::string updated = CrLf({"FOO.ZIP     [  12] Foo utility", "BAR.ZIP     [   2] Bar"});
  EXPECT_EQ(ReadFile(bbs.List()), updated);
  // Listing the whole directory shows that the rewrite leaves neither a temporary file nor a
  // backup next to the list.
  EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")), std::vector<std::string>{"FILES.BBS"});
  EXPECT_EQ(ReadFile(bbs.ActivityLog()),
            kLogHeader + "DL:   05 Mar 21:07:45 ........ FOO.ZIP [  12] A Caller\r\n");
  EXPECT_EQ(ReadFile(bbs.Log()), log + kMarker);

  // The next run starts after the marker: the download is not counted again, and the empty
  // line that came with the marker is no news, so nothing is appended.
  r = bbs.Run({"/u", "/f", "/c1"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", " Using TALY.LOG"}));
  EXPECT_EQ(ReadFile(bbs.List()), updated);
  EXPECT_EQ(ReadFile(bbs.ActivityLog()),
            kLogHeader + "DL:   05 Mar 21:07:45 ........ FOO.ZIP [  12] A Caller\r\n");
  EXPECT_EQ(ReadFile(bbs.Log()), log + kMarker);
}

// The same scan without /f. The count and the marker do not depend on the activity log: the
// counter still goes from 11 to 12 and the log still gets its marker. Only the TALY.LOG file and
// its " Using TALY.LOG" line are absent, and the caller line in the log shows up nowhere.
TEST(DownloadsE2E, WithoutActivityLogThereIsNoCallerAndNoTalyLog) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (  11) Foo utility"}));
  const std::string log = CrLf({Caller("A Caller"), Download(kUtil + "FOO.ZIP")});
  WriteFile(bbs.Log(), log);

  const RunResult r = bbs.Run({"/u"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", " Updating: ........ FOO.ZIP (  12)"}));
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (  12) Foo utility"}));
  EXPECT_FALSE(PathExists(bbs.ActivityLog()));
  EXPECT_EQ(ReadFile(bbs.Log()), log + kMarker);
}

TEST(DownloadsE2E, CallerTextFollowsTheLatestCallerLine) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"A.ZIP (   0)", "B.ZIP (   0)", "C.ZIP (   0)", "D.ZIP (   0)"}));
  // The marker comes after Old Caller, so that name must not leak into the download of A.ZIP. The
  // line with a capital "Calling" must leave Sysop in place, which is why C.ZIP is expected under
  // Sysop as well as B.ZIP.
  WriteFile(
      bbs.Log(),
      CrLf({Caller("Old Caller"), "+ 04 Mar 23:00:00 TALY Begin Vers. 1.029",
            Download(kUtil + "A.ZIP"), "+ 05 Mar 21:00:01 MAX  Sysop calling (Local)",
            Download(kUtil + "B.ZIP"), "+ 05 Mar 21:00:09 MAX  Second Caller Calling (2400 baud)",
            Download(kUtil + "C.ZIP"), Caller("John Smith"), Download(kUtil + "D.ZIP"),
            Caller("Mary Ann Smith"), Download(kUtil + "A.ZIP")}));

  const RunResult r = bbs.Run({"/u", "/f"});
  EXPECT_EQ(r.exitCode, 0);
  // The caller before the last marker is not seen, and "Calling" is no caller line. A name
  // has as many words as stand before "calling".
  EXPECT_EQ(ReadFile(bbs.ActivityLog()),
            kLogHeader + CrLf({"DL:   05 Mar 21:07:45 .......... A.ZIP (   1)",
                               "DL:   05 Mar 21:07:45 .......... B.ZIP (   1) Sysop",
                               "DL:   05 Mar 21:07:45 .......... C.ZIP (   1) Sysop",
                               "DL:   05 Mar 21:07:45 .......... D.ZIP (   1) John Smith",
                               "DL:   05 Mar 21:07:45 .......... A.ZIP (   2) Mary Ann Smith"}));
}

// A run with /m and without /u. The BBS log holds a download of FOO.ZIP that would be counted if
// that log were read, so its counter staying at 11 and the log staying without a marker prove that
// the scan kept to the mailer log.
TEST(DownloadsE2E, MailerLogAlone) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (  11) Foo", "BAR.ZIP (   2) Bar"}));
  const std::string maxLog = CrLf({Download(kUtil + "FOO.ZIP")});
  WriteFile(bbs.Log(), maxLog);
  // An Err line stands directly before the second request. In the BBS log it would suppress that
  // line, but here both are counted, 2 to 3 to 4.
  const std::string mailerLog = CrLf({"* 21:09:00  Received C:\\IN\\X.PKT", Sent(kUtil + "BAR.ZIP"),
                                      "! 21:10:05  Err: resent", Sent(kUtil + "BAR.ZIP")});
  WriteFile(bbs.Mailer(), mailerLog);

  // The log is named in lower case, is shown in upper case and is still found. The Freq lines
  // expected in TALY.LOG end after the counter, because a file request has no caller name.
  const RunResult r = bbs.Run({"/mmailer.log", "/f"});
  EXPECT_EQ(r.exitCode, 0);
  // The mailer log has no error window: a line after "Err" is counted.
  EXPECT_EQ(r.out,
            Out({" Using MAILER.LOG", " Using TALY.LOG", " Updating: ........ BAR.ZIP (   3)",
                 " Updating: ........ BAR.ZIP (   4)"}));
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (  11) Foo", "BAR.ZIP (   4) Bar"}));
  EXPECT_EQ(ReadFile(bbs.ActivityLog()),
            kLogHeader + CrLf({"Freq: 05 Mar 21:10:00 ........ BAR.ZIP (   3)",
                               "Freq: 05 Mar 21:10:00 ........ BAR.ZIP (   4)"}));
  EXPECT_EQ(ReadFile(bbs.Mailer()), mailerLog + kMailerMarker);
  EXPECT_EQ(ReadFile(bbs.Log()), maxLog) << "the BBS log is not scanned without /u";
}

// /m is given before /u on the command line, yet the BBS log must be scanned first: the order of
// the scans is fixed and does not follow the order of the switches. Each log gets its own form of
// marker.
TEST(DownloadsE2E, BothLogsTheBbsLogFirst) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (  11) Foo", "BAR.ZIP (   2) Bar"}));
  // C:\FOO.ZIP has a file name that the UTIL list knows, but its directory belongs to no area. An
  // area is found by directory, so FOO.ZIP must be counted once and end at 12, not 13.
  const std::string maxLog =
      CrLf({Download(kUtil + "FOO.ZIP"), Download("C:\\FOO.ZIP"), Download("C:\\ELSE\\X.ZIP")});
  WriteFile(bbs.Log(), maxLog);
  const std::string mailerLog = CrLf({Sent(kUtil + "BAR.ZIP"), Sent("C:\\ELSE\\Y.ZIP")});
  WriteFile(bbs.Mailer(), mailerLog);

  const RunResult r = bbs.Run({"/mmailer.log", "/u"});
  EXPECT_EQ(r.exitCode, 0);
  // With a mailer log, downloads from directories that no area has go unreported.
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", " Updating: ........ FOO.ZIP (  12)", " Using MAILER.LOG",
                        " Updating: ........ BAR.ZIP (   3)"}));
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (  12) Foo", "BAR.ZIP (   3) Bar"}));
  EXPECT_EQ(ReadFile(bbs.Log()), maxLog + kMarker);
  EXPECT_EQ(ReadFile(bbs.Mailer()), mailerLog + kMailerMarker);
}

// The counterpart of the test before it: without /m, a download whose directory belongs to no area
// is reported as an update error. The message repeats the path in the letter case of the log, as
// in c:\else\X.ZIP.
TEST(DownloadsE2E, DownloadsThatNoAreaHas) {
  Bbs bbs(kUtilArea, kNow);
  const std::string list = CrLf({"FOO.ZIP (  11) Foo"});
  WriteFile(bbs.List(), list);
  // The third path has two blanks in front of the drive letter. They must be dropped before the
  // area lookup, or the directory would not match the UTIL area and FOO.ZIP would be reported
  // instead of counted.
  WriteFile(bbs.Log(), CrLf({Download("C:\\FOO.ZIP"), Download("c:\\else\\X.ZIP"),
                             Download("  C:\\FILES\\UTIL\\FOO.ZIP")}));

  const RunResult r = bbs.Run({"/u"});
  EXPECT_EQ(r.exitCode, 0);
  // No area has the root of drive C; the directory is shown trimmed.
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", "Update error: C:\\FOO.ZIP",
                        "Update error: c:\\else\\X.ZIP", " Updating: ........ FOO.ZIP (  12)"}));
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (  12) Foo"}));
}

// An area whose download directory is the root of a drive (a CD-ROM, say): its downloads
// and file requests are counted.
TEST(DownloadsE2E, AnAreaInTheRootOfADrive) {
  Bbs bbs({{kUtil, ""}, {"E:\\", ""}}, kNow);
  const std::string driveE = bbs.dir / "e";
  WriteFile(driveE + "/FILES.BBS", CrLf({"FOO.ZIP (   4) on the CD", "BAR.ZIP (   7) too"}));
  WriteFile(bbs.Log(), CrLf({Caller("A Caller"), Download("E:\\FOO.ZIP")}));
  WriteFile(bbs.Mailer(), CrLf({Sent("E:\\BAR.ZIP")}));
  // Drive E lies in a directory of its own and has to be mapped through the environment. A
  // download on a drive without a mapping is not counted but kept pending, as the batch test
  // expects for GAME.ZIP.
  const RunResult r = bbs.Run({"/u", "/mmailer.log", "/f"}, {{"TALY_DRIVE_E", driveE}});
  EXPECT_EQ(r.exitCode, 0);
  // Each scan announces TALY.LOG again, so the line appears twice in one run, while the file
  // itself gets a single header followed by the lines of both scans.
  EXPECT_EQ(r.out,
            Out({" Using MAX.LOG", " Using TALY.LOG", " Updating: ........ FOO.ZIP (   5)",
                 " Using MAILER.LOG", " Using TALY.LOG", " Updating: ........ BAR.ZIP (   8)"}));
  EXPECT_EQ(ReadFile(driveE + "/FILES.BBS"),
            CrLf({"FOO.ZIP (   5) on the CD", "BAR.ZIP (   8) too"}));
  EXPECT_EQ(ReadFile(bbs.ActivityLog()),
            kLogHeader + CrLf({"DL:   05 Mar 21:07:45 ........ FOO.ZIP (   5) A Caller",
                               "Freq: 05 Mar 21:10:00 ........ BAR.ZIP (   8)"}));
}

// Which downloads of a BBS log are counted. Every download is of its own file, so the
// console shows which lines were taken.
TEST(DownloadsE2E, WhichBbsLogLinesAreCounted) {
  // The names in counted stand in log order. All counters start at 0 and no counted file is logged
  // a second time behind the marker, so each expected line ends in a count of 1.
  struct Case {
    std::string what;
    std::vector<std::string> log;
    std::vector<std::string> counted;
  };
  // This prefix is 21 characters long, and the cases add blanks to move DL- about. One blank puts
  // it at column 23 and three put it at 25, counted from 1, while a valid line has it at 24. The
  // C.ZIP line does have a DL- at 24, but an earlier one at column 6 spoils it.
  const std::string pre = "= 05 Mar 21:07:45 MAX";
  const std::vector<Case> cases = {
      {"a download right after an error line is not counted, the second one is",
       {"! 05 Mar 21:07:40 MAX  Err: carrier lost", Download(kUtil + "A.ZIP"),
        Download(kUtil + "B.ZIP")},
       {"B.ZIP"}},
      {"one other line after the error line closes the window",
       {"! 05 Mar 21:07:40 MAX  Err: carrier lost", "+ 05 Mar 21:07:41 MAX  hello",
        Download(kUtil + "A.ZIP")},
       {"A.ZIP"}},
      {"a download with Err in it is not counted, nor the line after it",
       {Download(kUtil + "Errata.ZIP"), Download(kUtil + "A.ZIP"), Download(kUtil + "B.ZIP")},
       {"B.ZIP"}},
      {"a second error line keeps the window open",
       {"! Err one", "! Err two", Download(kUtil + "A.ZIP"), Download(kUtil + "B.ZIP")},
       {"B.ZIP"}},
      {"ERR and err open no window",
       {"! 05 Mar 21:07:40 MAX  ERR: carrier lost", Download(kUtil + "A.ZIP"),
        "! 05 Mar 21:07:40 MAX  err: carrier lost", Download(kUtil + "B.ZIP")},
       {"A.ZIP", "B.ZIP"}},
      {"DL- at 23 or 25, an earlier DL-, no = first: no download lines",
       {pre + " DL-Z " + kUtil + "A.ZIP", pre + "   DL-Z " + kUtil + "B.ZIP",
        "= 05 DL- 21:07:45 MAX  DL-Z " + kUtil + "C.ZIP",
        "* 05 Mar 21:07:45 MAX  DL-Z " + kUtil + "D.ZIP", Download(kUtil + "E.ZIP")},
       {"E.ZIP"}},
      {"QWK packets in any case are never counted",
       {Download(kUtil + "MAIL.QWK"), Download(kUtil + "mail.qwk"), Download(kUtil + "Mail.Qwk"),
        Download(kUtil + "A.ZIP")},
       {"A.ZIP"}},
      {"a marker of the mailer scan is a marker too",
       {Download(kUtil + "A.ZIP"), "", "+ 21:00:00  TALY Begin Vers. 1.029", "",
        Download(kUtil + "B.ZIP")},
       {"B.ZIP"}},
      {"a log without a marker is counted from its first line",
       {Download(kUtil + "A.ZIP"), Download(kUtil + "B.ZIP")},
       {"A.ZIP", "B.ZIP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs(kUtilArea, kNow);
    std::string list;
    // The list also holds the files that must not be counted, such as C.ZIP, D.ZIP, ERRATA.ZIP and
    // MAIL.QWK. If the scan took one of their log lines by mistake, an Updating line would appear
    // and the console comparison would fail. With the file missing from the list, the mistake
    // would print nothing.
    for (const char* name :
         {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP", "ERRATA.ZIP", "MAIL.QWK"}) {
      list += std::string(name) + " (   0) x\r\n";
    }
    WriteFile(bbs.List(), list);
    WriteFile(bbs.Log(), CrLf(c.log));
    const RunResult r = bbs.Run({"/u"});
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> expected = {" Using MAX.LOG"};
    for (const std::string& name : c.counted) {
      // The program pads the name with dots to a width of 15: A.ZIP has 5 characters and gets 10
      // dots. The subtraction is unsigned, so a name longer than 15 characters would wrap around
      // here.
      expected.push_back(" Updating: " + std::string(15 - name.size(), '.') + " " + name +
                         " (   1)");
    }
    EXPECT_EQ(r.out, Out(expected));
    EXPECT_EQ(ReadFile(bbs.Log()), CrLf(c.log) + kMarker);
  }
}

// Where the marker goes, and when it is left out.
TEST(DownloadsE2E, MarkerOfTheBbsLog) {
  // logAfter is the whole log after the run, so a case checks the marker together with the bytes
  // in front of it, line ends and end-of-file marks included.
  struct Case {
    std::string what;
    std::string log;
    bool counted;
    std::string logAfter;
  };
  // dl has no line end of its own. Each case adds the ending it is about, which may be CR LF, CR,
  // LF, an end-of-file mark or nothing.
  const std::string dl = Download(kUtil + "FOO.ZIP");
  const std::string marker = "+ 04 Mar 23:00:00 TALY Begin Vers. 1.029";
  // A log gets a marker when there is text behind its last marker. A log that is empty, holds just
  // an end-of-file mark or already ends with a marker stays unchanged, so repeated runs do not
  // pile up markers. A last line that ends in a lone CR or LF counts as ended and gets no further
  // line end.
  const std::vector<Case> cases = {
      {"the last line is a marker", CrLf({dl, marker}), false, CrLf({dl, marker})},
      {"an empty log", "", false, ""},
      {"a log of an end-of-file mark only", "\x1a", false, "\x1a"},
      // A marker is known by its place in its line, so it begins a line of its own.
      {"no final line end: the line is ended first", dl, true, dl + "\r\n" + kMarker},
      {"a CR alone ends the last line", dl + "\r", true, dl + "\r" + kMarker},
      // A log is read to its physical end: only the run of end-of-file marks that ends it is
      // no text, and goes before the marker.
      {"a final end-of-file mark is replaced", CrLf({dl}) + "\x1a", true, CrLf({dl}) + kMarker},
      {"a final run of marks is replaced", CrLf({dl}) + "\x1a\x1a\x1a", true, CrLf({dl}) + kMarker},
      {"text after a mark is text", CrLf({dl}) + "\x1a" + "junk", true,
       CrLf({dl}) + "\x1ajunk\r\n" + kMarker},
      {"a download after a line of marks is counted", "\x1a\x1a\r\n" + CrLf({dl}), true,
       "\x1a\x1a\r\n" + CrLf({dl}) + kMarker},
      {"Unix line ends", dl + "\n", true, dl + "\n" + kMarker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), CrLf({"FOO.ZIP (  11) Foo"}));
    WriteFile(bbs.Log(), c.log);
    const RunResult r = bbs.Run({"/u"});
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> expected = {" Using MAX.LOG"};
    if (c.counted) expected.push_back(" Updating: ........ FOO.ZIP (  12)");
    EXPECT_EQ(r.out, Out(expected));
    EXPECT_EQ(ReadFile(bbs.Log()), c.logAfter);
    EXPECT_EQ(ReadFile(bbs.List()),
              CrLf({c.counted ? "FOO.ZIP (  12) Foo" : "FOO.ZIP (  11) Foo"}));
  }
}

// The DOS original glued its marker onto a last line without a line end. Such a line is no
// marker: the downloads before it are counted again (from the marker before, here the start
// of the log). Once the sysop has ended the line before the marker's "+ ", it is one.
TEST(DownloadsE2E, AMarkerGluedOntoALineIsNoMarkerUntilTheLineIsEnded) {
  // The line begins with "! 05 Mar", so the "+ " of the marker stands in the middle of it. It
  // holds no "Err" either, so it opens no error window that could hide the download of B.ZIP and
  // blur the result.
  const std::string glued =
      "! 05 Mar 21:08:00 MAX  Carrier lost+ 05 Mar 21:09:00 TALY Begin "
      "Vers. 1.029";
  const std::string before = CrLf({Download(kUtil + "A.ZIP")});
  const std::string after = CrLf({"", Download(kUtil + "B.ZIP")});
  // In the first pass the glued marker hides nothing and both files are counted, A.ZIP from 1 to 2
  // and B.ZIP from 0 to 1. In the second pass the marker begins a line, so A.ZIP lies before it
  // and stays at 1.
  for (const bool endedByHand : {false, true}) {
    SCOPED_TRACE(endedByHand ? "ended by hand" : "as the original left it");
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), CrLf({"A.ZIP (   1) a", "B.ZIP (   0) b"}));
    std::string line = glued;
    // The first "+ 05" in the string is the start of the glued marker, because the line itself
    // opens with "! 05". The CR LF goes directly in front of it, which is the edit a sysop would
    // make.
    if (endedByHand) line.insert(line.find("+ 05"), "\r\n");
    WriteFile(bbs.Log(), before + line + after);
    const RunResult r = bbs.Run({"/u"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> counted = {" Using MAX.LOG"};
    if (!endedByHand) counted.push_back(" Updating: .......... A.ZIP (   2)");
    counted.push_back(" Updating: .......... B.ZIP (   1)");
    EXPECT_EQ(r.out, Out(counted));
    EXPECT_EQ(ReadFile(bbs.List()),
              CrLf({endedByHand ? "A.ZIP (   1) a" : "A.ZIP (   2) a", "B.ZIP (   1) b"}));
  }
}

// Only a line in one of the two forms the scans write is a marker: a caller line, or any
// other line, that holds the words "TALY Begin" elsewhere hides nothing.
TEST(DownloadsE2E, ACallerNamedTalyBeginHidesNothing) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"A.ZIP (   0) a", "B.ZIP (   0) b", "C.ZIP (   0) c"}));
  // Three lines hold the marker words without having the marker form, each placed behind a
  // download. If one of them were taken for a marker, the downloads before it would go uncounted:
  // the last two would hide both A.ZIP and B.ZIP. The caller line must do its normal work too, so
  // "TALY Begin" is expected as the caller's name in TALY.LOG.
  const std::string log =
      CrLf({Download(kUtil + "A.ZIP"), "+ 05 Mar 21:07:45 MAX  TALY Begin calling (2400 baud)",
            Download(kUtil + "B.ZIP"), "= 05 Mar 21:08:00 MAX  TALY Begin", "! TALY Begin",
            Download(kUtil + "C.ZIP")});
  WriteFile(bbs.Log(), log);
  RunResult r = bbs.Run({"/u", "/f"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            Out({" Using MAX.LOG", " Using TALY.LOG", " Updating: .......... A.ZIP (   1)",
                 " Updating: .......... B.ZIP (   1)", " Updating: .......... C.ZIP (   1)"}));
  EXPECT_EQ(ReadFile(bbs.ActivityLog()),
            kLogHeader + CrLf({"DL:   05 Mar 21:07:45 .......... A.ZIP (   1)",
                               "DL:   05 Mar 21:07:45 .......... B.ZIP (   1) TALY Begin",
                               "DL:   05 Mar 21:07:45 .......... C.ZIP (   1) TALY Begin"}));
  EXPECT_EQ(ReadFile(bbs.Log()), log + kMarker);

  // The mailer log the same, and its marker in turn is found by the next run.
  const std::string mailer = CrLf({"+ 21:00:00 TALY Begin", Sent(kUtil + "A.ZIP")});
  WriteFile(bbs.Mailer(), mailer);
  r = bbs.Run({"/mmailer.log"});
  EXPECT_EQ(r.out, Out({" Using MAILER.LOG", " Updating: .......... A.ZIP (   2)"}));
  // By now both logs end with a real marker, so scanning them together counts nothing and prints
  // just the two Using lines. The mailer log is compared after this run and must still hold a
  // single new marker.
  r = bbs.Run({"/mmailer.log", "/u"});
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", " Using MAILER.LOG"}));
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"A.ZIP (   2) a", "B.ZIP (   1) b", "C.ZIP (   1) c"}));
  EXPECT_EQ(ReadFile(bbs.Mailer()), mailer + kMailerMarker);
}

// The mailer form of the marker starts with a line end of its own. Behind an ended line this gives
// the empty line, and behind an unfinished line it ends that line, so the same bytes are expected
// in both cases. The marker of the BBS log needs an extra CR LF in the second case.
TEST(DownloadsE2E, MarkerOfTheMailerLog) {
  struct Case {
    std::string what;
    std::string log;
    bool counted;
    std::string logAfter;
  };
  const std::string sent = Sent(kUtil + "BAR.ZIP");
  const std::string marker = "+ 21:00:00  TALY Begin Vers. 1.029";
  const std::vector<Case> cases = {
      // Ended by CR LF: an empty line, the marker, an empty line.
      {"a log ending with a line end", CrLf({sent}), true, CrLf({sent}) + kMailerMarker},
      // Not ended: the line is ended first, then the marker and an empty line.
      {"a log without a final line end", sent, true, sent + kMailerMarker},
      {"the last line is a marker", CrLf({sent, marker}), false, CrLf({sent, marker})},
      {"an empty log", "", false, ""},
      {"a final end-of-file mark is replaced", CrLf({sent}) + "\x1a", true,
       CrLf({sent}) + kMailerMarker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), CrLf({"BAR.ZIP (   2) Bar"}));
    WriteFile(bbs.Mailer(), c.log);
    const RunResult r = bbs.Run({"/mmailer.log"});
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> expected = {" Using MAILER.LOG"};
    if (c.counted) expected.push_back(" Updating: ........ BAR.ZIP (   3)");
    EXPECT_EQ(r.out, Out(expected));
    EXPECT_EQ(ReadFile(bbs.Mailer()), c.logAfter);
  }
}

TEST(DownloadsE2E, MailerLinesThatAreCounted) {
  Bbs bbs(kUtilArea, kNow);
  std::string list;
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP", "F.ZIP"}) {
    list += std::string(name) + " (   0) x\r\n";
  }
  WriteFile(bbs.List(), list);
  // In a counted line "Sent" begins at column 13, counted from 1, and the line starts with "*".
  // The path begins after the blanks and runs to the ";" or, without one, to the end of the line.
  // F.ZIP comes directly behind a path that contains "Err" and must still be counted. The unknown
  // directory in that path is not reported, because the run has a mailer log.
  const std::vector<std::string> log = {
      "* 21:10:00 Sent " + kUtil + "A.ZIP; 1 bytes",     // "Sent" at 12
      "* 21:10:00   Sent " + kUtil + "B.ZIP; 1 bytes",   // at 14
      "* Sent:10:00  Sent " + kUtil + "C.ZIP; 1 bytes",  // an earlier "Sent"
      "= 21:10:00  Sent " + kUtil + "C.ZIP; 1 bytes",    // not "*" first
      "* 21:10:00  Sent " + kUtil + "D.ZIP",             // no ";"
      "* 21:10:00  Sent     " + kUtil + "E.ZIP;x",       // blanks before the path
      Sent(kUtil + "MAIL.QWK"),
      Sent(kUtil + "mail.Qwk"),                    // never counted
      "* 21:10:00  Sent " + kUtil + "Err\\F.ZIP",  // no such directory
      Sent(kUtil + "F.ZIP"),
  };
  WriteFile(bbs.Mailer(), CrLf(log));
  const RunResult r = bbs.Run({"/mmailer.log"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            Out({" Using MAILER.LOG", " Updating: .......... D.ZIP (   1)",
                 " Updating: .......... E.ZIP (   1)", " Updating: .......... F.ZIP (   1)"}));
}

// One download against one list: how the matching lines change.
TEST(DownloadsE2E, HowTheListChanges) {
  // Each case logs one download against one list. updating has an entry for each list line that is
  // counted, so a single download can give several entries or none. Cases that leave out
  // notCounted get an empty string by aggregate initialization, and then the run must write
  // nothing to its error output.
  struct Case {
    std::string what;
    std::string list;
    std::string logged;  // the logged path
    std::vector<std::string> updating;
    std::string listAfter;
    std::string notCounted;  // why the download is not counted, as its warning says
  };
  // The 285 characters follow the 15 bytes of "FOO.ZIP (  11) " and make a line of 300 bytes.
  const std::string x300(285, 'x');
  // With the 8 bytes of "FOO.ZIP " in front, this line is 300 bytes long too. It has no counter,
  // so the update also makes it 7 bytes longer, and the text behind the new counter must move
  // without loss.
  const std::string y292(292, 'y');
  // A line without a counter field first gets a 0 and is then counted to 1, but a field of four
  // blanks just becomes 0 for this download. In the straddling case 7 + 245 bytes precede the
  // bracket, so the digits take bytes 254 to 257. With 246 blanks they take 255 to 258. The last
  // two cases show that a download matching no line still rewrites the list: LF becomes CR LF, and
  // text behind an end-of-file mark is dropped.
  const std::vector<Case> cases = {
      {"the name in another case; shown as logged",
       CrLf({"FOO.ZIP (   3) Foo"}),
       kUtil + "foo.zip",
       {" Updating: ........ foo.zip (   4)"},
       CrLf({"FOO.ZIP (   4) Foo"})},
      {"letter case is folded the PC way, bytes above 127 too",
       CrLf({"M\x8eRZ.ZIP (   3) Foo"}),
       kUtil + "m\x84rz.zip",
       {" Updating: ....... m\x84rz.zip (   4)"},
       CrLf({"M\x8eRZ.ZIP (   4) Foo"})},
      {"a prefix test",
       CrLf({"FOO (   1) a", "FOO.ZIP (   2) b", "FOOBAR.ZIP (   3) c", "BARFOO.ZIP (   4) d"}),
       kUtil + "FOO",
       {" Updating: ............ FOO (   2)", " Updating: ............ FOO (   3)",
        " Updating: ............ FOO (   4)"},
       CrLf({"FOO (   2) a", "FOO.ZIP (   3) b", "FOOBAR.ZIP (   4) c", "BARFOO.ZIP (   4) d"})},
      {"two lines of the same name",
       CrLf({"FOO.ZIP (   1) a", "BAR.ZIP (   5) x", "FOO.ZIP (   7) b"}),
       kUtil + "FOO.ZIP",
       {" Updating: ........ FOO.ZIP (   2)", " Updating: ........ FOO.ZIP (   8)"},
       CrLf({"FOO.ZIP (   2) a", "BAR.ZIP (   5) x", "FOO.ZIP (   8) b"})},
      {"9999 stays 9999",
       CrLf({"FOO.ZIP (9999) Foo"}),
       kUtil + "FOO.ZIP",
       {" Updating: ........ FOO.ZIP (9999)"},
       CrLf({"FOO.ZIP (9999) Foo"})},
      {"zeros become blanks without /z",
       CrLf({"FOO.ZIP (0009) Foo"}),
       kUtil + "FOO.ZIP",
       {" Updating: ........ FOO.ZIP (  10)"},
       CrLf({"FOO.ZIP (  10) Foo"})},
      {"no bracket: a fresh counter, counted once",
       CrLf({"FOO.ZIP Foo utility"}),
       kUtil + "FOO.ZIP",
       {" Updating: ........ FOO.ZIP (   1)"},
       CrLf({"FOO.ZIP (   1) Foo utility"})},
      {"four blanks become the fresh counter",
       CrLf({"FOO.ZIP (    ) Foo"}),
       kUtil + "FOO.ZIP",
       {" Updating: ........ FOO.ZIP (   0)"},
       CrLf({"FOO.ZIP (   0) Foo"})},
      // The counter is the field that the maintenance pass finds; a line without one gets a
      // fresh one first.
      {"a bracketed group that is no counter field: a fresh counter in front of it",
       CrLf({"FOO.ZIP (  5 Foo) x"}),
       kUtil + "FOO.ZIP",
       {" Updating: ........ FOO.ZIP (   1)"},
       CrLf({"FOO.ZIP (   1) (  5 Foo) x"})},
      {"a counter that is not a number stays; the other lines are counted",
       CrLf({"FOO.ZIP (   1) a", "BAR.ZIP (   5) x", "FOO.ZIP (abcd) b", "LAST.ZIP (   1)"}),
       kUtil + "FOO.ZIP",
       {" Updating: ........ FOO.ZIP (   2)"},
       CrLf({"FOO.ZIP (   2) a", "BAR.ZIP (   5) x", "FOO.ZIP (abcd) b", "LAST.ZIP (   1)"})},
      {"the only line has a counter that is not a number: the list stays as it is",
       CrLf({"BAR.ZIP (   5) x", "FOO.ZIP (beta) b"}),
       kUtil + "FOO.ZIP",
       {},
       CrLf({"BAR.ZIP (   5) x", "FOO.ZIP (beta) b"}),
       "its counter holds no number"},
      {"a bracket in a description without counter: a fresh counter, counted once",
       CrLf({"OTHER (   1)", "FOO.ZIP A (big) file", "NEWUP.ZIP A fine tool (beta) for CP/M"}),
       kUtil + "FOO.ZIP",
       {" Updating: ........ FOO.ZIP (   1)"},
       CrLf({"OTHER (   1)", "FOO.ZIP (   1) A (big) file",
             "NEWUP.ZIP A fine tool (beta) for CP/M"})},
      {"a name that holds the open bracket cannot take a counter: the list stays",
       CrLf({"GAME(1).ZIP A game", "OTHER (   1)"}),
       kUtil + "GAME(1).ZIP",
       {},
       CrLf({"GAME(1).ZIP A game", "OTHER (   1)"}),
       "its line in the list cannot take a counter"},
      {"long lines keep every byte",
       CrLf({"FOO.ZIP (  11) " + x300, "FOO.ZIP " + y292, "BAR.ZIP (   1) " + x300}),
       kUtil + "FOO.ZIP",
       {" Updating: ........ FOO.ZIP (  12)", " Updating: ........ FOO.ZIP (   1)"},
       CrLf({"FOO.ZIP (  12) " + x300, "FOO.ZIP (   1) " + y292, "BAR.ZIP (   1) " + x300})},
      {"a counter that straddles byte 255 is read and written whole",
       CrLf({"FOO.ZIP" + std::string(245, ' ') + "(1234) Foo",
             "FOO.ZIP" + std::string(246, ' ') + "(  12) Foo"}),
       kUtil + "FOO.ZIP",
       {" Updating: ........ FOO.ZIP (1235)", " Updating: ........ FOO.ZIP (  13)"},
       CrLf({"FOO.ZIP" + std::string(245, ' ') + "(1235) Foo",
             "FOO.ZIP" + std::string(246, ' ') + "(  13) Foo"})},
      {"a line that cannot take a counter stays and is not counted",
       CrLf({"-FOO.ZIP Foo", "BAR.ZIP (   1)"}),
       kUtil + "-FOO.ZIP",
       {},
       CrLf({"-FOO.ZIP Foo", "BAR.ZIP (   1)"}),
       "its line in the list cannot take a counter"},
      {"an empty file name matches no line; the list is written anew",
       "FOO.ZIP (   1) a\nBAR.ZIP (   2) b\n",
       kUtil,
       {},
       CrLf({"FOO.ZIP (   1) a", "BAR.ZIP (   2) b"})},
      {"no line matches: text after an end-of-file mark is dropped",
       CrLf({"FOO.ZIP (   1) a"}) + "\x1a" + "junk\r\n",
       kUtil + "NONE.ZIP",
       {},
       CrLf({"FOO.ZIP (   1) a"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), c.list);
    const std::string log = CrLf({Download(c.logged)});
    WriteFile(bbs.Log(), log);
    const RunResult r = bbs.Run({"/u"});
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> expected = {" Using MAX.LOG"};
    expected.insert(expected.end(), c.updating.begin(), c.updating.end());
    EXPECT_EQ(r.out, Out(expected));
    EXPECT_EQ(ReadFile(bbs.List()), c.listAfter);
    // The warning names the full logged path and goes to the error output, so the console report
    // of the run shows no trace of the download that was not counted.
    EXPECT_EQ(r.err, c.notCounted.empty()
                         ? ""
                         : "taly: warning: " + c.logged + ": not counted: " + c.notCounted + "\n");
    EXPECT_FALSE(PathExists(bbs.C("FILES/UTIL/FILES.$$$"))) << "no temporary file is left";
    // The marker is written even when the download could not be counted. The next scan starts
    // behind it and does not meet the same download again.
    EXPECT_EQ(ReadFile(bbs.Log()), log + kMarker);
  }
}

// A foreign two-digit counter is no counter field: under /c1 the line gets a fresh one in
// front of it, which counts 1; a field that holds no number stays, with a warning.
TEST(DownloadsE2E, CountersOfTheSelectedBrackets) {
  Bbs bbs(kUtilArea, kNow);
  // The three lines cover what can stand where the [ ] counter belongs. [beta] has the four
  // characters of a counter field but no number, so it is left alone. The (  12) of QUX.ZIP
  // belongs to the other bracket style: it stays as text and its value is not taken over, so the
  // new counter starts at 1 instead of 13.
  WriteFile(bbs.List(), CrLf({"FOO.ZIP [00] Foo", "BAR.ZIP [beta] Bar", "QUX.ZIP (  12) Qux"}));
  WriteFile(bbs.Log(), CrLf({Download(kUtil + "FOO.ZIP"), Download(kUtil + "BAR.ZIP"),
                             Download(kUtil + "QUX.ZIP")}));
  const RunResult r = bbs.Run({"/u", "/c1"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", " Updating: ........ FOO.ZIP [   1]",
                        " Updating: ........ QUX.ZIP [   1]"}));
  EXPECT_EQ(r.err,
            "taly: warning: C:\\FILES\\UTIL\\BAR.ZIP: not counted: its counter holds no number\n");
  EXPECT_EQ(ReadFile(bbs.List()),
            CrLf({"FOO.ZIP [   1] [00] Foo", "BAR.ZIP [beta] Bar", "QUX.ZIP [   1] (  12) Qux"}));
}

TEST(DownloadsE2E, LeadingZerosSwitch) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (   9) Foo", "BAR.ZIP (0003) Bar"}));
  WriteFile(bbs.Log(), CrLf({Download(kUtil + "FOO.ZIP")}));
  // /z also runs the maintenance pass first, which leaves these counters as they are.
  const RunResult r = bbs.Run({"/u", "/z"});
  EXPECT_EQ(r.exitCode, 0);
  // The maintenance pass prints its own report before the scan, so just the end of the output is
  // compared.
  const std::string tail =
      CrLf({" Using MAX.LOG", " Updating: ........ FOO.ZIP (0010)", " Done processing."});
  // The size must be checked first. If the output were shorter than the tail, the unsigned
  // subtraction below would wrap and substr would throw instead of giving a readable failure.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  // Under /z the new count keeps its leading zeros, 9 + 1 giving 0010. BAR.ZIP had no download and
  // stays as it was.
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (0010) Foo", "BAR.ZIP (0003) Bar"}));
}

TEST(DownloadsE2E, ListNamedInTheAreaWithAnotherExtension) {
  // The second field names the list of the area, which here lies outside the download directory.
  // The download is matched by the first field and the count goes to the file named in the second.
  Bbs bbs({{kUtil, "C:\\MAX\\AREA1.LST"}}, kNow);
  WriteFile(bbs.C("MAX/AREA1.LST"), CrLf({"FOO.ZIP (  11) Foo"}));
  WriteFile(bbs.Log(), CrLf({Download(kUtil + "FOO.ZIP")}));
  RunResult r = bbs.Run({"/u"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", " Updating: ........ FOO.ZIP (  12)"}));
  // The list keeps its name, where the BBS finds it.
  EXPECT_EQ(ListDir(bbs.C("MAX")), std::vector<std::string>{"AREA1.LST"});
  EXPECT_EQ(ReadFile(bbs.C("MAX/AREA1.LST")), CrLf({"FOO.ZIP (  12) Foo"}));
}

// A download whose line cannot be counted leaves a list of another name as it is, under its
// own name, with no temporary file beside it.
TEST(DownloadsE2E, ACounterThatHoldsNoNumberLeavesAListOfAnotherNameAlone) {
  Bbs bbs({{kUtil, "C:\\MAX\\AREA1.LST"}}, kNow);
  const std::string list = CrLf({"BAR.ZIP (   1) Bar", "FOO.ZIP (abcd) Foo"});
  WriteFile(bbs.C("MAX/AREA1.LST"), list);
  WriteFile(bbs.Log(), CrLf({Download(kUtil + "FOO.ZIP")}));
  const RunResult r = bbs.Run({"/u"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Out({" Using MAX.LOG"}));
  EXPECT_EQ(r.err,
            "taly: warning: C:\\FILES\\UTIL\\FOO.ZIP: not counted: its counter holds no number\n");
  EXPECT_EQ(ListDir(bbs.C("MAX")), std::vector<std::string>{"AREA1.LST"});
  EXPECT_EQ(ReadFile(bbs.C("MAX/AREA1.LST")), list);
}

TEST(DownloadsE2E, ListStoredInLowerCaseIsReplacedInPlace) {
  // The letter case differs on purpose: the area says area1.bbs, the disk has Area1.Bbs, and the
  // other list is stored as files.bbs. The lists must be found all the same, and the new file must
  // take over the name on disk. Otherwise a file system that tells upper from lower case would end
  // up with two lists, which the directory listings below would show.
  Bbs bbs({{"C:\\FILES\\UTIL\\", ""}, {"C:\\MAX\\", "C:\\MAX\\area1.bbs"}}, kNow);
  WriteFile(bbs.C("FILES/UTIL/files.bbs"), CrLf({"FOO.ZIP (  11) Foo"}));
  WriteFile(bbs.C("MAX/Area1.Bbs"), CrLf({"BAR.ZIP (   1) Bar"}));
  WriteFile(bbs.Log(), CrLf({Download(kUtil + "FOO.ZIP"), Download("C:\\MAX\\BAR.ZIP")}));
  const RunResult r = bbs.Run({"/u"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", " Updating: ........ FOO.ZIP (  12)",
                        " Updating: ........ BAR.ZIP (   2)"}));
  EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")), std::vector<std::string>{"files.bbs"});
  EXPECT_EQ(ReadFile(bbs.C("FILES/UTIL/files.bbs")), CrLf({"FOO.ZIP (  12) Foo"}));
  EXPECT_EQ(ListDir(bbs.C("MAX")), std::vector<std::string>{"Area1.Bbs"});
  EXPECT_EQ(ReadFile(bbs.C("MAX/Area1.Bbs")), CrLf({"BAR.ZIP (   2) Bar"}));
}

TEST(DownloadsE2E, TheNewListKeepsThePermissionBits) {
  // An update puts a new file in place of the list, so the mode has to be carried over to it. The
  // first two modes treat group and others differently, which a default mode is unlikely to match.
  // 0444 shows that a list without any write permission is updated and is still read-only
  // afterwards.
  for (const mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0444}}) {
    SCOPED_TRACE(mode);
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), CrLf({"FOO.ZIP (  11) Foo"}));
    ASSERT_EQ(chmod(bbs.List().c_str(), mode), 0);
    WriteFile(bbs.Log(), CrLf({Download(kUtil + "FOO.ZIP")}));
    const RunResult r = bbs.Run({"/u"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP (  12) Foo"}));
    struct stat st;
    ASSERT_EQ(stat(bbs.List().c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and leaves the permission bits along with
    // the set-ID and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

TEST(DownloadsE2E, MissingAreaFileEndsTheRunAtTheFirstLookup) {
  for (const bool directoryInTheWay : {false, true}) {
    SCOPED_TRACE(directoryInTheWay ? "a directory named AREA.DAT" : "no AREA.DAT");
    Bbs bbs(kUtilArea, kNow);
    // The fixture has already written AREA.DAT, so it is removed here. The second pass puts a
    // directory in its place, which must be treated like a missing file and not as an empty set of
    // areas.
    ASSERT_EQ(unlink((bbs.dir / "AREA.DAT").c_str()), 0);
    if (directoryInTheWay) MakeDirs(bbs.dir / "AREA.DAT");
    const std::string list = CrLf({"FOO.ZIP (  11) Foo"});
    WriteFile(bbs.List(), list);
    // The first line is no download and needs no area. The run therefore gets as far as announcing
    // the log, and the missing file is noticed at the second line.
    const std::string log = CrLf({"+ 05 Mar 21:00:00 MAX  hello", Download(kUtil + "FOO.ZIP")});
    WriteFile(bbs.Log(), log);
    const RunResult r = bbs.Run({"/u"});
    EXPECT_EQ(r.exitCode, 10);
    // The expected text is built from Banner() because the run stops at the message and does not
    // reach its usual closing line.
    EXPECT_EQ(r.out, Banner() + CrLf({" Using MAX.LOG", "Cant find AREA.DAT "}));
    // Since no marker was written, the download is still news for the next run and can be counted
    // once AREA.DAT is back. A marker here would lose it.
    EXPECT_EQ(ReadFile(bbs.Log()), log) << "no marker";
    EXPECT_EQ(ReadFile(bbs.List()), list);
  }
}

TEST(DownloadsE2E, MissingLogs) {
  // The fixture creates no logs. A missing log is reported and is no error: each run goes on to
  // its normal end with exit code 0, whether the log has its default name or is named with /l or
  // /m. With the BBS log missing, /f does not announce TALY.LOG either.
  Bbs bbs(kUtilArea, kNow);
  RunResult r = bbs.Run({"/u", "/f"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Out({" Cant find Maximus Log File "}));
  r = bbs.Run({"/u", "/lc:\\logs\\max.log"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Out({" Cant find Maximus Log File "}));
  r = bbs.Run({"/mc:\\mail\\mailer.log"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Out({" Cant find Mailer Log File "}));
}

TEST(DownloadsE2E, LogsNamedOnTheCommandLine) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (  11) Foo", "BAR.ZIP (   2) Bar"}));
  const std::string maxLog = CrLf({Download(kUtil + "FOO.ZIP")});
  WriteFile(bbs.C("LOGS/Max.Log"), maxLog);
  const std::string mailerLog = CrLf({Sent(kUtil + "BAR.ZIP")});
  WriteFile(bbs.C("MAIL/MAILER.LOG"), mailerLog);
  // The path follows the switch letter without a blank, and the letter may have either case. The
  // path is shown in upper case however it was typed, and it finds a file stored as Max.Log, which
  // keeps its name when the marker is appended.
  const RunResult r = bbs.Run({"/u", "/LC:\\LOGS\\MAX.LOG", "/mc:\\mail\\mailer.log"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Out({" Using C:\\LOGS\\MAX.LOG", " Updating: ........ FOO.ZIP (  12)",
                        " Using C:\\MAIL\\MAILER.LOG", " Updating: ........ BAR.ZIP (   3)"}));
  EXPECT_EQ(ReadFile(bbs.C("LOGS/Max.Log")), maxLog + kMarker);
  EXPECT_EQ(ReadFile(bbs.C("MAIL/MAILER.LOG")), mailerLog + kMailerMarker);
}

// A log longer than 65535 lines: only what follows its last marker is counted.
TEST(DownloadsE2E, LogOfSeventyThousandLines) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (   1) Foo", "BAR.ZIP (   1) Bar", "OLD.ZIP (   1) Old"}));
  std::string log;
  log.reserve(70100 * 40);
  const std::string filler = "+ 05 Mar 20:00:00 MAX  nothing to see\r\n";
  for (int line = 1; line <= 70005; ++line) {
    if (line == 5000) {
      log += Download(kUtil + "OLD.ZIP") + "\r\n";  // a 16-bit count would take this one
    } else if (line == 69000) {
      log += Download(kUtil + "OLD.ZIP") + "\r\n";
    } else if (line == 69990) {
      log += "+ 05 Mar 20:30:00 TALY Begin Vers. 1.029\r\n";
    } else if (line == 69995 || line == 70001) {
      log += Download(kUtil + "FOO.ZIP") + "\r\n";
    } else if (line == 70003) {
      log += Download(kUtil + "BAR.ZIP") + "\r\n";
    } else {
      log += filler;
    }
  }
  WriteFile(bbs.Log(), log);
  const RunResult r = bbs.Run({"/u"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            Out({" Using MAX.LOG", " Updating: ........ FOO.ZIP (   2)",
                 " Updating: ........ FOO.ZIP (   3)", " Updating: ........ BAR.ZIP (   2)"}));
  EXPECT_EQ(ReadFile(bbs.List()),
            CrLf({"FOO.ZIP (   3) Foo", "BAR.ZIP (   2) Bar", "OLD.ZIP (   1) Old"}));
  const std::string after = ReadFile(bbs.Log());
  // The log is over 2.5 million bytes long. Checking its size and its tail separately keeps the
  // failure message short.
  EXPECT_EQ(after.size(), log.size() + kMarker.size());
  EXPECT_EQ(after.substr(log.size()), kMarker);
}

TEST(DownloadsE2E, NotEnoughDiskSpace) {
  Bbs bbs(kUtilArea, kNow);
  // The small file system is mounted over drive C, so it has to be there before the list is
  // written, or the mount would hide the list. As disk is declared after bbs, it is destroyed
  // first. Where mounting is not possible the test is skipped.
  SmallDisk disk(bbs.driveC, "16k");
  if (!disk.mounted) GTEST_SKIP() << disk.why;
  // 10,000 bytes take three of the four pages: 4,096 bytes are left.
  std::string list = CrLf({"FOO.ZIP (  11) Foo"});
  // Fills the list up to exactly 10,000 bytes: 20 bytes for the first line, 9,978 times x and the
  // final CR LF. A second copy of that size does not fit in the 4,096 bytes that remain, so the
  // update must be refused before anything is written.
  list += std::string(10000 - list.size() - 2, 'x') + "\r\n";
  WriteFile(bbs.List(), list);
  const std::string log = CrLf({Download(kUtil + "FOO.ZIP")});
  WriteFile(bbs.Log(), log);

  const RunResult r = bbs.Run({"/u", "/f"});
  EXPECT_EQ(r.exitCode, 0);
  // The refusal is no failure of the run, which still ends with exit code 0. Console and TALY.LOG
  // show the same facts in slightly different form: the console lines begin with a blank and are
  // followed by an empty line, and the log has no blank between "bytes." and "Files.bbs".
  EXPECT_EQ(r.out,
            Out({" Using MAX.LOG", " Using TALY.LOG",
                 " Not enough disk space to update: C:\\FILES\\UTIL\\FILES.BBS",
                 " Space left on drive C:       4,096 bytes. Files.bbs size:  10,000 bytes.", ""}));
  EXPECT_EQ(ReadFile(bbs.ActivityLog()),
            kLogHeader +
                CrLf({"Not enough disk space to update: C:\\FILES\\UTIL\\FILES.BBS",
                      "Space left on drive C:       4,096 bytes.Files.bbs size:  10,000 bytes."}));
  EXPECT_EQ(ReadFile(bbs.List()), list);
  EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")), std::vector<std::string>{"FILES.BBS"});
  // The log gets its marker although the list was not updated, so the next scan of this log starts
  // behind the download.
  EXPECT_EQ(ReadFile(bbs.Log()), log + kMarker);
}

TEST(DownloadsE2E, DiskSpaceBoundary) {
  // One page of 4,096 bytes is free: a list of 3,996 bytes has exactly 100 bytes more, one
  // of 3,997 bytes only 99.
  for (const std::size_t size : {std::size_t{3996}, std::size_t{3997}}) {
    SCOPED_TRACE(size);
    Bbs bbs(kUtilArea, kNow);
    SmallDisk disk(bbs.driveC, "8k");
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    std::string list = CrLf({"FOO.ZIP (  11) Foo"});
    list += std::string(size - list.size() - 2, 'x') + "\r\n";
    WriteFile(bbs.List(), list);
    WriteFile(bbs.Log(), CrLf({Download(kUtil + "FOO.ZIP")}));
    const RunResult r = bbs.Run({"/u"});
    EXPECT_EQ(r.exitCode, 0);
    if (size == 3996) {
      EXPECT_EQ(r.out, Out({" Using MAX.LOG", " Updating: ........ FOO.ZIP (  12)"}));
      // The first line is 18 characters and a CR LF, so 20 bytes hold all of it. The rest of the
      // list is filler.
      EXPECT_EQ(ReadFile(bbs.List()).substr(0, 20), "FOO.ZIP (  12) Foo\r\n");
    } else {
      EXPECT_EQ(
          r.out,
          Out({" Using MAX.LOG", " Not enough disk space to update: C:\\FILES\\UTIL\\FILES.BBS",
               " Space left on drive C:       4,096 bytes. Files.bbs size:   3,997 bytes.", ""}));
      EXPECT_EQ(ReadFile(bbs.List()), list);
    }
  }
}

TEST(DownloadsE2E, VerboseShowsTheFreeSpaceOfEveryUpdate) {
  Bbs bbs(kUtilArea, kNow);
  SmallDisk disk(bbs.driveC, "16k");
  if (!disk.mounted) GTEST_SKIP() << disk.why;
  WriteFile(bbs.List(), CrLf({"FOO.ZIP (  11) Foo"}));  // one page of four
  WriteFile(bbs.Log(), CrLf({Download(kUtil + "FOO.ZIP"), Download(kUtil + "FOO.ZIP")}));
  const RunResult r = bbs.Run({"/u", "verbose"});
  EXPECT_EQ(r.exitCode, 0);
  // The list of 20 bytes takes one page of 4,096, which leaves 3 * 4,096 = 12,288. The second
  // update must report the same figures: the count changes from 12 to 13 without changing the
  // size, and the old copy of the list no longer takes up a page.
  const std::string space =
      " Space left on drive C:      12,288 bytes. Files.bbs size:      20 bytes.";
  // The space line comes before each Updating line, even though both downloads go to the same
  // list. The text is spelled out from the banner on because verbose adds the elapsed time after
  // the closing line. It is 0.00 as the clock stands still.
  EXPECT_EQ(r.out, Banner() + CrLf({" Using MAX.LOG", space, " Updating: ........ FOO.ZIP (  12)",
                                    space, " Updating: ........ FOO.ZIP (  13)",
                                    " Done processing.", " Elapsed time =  0.00 secs."}));
}

}  // namespace
}  // namespace taly::test
