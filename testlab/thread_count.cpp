#include "testlab/thread_count.h"

#include <filesystem>
#include <iterator>
#include <thread>

#include "testlab/wait_until.h"

namespace pelorin::testlab {

std::ptrdiff_t threadCount() {
  static const bool warmedUp = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmedUp;
  namespace fs = std::filesystem;
  return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
}

std::ptrdiff_t settledThreadCount(std::ptrdiff_t expected) {
  std::ptrdiff_t count = threadCount();
  waitUntil([&] { return (count = threadCount()) == expected; });
  return count;
}

}  // namespace pelorin::testlab
