/*
 * Turns the result of one DNS query into a display line, a JSON object and a hash, and reads the
 * JSON back. The writer leaves out a missing TTL or detail, and the reader takes their absence as
 * none, so a record survives the round trip. Reading checks shape and ranges, but not whether the
 * addresses fit the status.
 */
#include "core/platform/dns_lookup.h"

#include <limits>

#include "core/base/text_joining.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/text/l10n.h"

namespace pelorin {

bool DNSLookup::answered() const {
  return status == Status::ok || status == Status::noAddresses || status == Status::nxdomain;
}

std::string DNSLookup::summary() const {
  // No default label; the empty return after the switch covers a value outside the enumeration. An
  // ok result without addresses also gives an empty line.
  switch (status) {
    case Status::ok: {
      return joinText(addresses, ", ",
                      [](const IPv4Address& address) { return address.description(); });
    }
    case Status::noAddresses:
      return tr("нет A-записей");
    case Status::nxdomain:
      return tr("имя не найдено");
    case Status::serverFailure:
      return tr("сервер вернул ошибку");
    case Status::timeout:
      return tr("DNS не ответил");
    case Status::networkError:
      // The detail is shown as stored, untranslated; the translated text stands in only when there
      // is none.
      return detail ? *detail : tr("сетевая ошибка");
  }
  return {};
}

JSONValue DNSLookup::toJSON(JSONDates dates) const {
  JSONValue json = JSONValue::object();
  json["name"] = name;
  json["server"] = server.toJSON(dates);
  json["status"] = encodeJSON(status, dates);
  JSONValue list = JSONValue::array();
  for (const IPv4Address& address : addresses) list.push_back(address.toJSON(dates));
  json["addresses"] = std::move(list);
  setIfPresent(json, "ttl", ttl, dates);
  setIfPresent(json, "detail", detail, dates);
  return json;
}

DNSLookup DNSLookup::fromJSON(const JSONReader& reader) {
  reader.expectObject();
  DNSLookup lookup;
  lookup.name = reader.require<std::string>("name");
  lookup.server = reader.require<IPv4Address>("server");
  lookup.status = reader.require<Status>("status");
  lookup.addresses = reader.require<std::vector<IPv4Address>>("addresses");
  if (auto ttl = reader.member("ttl")) {
    const std::int64_t value = ttl->integer();
    // The range is checked on the 64-bit value, before narrowing: 4294967296 cast to 32 bits would
    // silently become 0.
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
      ttl->failCorrupted(tr("TTL вне диапазона: %@", std::to_string(value)));
    }
    lookup.ttl = static_cast<std::uint32_t>(value);
  }
  lookup.detail = reader.optional<std::string>("detail");
  return lookup;
}

}  // namespace pelorin

std::size_t std::hash<pelorin::DNSLookup>::operator()(
    const pelorin::DNSLookup& lookup) const noexcept {
  std::size_t seed = std::hash<std::string>{}(lookup.name);
  const auto mix = [&seed](std::size_t value) {
    // The shifts of the running seed make the result depend on order, so the same addresses in
    // another order normally hash differently.
    seed ^= value + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2);
  };
  mix(std::hash<pelorin::IPv4Address>{}(lookup.server));
  mix(static_cast<std::size_t>(lookup.status));
  for (const auto& address : lookup.addresses) mix(std::hash<pelorin::IPv4Address>{}(address));
  // Adding 1 keeps a TTL of 0 (mixed as 1) apart from a missing one (mixed as 0).
  mix(lookup.ttl ? *lookup.ttl + 1 : 0);
  mix(lookup.detail ? std::hash<std::string>{}(*lookup.detail) : 0);
  return seed;
}
