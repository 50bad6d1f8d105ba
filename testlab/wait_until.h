#pragma once

#include <chrono>
#include <functional>

namespace pelorin::testlab {

// How long a test waits for something before it calls it missing: generous,
// since tests check that things happen, never how fast.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(20);

// Checks `condition` again and again until it holds or `limit` has passed;
// answers whether it held. For what a test cannot be told about directly: a
// counter kept by a server's thread, the state of a link in the kernel.
// Never read such things once after a fixed pause.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = kWaitLimit);

}  // namespace pelorin::testlab
