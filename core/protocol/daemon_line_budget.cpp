#include "core/protocol/daemon_line_budget.h"

#include <chrono>

namespace pelorin {

DaemonLineBudget::DaemonLineBudget(std::int64_t bytes, std::function<void()> afterLargeLine)
    : limit_(bytes), afterLargeLine_(std::move(afterLargeLine)) {}

bool DaemonLineBudget::tryTake(std::int64_t bytes) {
  std::lock_guard guard(lock_);
  if (taken_ + bytes > limit_) return false;
  taken_ += bytes;
  return true;
}

void DaemonLineBudget::take(std::int64_t bytes) {
  std::lock_guard guard(lock_);
  taken_ += bytes;
}

void DaemonLineBudget::give(std::int64_t bytes) {
  if (bytes <= 0) return;
  {
    std::lock_guard guard(lock_);
    taken_ -= bytes;
  }
  changed_.notify_all();
}

void DaemonLineBudget::waitForRoom(std::int64_t bytes, double seconds) {
  std::unique_lock guard(lock_);
  changed_.wait_for(guard, std::chrono::duration<double>(seconds),
                    [&] { return taken_ + bytes <= limit_; });
}

std::shared_ptr<void> DaemonLineBudget::largeLineTurn(std::int64_t heldBytes) {
  {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return !turnTaken_; });
    turnTaken_ = true;
  }
  return std::shared_ptr<void>(
      nullptr, [self = shared_from_this(), heldBytes](void*) { self->endTurn(heldBytes); });
}

void DaemonLineBudget::endTurn(std::int64_t heldBytes) {
  {
    std::lock_guard guard(lock_);
    taken_ -= heldBytes;
    turnTaken_ = false;
  }
  changed_.notify_all();
  if (afterLargeLine_) afterLargeLine_();
}

std::int64_t DaemonLineBudget::taken() const {
  std::lock_guard guard(lock_);
  return taken_;
}

}  // namespace pelorin
