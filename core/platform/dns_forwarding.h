#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/net/domain_name.h"
#include "core/net/ipv4_address.h"

namespace pelorin {

// Where the local DNS relay forwards queries: the servers in order (may be
// empty), the outgoing interface ("" binds none) and their port.
struct DNSUpstream {
  std::vector<IPv4Address> servers;
  std::string interface;
  std::uint16_t port = 53;

  friend bool operator==(const DNSUpstream&, const DNSUpstream&) = default;
};

// Zones the relay answers through the physical network instead of the
// exit: the direct-to-internet domains and the physical network's DNS.
// An empty record answers no zone that way.
struct DNSDirectZones {
  std::vector<DomainName> zones;
  std::optional<DNSUpstream> upstream;

  friend bool operator==(const DNSDirectZones&, const DNSDirectZones&) = default;
};

// One answer for a name in a direct zone, as it passed through the relay:
// the zone that matched (the longest), the question name (lower case, no
// final dot), its A addresses in answer order (CNAMEs followed, at most 32)
// and the smallest TTL of the records used.
struct DNSDirectAnswer {
  DomainName zone;
  std::string name;
  std::vector<IPv4Address> addresses;
  std::optional<std::uint32_t> ttl;

  friend bool operator==(const DNSDirectAnswer&, const DNSDirectAnswer&) = default;
};

// Counts since the relay last started.
struct DNSForwarderStats {
  std::uint64_t requests = 0;
  std::uint64_t responses = 0;
  std::uint64_t failures = 0;
  std::uint64_t slow = 0;
  std::optional<double> lastSlow;  // seconds the most recent slow answer took

  friend bool operator==(const DNSForwarderStats&, const DNSForwarderStats&) = default;
};

// A slow or failed query the relay noted for the engine's log.
struct DNSForwarderEvent {
  enum class Kind : std::uint8_t { slow, failed };

  Kind kind = Kind::failed;
  std::string name;  // lower case, no final dot, "" for the root
  std::uint16_t type = 0;
  double seconds = 0;                 // from receipt to answer or give-up
  std::optional<IPv4Address> server;  // the server that answered a slow query

  friend bool operator==(const DNSForwarderEvent&, const DNSForwarderEvent&) = default;
};

// The relay's time limits (seconds) and budgets. Tests pass scaled-down
// values so that every time-out is quick to reach.
struct DNSForwarderTiming {
  double secondQuery = 0.8;  // no answer yet: ask the next server not yet asked
  double repeatAll = 1.6;    // ask again every server not yet done
  double deadline = 3.5;     // give up: SERVFAIL
  double tcpConnect = 1.5;   // connecting to one server over TCP
  double tcpBudget = 4.0;    // one whole TCP exchange, all servers together
  double tcpIdle = 5.0;      // an idle client connection, or one message's arrival
  double slowAfter = 1.0;    // an answer that took longer counts as slow
  int maxInFlight = 64;      // forwarded queries at once, per upstream group
  int maxTCP = 16;           // client connections at once; upstream TCP exchanges at once

  // The daemon's values.
  static DNSForwarderTiming standard() { return {}; }

  friend bool operator==(const DNSForwarderTiming&, const DNSForwarderTiming&) = default;
};

// Handed each answer for a name in a direct zone, on the relay's own thread.
using DirectAnswerHandler = std::function<void(const DNSDirectAnswer& answer)>;

// The engine's local DNS relay of exit connections. Every operation may be
// called from any thread at any time, before or after `start`; only
// `selfTest` and `probeListener` wait for DNS traffic, at most their limit.
class DNSForwarding {
 public:
  virtual ~DNSForwarding() = default;

  // Opens the listeners; none on success, else why not (the port is busy...).
  virtual std::optional<std::string> start() = 0;
  // Where forwarded queries go; none answers only the direct zones.
  virtual void setUpstream(std::optional<DNSUpstream> upstream) = 0;
  virtual void setDirectZones(DNSDirectZones zones) = 0;
  // The handler direct answers are handed to; an empty one is not called.
  virtual DirectAnswerHandler directAnswerHandler() const = 0;
  virtual void setDirectAnswerHandler(DirectAnswerHandler handler) = 0;
  // Whether the relay on 127.0.0.1 answers its own test name within the limit.
  virtual bool selfTest(double limitSeconds) = 0;
  // The seconds a root name-server query through the relay's own port took
  // when it came back with no-error or name-error; none otherwise.
  virtual std::optional<double> probeListener(double limitSeconds) = 0;
  virtual DNSForwarderStats stats() const = 0;
  // The port bound, 0 while not running.
  virtual std::uint16_t boundPort() const = 0;
  // The events kept so far; they are removed.
  virtual std::vector<DNSForwarderEvent> takeEvents() = 0;
  // Also listens on port 53 of each wanted address (and of no other shared
  // address); answers the addresses that failed in this call with why.
  virtual std::map<IPv4Address, std::string> addSideListener(
      const std::vector<IPv4Address>& wanted) = 0;
  virtual void closeSideListeners() = 0;
};

}  // namespace pelorin
