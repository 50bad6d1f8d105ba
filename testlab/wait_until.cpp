#include "testlab/wait_until.h"

#include <algorithm>
#include <thread>

namespace pelorin::testlab {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  // Short pauses first, so that what is nearly there costs little.
  std::chrono::milliseconds pause(1);
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace pelorin::testlab
