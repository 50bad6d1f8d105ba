#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/base/enum_names.h"

namespace pelorin {

// How a running exit's DNS is served: through the local relay on 127.0.0.1
// and from there through the tunnel, or by the exit's servers asked directly.
// JSON: "relay" or "direct".
enum class ExitDNSMode : std::uint8_t { relay, direct };

template <>
struct EnumNames<ExitDNSMode> {
  static constexpr std::array<std::string_view, 2> names{"relay", "direct"};
};

}  // namespace pelorin
