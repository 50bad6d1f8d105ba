/*
 * Sorts the trimmed text into empty, IPv4 literal or host name, in that order, and returns at the
 * first verdict, so the result never holds more than one issue.
 */
#include "core/validation/server_address_check.h"

#include "core/base/text_trimming.h"
#include "core/config/config_text.h"
#include "core/net/domain_name.h"
#include "core/net/ipv4_address.h"
#include "core/text/l10n.h"

namespace pelorin::ConfigurationValidator {

namespace {

bool cannotBeServer(IPv4Address address) {
  return address.value == 0 || address.value == 0xFFFFFFFF || address.isLoopback() ||
         address.isMulticast();
}

}  // namespace

std::vector<ValidationIssue> serverAddressIssue(std::string_view text, FormField field,
                                                const std::string& missingMessage) {
  const std::string_view trimmed = trimText(text, Trim::blanks);
  if (trimmed.empty()) return {ValidationIssue{field, missingMessage}};
  if (auto address = IPv4Address::parse(trimmed)) {
    if (cannotBeServer(*address))
      return {ValidationIssue{field, tr("Этот адрес не может быть сервером")}};
    return {};
  }
  if (DomainName::isValid(lowercasedText(trimmed))) return {};
  return {ValidationIssue{field, tr("Нужен IPv4-адрес или имя сервера")}};
}

}  // namespace pelorin::ConfigurationValidator
