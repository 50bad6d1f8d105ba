#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/base/enum_names.h"

namespace pelorin {

// The two kinds of connection: a FortiGate connection through openfortivpn
// and a WireGuard exit.
enum class ProfileKind : std::uint8_t { internal, exit };

template <>
struct EnumNames<ProfileKind> {
  static constexpr std::array<std::string_view, 2> names{"internal", "exit"};
};

}  // namespace pelorin
