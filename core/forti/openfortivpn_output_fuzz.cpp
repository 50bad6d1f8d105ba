// openfortivpn's merged output: every line is read by one parser, as in one
// run; the gateway controls parts of it (DNS suffix, certificate names).

#include <cstdint>
#include <string_view>

#include "core/forti/openfortivpn_output_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  OpenFortiVPNOutputParser parser;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    for (const FortiLogEvent& event : parser.scan(line)) {
      if (event.kind() == FortiLogEvent::Kind::certificateUntrusted &&
          event.certificate().sha256.size() != 64) {
        __builtin_trap();
      }
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return 0;
}
