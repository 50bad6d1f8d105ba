#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/json_value.h"
#include "core/net/ipv4_address.h"
#include "core/platform/ipv6_link_set_up.h"
#include "core/platform/physical_network.h"

namespace pelorin {

class JSONReader;

// One network service as the platform lists it. `name` is the key under
// which every other operation and the ledger address the service.
struct NetworkServiceInfo {
  std::string name;
  std::string device;  // the device or interface behind it, "" when unknown
  bool enabled = false;
  bool isPhysical = false;

  // {"name", "device", "enabled", "isPhysical"}, all four required.
  JSONValue toJSON(JSONDates dates) const;
  static NetworkServiceInfo fromJSON(const JSONReader& reader);

  friend bool operator==(const NetworkServiceInfo&, const NetworkServiceInfo&) = default;
};

// The IPv6 configuration of one service.
struct IPv6Setting {
  enum class Kind : std::uint8_t {
    automatic,  // addresses from router advertisements
    off,
    linkLocal,
    manual,  // the fixed address below
  };

  Kind kind = Kind::automatic;
  std::string address;                // `manual` only
  std::int64_t prefixLength = 0;      // `manual` only
  std::optional<std::string> router;  // `manual` only

  static IPv6Setting automatic() { return {}; }
  static IPv6Setting off() { return {Kind::off, {}, 0, std::nullopt}; }
  static IPv6Setting linkLocal() { return {Kind::linkLocal, {}, 0, std::nullopt}; }
  static IPv6Setting manual(std::string address, std::int64_t prefixLength,
                            std::optional<std::string> router) {
    return {Kind::manual, std::move(address), prefixLength, std::move(router)};
  }

  // An object with the case's name as its one key: {"off": {}}, or
  // {"manual": {"address": ..., "prefixLength": ..., "router": ...}} with
  // "router" left out when there is none. Reading refuses an object with no
  // case key or more than one.
  JSONValue toJSON(JSONDates dates) const;
  static IPv6Setting fromJSON(const JSONReader& reader);

  // The same case and, for `manual`, the same address, prefix and router.
  friend bool operator==(const IPv6Setting& a, const IPv6Setting& b) {
    if (a.kind != b.kind) return false;
    return a.kind != Kind::manual ||
           (a.address == b.address && a.prefixLength == b.prefixLength && a.router == b.router);
  }
};

// The proxy switches of one service. It has a proxy when a web, secure web
// or SOCKS proxy is on; a PAC file alone does not count.
struct ProxyStatus {
  bool web = false;
  bool secureWeb = false;
  bool socks = false;
  bool autoConfig = false;

  bool hasProxy() const { return web || secureWeb || socks; }
  friend bool operator==(const ProxyStatus&, const ProxyStatus&) = default;
};

// The proxy settings of a platform that has them (none on Linux).
class ProxyBypassManaging {
 public:
  virtual ~ProxyBypassManaging() = default;

  virtual ProxyStatus proxyStatus(const std::string& service) = 0;
  // The service's exception list in its order; empty when it has none.
  virtual std::vector<std::string> bypassDomains(const std::string& service) = 0;
  // Replaces the exception list (an empty list clears it); true on success.
  virtual bool setBypassDomains(const std::string& service,
                                const std::vector<std::string>& domains) = 0;
  // Whether a web, secure web or SOCKS proxy is in force system-wide.
  virtual bool systemProxy() = 0;
};

// The computer's network settings the engine changes while an exit runs:
// IPv6 of each service and proxy exceptions (the services' DNS servers
// belong to the DNS manager, `DNSManaging::serviceDNS`). Called on the engine's queue; may block
// while outside tools run.
class NetworkSettingsManaging {
 public:
  virtual ~NetworkSettingsManaging() = default;

  // Every service the platform knows, in its order; empty when it cannot list them.
  virtual std::vector<NetworkServiceInfo> services() = 0;
  // None when the setting cannot be read: a setting that is not known is
  // never backed up, so no restore can switch IPv6 off where it was on.
  virtual std::optional<IPv6Setting> ipv6Setting(const std::string& service) = 0;
  virtual bool setIPv6(const std::string& service, const IPv6Setting& setting) = 0;
  // What the service's IPv6 holds now that turning it off and on again
  // would lose for good: read just before it is turned off, and kept until
  // it is on again. None when it cannot be read. Empty on a platform whose
  // services keep their IPv6 set-up themselves.
  virtual std::optional<IPv6LinkSetUp> ipv6SetUp(const std::string& /*service*/) {
    return IPv6LinkSetUp{};
  }
  // Once the service's IPv6 is on again: puts back what of `setUp` it is
  // still missing, leaving what came back by itself, and says what became
  // of each noted item.
  virtual std::vector<IPv6PutBack> putBackIPv6SetUp(const std::string& /*service*/,
                                                    const IPv6LinkSetUp& /*setUp*/) {
    return {};
  }
  // The name under which the physical network is listed among the services.
  virtual std::string serviceName(const PhysicalNetwork& network) = 0;
  // The platform's proxy settings, or none when it has none.
  virtual std::shared_ptr<ProxyBypassManaging> proxyBypass() = 0;
  virtual bool isLinux() const = 0;

  // Runs the work in the platform's context for setting changes and gives
  // its result.
  template <typename Work>
  auto perform(Work work) -> decltype(work()) {
    if constexpr (std::is_void_v<decltype(work())>) {
      performWork([&] { work(); });
    } else {
      std::optional<decltype(work())> result;
      performWork([&] { result.emplace(work()); });
      return std::move(*result);
    }
  }

 protected:
  // Runs the work (at once, on the calling thread, on every platform here).
  virtual void performWork(const std::function<void()>& work) = 0;
};

}  // namespace pelorin
