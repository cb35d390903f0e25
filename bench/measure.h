// Timing one run of a program: wall time from fork to its end and its peak memory.
//
// The run is started by a fresh small process (this program with --measure), never forked
// from the benchmark itself: the kernel counts the memory a child had before its exec in its
// peak, and the benchmark holds the whole plan of the BBS.
#ifndef BENCH_MEASURE_H_
#define BENCH_MEASURE_H_

#include <string>
#include <vector>

namespace bench {

struct Run {
  double seconds = 0;
  long maxRssKb = 0;  // the child's peak resident memory (wait4)
  int status = 0;     // its exit code, or 128 + the signal that ended it
};

// Where this program lies and where the measuring helper leaves its figures.
void SetUpMeasuring(const std::string& self, const std::string& resultPath);

// Runs argv in dir, standard input from /dev/null, standard output to outPath and standard
// error to errPath (each /dev/null when empty).
Run Measure(const std::vector<std::string>& argv, const std::string& dir,
            const std::string& outPath, const std::string& errPath);

// --measure RESULT DIR OUT ERR PROGRAM ARGS...: the helper's side.
int MeasureMode(int argc, char** argv);

}  // namespace bench

#endif  // BENCH_MEASURE_H_
