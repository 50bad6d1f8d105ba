#include "testlab/thread_count.h"

#include <filesystem>
#include <iterator>
#include <thread>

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

}  // namespace pelorin::testlab
