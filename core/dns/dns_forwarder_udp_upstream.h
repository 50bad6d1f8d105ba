#pragma once

// The UDP upstream exchange of the DNS relay's transactions: which server is
// asked when, through which socket, and what a reply or a failing server
// means.
//
// The first server of the transaction's order is asked at once; at
// `secondQuery` the next not yet asked; at `repeatAll` again every server
// not done. Each attempt goes out on a socket of its own, connected to the
// server (the kernel drops datagrams from anyone else and picks a fresh
// random source port), at most 4 per transaction (the oldest closed first).
// Sockets are opened ahead after each round's replies, and one whose attempt
// read its reply is disconnected and used again (a fresh port, as a new
// socket's). A reply counts only when it answers the query (same id and
// question); NOERROR or NXDOMAIN ends the transaction through
// `Transactions::succeed`; any other code, a refused or failed send, or a
// receive error marks that server done and asks the next; when every server
// is done and no attempt is open, `Transactions::fail` with the last reply.
//
// Loop thread only. Sockets ended in a round are closed or disconnected only
// at its end (`dropFinished`), after the round's replies.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/bytes.h"
#include "core/dns/dns_event_loop.h"
#include "core/dns/dns_forwarder_loop_state.h"
#include "core/dns/dns_forwarder_transaction.h"

namespace pelorin::forwarder_detail {

class Transactions;
class TransactionTimers;

class UDPUpstream {
 public:
  UDPUpstream(ForwarderLoopState& state, Transactions& transactions, TransactionTimers& timers);
  ~UDPUpstream();
  UDPUpstream(const UDPUpstream&) = delete;
  UDPUpstream& operator=(const UDPUpstream&) = delete;

  // Asks the first server and sets the transaction's timed steps.
  void start(const std::shared_ptr<Transaction>& tx);
  // The second-server and repeat steps that are due at `now`; stops early
  // when one finishes the transaction.
  void timedSteps(const std::shared_ptr<Transaction>& tx, ForwarderClock::time_point now);
  // Ends the transaction's attempts on `server`, or all of them.
  void closeAttempts(Transaction& tx, std::optional<std::size_t> server);

  // After a round's replies: closes or disconnects the sockets it ended.
  void dropFinished();
  // After a round's replies: opens sockets ahead, up to 16 spare.
  void openSpares();

 private:
  // One UDP attempt: a connected socket on the loop's set. Slots are reused,
  // and so are sockets whose attempt read its reply (see `recycleSlot`).
  struct AttemptSlot {
    int fd = -1;
    DNSEventLoop::Watch watch;
    std::uint32_t generation = 0;  // of the socket: a new one on the slot counts on
    std::size_t server = 0;
    sockaddr_in peer{};      // the server it is connected to
    bool readReply = false;  // its attempt read a reply: no error is pending on it
    std::shared_ptr<Transaction> tx;
  };

  void askNext(const std::shared_ptr<Transaction>& tx);
  void sendAttempt(const std::shared_ptr<Transaction>& tx, std::size_t server);
  std::optional<std::uint32_t> openSlot();
  void closeSlot(std::uint32_t index);
  void closeSocket(std::uint32_t index);
  void recycleSlot(std::uint32_t index);
  void attemptReadable(std::uint32_t index, std::uint32_t generation);
  void handleReply(const std::shared_ptr<Transaction>& tx, Bytes reply, std::size_t server);
  void serverAnsweredBadly(const std::shared_ptr<Transaction>& tx, std::size_t server,
                           std::optional<Bytes> reply);

  ForwarderLoopState& state_;
  Transactions& transactions_;
  TransactionTimers& timers_;
  std::vector<AttemptSlot> slots_;
  std::vector<std::uint32_t> freeSlots_;
  std::vector<std::uint32_t> spareSlots_;  // open, on the loop's set, not connected
  std::vector<int> closeAfterRound_;
  std::vector<std::uint32_t> recycleAfterRound_;  // slots whose socket is kept
};

}  // namespace pelorin::forwarder_detail
