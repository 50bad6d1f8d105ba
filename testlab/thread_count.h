#pragma once

#include <cstddef>

namespace pelorin::testlab {

// The threads of this process, as the kernel lists them in /proc/self/task.
// A sanitizer may start a helper thread of its own when the process makes its
// first thread; the first call makes and joins one thread beforehand to take
// that out of the count.
std::ptrdiff_t threadCount();

}  // namespace pelorin::testlab
