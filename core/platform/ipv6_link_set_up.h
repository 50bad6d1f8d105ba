#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/time_point.h"
#include "core/json/json_value.h"

namespace pelorin {

class JSONReader;

// An IPv6 address of a link that nothing brings back by itself once the
// link's IPv6 went off and on again: one set by hand or by the network
// configuration, or leased by DHCPv6.
struct IPv6KeptAddress {
  std::string address;  // canonical text
  std::int64_t prefixLength = 128;
  // When the address's lifetimes end, in whole seconds; none: it lives for
  // ever.
  std::optional<TimePoint> validUntil;
  std::optional<TimePoint> preferredUntil;
  // The flags it was given that `ip address add` takes again, in this
  // order: "home", "mngtmpaddr", "nodad", "optimistic", "noprefixroute",
  // "autojoin".
  std::vector<std::string> flags;

  // "2001:db8:1::2/64".
  std::string description() const;
  // The same address and prefix length: one address of the link.
  bool isSameAddress(const IPv6KeptAddress& other) const {
    return address == other.address && prefixLength == other.prefixLength;
  }

  JSONValue toJSON(JSONDates dates) const;
  static IPv6KeptAddress fromJSON(const JSONReader& reader);
  friend bool operator==(const IPv6KeptAddress&, const IPv6KeptAddress&) = default;
};

// An IPv6 route through a link that neither the kernel nor a router
// advertisement makes again.
struct IPv6KeptRoute {
  std::string destination;  // as `ip` writes it: "default", "2001:db8:50::/48"
  std::optional<std::string> gateway;
  std::int64_t table = 254;
  std::int64_t metric = 1024;
  std::int64_t protocol = 3;              // the kernel's number: 3 boot, 4 static, ...
  std::optional<std::string> preference;  // "low", "medium" or "high"
  std::optional<std::string> source;      // the preferred source address
  std::optional<std::int64_t> mtu;
  bool onLink = false;
  std::optional<TimePoint> expiresAt;  // none: it does not expire

  // "default via 2001:db8:1::1", "2001:db8:50::/48 via 2001:db8:1::1 table 100".
  std::string description() const;
  // One route of the kernel: the same table, destination, gateway and metric.
  bool isSameRoute(const IPv6KeptRoute& other) const {
    return table == other.table && destination == other.destination && gateway == other.gateway &&
           metric == other.metric;
  }

  JSONValue toJSON(JSONDates dates) const;
  static IPv6KeptRoute fromJSON(const JSONReader& reader);
  friend bool operator==(const IPv6KeptRoute&, const IPv6KeptRoute&) = default;
};

// What a link's IPv6 held before it was turned off that the system will not
// make again by itself when it is turned on: the addresses and routes to put
// back, and the addresses that a router advertisement gave, which the next
// one gives again (named only, to say so).
struct IPv6LinkSetUp {
  std::vector<IPv6KeptAddress> addresses;
  std::vector<IPv6KeptRoute> routes;
  std::vector<IPv6KeptAddress> fromRouterAdvertisements;

  bool isEmpty() const {
    return addresses.empty() && routes.empty() && fromRouterAdvertisements.empty();
  }
  // Takes in what `later` holds and this does not; what this holds stays as
  // it was noted first.
  void merge(const IPv6LinkSetUp& later);

  // {"addresses", "routes", "fromRouterAdvertisements"}, each left out when
  // empty. Reading checks every address, destination, number and flag.
  JSONValue toJSON(JSONDates dates) const;
  static IPv6LinkSetUp fromJSON(const JSONReader& reader);
  friend bool operator==(const IPv6LinkSetUp&, const IPv6LinkSetUp&) = default;
};

// What became of one noted address or route once the link's IPv6 was on
// again.
struct IPv6PutBack {
  enum class Outcome : std::uint8_t {
    putBack,   // the service put it back
    cameBack,  // it was there again without the service
    expired,   // its lifetime ended while IPv6 was off: not put back
    failed,    // putting it back failed (`reason`)
    awaited,   // a router advertisement's: it returns with the next one
  };
  enum class Item : std::uint8_t { address, route };

  Outcome outcome = Outcome::putBack;
  Item item = Item::address;
  std::string what;    // the address's or route's description
  std::string reason;  // `failed` only: the tool's own words

  // The line of the service's log for the link `service`, in the current language.
  std::string line(const std::string& service) const;
  friend bool operator==(const IPv6PutBack&, const IPv6PutBack&) = default;
};

}  // namespace pelorin
