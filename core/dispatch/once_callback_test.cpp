/*
 * Checks that a OnceCallback reaches its callback exactly once, whether it is called, called
 * again, left uncalled or carried by a queue block that never gets to the call. The cases count
 * calls, and the drop handler supplies the missing one.
 */
#include "core/dispatch/once_callback.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "core/dispatch/virtual_work_queue.h"

namespace pelorin::once_callback_test {
namespace {

TEST(OnceCallback, IsCalledExactlyOnceHoweverItsHolderEnds) {
  // -1 marks the call made for a holder that went uncalled.
  using Use = void (*)(OnceCallback<int>&);
  struct Case {
    const char* name;
    Use use;
    std::vector<int> expected;
  };
  const std::vector<Case> cases{
      {"called", [](OnceCallback<int>& once) { once(5); }, {5}},
      {"called twice", [](OnceCallback<int>& once) { once(5), once(6); }, {5}},
      {"never called", [](OnceCallback<int>&) {}, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> calls;
    {
      // The inner scope destroys the holder before the calls are compared, so a call made by the
      // destructor is counted too.
      OnceCallback<int> once([&](int value) { calls.push_back(value); },
                             [](const std::function<void(int)>& callback) { callback(-1); });
      c.use(once);
    }
    EXPECT_EQ(calls, c.expected);
  }
}

// Destructors are noexcept by default, so an escaping exception would end the test program. The
// count goes up before the throw, which proves the callback was reached.
TEST(OnceCallback, ACallbackThatThrowsWhenDroppedDoesNotLeaveTheDestructor) {
  int calls = 0;
  {
    OnceCallback<> once([&] { ++calls, throw std::runtime_error("late"); },
                        [](const std::function<void()>& callback) { callback(); });
  }
  EXPECT_EQ(calls, 1);
}

TEST(OnceCallback, BlocksTheQueueRefusesOrDropsStillCallIt) {
  struct Case {
    const char* name;
    bool stopBefore;
    bool throwInBlock;
  };
  for (const Case& c : std::vector<Case>{{"run", false, false},
                                         {"refused", true, false},
                                         {"threw before the call", false, true}}) {
    SCOPED_TRACE(c.name);
    VirtualWorkQueue queue({.reportFailure = [](const std::string&) {}});
    // Once shut down, the queue refuses the post below, and the block is released without running.
    if (c.stopBefore) queue.shutdown(Seconds(0));
    int completions = 0;
    auto once = std::make_shared<OnceCallback<>>([&] { ++completions; },
                                                 [](const std::function<void()>& done) { done(); });
    queue.post([once, fail = c.throwInBlock] {
      if (fail) throw std::runtime_error("before the call");
      (*once)();
    });
    // Gives up the test's own reference. In the refused case it is the last one, so the callback
    // runs here; in the others the queued block still holds the object, and the callback runs
    // during runUntilIdle.
    once.reset();
    queue.runUntilIdle();
    EXPECT_EQ(completions, 1);
  }
}

}  // namespace
}  // namespace pelorin::once_callback_test
