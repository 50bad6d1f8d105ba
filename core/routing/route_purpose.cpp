/*
 * Turns a route purpose into display text and JSON, and reads the JSON back. Writing takes the key
 * from the kind's name and adds the id under `_0`; reading finds the kind first, since only the
 * kind tells whether an id must follow.
 */
#include "core/routing/route_purpose.h"

#include "core/json/json_writer.h"
#include "core/protocol/case_coding.h"
#include "core/text/l10n.h"

namespace pelorin {

std::string RoutePurpose::label() const {
  switch (kind_) {
    case Kind::serverBypass:
      return tr("обход до сервера");
    case Kind::tunnel:
      return tr("адрес профиля");
    case Kind::tunnelDNS:
      return tr("DNS профиля");
    case Kind::tunnelResolved:
      return tr("адрес домена");
    case Kind::blackhole:
      return tr("чёрная дыра");
    case Kind::direct:
      return tr("прямо в интернет");
    case Kind::directDNS:
      return tr("DNS физической сети");
    case Kind::exitWide:
      return tr("выход");
    case Kind::exitBlackhole:
      return tr("чёрная дыра выхода");
  }
  return {};
}

JSONValue RoutePurpose::toJSON(JSONDates dates) const {
  JSONValue payload = JSONValue::object();
  if (profileID_) payload["_0"] = encodeJSON(*profileID_, dates);
  return CaseCoding::write(nameOf(kind_), std::move(payload));
}

RoutePurpose RoutePurpose::fromJSON(const JSONReader& reader) {
  // The index found in `names` is cast straight to `Kind`, so the name table must keep the enum's
  // order: index 1 is "tunnel" and `Kind::tunnel`.
  CaseCoding::ReadCase found = CaseCoding::read(reader, EnumNames<Kind>::names);
  auto kind = static_cast<Kind>(found.index);
  if (!carriesProfile(kind)) return RoutePurpose(kind, std::nullopt);
  return RoutePurpose(kind, found.payload.require<UUID>("_0"));
}

}  // namespace pelorin
