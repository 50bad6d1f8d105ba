#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pelorin {

// The agent's asynchronous style: an operation that takes time takes a
// callback and calls it once, on the main queue, when it is done. Work that
// runs until told to stop (a refresh loop, a sync pass) also takes a
// CancellationToken: copies share one flag, whoever started the work cancels
// it, and the work looks at the flag at each of its steps.
//
// Blocking work (the socket, the secrets vault, outside programs) never
// runs on the main queue: it goes to the queue's worker pool with
// `WorkQueue::runInBackground`, and its result comes back to the queue.
class CancellationToken {
 public:
  CancellationToken() : state_(std::make_shared<State>()) {}

  // Sets the flag and runs, once, the blocks handed to `onCancel`, on the
  // calling thread. Later calls do nothing.
  void cancel() const {
    std::vector<std::function<void()>> blocks;
    {
      std::lock_guard guard(state_->lock);
      if (state_->cancelled) return;
      state_->cancelled = true;
      blocks.swap(state_->blocks);
    }
    for (auto& block : blocks) block();
  }

  bool isCancelled() const {
    std::lock_guard guard(state_->lock);
    return state_->cancelled;
  }

  // Runs the block when the token is cancelled; at once when it already is.
  // For waking work that sleeps (the block usually cancels a delayed block
  // and posts the end to the queue).
  void onCancel(std::function<void()> block) const {
    {
      std::lock_guard guard(state_->lock);
      if (!state_->cancelled) {
        state_->blocks.push_back(std::move(block));
        return;
      }
    }
    block();
  }

 private:
  struct State {
    std::mutex lock;
    bool cancelled = false;
    std::vector<std::function<void()>> blocks;
  };
  std::shared_ptr<State> state_;
};

}  // namespace pelorin
