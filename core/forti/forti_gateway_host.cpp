/*
 * Reduces a gateway host to one canonical spelling: strict IPv4 is tried first, then whatever
 * inet_aton reads as a number is refused, and what remains must parse as a domain name.
 */
#include "core/forti/forti_gateway_host.h"

#include <arpa/inet.h>

#include "core/config/config_text.h"
#include "core/forti/forti_config_builder.h"
#include "core/net/domain_name.h"
#include "core/net/ipv4_address.h"

namespace pelorin::FortiGatewayHost {

bool isNumericForCLibrary(std::string_view host) {
  const std::string text(host);
  // c_str() would end at an embedded NUL, so inet_aton would judge just the part before it.
  if (text.find('\0') != std::string::npos) return false;
  in_addr address{};
  return inet_aton(text.c_str(), &address) != 0;
}

std::optional<std::string> commandLineForm(std::string_view host) {
  if (host.empty() || FortiConfigBuilder::hasControlCharacters(host)) return std::nullopt;
  if (auto address = IPv4Address::parse(host)) return address->description();
  if (isNumericForCLibrary(host)) return std::nullopt;
  auto name = DomainName::parse(lowercasedText(host));
  if (!name || name->value().empty() || name->value().front() == '-') return std::nullopt;
  return name->value();
}

}  // namespace pelorin::FortiGatewayHost
