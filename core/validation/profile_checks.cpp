/*
 * Normalises an internal profile for storage and collects the problems of one being edited. The
 * two paths are separate: checking does not normalise first, so some checks trim their value
 * themselves while the certificate check expects stored form. Field checks append to one list in a
 * fixed order, and a failed field does not stop the ones after it. The address and domain lists
 * come last, compared with what the other connections in the configuration claim.
 */
#include "core/validation/profile_checks.h"

#include <algorithm>
#include <unordered_set>

#include "core/base/text_trimming.h"
#include "core/base/utf8.h"
#include "core/config/config_text.h"
#include "core/net/domain_name.h"
#include "core/net/ipv4_address.h"
#include "core/text/l10n.h"
#include "core/validation/address_ownership.h"
#include "core/validation/connection_titles.h"
#include "core/validation/control_characters.h"
#include "core/validation/list_checks.h"
#include "core/validation/server_address_check.h"

namespace pelorin::ConfigurationValidator {

namespace {

// How many scalars of a bad fingerprint entry its message shows.
constexpr std::size_t kShownFingerprintLength = 24;

bool isPort(std::int64_t value) {
  return value >= 1 && value <= 65535;
}

bool isAddressOrEmpty(std::string_view text) {
  const std::string_view trimmed = trimText(text, Trim::blanks);
  return trimmed.empty() || IPv4Address::parse(trimmed).has_value();
}

// Cuts by scalars, not bytes, so a multi-byte letter is never split in a message. A text within
// the limit is returned with its original bytes.
std::string firstScalars(std::string_view text, std::size_t count) {
  const std::u32string scalars = decodeUTF8(text, BadBytes::eachByte);
  if (scalars.size() <= count) return std::string(text);
  return encodeUTF8(std::u32string_view(scalars).substr(0, count));
}

// Repeats are detected after normalising, so a fingerprint written with colons and the same one
// written plainly collapse into one entry. The first occurrence sets the position. Entries that
// are not fingerprints are kept, trimmed, so that the check can still report them.
std::vector<std::string> normalizedCertificates(const std::vector<std::string>& entries) {
  std::vector<std::string> result;
  std::unordered_set<std::string> seen;
  for (const std::string& entry : entries) {
    std::string value = InternalProfile::normalizedFingerprint(entry).value_or(
        std::string(trimText(entry, Trim::blanks)));
    if (value.empty() || !seen.insert(value).second) continue;
    result.push_back(std::move(value));
  }
  return result;
}

// Compares with the titles of the other connections rather than their raw names, so the title
// given to an unnamed connection counts as taken too. The profile is recognised by its id and
// skipped, which lets an unchanged name pass when its saved copy is in the configuration.
bool nameIsTaken(const std::string& name, const InternalProfile& profile,
                 const PelorinConfiguration& configuration) {
  const bool takenByProfile =
      std::any_of(configuration.profiles.begin(), configuration.profiles.end(),
                  [&](const InternalProfile& other) {
                    return other.id != profile.id && isSameName(name, profileTitle(other));
                  });
  return takenByProfile ||
         std::any_of(configuration.exits.begin(), configuration.exits.end(),
                     [&](const ExitProfile& exit) { return isSameName(name, exitTitle(exit)); });
}

void appendListIssues(const InternalProfile& profile, const PelorinConfiguration& configuration,
                      std::vector<ValidationIssue>& issues) {
  AddressOwnership claims = addressOwners(configuration, profile.id);
  // The profile's own gateway must not count as a foreign server when its own address list is
  // checked.
  std::erase_if(claims.servers,
                [&](const ServerAddress& server) { return server.id == profile.id; });
  // Filled only when the host is a valid domain name; a host that is an IPv4 address reaches the
  // network check below instead.
  std::optional<std::string> ownServerName;
  if (std::string host = lowercasedText(profile.host); DomainName::isValid(host))
    ownServerName = std::move(host);

  std::vector<ValidationIssue> networks = networkIssues(
      profile.addresses, claims.networks, claims.servers, IPv4Address::parse(profile.host), false);
  std::vector<ValidationIssue> domains =
      domainIssues(profile.domains, claims.domains, ownServerName);
  // Addresses go before domains to keep the documented check order.
  issues.insert(issues.end(), networks.begin(), networks.end());
  issues.insert(issues.end(), domains.begin(), domains.end());
}

}  // namespace

InternalProfile normalizedProfile(const InternalProfile& profile) {
  // Starts from a copy, so fields not assigned below, such as the id and the ports, pass through
  // unchanged.
  InternalProfile result = profile;
  result.name = std::string(trimText(profile.name, Trim::blanks));
  result.username = std::string(trimText(profile.username, Trim::blanks));
  result.realm = std::string(trimText(profile.realm, Trim::blanks));
  result.dnsServer = std::string(trimText(profile.dnsServer, Trim::blanks));
  result.tcpProbeAddress = std::string(trimText(profile.tcpProbeAddress, Trim::blanks));
  result.host = lowercasedText(trimText(profile.host, Trim::blanks));
  result.addresses = normalizedAddresses(profile.addresses);
  result.domains = normalizedDomains(profile.domains);
  result.trustedCertificates = normalizedCertificates(profile.trustedCertificates);
  return result;
}

// Returns at most one reason: control characters are looked for first, then the length. The length
// is in bytes and the limit itself is allowed, so 64 Latin letters fit a limit of 64, while 33
// two-byte Cyrillic letters make 66 and do not.
std::optional<std::string> openFortiFieldIssue(std::string_view value, const std::string& label,
                                               std::size_t byteLimit) {
  if (containsControlCharacters(value))
    return tr("%@ не может содержать перевод строки или управляющие символы", label);
  if (value.size() > byteLimit)
    return tr("%@ длиннее %@ байт: openfortivpn его обрежет", label, byteLimit);
  return std::nullopt;
}

std::optional<std::string> nameCharactersIssue(std::string_view name) {
  if (!containsControlCharacters(name)) return std::nullopt;
  return tr("%@ не может содержать перевод строки или управляющие символы", tr("Название"));
}

std::vector<ValidationIssue> profileIssues(const InternalProfile& profile,
                                           std::string_view password, bool passwordOptional,
                                           const PelorinConfiguration& configuration) {
  std::vector<ValidationIssue> issues;
  const auto report = [&](FormField field, std::string message) {
    issues.push_back(ValidationIssue{field, std::move(message)});
  };

  // The steps of this chain exclude one another, so a name gets at most one issue. The empty check
  // has to come first: otherwise a blank name could be compared with other titles and reported as
  // taken.
  const std::string name = std::string(trimText(profile.name, Trim::blanks));
  if (name.empty()) {
    report(FormField::Kind::name, tr("Укажите название"));
  } else if (auto characters = nameCharactersIssue(name)) {
    report(FormField::Kind::name, std::move(*characters));
  } else if (nameIsTaken(name, profile, configuration)) {
    report(FormField::Kind::name, tr("Такое название уже есть"));
  }

  for (ValidationIssue& issue : serverAddressIssue(profile.host, FormField::Kind::host,
                                                   tr("Укажите адрес шлюза FortiGate"))) {
    issues.push_back(std::move(issue));
  }
  if (!isPort(profile.port)) report(FormField::Kind::port, tr("Порт от 1 до 65535"));

  const std::string username = std::string(trimText(profile.username, Trim::blanks));
  if (username.empty()) {
    report(FormField::Kind::username, tr("Укажите логин"));
  } else if (auto problem = openFortiFieldIssue(username, tr("Логин"), kUsernameByteLimit)) {
    report(FormField::Kind::username, std::move(*problem));
  }

  if (password.empty()) {
    // The option excuses only a missing password; one that was typed is still checked below. The
    // password is not trimmed, so a single blank counts as given.
    if (!passwordOptional) report(FormField::Kind::password, tr("Укажите пароль"));
  } else if (auto problem = openFortiFieldIssue(password, tr("Пароль"), kPasswordByteLimit)) {
    report(FormField::Kind::password, std::move(*problem));
  }

  // An empty realm passes, since it has no characters to refuse and no length to exceed.
  if (auto problem = openFortiFieldIssue(profile.realm, tr("Область"), kRealmByteLimit)) {
    report(FormField::Kind::realm, std::move(*problem));
  }

  const auto badCertificate =
      std::find_if(profile.trustedCertificates.begin(), profile.trustedCertificates.end(),
                   [](const std::string& entry) {
                     // An entry that cannot be normalised gives an empty optional, which differs
                     // from any string. A valid fingerprint in another spelling, such as with
                     // colons, differs from its normal form and is reported as well, so callers
                     // should pass a normalised profile.
                     return InternalProfile::normalizedFingerprint(entry) != entry;
                   });
  // Only the first bad entry is reported; the next one shows up once that is corrected.
  if (badCertificate != profile.trustedCertificates.end()) {
    report(FormField::Kind::trustedCertificates,
           tr("«%@…» — не отпечаток SHA-256 (64 шестнадцатеричные цифры, можно через двоеточие)",
              firstScalars(*badCertificate, kShownFingerprintLength)));
  }

  if (!isAddressOrEmpty(profile.dnsServer))
    report(FormField::Kind::dnsServer, tr("DNS — это IPv4-адрес, например 10.0.0.1"));
  if (!isAddressOrEmpty(profile.tcpProbeAddress))
    report(FormField::Kind::tcpProbe, tr("Адрес TCP-проверки — IPv4"));
  // The port is checked even when no probe address is set. It shares its field with the address,
  // so that field can carry two issues.
  if (!isPort(profile.tcpProbePort))
    report(FormField::Kind::tcpProbe, tr("Порт TCP-проверки от 1 до 65535"));

  appendListIssues(profile, configuration, issues);
  return issues;
}

}  // namespace pelorin::ConfigurationValidator
