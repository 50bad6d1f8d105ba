#pragma once

// The DNS relay's transaction table: the intake of every client query, the
// choice of its upstream group, the groups' budgets, the duplicate index,
// the preferred servers, and the end of each transaction with its reply.
//
// Intake (a UDP datagram or a TCP message): counts the request; drops what
// is not a query; answers NOTIMP, FORMERR and the self-test name itself;
// drops a UDP query already in progress (same listener, client, id and
// question); takes the longest direct zone the name is in (the direct group,
// when its upstream has a usable server; the exit group, marked fallback,
// when not); answers SERVFAIL itself without an upstream (not a failure), or
// when the upstream has no usable server, the group has `maxInFlight`
// transactions, or (TCP) `maxTCP` upstream exchanges are open (failures);
// otherwise starts a transaction with a fresh random upstream id, the server
// that answered last first, on the UDP or TCP upstream.
//
// End: a success restores the client's id, makes its server the preferred
// one, counts a slow answer; a direct-group A answer with addresses (not a
// fallback) goes to the hand-off thread first, and its reply leaves when the
// handler returned or after 1 s, once. A failure counts one with its event
// and replies with the last server reply or SERVFAIL. A transaction keeps its
// place in the group's budget until its reply has left.
//
// Loop thread only, but `startHandOff` and `stopHandOff`, which the loop's
// owner calls before the loop thread starts and when it stops it.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/dns/dns_forwarder.h"
#include "core/dns/dns_forwarder_hand_off.h"
#include "core/dns/dns_forwarder_loop_state.h"
#include "core/dns/dns_forwarder_transaction.h"
#include "core/net/ipv4_address.h"

namespace pelorin::forwarder_detail {

class UDPListeners;
class TCPClients;
class UDPUpstream;
class TCPUpstream;
class TransactionTimers;

class Transactions {
 public:
  struct Parts {
    UDPListeners& udp;
    TCPClients& tcp;
    UDPUpstream& udpUpstream;
    TCPUpstream& tcpUpstream;
    TransactionTimers& timers;
  };

  Transactions(ForwarderLoopState& state, bool allowLoopbackUpstream, Parts parts);

  void startHandOff();
  void stopHandOff();

  // One message from a client: from a UDP `listener` and `from`, or from a
  // TCP `client`.
  void intake(std::span<const std::uint8_t> message, const std::shared_ptr<UDPListener>& listener,
              const sockaddr_in& from, const std::shared_ptr<TCPClient>& client);

  // The transaction of `upstreamID` in the group, if any.
  std::shared_ptr<Transaction> find(Group group, std::uint16_t upstreamID) const;
  // The transaction's timed step is due.
  void timerDue(const std::shared_ptr<Transaction>& tx);
  // `server` answered with `reply` (NOERROR or NXDOMAIN).
  void succeed(const std::shared_ptr<Transaction>& tx, Bytes reply, std::size_t server);
  // No server answered: the last reply, or SERVFAIL made here.
  void fail(const std::shared_ptr<Transaction>& tx, std::optional<Bytes> reply);

  // After a round's replies: frees the transactions it ended.
  void dropFinished();

 private:
  // One client message being taken in: where it came from (and its reply
  // goes), and its query as read so far.
  struct Intake {
    std::span<const std::uint8_t> message;
    const std::shared_ptr<UDPListener>& listener;
    const sockaddr_in& from;
    const std::shared_ptr<TCPClient>& client;
    ForwardedQuery query;
  };
  // Where a query goes: the configuration it was routed by, its group, the
  // direct zone it is in (empty: none), and its upstream (none: no upstream
  // yet).
  struct Destination {
    std::shared_ptr<const DNSForwarder::Config> config;
    Group group = exitGroup;
    bool fallback = false;
    std::string zone;
    const DNSUpstream* upstream = nullptr;
  };

  // The steps of `intake`, in order.
  // Answers NOTIMP, FORMERR or the self-test name; true when it answered.
  bool answeredHere(Intake& in);
  // The key of a UDP query in the duplicate index; empty for TCP.
  std::string duplicateKeyOf(const Intake& in) const;
  // The longest direct zone of `name` and its group and upstream, else the
  // exit's; a direct zone without a usable server goes to the exit, marked
  // fallback.
  Destination destinationOf(std::string_view name);
  // SERVFAIL made here, counted as a failure when `countsAsFailure`.
  void failNow(const Intake& in, bool countsAsFailure);
  // A transaction with a fresh upstream id, the server that answered last
  // first, started on the UDP or TCP upstream.
  void startTransaction(Intake& in, Destination destination, std::string duplicateKey,
                        std::vector<UpstreamServer> servers);
  // A reply made here leaves at once.
  void replyMadeUp(const Intake& in, Bytes reply);

  // The configuration as the setters left it, taken again only when one
  // replaced it.
  const std::shared_ptr<const DNSForwarder::Config>& currentConfig();
  bool usable(IPv4Address server) const;
  bool hasUsableServer(const DNSUpstream& upstream) const;
  std::vector<UpstreamServer> usableServers(const DNSUpstream& upstream) const;
  std::size_t preferredFor(Group group, const std::vector<IPv4Address>& list);

  void endUpstream(Transaction& tx);
  void release(Transaction& tx);
  bool handOff(const std::shared_ptr<Transaction>& tx, const Bytes& reply);
  void sendReply(Transaction& tx, Bytes reply);
  void deliver(const std::shared_ptr<UDPListener>& listener, const sockaddr_in& to,
               const std::shared_ptr<TCPClient>& client, std::size_t udpLimit, Bytes reply);

  ForwarderLoopState& state_;
  const bool allowLoopback_;
  Parts parts_;
  std::shared_ptr<ForwarderHandOff> handOff_;
  int inFlight_[2] = {0, 0};
  std::unordered_map<std::uint16_t, std::shared_ptr<Transaction>> transactions_[2];
  // Keys are views of the transactions' own duplicateKey texts.
  std::unordered_map<std::string_view, std::shared_ptr<Transaction>> duplicates_;
  std::vector<std::shared_ptr<Transaction>> finishedAfterRound_;
  std::pair<std::vector<IPv4Address>, std::size_t> preferred_[2];
  std::string zoneScratch_;
  std::shared_ptr<const DNSForwarder::Config> config_;  // see currentConfig
  std::uint64_t configVersion_ = 0;
};

}  // namespace pelorin::forwarder_detail
