#pragma once

#include <string>
#include <string_view>

namespace pelorin::ThreadName {

// Names the calling thread. The full name is kept for `current`; the kernel
// takes at most 15 bytes, so it gets the name without a leading "pelorin."
// when the whole does not fit ("pelorin.process-output" shows as
// "process-output" in ps and gdb).
void set(std::string_view name);

// The name given with `set` on this thread, or "" when none was.
std::string current();

}  // namespace pelorin::ThreadName
