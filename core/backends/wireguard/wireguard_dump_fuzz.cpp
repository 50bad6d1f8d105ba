// The output of `wg show <if> dump`: it reads, or there is no answer; it
// never fails otherwise.

#include <cstdint>
#include <string_view>

#include "core/platform/wireguard_driving.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  const auto response =
      WireGuardUAPI::parseDump(std::string_view(reinterpret_cast<const char*>(data), size));
  if (response && response->errorNumber != 0) __builtin_trap();
  return 0;
}
