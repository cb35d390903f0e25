/*
 * Checks WriteUnifiedDiff against real tools and against texts written out by hand. Cases holds
 * pairs of old and new contents; Diff writes a pair into a scratch directory, runs the diff and
 * collects the output in a string. One test applies that string with patch and compares the result
 * with the new text, another compares it with what diff -u prints for some of the pairs. Both are
 * skipped where their tool is not found, which leaves the written-out texts as the check.
 */
#include "os/file_diff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace taly {
namespace {

using test::HaveTool;
using test::PathExists;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// Lines "L1" .. "Ln", each ended by the line end.
std::string Lines(int count, const std::string& end = "\r\n") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "L" + std::to_string(i) + end;
  return text;
}

// Replaces the first match alone; a text without from comes back unchanged. The \r at the end of
// from pins a whole line number: "L1\r" does not match the start of L10.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// An empty string is a file of no bytes and keeps its label; nullopt becomes an empty path, which
// the diff shows as /dev/null.
struct Sides {
  std::optional<std::string> before;  // none: no file
  std::optional<std::string> after;
};

// The diff of the two texts, with the labels "old" and "new".
std::string Diff(const ScratchDir& dir, const Sides& sides, bool& changed) {
  DiffSide a{sides.before ? dir / "old" : "", "old"};
  DiffSide b{sides.after ? dir / "new" : "", "new"};
  if (sides.before) WriteFile(dir / "old", *sides.before);
  if (sides.after) WriteFile(dir / "new", *sides.after);
  // The views handed to the sink point into buffers that are used again, so their bytes are copied
  // during the call.
  std::string out;
  const IoStatus s = WriteUnifiedDiff(
      a, b, [&out](std::string_view bytes) { out.append(bytes); }, changed);
  EXPECT_TRUE(s.ok()) << s.error;
  return out;
}

struct Case {
  const char* name;
  Sides sides;
};

std::vector<Case> Cases() {
  // The buffer holds 65536 bytes, so this line is known by its range alone. Where it is kept, with
  // its CR LF, it is compared in pieces of 65536 and 34466 bytes.
  const std::string big(100000, 'x');  // longer than the diff's buffer
  return {
      {"equal", {Lines(20), Lines(20)}},
      {"one line changed", {Lines(20), Replaced(Lines(20), "L9\r", "L9 changed\r")}},
      {"first and last changed",
       {Lines(20), Replaced(Replaced(Lines(20), "L1\r", "X\r"), "L20\r", "Y\r")}},
      {"changes 6 lines apart: one hunk",
       {Lines(30), Replaced(Replaced(Lines(30), "L5\r", "X\r"), "L12\r", "Y\r")}},
      {"changes 7 lines apart: two hunks",
       {Lines(30), Replaced(Replaced(Lines(30), "L5\r", "X\r"), "L13\r", "Y\r")}},
      {"lines appended (a log and its marker)", {Lines(40), Lines(40) + "+ marker\r\n\r\n"}},
      {"Ctrl-Z tail cut, a line end and a marker",
       {Lines(8) + "L9\x1a", Lines(8) + "L9\r\n+ marker\r\n\r\n"}},
      {"tail cut", {Lines(12), Lines(9)}},
      {"LF lines become CR LF lines", {Lines(15, "\n"), Lines(15)}},
      {"CR alone: one line becomes many", {Lines(5, "\r"), Lines(5)}},
      {"last line without line end, both", {Lines(5) + "end", Lines(4) + "L5x\r\nend"}},
      {"last line gets a line end", {Lines(5) + "end", Lines(5) + "end\r\n"}},
      {"new file", {std::nullopt, Lines(6)}},
      {"file gone", {Lines(6), std::nullopt}},
      {"empty to text", {std::string(), Lines(2)}},
      {"long line changed", {"a\r\n" + big + "\r\nb\r\n", "a\r\n" + big + "y\r\nb\r\n"}},
      {"long line kept, another changed",
       {Lines(3) + big + "\r\nA\r\n" + Lines(3), Lines(3) + big + "\r\nB\r\n" + Lines(3)}},
      {"a line put in: every later line differs",
       {Lines(10), Replaced(Lines(10), "L4\r\n", "L4\r\nnew\r\n")}},
      {"long last line without line end", {"a\r\n" + big, "b\r\n" + big}},
  };
}

TEST(FileDiffTest, PatchGivesBackTheNewFileByteForByte) {
  if (!HaveTool("patch")) GTEST_SKIP() << "needs patch";
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    bool changed = false;
    const std::string diff = Diff(dir, c.sides, changed);
    // value_or gives a missing file and an empty one the same text, so their presence is compared
    // too.
    const bool same = c.sides.before.value_or("") == c.sides.after.value_or("") &&
                      c.sides.before.has_value() == c.sides.after.has_value();
    EXPECT_EQ(changed, !diff.empty());
    if (same) {
      EXPECT_EQ(diff, "");
      continue;
    }
    ASSERT_TRUE(changed);
    WriteFile(dir / "diff", diff);
    const std::string target = dir / "target";
    if (c.sides.before) WriteFile(target, *c.sides.before);
    // Naming the target makes patch ignore the labels, -f keeps it from asking questions, and -E
    // removes a file left empty, which the "file gone" case needs.
    const std::string command = "patch -s -f -E --no-backup-if-mismatch '" + target + "' '" +
                                (dir / "diff") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << diff;
    if (c.sides.after) {
      EXPECT_EQ(ReadFile(target), *c.sides.after) << diff;
    } else {
      EXPECT_FALSE(PathExists(target)) << diff;
    }
  }
}

TEST(FileDiffTest, TheFormOfDiffDashU) {
  // Where no line moves, diff -u gives the same text; written out here so that the form is
  // checked without the tool.
  ScratchDir dir;
  bool changed = false;
  EXPECT_EQ(Diff(dir, {Lines(12), Replaced(Lines(12), "L6\r", "six\r")}, changed),
            "--- old\n+++ new\n@@ -3,7 +3,7 @@\n L3\r\n L4\r\n L5\r\n-L6\r\n+six\r\n L7\r\n"
            " L8\r\n L9\r\n");
  ScratchDir dir2;
  EXPECT_EQ(Diff(dir2, {Lines(2), Lines(2) + "+ marker\r\n"}, changed),
            "--- old\n+++ new\n@@ -1,2 +1,3 @@\n L1\r\n L2\r\n++ marker\r\n");
  ScratchDir dir3;
  EXPECT_EQ(Diff(dir3, {std::nullopt, "a\r\nb"}, changed),
            "--- /dev/null\n+++ new\n@@ -0,0 +1,2 @@\n+a\r\n+b\n\\ No newline at end of file\n");
  ScratchDir dir4;
  // A count of one is left out of the range, and an empty side gives 0,0.
  EXPECT_EQ(Diff(dir4, {"x\r\n", std::nullopt}, changed),
            "--- old\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\r\n");
}

TEST(FileDiffTest, AgreesWithDiffDashUWhereNoLineMoves) {
  if (!HaveTool("diff")) GTEST_SKIP() << "needs diff";
  for (const Case& c : Cases()) {
    if (!c.sides.before || !c.sides.after) continue;
    // Only pairs that keep their line count, or grow or shrink at the end.
    const std::string name = c.name;
    // The words are looked for in the case names, so renaming a case can change what is compared.
    // With a line put in after L4, pairing by number removes six lines and adds seven, where diff
    // -u adds one.
    if (name.find("CR alone") != std::string::npos || name.find("put in") != std::string::npos) {
      continue;
    }
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    bool changed = false;
    const std::string ours = Diff(dir, c.sides, changed);
    const std::string command =
        "cd '" + dir.path + "' && diff -u --label old --label new old new > gnu 2>/dev/null";
    // diff exits with 1 when the files differ, so its status is no sign of failure here.
    std::system(command.c_str());
    EXPECT_EQ(ours, ReadFile(dir / "gnu"));
  }
}

}  // namespace
}  // namespace taly
