#pragma once

// One query of a client on its way through the DNS relay, from intake to its
// reply (`Transaction`), with the servers it asks.
//
// A plain record of the loop's thread. The transaction table
// (dns_forwarder_transactions.h) makes it and ends it (`finished`, `replied`,
// `released`, the hand-off's `onBudget`); the UDP and TCP upstreams write the
// servers' state, the last reply, their own sockets and the times of their
// steps; the timers write only the ticket. The query, the return path and
// the configuration it started with stay as they were at intake.

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/file_descriptor.h"
#include "core/dns/dns_event_loop.h"
#include "core/dns/dns_forwarder.h"
#include "core/dns/dns_forwarder_loop_state.h"
#include "core/dns/dns_forwarder_query.h"
#include "core/net/ipv4_address.h"

namespace pelorin::forwarder_detail {

struct UDPListener;
struct TCPClient;

// The upstream groups, each with an in-flight budget of its own.
enum Group : int { exitGroup = 0, directGroup = 1 };

// UDP attempt sockets one transaction holds at most.
inline constexpr std::size_t kAttemptSocketsPerQuery = 4;

// One of the servers a transaction asks.
struct UpstreamServer {
  IPv4Address address;
  std::size_t listIndex = 0;  // in the upstream's list as configured
  bool asked = false;
  bool done = false;
};

struct Transaction {
  Group group = exitGroup;
  bool fallback = false;
  std::string zone;
  std::uint16_t upstreamID = 0;
  ForwardedQuery query;
  Bytes message;  // the query with the upstream id
  ForwarderClock::time_point start;
  // Return path: a UDP listener and client, or a TCP client.
  std::shared_ptr<UDPListener> listener;
  sockaddr_in client{};
  std::weak_ptr<TCPClient> tcpClient;
  std::string duplicateKey;

  // The configuration it started with, and the upstream in it it asks.
  std::shared_ptr<const DNSForwarder::Config> config;
  const DNSUpstream* upstream = nullptr;
  std::vector<UpstreamServer> servers;  // in the order asked
  std::optional<Bytes> lastReply;

  // One timed step at a time on the timer heap: the next of the
  // second-server, repeat and deadline times still ahead (then the hand-off
  // budget, which runs `onBudget`). 0: none.
  std::uint64_t timerTicket = 0;
  std::function<void()> onBudget;
  ForwarderClock::time_point secondDue, repeatDue, deadlineDue;
  bool secondDone = false, repeatDone = false;

  // UDP upstream exchange: the attempts' slots, oldest first.
  std::array<std::uint32_t, kAttemptSocketsPerQuery> attempts{};
  std::size_t attemptCount = 0;

  // TCP upstream exchange: connect, write the framed query, read the
  // framed reply.
  enum class TCPStage { connecting, writing, reading };
  FileDescriptor tcpSocket;
  DNSEventLoop::Watch tcpWatch;
  std::optional<DNSEventLoop::Timer> connectTimer;
  TCPStage tcpStage = TCPStage::connecting;
  std::size_t tcpServer = 0;
  Bytes tcpOutput;
  std::size_t tcpSent = 0;
  Bytes tcpInput;
  bool countsTCPExchange = false;

  bool finished = false;  // no more upstream work
  bool replied = false;   // the reply has left
  bool released = false;  // its budget place is free
};

}  // namespace pelorin::forwarder_detail
