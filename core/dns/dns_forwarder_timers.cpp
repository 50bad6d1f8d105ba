/*
 * Keeps the timed steps of transactions on a min-heap and runs the due ones from one loop timer.
 * Tickets tell wanted entries from dropped ones, so replacing or cancelling a step leaves its old
 * entry in place until run() or a sweep removes it.
 */
#include "core/dns/dns_forwarder_timers.h"

#include <algorithm>

#include "core/dns/dns_forwarder_transactions.h"

namespace pelorin::forwarder_detail {

TransactionTimers::TransactionTimers(ForwarderLoopState& state, Transactions& transactions)
    : state_(state), transactions_(transactions) {}

void TransactionTimers::schedule(Transaction& tx, ForwarderClock::time_point due) {
  if (tx.timerTicket == 0) live_ += 1;
  tx.timerTicket = ++nextTicket_;
  heap_.push_back(Entry{due, tx.timerTicket, tx.group, tx.upstreamID});
  std::push_heap(heap_.begin(), heap_.end(), later);
  // During a run the timer is left alone, since the end of the run sets it once.
  if (!inRun_ && (!wheelDue_ || due < *wheelDue_)) armWheel(due);
}

void TransactionTimers::scheduleNextStep(Transaction& tx) {
  ForwarderClock::time_point due = tx.deadlineDue;
  // A time counts until its done flag is set; a step left unmarked would come due again at once.
  if (!tx.secondDone) due = std::min(due, tx.secondDue);
  if (!tx.repeatDone) due = std::min(due, tx.repeatDue);
  schedule(tx, due);
}

void TransactionTimers::cancel(Transaction& tx) {
  if (tx.timerTicket == 0) return;
  tx.timerTicket = 0;
  live_ -= 1;
  // Dropped entries are kept to a bounded share of the heap.
  if (heap_.size() > 1024 && heap_.size() > 4 * live_) {
    std::erase_if(heap_, [this](const Entry& entry) { return !timed(entry); });
    std::make_heap(heap_.begin(), heap_.end(), later);
  }
}

std::shared_ptr<Transaction> TransactionTimers::timed(const Entry& entry) const {
  std::shared_ptr<Transaction> tx = transactions_.find(entry.group, entry.upstreamID);
  // The ticket rejects an entry whose group and id now belong to another transaction.
  if (!tx || tx->timerTicket != entry.ticket) return nullptr;
  return tx;
}

void TransactionTimers::armWheel(ForwarderClock::time_point due) {
  if (wheel_) state_.events.cancelTimer(*wheel_);
  wheelDue_ = due;
  wheel_ = state_.events.addTimer(due, [this] {
    wheel_.reset();
    run();
  });
}

void TransactionTimers::run() {
  wheelDue_.reset();
  // Whatever a step does (also when it throws), the loop timer is set for
  // the next step still wanted once the due ones have run.
  struct RunScope {
    explicit RunScope(TransactionTimers& timers) : timers(timers) { timers.inRun_ = true; }
    ~RunScope() {
      timers.inRun_ = false;
      if (!timers.heap_.empty()) timers.armWheel(timers.heap_.front().due);
    }
    TransactionTimers& timers;
  } scope(*this);
  const auto now = ForwarderClock::now();
  while (!heap_.empty()) {
    std::shared_ptr<Transaction> tx = timed(heap_.front());
    // Dropped entries are removed even before they are due.
    if (tx && heap_.front().due > now) break;
    std::pop_heap(heap_.begin(), heap_.end(), later);
    heap_.pop_back();
    if (!tx) continue;
    // Cleared before the call, so that a step scheduled by timerDue counts as live again.
    tx->timerTicket = 0;
    live_ -= 1;
    transactions_.timerDue(tx);
  }
}

}  // namespace pelorin::forwarder_detail
