/*
 * Brings an exit into its stored form and collects what is wrong with it and its keys. The two
 * entry points are independent: exitIssues does not normalise, so its checks trim where they need
 * to and report on the exit as given. Names are compared with the other exits and the internal
 * connections of the configuration, while the remaining checks need only the exit and the keys
 * passed beside it. Problems are gathered rather than stopping at the first, each tied to the form
 * field it belongs to.
 */
#include "core/validation/exit_checks.h"

#include <algorithm>

#include "core/base/text_trimming.h"
#include "core/config/config_text.h"
#include "core/crypto/wireguard_key.h"
#include "core/net/ipv4_address.h"
#include "core/net/ipv4_network.h"
#include "core/text/l10n.h"
#include "core/validation/connection_titles.h"
#include "core/validation/profile_checks.h"
#include "core/validation/server_address_check.h"

namespace pelorin::ConfigurationValidator {

namespace {

// Changes only a to z, so the bytes of multi-byte UTF-8 characters pass through unchanged and the
// result does not depend on the locale.
std::string asciiUppercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

bool isCountryCode(std::string_view stored) {
  const std::string code = asciiUppercased(trimText(stored, Trim::blanks));
  // The size counts bytes, and one Cyrillic letter also takes two in UTF-8, so the range test is
  // needed as well. " nl " becomes NL and passes.
  return code.size() == 2 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool nameIsTaken(const ExitProfile& exit, const PelorinConfiguration& configuration) {
  const std::string title = exitTitle(exit);
  const bool takenByExit = std::any_of(
      configuration.exits.begin(), configuration.exits.end(), [&](const ExitProfile& other) {
        // Skipping the same id lets a stored exit be edited without clashing with itself. Titles
        // are compared, not the raw name fields.
        return other.id != exit.id && isSameName(title, exitTitle(other));
      });
  return takenByExit || std::any_of(configuration.profiles.begin(), configuration.profiles.end(),
                                    [&](const InternalProfile& profile) {
                                      return isSameName(title, profileTitle(profile));
                                    });
}

// An address, bare or with a prefix length; an interface address such as
// 10.66.66.2/24 counts.
bool isTunnelAddress(const ExitProfile& exit) {
  if (!exit.tunnelIPv4()) return false;
  if (exit.tunnelAddress.find('/') == std::string::npos) return true;
  return IPv4Network::parse(exit.tunnelAddress) ||
         IPv4Network::hostBitsSuggestion(exit.tunnelAddress);
}

// Returns at most one message. The first unreadable server ends the check at once; the
// reachability rule is applied only when every non-blank entry has parsed.
std::optional<std::string> dnsIssue(const std::vector<std::string>& servers) {
  std::vector<IPv4Address> addresses;
  for (const std::string& server : servers) {
    const std::string_view trimmed = trimText(server, Trim::blanks);
    if (trimmed.empty()) continue;
    auto address = IPv4Address::parse(trimmed);
    if (!address) return tr("«%@» — не IPv4-адрес", trimmed);
    addresses.push_back(*address);
  }
  const bool unreachable = std::any_of(addresses.begin(), addresses.end(), [](IPv4Address address) {
    return address.value == 0 || address.isLoopback() || address.isMulticast();
  });
  if (addresses.empty() || unreachable)
    return tr("Нужен DNS, достижимый через туннель: на VPS или публичный");
  return std::nullopt;
}

}  // namespace

ExitProfile normalizedExit(const ExitProfile& exit) {
  ExitProfile result = exit;
  result.name = std::string(trimText(exit.name, Trim::blanks));
  result.serverPublicKey = std::string(trimText(exit.serverPublicKey, Trim::blanks));
  result.tunnelAddress = std::string(trimText(exit.tunnelAddress, Trim::blanks));
  result.countryCode = asciiUppercased(trimText(exit.countryCode, Trim::blanks));
  result.endpointHost = lowercasedText(trimText(exit.endpointHost, Trim::blanks));
  // The result began as a full copy, so the old servers must go before the trimmed ones are added.
  result.dnsServers.clear();
  for (const std::string& server : exit.dnsServers) {
    std::string trimmed = std::string(trimText(server, Trim::blanks));
    if (!trimmed.empty()) result.dnsServers.push_back(std::move(trimmed));
  }
  return result;
}

std::vector<ValidationIssue> exitIssues(const ExitProfile& exit, std::string_view privateKey,
                                        std::string_view presharedKey, bool privateKeyOptional,
                                        const PelorinConfiguration& configuration) {
  std::vector<ValidationIssue> issues;
  const auto report = [&](FormField field, std::string message) {
    issues.push_back(ValidationIssue{field, std::move(message)});
  };

  // One name problem at most is reported: the clash with other titles is looked for only when the
  // characters are acceptable.
  if (auto characters = nameCharactersIssue(exit.name)) {
    report(FormField::Kind::name, std::move(*characters));
  } else if (nameIsTaken(exit, configuration)) {
    report(FormField::Kind::name, tr("Такое название уже есть"));
  }
  // The country code is optional, so an empty one passes.
  if (!exit.countryCode.empty() && !isCountryCode(exit.countryCode)) {
    report(FormField::Kind::countryCode, tr("Код страны — две латинские буквы, например NL"));
  }
  for (ValidationIssue& issue : serverAddressIssue(exit.endpointHost, FormField::Kind::endpointHost,
                                                   tr("Укажите адрес VPS"))) {
    issues.push_back(std::move(issue));
  }
  if (exit.endpointPort < 1 || exit.endpointPort > 65535)
    report(FormField::Kind::endpointPort, tr("Порт от 1 до 65535"));

  // Trimming first gives a key of only blanks the request to paste one, not the message about its
  // format.
  if (trimText(exit.serverPublicKey, Trim::blanks).empty()) {
    report(FormField::Kind::serverPublicKey, tr("Вставьте публичный ключ сервера"));
  } else if (!WireGuardKey::isValid(exit.serverPublicKey)) {
    report(FormField::Kind::serverPublicKey, tr("Ключ WireGuard — 44 символа base64"));
  }
  // privateKeyOptional excuses only a missing key; one that is given must still be valid.
  if (privateKey.empty()) {
    if (!privateKeyOptional)
      report(FormField::Kind::privateKey, tr("Сгенерируйте или вставьте приватный ключ"));
  } else if (!WireGuardKey::isValid(privateKey)) {
    report(FormField::Kind::privateKey, tr("Ключ WireGuard — 44 символа base64"));
  }
  if (!presharedKey.empty() && !WireGuardKey::isValid(presharedKey)) {
    report(FormField::Kind::presharedKey, tr("Общий ключ — 44 символа base64 или пусто"));
  }

  if (!isTunnelAddress(exit))
    report(FormField::Kind::tunnelAddress, tr("Адрес в туннеле — IPv4, например 10.66.66.2/32"));
  if (auto problem = dnsIssue(exit.dnsServers))
    report(FormField::Kind::exitDNS, std::move(*problem));
  // Both limits are allowed: 1000 and 1500 pass, 999 and 1501 are reported.
  if (exit.mtu < 1000 || exit.mtu > 1500) report(FormField::Kind::mtu, tr("MTU от 1000 до 1500"));
  // Zero is accepted, as WireGuard uses it to turn keepalive off.
  if (exit.persistentKeepalive < 0 || exit.persistentKeepalive > 600) {
    report(FormField::Kind::keepalive, tr("Keepalive от 0 до 600 секунд"));
  }
  return issues;
}

}  // namespace pelorin::ConfigurationValidator
