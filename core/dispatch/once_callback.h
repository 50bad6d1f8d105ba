#pragma once

#include <functional>
#include <utility>

namespace pelorin {

// A callback that a block carries to the queue and that is called exactly
// once: by the block, or, when the block goes without calling it (the queue
// never took it, dropped it at shutdown, or the block threw before the
// call), by `ifDropped` as the last holder goes. Later calls do nothing.
// Blocks must be copyable, so they hold it through a shared_ptr.
//
// `ifDropped` is handed the callback and calls it with what fits the case
// (a failure answer, a bare completion). It runs on the thread that lets go
// of the block, and nothing it throws leaves the destructor.
template <typename... Args>
class OnceCallback {
 public:
  using Callback = std::function<void(Args...)>;
  using IfDropped = std::function<void(const Callback& callback)>;

  OnceCallback(Callback callback, IfDropped ifDropped)
      : callback_(std::move(callback)), ifDropped_(std::move(ifDropped)) {}
  OnceCallback(const OnceCallback&) = delete;
  OnceCallback& operator=(const OnceCallback&) = delete;

  ~OnceCallback() {
    Callback callback = std::exchange(callback_, nullptr);
    if (!callback || !ifDropped_) return;
    try {
      ifDropped_(callback);
    } catch (...) {
      // A destructor must not throw; the callback's own failure is its business.
    }
  }

  void operator()(Args... args) {
    if (Callback callback = std::exchange(callback_, nullptr))
      callback(std::forward<Args>(args)...);
  }

 private:
  Callback callback_;
  IfDropped ifDropped_;
};

}  // namespace pelorin
