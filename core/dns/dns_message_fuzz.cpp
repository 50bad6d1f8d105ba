// A DNS answer from the network: it reads, or it is refused with the
// message's decoding error.

#include <cstdint>
#include <span>

#include "core/dns/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  try {
    const auto response = DNSMessage::parseResponse(std::span<const std::uint8_t>(data, size));
    (void)DNSMessage::addresses(response, "example.com");
  } catch (const DNSMessage::DecodeError&) {
  }
  return 0;
}
