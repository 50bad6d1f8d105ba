/*
 * Matches, prints and reads an interface address with its prefix length. The fields can be set
 * freely, so `contains` checks the range itself, while `fromJSON` checks it before building a
 * value.
 */
#include "core/net/ipv4_subnet.h"

#include "core/json/json_reader.h"
#include "core/net/ipv4_network.h"
#include "core/text/l10n.h"

namespace pelorin {

bool IPv4Subnet::contains(IPv4Address other) const {
  if (prefixLength < 0 || prefixLength > 32) return false;
  const std::uint32_t mask = ipv4PrefixMask(prefixLength);
  return (other.value & mask) == (address.value & mask);
}

std::string IPv4Subnet::description() const {
  return address.description() + "/" + std::to_string(prefixLength);
}

JSONValue IPv4Subnet::toJSON(JSONDates dates) const {
  return JSONValue{{"address", address.toJSON(dates)}, {"prefixLength", prefixLength}};
}

IPv4Subnet IPv4Subnet::fromJSON(const JSONReader& reader) {
  reader.expectObject();
  const auto address = reader.require<IPv4Address>("address");
  const JSONReader prefix = reader.required("prefixLength");
  const std::int64_t length = prefix.integer();
  // The range is tested on the 64-bit value, before the cast to int could narrow it: 4294967320
  // would otherwise become 24.
  if (length < 0 || length > 32) {
    const std::string written = address.description() + "/" + std::to_string(length);
    prefix.failCorrupted(tr("Не сеть IPv4: %@", written));
  }
  return IPv4Subnet{address, static_cast<int>(length)};
}

}  // namespace pelorin
