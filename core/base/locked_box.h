#pragma once

#include <mutex>
#include <utility>

namespace pelorin {

// A value shared between threads. It is reached only under its lock, and
// every access holds the lock for that read, write or take-and-clear alone,
// so no other lock is ever taken while it is held.
template <typename T>
class LockedBox {
 public:
  LockedBox() = default;
  explicit LockedBox(T value) : stored_(std::move(value)) {}
  LockedBox(const LockedBox&) = delete;
  LockedBox& operator=(const LockedBox&) = delete;

  T get() const {
    std::lock_guard guard(lock_);
    return stored_;
  }

  void set(T value) {
    std::lock_guard guard(lock_);
    stored_ = std::move(value);
  }

  // Changes the value in place under the lock; `change` must not block.
  template <typename Change>
  void update(Change&& change) {
    std::lock_guard guard(lock_);
    change(stored_);
  }

  // The value, leaving a default-made one in its place.
  T take() {
    std::lock_guard guard(lock_);
    return std::exchange(stored_, T{});
  }

 private:
  mutable std::mutex lock_;
  T stored_{};
};

}  // namespace pelorin
