#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/enum_names.h"
#include "core/base/hasher.h"
#include "core/base/uuid.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// Why the engine installs a route. The first five kinds belong to one
// connection and carry its profile id; the last four belong to the exit and
// the direct-to-internet list and carry nothing.
//
// Two purposes are equal when they are the same kind and, for the kinds with
// an id, carry the same id: `tunnel` of one profile differs from `tunnel` of
// another, and from `tunnelDNS` of the same profile.
//
// JSON: an object with one key naming the kind, holding {"_0": "UPPER-CASE-UUID"}
// for the kinds with an id and {} for the others. Keys that name no kind are
// ignored; no kind key, or more than one, fails to read.
class RoutePurpose {
 public:
  enum class Kind : std::uint8_t {
    serverBypass,  // the /32 to a connection's own server (gateway or exit server), past its tunnel
    tunnel,        // one of an internal profile's networks, into its tunnel
    tunnelDNS,     // the /32 to an internal profile's DNS server, into its tunnel
    tunnelResolved,  // a /32 to an address of an internal profile's domain, into its tunnel
    blackhole,       // a reject route on an internal profile's destination while its tunnel is down
    direct,          // a direct-to-internet network or address, through the physical router
    directDNS,       // a DNS server of the direct look-ups, through the physical router
    exitWide,        // one of the halves 0.0.0.0/1 and 128.0.0.0/1, into the exit's tunnel
    exitBlackhole,   // the same halves as reject routes while the exit is down
  };

  static RoutePurpose serverBypass(const UUID& profileID) {
    return {Kind::serverBypass, profileID};
  }
  static RoutePurpose tunnel(const UUID& profileID) { return {Kind::tunnel, profileID}; }
  static RoutePurpose tunnelDNS(const UUID& profileID) { return {Kind::tunnelDNS, profileID}; }
  static RoutePurpose tunnelResolved(const UUID& profileID) {
    return {Kind::tunnelResolved, profileID};
  }
  static RoutePurpose blackhole(const UUID& profileID) { return {Kind::blackhole, profileID}; }
  static RoutePurpose direct() { return {Kind::direct, std::nullopt}; }
  static RoutePurpose directDNS() { return {Kind::directDNS, std::nullopt}; }
  static RoutePurpose exitWide() { return {Kind::exitWide, std::nullopt}; }
  static RoutePurpose exitBlackhole() { return {Kind::exitBlackhole, std::nullopt}; }

  // Whether a kind carries a profile id.
  static constexpr bool carriesProfile(Kind kind) { return kind <= Kind::blackhole; }

  Kind kind() const { return kind_; }
  // The profile id of the five kinds that carry one, none for the others.
  const std::optional<UUID>& profileID() const { return profileID_; }

  // The display label in the current language ("обход до сервера"...); the
  // planner's notes and the route log lines use it.
  std::string label() const;

  JSONValue toJSON(JSONDates dates) const;
  static RoutePurpose fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const { hasher.add(kind_).add(profileID_); }
  friend bool operator==(const RoutePurpose&, const RoutePurpose&) = default;

 private:
  RoutePurpose(Kind kind, std::optional<UUID> profileID) : kind_(kind), profileID_(profileID) {}

  Kind kind_;
  std::optional<UUID> profileID_;
};

template <>
struct EnumNames<RoutePurpose::Kind> {
  static constexpr std::array<std::string_view, 9> names{
      "serverBypass", "tunnel",    "tunnelDNS", "tunnelResolved", "blackhole",
      "direct",       "directDNS", "exitWide",  "exitBlackhole"};
};

}  // namespace pelorin
