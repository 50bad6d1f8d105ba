/*
 * Converts service records and IPv6 settings to JSON and back. Writing fills an object key by key;
 * reading checks as it goes and throws at the first misfit, so a caller gets a whole value or an
 * exception. Both directions of the IPv6 setting share one table of case names.
 */
#include "core/platform/network_settings_managing.h"

#include <array>
#include <string_view>

#include "core/json/json_reader.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Indexed by the numeric value of `IPv6Setting::Kind`, so the order must follow the enum:
// `linkLocal` is 2 in both. Reordering one side alone would make stored settings read back as
// another case.
constexpr std::array<std::string_view, 4> kIPv6SettingKeys = {"automatic", "off", "linkLocal",
                                                              "manual"};

}  // namespace

JSONValue NetworkServiceInfo::toJSON(JSONDates) const {
  return JSONValue{
      {"name", name}, {"device", device}, {"enabled", enabled}, {"isPhysical", isPhysical}};
}

NetworkServiceInfo NetworkServiceInfo::fromJSON(const JSONReader& reader) {
  reader.expectObject();
  NetworkServiceInfo info;
  info.name = reader.require<std::string>("name");
  info.device = reader.require<std::string>("device");
  info.enabled = reader.require<bool>("enabled");
  info.isPhysical = reader.require<bool>("isPhysical");
  return info;
}

JSONValue IPv6Setting::toJSON(JSONDates) const {
  JSONValue payload = JSONValue::object();
  if (kind == Kind::manual) {
    payload["address"] = address;
    payload["prefixLength"] = prefixLength;
    if (router) payload["router"] = *router;
  }
  JSONValue result = JSONValue::object();
  result[std::string(kIPv6SettingKeys[static_cast<std::size_t>(kind)])] = std::move(payload);
  return result;
}

IPv6Setting IPv6Setting::fromJSON(const JSONReader& reader) {
  reader.expectObject();
  const JSONValue& object = reader.value();
  // Counted before the lookup: {"off":{},"automatic":{}} would otherwise read as automatic, the
  // first table key that matches.
  if (object.size() != 1) {
    throw JSONDecodeError(JSONDecodeError::Kind::typeMismatch, reader.path(), {},
                          "Invalid number of keys found, expected one.");
  }
  for (std::size_t index = 0; index < kIPv6SettingKeys.size(); ++index) {
    auto payload = reader.member(kIPv6SettingKeys[index]);
    if (!payload) continue;
    payload->expectObject();
    auto kind = static_cast<Kind>(index);
    if (kind != Kind::manual) return IPv6Setting{kind, {}, 0, std::nullopt};
    const JSONReader prefix = payload->required("prefixLength");
    const std::int64_t length = prefix.integer();
    // Both ends are valid: 0 and 128 pass, -1 and 129 throw. Address and router are taken as plain
    // text, unparsed.
    if (length < 0 || length > 128) {
      prefix.failCorrupted(tr("IPv6: длина префикса вне 0–128: %@", std::to_string(length)));
    }
    return manual(payload->require<std::string>("address"), length,
                  payload->optional<std::string>("router"));
  }
  // Reached when the single key is none of the four names.
  reader.failCorrupted(tr("Неизвестная настройка IPv6"));
}

}  // namespace pelorin
