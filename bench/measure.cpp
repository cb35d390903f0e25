/*
 * Runs a program and reports its time, peak memory and exit status through a helper process.
 * Measure starts this same program with --measure, MeasureMode runs the target there and writes
 * three figures to the result file, and Measure reads them back. SetUpMeasuring must come first,
 * and its paths and dir should be absolute, because the helper already runs inside dir when it
 * uses them.
 */
#include "measure.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "bench_bbs.h"

namespace bench {

namespace {

std::string self;
std::string resultPath;

// Forks, runs argv and waits for it.
Run RunHere(const std::vector<std::string>& argv, const std::string& dir,
            const std::string& outPath, const std::string& errPath) {
  std::vector<char*> args;
  // The pointers refer to argv's own strings, which outlive the exec.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const char* out = outPath.empty() ? "/dev/null" : outPath.c_str();
  const char* err = errPath.empty() ? "/dev/null" : errPath.c_str();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
        chdir(dir.c_str()) != 0) {
      // _exit leaves the stdio buffers copied by fork unflushed, so the parent's pending output is
      // not written twice.
      _exit(127);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) Die("wait failed");
  const auto stop = std::chrono::steady_clock::now();
  Run run;
  run.seconds = std::chrono::duration<double>(stop - start).count();
  run.maxRssKb = usage.ru_maxrss;
  // A program ended by signal 9 gives 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace

void SetUpMeasuring(const std::string& selfPath, const std::string& result) {
  self = selfPath;
  resultPath = result;
}

Run Measure(const std::vector<std::string>& argv, const std::string& dir,
            const std::string& outPath, const std::string& errPath) {
  std::vector<std::string> helper{self,
                                  "--measure",
                                  resultPath,
                                  dir,
                                  outPath.empty() ? "-" : outPath,
                                  errPath.empty() ? "-" : errPath};
  helper.insert(helper.end(), argv.begin(), argv.end());
  // Removes the previous figures, so a helper that writes nothing cannot pass off old ones as new.
  std::remove(resultPath.c_str());
  const Run launched = RunHere(helper, dir, "", "");
  // This is the helper's own status; the target's failure arrives as the third figure.
  if (launched.status != 0) Die("the measuring helper failed for " + argv.front());
  Run run;
  std::FILE* f = std::fopen(resultPath.c_str(), "r");
  if (f == nullptr || std::fscanf(f, "%lf %ld %d", &run.seconds, &run.maxRssKb, &run.status) != 3) {
    Die("the measuring helper left no figures");
  }
  std::fclose(f);
  return run;
}

int MeasureMode(int argc, char** argv) {
  if (argc < 7) return 2;
  const std::string out = argv[4];
  const std::string err = argv[5];
  const std::vector<std::string> target(argv + 6, argv + argc);
  // "-" stands for an empty path in the helper's arguments and is turned back here.
  const Run run = RunHere(target, argv[3], out == "-" ? "" : out, err == "-" ? "" : err);
  std::FILE* f = std::fopen(argv[2], "w");
  if (f == nullptr) return 1;
  std::fprintf(f, "%.6f %ld %d\n", run.seconds, run.maxRssKb, run.status);
  return std::fclose(f) == 0 ? 0 : 1;
}

}  // namespace bench
