/*
 * Reads the process's threads from /proc/self/task, either as a bare number or as a set of ids
 * held against an earlier snapshot. The settled variants repeat the reading until it matches.
 */
#include "testlab/thread_count.h"

#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "testlab/wait_until.h"

namespace pelorin::testlab {

namespace {

void warmUpThreads() {
  // A static's initializer runs once per process, so later calls start no thread.
  static const bool warmedUp = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmedUp;
}

std::set<long> threadIDs() {
  std::set<long> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    try {
      ids.insert(std::stol(entry.path().filename().string()));
    } catch (const std::exception&) {
    }
  }
  return ids;
}

}  // namespace

std::ptrdiff_t threadCount() {
  warmUpThreads();
  namespace fs = std::filesystem;
  return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
}

std::ptrdiff_t settledThreadCount(std::ptrdiff_t expected) {
  std::ptrdiff_t count = threadCount();
  // Each poll stores its reading in count, so the last one is returned even when the wait gives
  // up.
  waitUntil([&] { return (count = threadCount()) == expected; });
  return count;
}

ThreadsSince::ThreadsSince() {
  // Has to come before the snapshot, or a sanitizer's helper thread would later count as new.
  warmUpThreads();
  before_ = threadIDs();
}

std::ptrdiff_t ThreadsSince::count() const {
  std::ptrdiff_t started = 0;
  // Ended threads are not subtracted: {10, 11} before and {10, 12} now gives 1.
  for (long id : threadIDs()) {
    if (!before_.contains(id)) ++started;
  }
  return started;
}

std::ptrdiff_t ThreadsSince::settledCount(std::ptrdiff_t expected) const {
  std::ptrdiff_t started = count();
  waitUntil([&] { return (started = count()) == expected; });
  return started;
}

}  // namespace pelorin::testlab
