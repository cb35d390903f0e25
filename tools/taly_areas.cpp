// taly-areas: AREA.DAT as text, and back.
//
//   taly-areas dump AREA.DAT                  the text form on standard output
//   taly-areas build [--template OLD | --new] areas.txt AREA.DAT
//
// build reads the whole text first and writes nothing when a line is invalid. Each area
// takes the record at its position in the template (by default the AREA.DAT it replaces), so
// every byte that the text does not describe stays as it was; a new area gets zero bytes.
// The new file is written beside the old one under the extension $$$, flushed to the disk
// and renamed over it, while the lock that taly runs take on AREA.DAT is held.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "areas/area_file.h"
#include "areas/area_text.h"
#include "console/console.h"
#include "os/fault.h"
#include "os/file_io.h"
#include "os/text_file.h"
#include "util/paths.h"
#include "util/text.h"
#include "version.h"

namespace taly {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage[] = {
    "Usage: taly-areas dump AREA.DAT",
    "       taly-areas build [--template OLD.DAT | --new] areas.txt AREA.DAT",
    "       taly-areas --help | --version",
    "",
    "dump   writes AREA.DAT as text: one area a line, its download directory, a TAB and its",
    "       own list file (empty when the list is FILES.BBS in the download directory).",
    "build  turns the text back into AREA.DAT. Bytes the text does not describe are kept",
    "       from the record at the same position of the old AREA.DAT (or of --template);",
    "       --new starts every record from zero bytes. An invalid line is refused with its",
    "       line number, and then nothing is written.",
    "",
    "Bytes that cannot stand in a line, and \"<\", are written <XX> (two hex digits).",
    "Paths are taken as taly takes them: C:... below TALY_DRIVE_C, letter case ignored.",
};

constexpr std::string_view kTextHeader[] = {
    "# AREA.DAT as text: one area a line, its download directory, a TAB, and its own list",
    "# file (empty when the list is FILES.BBS in the download directory). Bytes that cannot",
    "# stand in a line are written <XX>. taly-areas build turns this back into AREA.DAT.",
};

int Fail(std::string_view what, std::string_view path, int error) {
  ConsoleWriteErrorLine("taly-areas: " + std::string(what) + ": " + std::string(path) + ": " +
                        ErrorText(error));
  return kExitFailed;
}

int UsageError(std::string_view message) {
  ConsoleWriteErrorLine("taly-areas: " + std::string(message));
  ConsoleWriteErrorLine("Try 'taly-areas --help' for more information.");
  return kExitUsage;
}

int Dump(const std::string& areaPath) {
  AreaFileReader reader;
  IoStatus s = OpenAreaFile(reader, areaPath);
  if (!s.ok()) return Fail("cannot open", areaPath, s.error);
  for (std::string_view line : kTextHeader) {
    ConsoleWrite(line);
    ConsoleWrite("\n");
  }
  AreaRecord area;
  AreaRead r;
  while ((r = ReadAreaRecord(reader, area, s)) == AreaRead::Record) {
    ConsoleWrite(AreaTextLine(area));
    ConsoleWrite("\n");
  }
  if (r == AreaRead::Failed) {
    CloseAreaFile(reader);
    return Fail("cannot read", areaPath, s.error);
  }
  const std::size_t rest = AreaFileRest(reader).size();
  if (rest > 0) {
    ConsoleWrite("# " + std::to_string(rest) +
                 " bytes after the last whole record (taly does not read them)\n");
  }
  s = CloseAreaFile(reader);
  if (!s.ok()) return Fail("cannot close", areaPath, s.error);
  if (const int error = ConsoleOutputError()) return Fail("cannot write", "standard output", error);
  return 0;
}

// The lines of the text, one after another, with the line number.
struct TextLines {
  TextReader reader;
  std::uint64_t number = 0;
};

enum class NextLine { Line, End, Failed };

NextLine ReadWholeLine(TextLines& text, std::string& line, IoStatus& s) {
  ShortString head;
  std::string rest;
  const LineRead r = ReadTextLine(text.reader, head, &rest, s);
  if (r == LineRead::End) return NextLine::End;
  if (r == LineRead::Failed) return NextLine::Failed;
  ++text.number;
  line = head.str() + rest;
  return NextLine::Line;
}

// The first pass: every invalid line is reported; true when there is none.
bool TextIsValid(const std::string& textPath, std::uint64_t& areas, int& exitCode) {
  TextLines text;
  IoStatus s = OpenTextReader(textPath, text.reader);
  if (!s.ok()) {
    exitCode = Fail("cannot open", textPath, s.error);
    return false;
  }
  std::uint64_t invalid = 0;
  std::string line;
  NextLine r;
  while ((r = ReadWholeLine(text, line, s)) == NextLine::Line) {
    const AreaTextParse parse = ParseAreaTextLine(line);
    if (parse.kind == AreaTextKind::Area) ++areas;
    if (parse.kind != AreaTextKind::Invalid) continue;
    ++invalid;
    ConsoleWriteErrorLine("taly-areas: " + textPath + ":" + std::to_string(text.number) + ": " +
                          parse.why);
  }
  CloseTextReader(text.reader);
  if (r == NextLine::Failed) {
    exitCode = Fail("cannot read", textPath, s.error);
    return false;
  }
  if (invalid == 0) return true;
  ConsoleWriteErrorLine("taly-areas: " + std::to_string(invalid) + " invalid line" +
                        (invalid == 1 ? "" : "s") + ": nothing written");
  exitCode = kExitFailed;
  return false;
}

// The template's records, handed out one by one; zero bytes once it has none left.
struct Template {
  std::string path;
  bool open = false;
  AreaFileReader reader;
};

IoStatus NextTemplateRecord(Template& t, char* record) {
  std::memset(record, 0, kAreaRecordBytes);
  if (!t.open) return IoStatus{};
  const char* bytes = nullptr;
  IoStatus s;
  if (ReadAreaRecordBytes(t.reader, bytes, s) == AreaRead::Record) {
    std::memcpy(record, bytes, kAreaRecordBytes);
  }
  return s;
}

// The bytes after the template's last whole record (its records not yet handed out are
// passed over).
IoStatus TemplateRest(Template& t, std::string& rest) {
  rest.clear();
  if (!t.open) return IoStatus{};
  const char* bytes = nullptr;
  IoStatus s;
  AreaRead r;
  while ((r = ReadAreaRecordBytes(t.reader, bytes, s)) == AreaRead::Record) {
  }
  if (r == AreaRead::Failed) return s;
  rest = std::string(AreaFileRest(t.reader));
  return IoStatus{};
}

// What failed, for the one line on standard error.
struct Failure {
  IoStatus status;
  std::string what;
  std::string path;
  std::string reason;  // instead of the operating system's text
  bool failed() const { return !status.ok(); }
};

Failure Failed(IoStatus s, std::string_view what, std::string_view path) {
  return Failure{s, std::string(what), std::string(path), std::string()};
}

// The second pass: the records, and what followed the template's last record, into out.
Failure WriteRecords(const std::string& textPath, Template& t, TextWriter& out) {
  TextLines text;
  IoStatus s = OpenTextReader(textPath, text.reader);
  if (!s.ok()) return Failed(s, "cannot open", textPath);
  char record[kAreaRecordBytes];
  std::string line;
  Failure failure;
  while (!failure.failed()) {
    const NextLine r = ReadWholeLine(text, line, s);
    if (r == NextLine::End) break;
    if (r == NextLine::Failed) {
      failure = Failed(s, "cannot read", textPath);
      break;
    }
    const AreaTextParse parse = ParseAreaTextLine(line);
    if (parse.kind == AreaTextKind::Skipped) continue;
    if (parse.kind == AreaTextKind::Invalid) {
      failure = Failed(IoStatus{EINVAL}, "cannot read", textPath);
      failure.reason = "the text changed while it was read";
      break;
    }
    s = NextTemplateRecord(t, record);
    if (!s.ok()) {
      failure = Failed(s, "cannot read", t.path);
      break;
    }
    PutAreaFields(parse.area, record);
    s = WriteText(out, std::string_view(record, kAreaRecordBytes));
    if (!s.ok()) failure = Failed(s, "cannot write", out.file.dosPath);
  }
  CloseTextReader(text.reader);
  if (failure.failed()) return failure;
  std::string rest;
  s = TemplateRest(t, rest);
  if (!s.ok()) return Failed(s, "cannot read", t.path);
  s = WriteText(out, rest);
  if (!s.ok()) return Failed(s, "cannot write", out.file.dosPath);
  return Failure{};
}

// Gives the finished temporary file the old file's permission bits, flushes it to the disk
// and puts it in the old file's place.
Failure PutInPlace(TextWriter& out, const OsFile& old, const ShortString& temporaryPath,
                   const std::string& areaPath) {
  IoStatus s = FlushTextWriter(out);
  if (s.ok() && IsOpen(old)) s = CopyPermissions(old, out.file);
  if (s.ok()) s = SyncTextWriter(out);
  const IoStatus closed = CloseTextWriter(out);
  if (s.ok()) s = closed;
  if (!s.ok()) return Failed(s, "cannot write", temporaryPath.view());
  s = RenameFile(temporaryPath, areaPath);
  if (!s.ok()) return Failed(s, "cannot rename to " + areaPath, temporaryPath.view());
  s = SyncDirectoryOf(areaPath);
  if (!s.ok()) return Failed(s, "cannot flush the directory of", areaPath);
  return Failure{};
}

int Build(const std::string& textPath, const std::string& areaPath, const std::string& templatePath,
          bool fresh) {
  const ShortString temporaryPath = WithExtension(ShortString(areaPath), "$$$");
  if (UpperCase(temporaryPath) == UpperCase(ShortString(areaPath))) {
    return UsageError("AREA.DAT must not have the extension $$$ (the temporary file's)");
  }
  std::uint64_t areas = 0;
  int exitCode = 0;
  if (!TextIsValid(textPath, areas, exitCode)) return exitCode;
  // Runs of taly hold this lock while they work, so the new file takes the old one's place
  // between two runs. It is held until the new file is in place.
  OsFile old;
  if (FileExists(areaPath)) {
    const IoFailure locked = LockAreaFile(areaPath, old);
    if (locked.failed() && locked.error != ENOENT) return Fail(locked.what, areaPath, locked.error);
  }
  Template t;
  t.path = !templatePath.empty() ? templatePath : areaPath;
  if (!fresh && (!templatePath.empty() || IsOpen(old))) {
    IoStatus s = OpenAreaFile(t.reader, t.path);
    if (!s.ok()) return Fail("cannot open", t.path, s.error);
    t.open = true;
    const std::uint64_t records =
        static_cast<std::uint64_t>(FileSize(t.reader.file)) / kAreaRecordBytes;
    if (records != areas) {
      ConsoleWriteErrorLine("taly-areas: warning: " + textPath + " has " + std::to_string(areas) +
                            " areas and " + t.path + " " + std::to_string(records) +
                            " records; each area keeps the other bytes of the record at its "
                            "position");
    }
  }

  TextWriter out;
  IoStatus s = CreateTextWriter(temporaryPath, out);
  if (!s.ok()) return Fail("cannot create", temporaryPath, s.error);
  Failure failure = WriteRecords(textPath, t, out);
  if (t.open) CloseAreaFile(t.reader);
  if (!failure.failed()) failure = PutInPlace(out, old, temporaryPath, areaPath);
  if (failure.failed()) {
    CloseTextWriter(out);
    EraseFile(temporaryPath);
    if (failure.reason.empty()) return Fail(failure.what, failure.path, failure.status.error);
    ConsoleWriteErrorLine("taly-areas: " + failure.what + ": " + failure.path + ": " +
                          failure.reason);
    return kExitFailed;
  }
  return 0;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError("a command is missing: dump or build");
  if (args[0] == "--help" || args[0] == "-h") {
    for (std::string_view line : kUsage) {
      ConsoleWrite(line);
      ConsoleWrite("\n");
    }
    return 0;
  }
  if (args[0] == "--version") {
    ConsoleWrite("taly-areas " + std::string(kVersionText) + "\n");
    return 0;
  }
  if (args[0] == "dump") {
    if (args.size() != 2) return UsageError("dump takes one file: taly-areas dump AREA.DAT");
    return Dump(args[1]);
  }
  if (args[0] != "build") return UsageError("unknown command '" + args[0] + "'");
  std::string templatePath;
  bool fresh = false;
  std::vector<std::string> files;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--new") {
      fresh = true;
    } else if (args[i] == "--template" && i + 1 < args.size()) {
      templatePath = args[++i];
    } else if (args[i].rfind("--template=", 0) == 0) {
      templatePath = args[i].substr(11);
    } else if (args[i].rfind("--", 0) == 0) {
      return UsageError("unrecognized option '" + args[i] + "'");
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) {
    return UsageError("build takes two files: taly-areas build areas.txt AREA.DAT");
  }
  if (fresh && !templatePath.empty()) return UsageError("--new and --template exclude each other");
  return Build(files[0], files[1], templatePath, fresh);
}

}  // namespace
}  // namespace taly

int main(int argc, char** argv) {
  taly::LoadFaultRulesFromEnvironment();
  taly::ConsoleStart();
  std::vector<std::string> args(argv + 1, argv + argc);
  const int code = taly::Run(args);
  taly::ConsoleFlush();
  return code;
}
