/*
 * Steps a virtual queue on a worker's thread while real time passes, checking a condition after
 * each step.
 */
#include "testlab/engine/lab_queue_driving.h"

#include <thread>

namespace pelorin::testlab {

bool advanceQueueUntil(NamespaceWorker& side, VirtualWorkQueue& queue,
                       const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    bool done = false;
    side.call([&] {
      // Each round adds 0.2 s of virtual time per 50 ms pause, so one real second gives at most
      // about 4 s.
      queue.advance(Seconds(0.2));
      queue.runSync([&] { done = condition(); });
      return 0;
    });
    if (done) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace pelorin::testlab
