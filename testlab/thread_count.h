#pragma once

#include <cstddef>
#include <set>

namespace pelorin::testlab {

// The threads of this process, as the kernel lists them in /proc/self/task.
// A sanitizer may start a helper thread of its own when the process makes its
// first thread; the first call makes and joins one thread beforehand to take
// that out of the count.
std::ptrdiff_t threadCount();

// The thread count once it has come to `expected`, or the last count read
// when it does not within the lab's wait limit: a thread just joined can stay
// listed for a moment while the kernel ends it.
std::ptrdiff_t settledThreadCount(std::ptrdiff_t expected);

// The threads started since it was made, told apart by their ids: a thread
// an earlier test left to end by itself may still be listed when it is made
// and gone later, which a bare count would take for a thread this test
// ended (or hide one it left).
class ThreadsSince {
 public:
  ThreadsSince();

  // How many threads listed now were not listed when this was made, once
  // that has come to `expected`, or the last count when it does not within
  // the lab's wait limit (a thread just joined can stay listed a moment).
  std::ptrdiff_t settledCount(std::ptrdiff_t expected) const;

 private:
  std::ptrdiff_t count() const;

  std::set<long> before_;
};

}  // namespace pelorin::testlab
