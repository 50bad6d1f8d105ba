/*
 * Builds exits with starting values, derives display and address values from their stored text,
 * and converts them to and from JSON. The stored strings are kept as entered; parsing happens when
 * an address is asked for, and text that does not parse is left out of the result instead of
 * raising an error.
 */
#include "core/config/exit_profile.h"

#include "core/base/text_trimming.h"
#include "core/json/json_writer.h"
#include "core/text/country_info.h"
#include "core/text/l10n.h"

namespace pelorin {

ExitProfile ExitProfile::makeNew() {
  ExitProfile exit;
  exit.id = UUID::random();
  exit.tunnelAddress = "10.66.66.2/32";
  exit.dnsServers = {"1.1.1.1", "1.0.0.1"};
  return exit;
}

// The country code counts only if it yields a name, so an unknown code falls through to the host.
// Unlike the name, the host is tested and returned untrimmed.
std::string ExitProfile::displayName() const {
  std::string trimmed = std::string(trimText(name, Trim::whitespace));
  if (!trimmed.empty()) return trimmed;
  if (auto country = CountryInfo::name(countryCode)) return *country;
  if (!endpointHost.empty()) return endpointHost;
  return tr("Выход");
}

std::vector<IPv4Address> ExitProfile::dnsServerAddresses() const {
  std::vector<IPv4Address> result;
  for (const std::string& text : dnsServers) {
    if (auto address = IPv4Address::parse(text)) result.push_back(*address);
  }
  return result;
}

std::optional<IPv4Address> ExitProfile::tunnelIPv4() const {
  std::string_view text = tunnelAddress;
  std::string_view first = text;
  // The first non-empty piece between slashes.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) {
      first = text.substr(start, end - start);
      break;
    }
    start = end + 1;
  }
  return IPv4Address::parse(std::string(trimText(first, Trim::whitespace)));
}

JSONValue ExitProfile::toJSON(JSONDates dates) const {
  JSONValue object{{"id", encodeJSON(id, dates)},
                   {"name", name},
                   {"countryCode", countryCode},
                   {"endpointHost", endpointHost},
                   {"endpointPort", endpointPort},
                   {"serverPublicKey", serverPublicKey},
                   {"tunnelAddress", tunnelAddress},
                   {"dnsServers", encodeJSON(dnsServers, dates)},
                   {"mtu", mtu},
                   {"persistentKeepalive", persistentKeepalive},
                   {"checkOverrides", checkOverrides.toJSON(dates)}};
  // Left out when true because reading takes an absent key as true; the two defaults have to
  // agree.
  if (!mask) object["mask"] = false;
  if (vpsMask) object["vpsMask"] = *vpsMask;
  return object;
}

ExitProfile ExitProfile::fromJSON(const JSONReader& reader) {
  ExitProfile exit;
  exit.id = reader.require<UUID>("id");
  exit.name = reader.get<std::string>("name", "");
  exit.countryCode = reader.get<std::string>("countryCode", "");
  exit.endpointHost = reader.get<std::string>("endpointHost", "");
  // The fallback numbers here repeat the member initialisers in the struct. Change both together,
  // or an exit read from sparse JSON will differ from a newly constructed one.
  exit.endpointPort = reader.get<std::int64_t>("endpointPort", 51820);
  exit.serverPublicKey = reader.get<std::string>("serverPublicKey", "");
  exit.tunnelAddress = reader.get<std::string>("tunnelAddress", "");
  exit.dnsServers = reader.get<std::vector<std::string>>("dnsServers", {});
  exit.mtu = reader.get<std::int64_t>("mtu", 1420);
  exit.persistentKeepalive = reader.get<std::int64_t>("persistentKeepalive", 25);
  exit.checkOverrides = reader.get<CheckOverrides>("checkOverrides", {});
  exit.mask = reader.get<bool>("mask", true);
  exit.vpsMask = reader.optional<bool>("vpsMask");
  return exit;
}

}  // namespace pelorin
