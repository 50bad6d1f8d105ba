#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/enum_names.h"
#include "core/config/profile_kind.h"

namespace pelorin {

// The periodic checks of the watchdog, in declaration order (every list of
// all checks uses it). The identifier of a check is its name.
enum class CheckKind : std::uint8_t {
  process,
  session,
  tunnelInterface,
  serverRoute,
  directRoutes,
  exitDNS,
  profileRoutes,
  resolverFiles,
  dnsRefresh,
  tunnelTraffic,
  tcpProbe,
  blackhole,
  authFailure,
};

template <>
struct EnumNames<CheckKind> {
  static constexpr std::array<std::string_view, 13> names{
      "process",  "session",       "tunnelInterface", "serverRoute", "directRoutes",
      "exitDNS",  "profileRoutes", "resolverFiles",   "dnsRefresh",  "tunnelTraffic",
      "tcpProbe", "blackhole",     "authFailure"};
};

// A check's identifier as stored, where the older name "management" still
// means `session`; none for anything else.
std::optional<CheckKind> checkKindFromStoredName(std::string_view name);

// Whether the check runs for that kind of connection at all.
bool applies(CheckKind check, ProfileKind kind);

// The global switch of a check that nobody set: off for the TCP check, on for
// the rest.
bool defaultSwitch(CheckKind check);

// Only the wrong-password check cannot be switched off.
inline bool canBeSwitchedOff(CheckKind check) {
  return check != CheckKind::authFailure;
}

// The general wording of a check (the platform wording is PlatformTexts's),
// in the current language.
std::string title(CheckKind check, ProfileKind kind);
std::string failureText(CheckKind check, ProfileKind kind);
std::string actionText(CheckKind check);

// What the watchdog does about a failed check, in the Linux wording.
std::string platformActionText(CheckKind check);

}  // namespace pelorin
