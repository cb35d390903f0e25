#include "os/lease.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "os/fault.h"

namespace taly {

namespace {

// The descriptor that holds the lease (-1: none), and whether it was broken. Both are read
// by the signal handler.
std::atomic<int> g_leaseFd{-1};
volatile sig_atomic_t g_broken = 0;
static_assert(std::atomic<int>::is_always_lock_free);

// A writer opened the leased file: let it go on at once.
void OnLeaseBreak(int) {
  const int saved = errno;
  const int fd = g_leaseFd.exchange(-1);
  if (fd >= 0) fcntl(fd, F_SETLEASE, F_UNLCK);
  g_broken = 1;
  errno = saved;
}

void InstallBreakHandler() {
  static bool installed = false;
  if (installed) return;
  struct sigaction action = {};
  action.sa_handler = OnLeaseBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGIO, &action, nullptr);
  installed = true;
}

void SleepMs(int ms) {
  struct timespec pause = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

std::int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

Lease TakeReadLease(OsFile& file) {
  ReleaseLease();
  if (int e = InjectedFault(FileOp::Lease, file.dosPath)) {
    return e == EAGAIN ? Lease::Busy : Lease::Unavailable;
  }
  if (!IsOpen(file) || file.device) return Lease::Unavailable;
  InstallBreakHandler();
  g_broken = 0;
  g_leaseFd.store(file.fd);
  if (fcntl(file.fd, F_SETLEASE, F_RDLCK) == 0) return Lease::Held;
  const int error = errno;
  g_leaseFd.store(-1);
  return error == EAGAIN ? Lease::Busy : Lease::Unavailable;
}

Lease WaitForReadLease(OsFile& file, int waitMs) {
  const std::int64_t deadline = NowMs() + waitMs;
  int pauseMs = 1;
  while (true) {
    const Lease lease = TakeReadLease(file);
    if (lease != Lease::Busy || NowMs() >= deadline) return lease;
    SleepMs(pauseMs);
    if (pauseMs < 16) pauseMs *= 2;
  }
}

bool LeaseBroken() {
  return g_broken != 0;
}

void ReleaseLease() {
  const int fd = g_leaseFd.exchange(-1);
  if (fd >= 0) fcntl(fd, F_SETLEASE, F_UNLCK);
}

void PauseMs(int ms) {
  SleepMs(ms);
}

bool WaitForGrowth(const OsFile& file, std::int64_t size, int timeoutMs) {
  const std::int64_t deadline = NowMs() + timeoutMs;
  while (true) {
    if (FileSize(file) > size) return true;
    if (NowMs() >= deadline) return false;
    SleepMs(1);
  }
}

}  // namespace taly
