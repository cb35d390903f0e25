// taly in a real terminal, driven through tmux: the screen clear, the key pause of the usage
// screen, the progress line and the beep. Outside a terminal none of this appears.
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"

namespace taly::test {
namespace {

// Reads the command's standard output until every writer has closed it, so the call blocks for as
// long as the command runs. The exit status is dropped, and a failed popen gives the same empty
// string as a silent command.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// Single quotes keep the shell from interpreting anything but the quote itself, which is written
// by closing, escaping and reopening: it's becomes 'it'\''s'. The result can be quoted again, once
// for each further shell the text passes through.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// One tmux server of its own, with one 100x60 window that runs a shell command. The command
// waits for the file "go" so that the raw output can be recorded from its first byte.
struct Terminal {
  // Declare the ScratchDir before the Terminal in a test. Destructors run in reverse order, so the
  // tmux server is then gone before the directory with its socket is removed.
  explicit Terminal(const ScratchDir& dir, const std::string& shellCommand)
      : socket(dir / "tmux.sock"), raw(dir / "raw.out"), go(dir / "go") {
    // EXIT= with the status is the mark that tests wait for. The final sleep keeps the window
    // open, since tmux by default closes it when its command ends and the screen could no longer
    // be read.
    const std::string wrapped = "while [ ! -e " + Quote(go) + " ]; do sleep 0.02; done; " +
                                shellCommand + "; echo EXIT=$?; sleep 60";
    // The inner Quote is for sh -c inside the window, the outer one for the shell that popen
    // starts.
    Tmux("new-session -d -x 100 -y 60 -s t " + Quote("sh -c " + Quote(wrapped)));
    Tmux("pipe-pane -t t " + Quote("cat >> " + Quote(raw)));
    // This has to stay the last step: it releases the command, and output written before pipe-pane
    // is attached would be absent from the recording.
    WriteFile(go, "");
  }
  ~Terminal() { Tmux("kill-server"); }

  // The private socket keeps kill-server and the other commands away from tmux servers the user
  // may be running. Error text is discarded, so a failed tmux command shows up as missing output.
  std::string Tmux(const std::string& args) const {
    return Capture("tmux -S " + Quote(socket) + " " + args + " 2>/dev/null");
  }
  std::string Screen() const { return Tmux("capture-pane -p -t t"); }
  // Waits until the screen shows text; false after a few seconds.
  bool WaitFor(const std::string& text) const {
    // 250 rounds of 20 ms make 5 seconds of sleep, plus the time the tmux calls take.
    for (int i = 0; i < 250; ++i) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Call this once the awaited text is on the screen. Output that comes after the first call is
  // not recorded.
  std::string RawOutput() const {
    Tmux("pipe-pane -t t");  // stop recording, so that the file is complete
    return ReadFile(raw);
  }

  std::string socket;
  std::string raw;
  std::string go;
};

// args and env go into the command unquoted, so that each can hold several words; a caller has to
// quote values inside them. If cd fails, the program is not started and EXIT= shows the failure of
// cd.
std::string TalyCommand(const std::string& args, const std::string& cwd,
                        const std::string& env = "") {
  return "cd " + Quote(cwd) + " && env ASAN_OPTIONS=detect_leaks=0 " + env + " " +
         Quote(TALY_BINARY) + " " + args;
}

TEST(Terminal, ScreenIsClearedAtStart) {
  if (!HaveTool("tmux")) GTEST_SKIP() << "needs tmux (Debian: apt-get install tmux)";
  ScratchDir dir;
  // The echo puts text on the screen first, so that its absence later proves a clear and not just
  // an empty window.
  Terminal t(dir, "echo EARLIER OUTPUT; " + TalyCommand("/c1", dir.path));
  ASSERT_TRUE(t.WaitFor("EXIT=0"));
  const std::string screen = t.Screen();
  EXPECT_EQ(screen.find("EARLIER OUTPUT"), std::string::npos) << screen;
  // 54 is the line feed of the empty first row, the 52 characters of the banner and its line feed.
  // The banner must therefore start at the top of the screen.
  EXPECT_EQ(screen.substr(0, 54), "\n FILES.BBS Download Counter and Stripper Vers. 1.029\n");
  // ESC[H moves the cursor home and ESC[2J erases the screen. The raw recording is needed because
  // the screen copy holds just the result.
  EXPECT_NE(t.RawOutput().find("\x1b[H\x1b[2J"), std::string::npos);
}

TEST(Terminal, UsageScreenWaitsForOneKey) {
  if (!HaveTool("tmux")) GTEST_SKIP() << "needs tmux (Debian: apt-get install tmux)";
  ScratchDir dir;
  Terminal t(dir, TalyCommand("", dir.path));
  ASSERT_TRUE(t.WaitFor("Any key for more..."));  // the screen copy drops trailing blanks
  // Gives a program that fails to wait the time to print the rest. Without this the two checks
  // below could pass merely because the screen was read early.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string screen = t.Screen();
  EXPECT_EQ(screen.find("Confidence check"), std::string::npos) << "did not wait:\n" << screen;
  EXPECT_EQ(screen.find("EXIT="), std::string::npos);
  t.Tmux("send-keys -t t x");  // one key, no Enter
  ASSERT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
  screen = t.Screen();
  EXPECT_NE(screen.find("Any key for more...\n        /w     Confidence check"), std::string::npos)
      << "the key is neither echoed nor needs Enter:\n"
      << screen;
  EXPECT_NE(screen.find("                    ###  ###  ###  ###"), std::string::npos);
}

TEST(Terminal, ProgressLineStaysOnOneRow) {
  if (!HaveTool("tmux")) GTEST_SKIP() << "needs tmux (Debian: apt-get install tmux)";
  ScratchDir dir;
  // The longer path is the first area, so the shorter progress line that follows would leave a
  // tail on the row if it were not erased.
  const std::string longDir = "C:\\A_RATHER_LONG_DIRECTORY_NAME\\WITH_MORE_BELOW\\";
  MakeDirs(dir / "c/A_RATHER_LONG_DIRECTORY_NAME/WITH_MORE_BELOW");
  MakeDirs(dir / "c/B");
  WriteFile(dir / "c/A_RATHER_LONG_DIRECTORY_NAME/WITH_MORE_BELOW/FILES.BBS", "A.ZIP x\r\n");
  WriteFile(dir / "c/B/FILES.BBS", "B.ZIP y\r\n");
  WriteFile(dir / "AREA.DAT", AreaDatBytes({{longDir, ""}, {"C:\\B\\", ""}}));
  Terminal t(dir, TalyCommand("/z", dir.path, "TALY_DRIVE_C=" + Quote(dir / "c")));
  ASSERT_TRUE(t.WaitFor("EXIT=0"));
  const std::string screen = t.Screen();
  // The second progress line overwrote the first, and nothing of the longer one is left.
  EXPECT_NE(screen.find("\nProcessing c:\\b\\files.bbs\n 2 Files processed\n"), std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("a_rather_long"), std::string::npos) << screen;
  const std::string raw = t.RawOutput();
  // The carriage return goes back to the start of the row, and ESC[K erases from the end of the
  // new text to the end of the row.
  EXPECT_NE(raw.find("\rProcessing c:\\a_rather_long_directory_name\\with_more_below\\files.bbs"
                     "\x1b[K\rProcessing c:\\b\\files.bbs\x1b[K"),
            std::string::npos);
}

TEST(Terminal, BeepWhenAListLacksDiskSpace) {
  if (!HaveTool("tmux")) GTEST_SKIP() << "needs tmux (Debian: apt-get install tmux)";
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  ScratchDir dir;
  const std::string drive = dir / "c";
  MakeDirs(drive);
  if (mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  // The list takes 40002 of the 65536 bytes, which leaves at most 25534, too few for a second copy
  // of it.
  WriteFile(drive + "/FILES.BBS", std::string(40000, 'x') + "\r\n");
  WriteFile(dir / "AREA.DAT", AreaDatBytes({{"C:\\", ""}}));
  {
    Terminal t(dir, TalyCommand("/i", dir.path, "TALY_DRIVE_C=" + Quote(drive)));
    // EXPECT and not ASSERT from here on, because a failed ASSERT would leave the test before the
    // unmount below.
    EXPECT_TRUE(t.WaitFor("EXIT=0"));
    const std::string raw = t.RawOutput();
    EXPECT_NE(raw.find(" Not enough disk space to update: C:\\FILES.BBS"), std::string::npos);
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\a'), 2) << "two beeps";
  }
  // The Terminal has been destroyed by now. MNT_DETACH takes the mount away even if something
  // still uses it, so that ScratchDir can remove the directory.
  umount2(drive.c_str(), MNT_DETACH);
}

// A BBS for --check with one problem (drive D has no mapping) and one warning (a download
// directory without its backslash).
void WriteCheckFixture(const ScratchDir& dir) {
  // GAMES gets no file, so it has to be made here; WriteFile creates c/OK by itself.
  MakeDirs(dir / "c/GAMES");
  WriteFile(dir / "c/OK/FILES.BBS", "A.ZIP  (   1) a\r\n");
  WriteFile(dir / "AREA.DAT", AreaDatBytes({{"C:\\OK\\", ""}, {"D:\\X\\", ""}, {"C:\\GAMES", ""}}));
  WriteFile(dir / "MAX.LOG", "");
}

TEST(Terminal, CheckMakesProblemsAndWarningsStandOut) {
  if (!HaveTool("tmux")) GTEST_SKIP() << "needs tmux (Debian: apt-get install tmux)";
  ScratchDir dir;
  WriteCheckFixture(dir);
  Terminal t(dir, TalyCommand("--check", dir.path, "TALY_DRIVE_C=" + Quote(dir / "c")));
  ASSERT_TRUE(t.WaitFor("EXIT=1")) << t.Screen();
  // The terminal turns each line feed into CR LF, so lines end with CR CR LF here.
  const std::string raw = t.RawOutput();
  // 1;31 is bold red, 1;33 bold yellow and 0 the reset. The colour starts after the colon, so the
  // text before it stays plain.
  EXPECT_NE(raw.find(": \x1b[1;31mproblem: drive D: is not mapped; set TALY_DRIVE_D\x1b[0m\r"),
            std::string::npos)
      << raw;
  EXPECT_NE(raw.find(": \x1b[1;33mwarning: the download directory does not end with a backslash"),
            std::string::npos);
  EXPECT_NE(raw.find("\x1b[1;31msummary: 3 areas, 1 problem, 1 warning\x1b[0m\r"),
            std::string::npos);
  // What is fine stays plain.
  EXPECT_NE(raw.find("/c/OK/FILES.BBS: ok; 1 file line, 1 with a counter\r"), std::string::npos);
}

TEST(Terminal, CheckWithNoColorIsBoldAlone) {
  if (!HaveTool("tmux")) GTEST_SKIP() << "needs tmux (Debian: apt-get install tmux)";
  ScratchDir dir;
  WriteCheckFixture(dir);
  Terminal t(dir, TalyCommand("--check", dir.path, "NO_COLOR=1 TALY_DRIVE_C=" + Quote(dir / "c")));
  ASSERT_TRUE(t.WaitFor("EXIT=1")) << t.Screen();
  const std::string raw = t.RawOutput();
  EXPECT_NE(raw.find(": \x1b[1mproblem: drive D: is not mapped"), std::string::npos) << raw;
  // 1m alone is bold without a colour; the red form from the test above must be gone.
  EXPECT_EQ(raw.find("\x1b[1;31m"), std::string::npos);
}

TEST(Terminal, CheckIntoAPipeStaysPlainOnATerminal) {
  if (!HaveTool("tmux")) GTEST_SKIP() << "needs tmux (Debian: apt-get install tmux)";
  ScratchDir dir;
  WriteCheckFixture(dir);
  Terminal t(dir, TalyCommand("--check", dir.path, "TALY_DRIVE_C=" + Quote(dir / "c")) + " | cat");
  // The status of a pipeline is that of its last command, here cat, so no number is expected after
  // EXIT=.
  ASSERT_TRUE(t.WaitFor("EXIT=")) << t.Screen();
  const std::string raw = t.RawOutput();
  EXPECT_NE(raw.find("problem: drive D: is not mapped"), std::string::npos) << raw;
  // The open prefix matches bold alone as well as bold red and bold yellow.
  EXPECT_EQ(raw.find("\x1b[1"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("\x1b[0m"), std::string::npos) << raw;
}

TEST(Terminal, NoEscapeCodesOrBellsOutsideATerminal) {
  ScratchDir dir;
  MakeDirs(dir / "c/B");
  WriteFile(dir / "c/B/FILES.BBS", "B.ZIP y\r\n");
  WriteFile(dir / "AREA.DAT", AreaDatBytes({{"C:\\B\\", ""}}));
  // RunTaly gives the program pipes in place of a terminal. The three runs share one directory, so
  // each later one starts from what the earlier ones left.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"/z"}, {"/i", "verbose"}}) {
    const RunResult r =
        RunTaly({.args = args, .cwd = dir.path, .env = {{"TALY_DRIVE_C", dir / "c"}}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find('\a'), std::string::npos);
  }
}

}  // namespace
}  // namespace taly::test
