/*
 * Turns one typed line into a canonical direct entry or a message in the current language. The
 * trimmed text is tried as a network, then as a network with host bits set, then as a domain, and
 * the first reading that fits decides the result. A network refused by isAllowedNetwork therefore
 * never gets as far as the domain test.
 */
#include "core/validation/direct_entry_check.h"

#include "core/base/text_trimming.h"
#include "core/text/l10n.h"
#include "core/validation/list_checks.h"

namespace pelorin::DirectEntryCheck {

namespace {

Outcome refused(std::string message) {
  return Outcome{DirectEntryProblem{std::move(message)}};
}

}  // namespace

bool isAllowedNetwork(IPv4Network network) {
  return network.prefixLength() >= ConfigurationValidator::kWidestPrefixLength &&
         !ConfigurationValidator::isNeverRouted(network.address());
}

Outcome check(std::string_view text) {
  const std::string trimmed = std::string(trimText(text, Trim::whitespace));
  if (trimmed.empty()) return refused(tr("Пустая запись"));

  if (auto network = IPv4Network::parse(trimmed)) {
    if (!isAllowedNetwork(*network)) {
      return refused(
          tr("%@ нельзя направить в туннель или сеть слишком широкая (нужна маска /%@ или уже)",
             network->description(), ConfigurationValidator::kWidestPrefixLength));
    }
    return Outcome{Accepted{network->description(), Kind::network}};
  }
  if (auto suggestion = IPv4Network::hostBitsSuggestion(trimmed)) {
    return refused(tr("Сеть указана адресом хоста. Имелось в виду %@?", *suggestion));
  }
  // Text with a slash skips the domain test, so corp.lan/path is refused although validDomainName
  // tolerates the port in corp.lan:8443.
  if (trimmed.find('/') == std::string::npos) {
    if (auto domain = ConfigurationValidator::validDomainName(trimmed))
      return Outcome{Accepted{std::move(*domain), Kind::domain}};
  }
  return refused(tr("«%@» — не IPv4-адрес, не сеть и не доменное имя", trimmed));
}

}  // namespace pelorin::DirectEntryCheck
