#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_value.h"

namespace pelorin {

class JSONReader;

// Readers of the network-service queries of `networksetup`.
namespace NetworkSetupOutput {

// One network service of a service-order listing.
struct Service {
  std::string name;
  std::string hardwarePort;  // "" when the listing gave none
  std::string device;        // the interface; "" when the listing gave none
  bool enabled = true;       // not marked disabled

  // Keys "name", "hardwarePort", "device", "enabled", all required.
  JSONValue toJSON(JSONDates dates) const;
  static Service fromJSON(const JSONReader& reader);

  friend bool operator==(const Service&, const Service&) = default;
};

// The services of a listing where each has a header line ("(1) Wi-Fi",
// "(*) Old VPN" for a disabled one) followed by its port line
// ("(Hardware Port: Wi-Fi, Device: en0)"). A header without its port line
// is dropped.
std::vector<Service> services(std::string_view listing);

// Whether the first "Enabled:" line says yes (any letter case).
bool isEnabled(std::string_view output);

// The lines of a DNS-server listing, trimmed, empty ones dropped; none for
// the single line "There aren't any ...".
std::vector<std::string> dnsServers(std::string_view output);

}  // namespace NetworkSetupOutput

}  // namespace pelorin

template <>
struct std::hash<pelorin::NetworkSetupOutput::Service> {
  std::size_t operator()(const pelorin::NetworkSetupOutput::Service& service) const noexcept;
};
