// An openfortivpn configuration file chosen by the user: it reads or it is
// refused as not text or without a host line.

#include <cstdint>
#include <string_view>

#include "core/importing/forti_conf_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  const auto result =
      FortiConfImport::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (const auto* read = std::get_if<FortiConfImport>(&result)) {
    if (read->host.empty() || read->port < 1 || read->port > 65535) __builtin_trap();
  }
  return 0;
}
