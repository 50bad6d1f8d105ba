#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/civil_time.h"
#include "core/base/enum_names.h"
#include "core/base/hasher.h"
#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// A pause of a one-device-per-login gateway connection while another device
// holds the gateway.
//
// JSON: "holder" and "until" only when present (the date in the carrying
// document's form), "manual" always; reading fails without "manual".
struct GatewayPause {
  std::optional<std::string> holder;  // the device that holds the gateway, when told
  std::optional<TimePoint> until;     // none: no fixed end
  bool manual = false;                // lasts until the user turns the connection on

  // The same holder, the same manual flag and either both without an end or
  // both with ends less than 30 seconds apart.
  bool isSameAs(const GatewayPause& other) const;

  // The short description for menus and notices ("до 15:05").
  std::string text(TimePoint now, const TimeZone& zone) const;
  // The long notice a paused session shows.
  std::string detailText(TimePoint now, const TimeZone& zone) const;

  // An end time in the current language: "15:05" (with the preposition
  // "в 15:05") on the day of `now`, "5 марта в 15:05" on another day.
  static std::string untilText(TimePoint end, TimePoint now, const TimeZone& zone,
                               bool withPreposition);

  JSONValue toJSON(JSONDates dates) const;
  static GatewayPause fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const { hasher.add(holder).add(until).add(manual); }
  friend bool operator==(const GatewayPause&, const GatewayPause&) = default;
};

// How long the other device shall have the gateway, in the order offered.
enum class GatewayPauseChoice : std::uint8_t {
  whileConnected,
  tenMinutes,
  oneHour,
  fiveHours,
  manual
};

template <>
struct EnumNames<GatewayPauseChoice> {
  static constexpr std::array<std::string_view, 5> names{"whileConnected", "tenMinutes", "oneHour",
                                                         "fiveHours", "manual"};
};

// The choice's title; "Пока подключён %@" names the holder.
std::string title(GatewayPauseChoice choice, std::string_view holder);

// The length sent to the site: 600, 3600 or 18000 seconds, none for the
// open-ended choices.
std::optional<std::int64_t> pauseSeconds(GatewayPauseChoice choice);

// The identifier under which the site knows a gateway login's slot.
struct GatewaySlotID {
  // SHA-256 of "pelorin-gateway-slot\n" followed by the id in lower case, as
  // 64 lower-case hexadecimal digits. The same on every device.
  static std::string make(const UUID& profileID);
};

}  // namespace pelorin
