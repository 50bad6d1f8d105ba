#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/json/json_value.h"
#include "core/net/ipv4_address.h"
#include "core/net/ipv4_network.h"

namespace pelorin {

class JSONReader;

// A route as the engine asks for it: a destination and where its traffic goes.
struct RouteSpec {
  // Where the traffic goes: out of a named interface, through a next-hop
  // gateway, or nowhere (refused).
  class Target {
   public:
    enum class Kind : unsigned char { interface, gateway, reject };

    static Target interface(std::string name) {
      return Target(Kind::interface, std::move(name), {});
    }
    static Target gateway(IPv4Address address) { return Target(Kind::gateway, {}, address); }
    static Target reject() { return Target(Kind::reject, {}, {}); }

    Kind kind() const { return kind_; }
    const std::string& interfaceName() const { return interfaceName_; }  // interface targets only
    IPv4Address gatewayAddress() const { return gatewayAddress_; }       // gateway targets only

    // The interface name, the gateway's dotted address, or "reject".
    std::string description() const;

    // An object with one key naming the case: {"interface": {"_0": name}},
    // {"gateway": {"_0": "a.b.c.d"}} or {"reject": {}}. Reading needs
    // exactly one of the three case keys (others are ignored).
    JSONValue toJSON(JSONDates dates) const;
    static Target fromJSON(const JSONReader& reader);

    // The case and that case's value.
    friend bool operator==(const Target& left, const Target& right);

   private:
    Target(Kind kind, std::string interfaceName, IPv4Address gatewayAddress)
        : kind_(kind), interfaceName_(std::move(interfaceName)), gatewayAddress_(gatewayAddress) {}

    Kind kind_;
    std::string interfaceName_;
    IPv4Address gatewayAddress_;
  };

  IPv4Network destination;
  Target target = Target::reject();

  // "10.0.0.0/8 → eth0", with the prefix length also for a /32.
  std::string description() const;

  // {"destination": network text (a /32 as the bare address), "target": ...}.
  JSONValue toJSON(JSONDates dates) const;
  static RouteSpec fromJSON(const JSONReader& reader);

  friend bool operator==(const RouteSpec&, const RouteSpec&) = default;
};

}  // namespace pelorin

template <>
struct std::hash<pelorin::RouteSpec::Target> {
  std::size_t operator()(const pelorin::RouteSpec::Target& target) const noexcept;
};

template <>
struct std::hash<pelorin::RouteSpec> {
  std::size_t operator()(const pelorin::RouteSpec& spec) const noexcept;
};
