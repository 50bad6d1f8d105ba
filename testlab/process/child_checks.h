#pragma once

// Checks that the process tests share: time taken, and children left.

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "testlab/test_files.h"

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

// Whether the command line or the environment of any process on the machine
// holds the text (a secret that must reach a child some other way).
// Processes that end while they are read are skipped.
inline bool anyProcessShows(const std::string& text) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const char* part : {"cmdline", "environ"}) {
      if (readWholeFile((entry.path() / part).string()).find(text) != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace pelorin::testlab
