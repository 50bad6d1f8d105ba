#pragma once

// The timed steps of the DNS relay's transactions: the second server, the
// repeat, the deadline and the hand-off budget, on one heap under one loop
// timer.
//
// A transaction has at most one step on the heap at a time, named by its
// ticket. A step no longer wanted (the answer came) only has its ticket
// dropped; its entry leaves the heap when it comes to the top. So a query
// answered in time costs no timer call, and the loop timer is set again only
// when it fires or an earlier step comes in. A due step runs through
// `Transactions::timerDue`, and the loop timer is then set for the next step
// still wanted, also when a step throws.
//
// Loop thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/dns/dns_event_loop.h"
#include "core/dns/dns_forwarder_loop_state.h"
#include "core/dns/dns_forwarder_transaction.h"

namespace pelorin::forwarder_detail {

class Transactions;

class TransactionTimers {
 public:
  TransactionTimers(ForwarderLoopState& state, Transactions& transactions);

  // Puts the transaction's step at `due` in place of the one it had.
  void schedule(Transaction& tx, ForwarderClock::time_point due);
  // The earliest of its second-server, repeat and deadline times still ahead.
  void scheduleNextStep(Transaction& tx);
  // Drops the transaction's step, if it has one.
  void cancel(Transaction& tx);

 private:
  struct Entry {
    ForwarderClock::time_point due;
    std::uint64_t ticket = 0;
    Group group = exitGroup;
    std::uint16_t upstreamID = 0;
  };

  static bool later(const Entry& a, const Entry& b) { return a.due > b.due; }
  // The transaction whose step the entry is, when that step is still wanted.
  std::shared_ptr<Transaction> timed(const Entry& entry) const;
  void armWheel(ForwarderClock::time_point due);
  void run();

  ForwarderLoopState& state_;
  Transactions& transactions_;
  std::vector<Entry> heap_;
  std::optional<DNSEventLoop::Timer> wheel_;
  std::optional<ForwarderClock::time_point> wheelDue_;
  std::uint64_t nextTicket_ = 0;
  std::size_t live_ = 0;
  bool inRun_ = false;
};

}  // namespace pelorin::forwarder_detail
