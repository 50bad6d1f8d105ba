/*
 * Turns network service descriptions and IPv6 settings into JSON and back. Both directions of a
 * type use the same keys, and an IPv6 setting is stored under the name of its kind, so a key or
 * name changed on one side alone breaks reading what was written.
 */
#include "core/engine/services/network_settings_managing.h"

#include <array>
#include <string_view>

#include "core/protocol/case_coding.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Indexed by the numeric value of Kind when writing and cast back to Kind when reading, so the
// order here must match the enumerators.
constexpr std::array<std::string_view, 4> kIPv6CaseNames{"automatic", "off", "linkLocal", "manual"};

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
  // The other kinds carry no data and write an empty payload.
  if (kind == Kind::manual) {
    payload["address"] = address;
    payload["prefixLength"] = prefixLength;
    // An absent router leaves its key out, which fromJSON reads back as no router.
    if (router) payload["router"] = *router;
  }
  return CaseCoding::write(kIPv6CaseNames[static_cast<std::size_t>(kind)], std::move(payload));
}

IPv6Setting IPv6Setting::fromJSON(const JSONReader& reader) {
  CaseCoding::ReadCase found = CaseCoding::read(reader, kIPv6CaseNames);
  switch (static_cast<Kind>(found.index)) {
    case Kind::automatic:
      return automatic();
    case Kind::off:
      return off();
    case Kind::linkLocal:
      return linkLocal();
    case Kind::manual:
      break;
  }
  const JSONReader prefix = found.payload.required("prefixLength");
  const std::int64_t length = prefix.integer();
  // Both ends are valid: 0 and 128 pass, while -1 and 129 are reported as corrupted.
  if (length < 0 || length > 128)
    prefix.failCorrupted(tr("IPv6: длина префикса вне 0–128: %@", std::to_string(length)));
  return manual(found.payload.require<std::string>("address"), length,
                found.payload.optional<std::string>("router"));
}

}  // namespace pelorin
