#pragma once

// Checks that the process tests share: time taken, and children left.

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace pelorin::testlab {

// Seconds on the monotonic clock since `start`.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Waits until this process has no child left to reap.
inline bool noChildLeft(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace pelorin::testlab
