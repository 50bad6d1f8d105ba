#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/enum_names.h"

namespace pelorin {

// What the watchdog does when a check without an action of its own fails.
enum class RecoveryAction : std::uint8_t { routesOnly, soft, hard };

template <>
struct EnumNames<RecoveryAction> {
  static constexpr std::array<std::string_view, 3> names{"routesOnly", "soft", "hard"};
};

// "Только маршруты", "Мягкое", "Жёсткое" in the current language.
std::string title(RecoveryAction action);
// The general wording of what the action does.
std::string details(RecoveryAction action);
// The same in the Linux wording (domain DNS instead of resolver files).
std::string platformDetails(RecoveryAction action);

}  // namespace pelorin
