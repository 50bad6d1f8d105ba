#pragma once

#include <chrono>
#include <functional>

#include "core/dispatch/virtual_work_queue.h"
#include "testlab/namespace_worker.h"

namespace pelorin::testlab {

// An engine in the lab lives on a namespace worker's thread with a virtual
// queue: these run the test's steps there.

// Runs `work` on the queue, then the queue's due work, on the side's thread.
template <typename Work>
void driveQueue(NamespaceWorker& side, VirtualWorkQueue& queue, Work work) {
  side.call([&] {
    queue.runSync([&] { work(); });
    queue.runUntilIdle();
    return 0;
  });
}

// Moves virtual time on in small steps while real time passes (the lab's
// programs run meanwhile), until the condition holds (checked on the queue)
// or the real limit passes.
bool advanceQueueUntil(NamespaceWorker& side, VirtualWorkQueue& queue,
                       const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace pelorin::testlab
