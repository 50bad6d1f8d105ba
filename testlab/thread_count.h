#pragma once

#include <cstddef>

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

}  // namespace pelorin::testlab
