/*
 * Keeps a record's run count in a shared atomic that the record owns and its tickets watch weakly.
 * A ticket is current while that counter exists and still holds the number copied at issue:
 * advance ends the second condition, destroying the record the first.
 */
#include "core/dispatch/generation.h"

namespace pelorin {

Generation::Generation() : counter_(std::make_shared<std::atomic<std::int64_t>>(0)) {}

void Generation::ensureCounter() {
  if (!counter_) counter_ = std::make_shared<std::atomic<std::int64_t>>(0);
}

std::int64_t Generation::value() const {
  return counter_ ? counter_->load() : 0;
}

void Generation::advance() {
  ensureCounter();
  counter_->fetch_add(1);
}

GenerationTicket Generation::ticket() const {
  if (!counter_) return GenerationTicket();
  return GenerationTicket(counter_, counter_->load());
}

bool GenerationTicket::isCurrent() const {
  std::shared_ptr<const std::atomic<std::int64_t>> counter = counter_.lock();
  return counter && counter->load() == value_;
}

bool GenerationTicket::isFor(const Generation& generation) const {
  if (!generation.counter_) return false;
  const std::weak_ptr<const std::atomic<std::int64_t>> counter = generation.counter_;
  // Neither pointer ordered before the other means both share one counter; unlike lock, this
  // comparison still works after the counter is gone.
  return !counter_.owner_before(counter) && !counter.owner_before(counter_);
}

}  // namespace pelorin
