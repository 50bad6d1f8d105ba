#pragma once

// The TCP upstream exchange of the DNS relay's transactions from TCP
// clients: the servers in the transaction's order, one at a time, each on a
// new non-blocking socket (bound to the upstream's interface when it names
// one), connected within `tcpConnect`, the whole exchange within `tcpBudget`
// (the transaction's deadline). The first whole reply that answers the query
// with NOERROR or NXDOMAIN ends it through `Transactions::succeed`; a failed
// connect, a reset, a reply that does not answer the query or any other code
// moves on to the next server; with none left, `Transactions::fail` with the
// last reply.
//
// Loop thread only. Counts the exchanges in progress, which `maxTCP` bounds
// at intake.

#include <memory>
#include <optional>

#include "core/base/bytes.h"
#include "core/dns/dns_forwarder_loop_state.h"
#include "core/dns/dns_forwarder_transaction.h"

namespace pelorin::forwarder_detail {

class Transactions;
class TransactionTimers;

class TCPUpstream {
 public:
  TCPUpstream(ForwarderLoopState& state, Transactions& transactions, TransactionTimers& timers);

  // Counts the exchange, sets its deadline and connects to the first server.
  void start(const std::shared_ptr<Transaction>& tx);
  // Closes the exchange's socket and stops counting it.
  void end(Transaction& tx);
  // Exchanges in progress.
  int exchanges() const { return exchanges_; }

 private:
  void closeSocket(Transaction& tx);
  void nextServer(const std::shared_ptr<Transaction>& tx, std::optional<Bytes> reply);
  void connect(const std::shared_ptr<Transaction>& tx);
  void ready(const std::shared_ptr<Transaction>& tx);
  void readReply(const std::shared_ptr<Transaction>& tx);

  ForwarderLoopState& state_;
  Transactions& transactions_;
  TransactionTimers& timers_;
  int exchanges_ = 0;
};

}  // namespace pelorin::forwarder_detail
