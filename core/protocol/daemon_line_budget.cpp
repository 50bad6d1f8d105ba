/*
 * Counts the bytes that long lines hold, in total and by owner, and lets one large line at a time
 * have the turn. A reader calls tryTake, or waitForRoom and then tryTake again, and pays back with
 * give or through the share from largeLineTurn. One mutex guards all the counts and the queue, and
 * both kinds of waiter sleep on changed_, so a release wakes them all.
 */
#include "core/protocol/daemon_line_budget.h"

#include <algorithm>
#include <chrono>

namespace pelorin {

DaemonLineBudget::DaemonLineBudget(std::int64_t bytes, std::function<void()> afterLargeLine)
    : limit_(bytes), afterLargeLine_(std::move(afterLargeLine)) {}

// Called with the lock held. With a limit of 32 the share is 8: an owner holding nothing may take
// 12, and is then refused even 1 more.
bool DaemonLineBudget::hasRoom(std::int64_t bytes, Owner owner) const {
  if (taken_ + bytes > limit_) return false;
  const auto held = takenBy_.find(owner);
  return held == takenBy_.end() || held->second + bytes <= shareOfOne();
}

void DaemonLineBudget::add(std::int64_t bytes, Owner owner) {
  taken_ += bytes;
  std::int64_t& held = takenBy_[owner];
  held += bytes;
  // The entry has to go at zero, since hasRoom grants the room of one line only to an owner
  // without one.
  if (held <= 0) takenBy_.erase(owner);
}

bool DaemonLineBudget::tryTake(std::int64_t bytes, Owner owner) {
  std::lock_guard guard(lock_);
  if (!hasRoom(bytes, owner)) return false;
  add(bytes, owner);
  return true;
}

void DaemonLineBudget::take(std::int64_t bytes, Owner owner) {
  std::lock_guard guard(lock_);
  add(bytes, owner);
}

void DaemonLineBudget::give(std::int64_t bytes, Owner owner) {
  if (bytes <= 0) return;
  {
    std::lock_guard guard(lock_);
    add(-bytes, owner);
  }
  changed_.notify_all();
}

// Reserves nothing and does not tell room from a timeout, so the caller must still call tryTake.
void DaemonLineBudget::waitForRoom(std::int64_t bytes, double seconds, Owner owner) {
  std::unique_lock guard(lock_);
  changed_.wait_for(guard, std::chrono::duration<double>(seconds),
                    [&] { return hasRoom(bytes, owner); });
}

// An owner without a turn counts as 0 and goes first. Tickets start at 1, so 0 matches no line.
std::uint64_t DaemonLineBudget::nextTicket() const {
  const auto lastTurnOf = [this](Owner owner) {
    const auto found = lastTurn_.find(owner);
    return found == lastTurn_.end() ? std::uint64_t{0} : found->second;
  };
  // The deque is in the order of arrival: the first of the owners whose
  // last turn lies furthest back.
  const auto next = std::min_element(waiting_.begin(), waiting_.end(),
                                     [&](const Waiting& left, const Waiting& right) {
                                       return lastTurnOf(left.owner) < lastTurnOf(right.owner);
                                     });
  return next == waiting_.end() ? 0 : next->ticket;
}

std::shared_ptr<void> DaemonLineBudget::largeLineTurn(std::int64_t heldBytes, Owner owner) {
  {
    std::unique_lock guard(lock_);
    const std::uint64_t ticket = ++tickets_;
    waiting_.push_back({ticket, owner});
    changed_.wait(guard, [&] { return !turnTaken_ && nextTicket() == ticket; });
    waiting_.erase(std::find_if(waiting_.begin(), waiting_.end(),
                                [&](const Waiting& entry) { return entry.ticket == ticket; }));
    turnTaken_ = true;
    lastTurn_[owner] = ++turns_;
  }
  // The pointer is null, so the share tests false while it holds the turn; its deleter still runs,
  // and self keeps the budget alive until then.
  return std::shared_ptr<void>(nullptr, [self = shared_from_this(), heldBytes, owner](void*) {
    self->endTurn(heldBytes, owner);
  });
}

void DaemonLineBudget::endTurn(std::int64_t heldBytes, Owner owner) {
  {
    std::lock_guard guard(lock_);
    add(-heldBytes, owner);
    turnTaken_ = false;
  }
  changed_.notify_all();
  // Runs outside the lock, on the thread that let go last, so it may call the budget itself.
  if (afterLargeLine_) afterLargeLine_();
}

std::int64_t DaemonLineBudget::taken() const {
  std::lock_guard guard(lock_);
  return taken_;
}

std::size_t DaemonLineBudget::linesWaitingForTurn() const {
  std::lock_guard guard(lock_);
  return waiting_.size();
}

std::int64_t DaemonLineBudget::takenBy(Owner owner) const {
  std::lock_guard guard(lock_);
  const auto held = takenBy_.find(owner);
  return held == takenBy_.end() ? 0 : held->second;
}

}  // namespace pelorin
