// Output of outside tools (ping, route, networksetup) as the parsers read it:
// any bytes give an answer, never a crash or a hang.

#include <cstdint>
#include <string_view>

#include "core/tooloutput/bsd_route_text.h"
#include "core/tooloutput/network_setup_output.h"
#include "core/tooloutput/ping_output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  (void)PingOutput::milliseconds(output);
  (void)BSDRouteText::routingTable(output);
  (void)BSDRouteText::lookup(output);
  (void)NetworkSetupOutput::services(output);
  (void)NetworkSetupOutput::isEnabled(output);
  (void)NetworkSetupOutput::dnsServers(output);
  return 0;
}
