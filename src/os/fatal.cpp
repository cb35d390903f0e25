#include "os/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "console/console.h"
#include "os/file_io.h"

namespace taly {

void FatalIoError(std::string_view what, std::string_view dosPath, int error) {
  FatalIoFailure(what, dosPath, ErrorText(error));
}

void FatalIoFailure(std::string_view what, std::string_view dosPath, std::string_view reason) {
  ConsoleFlush();
  std::string line = "taly: ";
  line.append(what);
  line.append(": ");
  line.append(dosPath);
  line.append(": ");
  line.append(reason);
  line.push_back('\n');
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  std::_Exit(kExitIoFailure);
}

void EndRun(int exitCode) {
  ConsoleFlush();
  std::_Exit(exitCode);
}

}  // namespace taly
