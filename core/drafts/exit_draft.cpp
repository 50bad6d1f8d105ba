/*
 * Builds the editable form of an exit from nothing, from a stored profile or from an import, and
 * turns it back into a profile and secrets. DNS servers are edited as text in dnsText, which
 * replaces the profile's list when normalizedExit runs; issues checks that normalized result with
 * the trimmed keys. applyScriptResult merges what the server script printed into the form, and
 * vpsScriptNote compares the recorded server masking with the chosen one.
 */
#include "core/drafts/exit_draft.h"

#include <algorithm>

#include "core/base/text_joining.h"
#include "core/base/text_trimming.h"
#include "core/config/config_text.h"
#include "core/net/ipv4_address.h"
#include "core/text/l10n.h"
#include "core/validation/exit_checks.h"
#include "core/validation/form_text.h"

namespace pelorin {

namespace {

constexpr std::int64_t kSmallestMTU = 1000;
constexpr std::int64_t kLargestMTU = 1500;
constexpr std::int64_t kDefaultKeepalive = 25;

// The address in a tunnel address text: its first non-empty piece between
// slashes, when that is an IPv4 address.
std::optional<IPv4Address> addressPart(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) return IPv4Address::parse(text.substr(start, end - start));
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

ExitDraft ExitDraft::blank(std::string privateKey) {
  ExitDraft draft;
  draft.profile = ExitProfile::makeNew();
  draft.privateKey = std::move(privateKey);
  draft.dnsText = joinText(draft.profile.dnsServers, ", ");
  draft.isNew = true;
  return draft;
}

ExitDraft ExitDraft::init(const ExitProfile& exit, const std::optional<ExitSecrets>& secrets,
                          bool isNew, bool synced) {
  ExitDraft draft;
  draft.profile = exit;
  if (secrets) {
    draft.privateKey = secrets->privateKey;
    draft.presharedKey = secrets->presharedKey;
  }
  // Missing secrets are flagged apart from blank ones, so that secrets() returns nothing instead
  // of a pair of empty keys.
  draft.secretsUnavailable = !secrets.has_value();
  draft.dnsText = joinText(exit.dnsServers, ", ");
  draft.isNew = isNew;
  draft.synced = synced;
  return draft;
}

ExitDraft ExitDraft::fromImport(const ExitImport& import, const std::optional<std::string>& name,
                                const std::function<std::string()>& makePrivateKey) {
  ExitProfile exit;
  exit.id = UUID::random();
  exit.name = name.value_or(import.name);
  exit.endpointHost = import.endpointHost;
  exit.endpointPort = import.endpointPort;
  exit.serverPublicKey = import.serverPublicKey;
  exit.tunnelAddress = import.address;
  if (exit.tunnelAddress.find('/') == std::string::npos) exit.tunnelAddress += "/32";
  exit.dnsServers = import.dnsServers;
  // An MTU of 1420 stays, 576 becomes 1000 and 9000 becomes 1500.
  exit.mtu = std::clamp(import.mtu, kSmallestMTU, kLargestMTU);
  exit.persistentKeepalive = kDefaultKeepalive;
  exit.mask = import.masked;

  ExitDraft draft;
  draft.profile = std::move(exit);
  // A new key is made only when the import brings none.
  draft.privateKey = import.clientPrivateKey ? *import.clientPrivateKey : makePrivateKey();
  draft.presharedKey = import.presharedKey;
  draft.dnsText = joinText(draft.profile.dnsServers, ", ");
  draft.isNew = true;
  return draft;
}

ExitProfile ExitDraft::normalizedExit() const {
  ExitProfile built = profile;
  // Works on a copy, so the form keeps what was typed.
  built.dnsServers = listItems(dnsText);
  return ConfigurationValidator::normalizedExit(built);
}

std::optional<ExitSecrets> ExitDraft::secrets() const {
  if (secretsUnavailable) return std::nullopt;
  return ExitSecrets{std::string(trimText(privateKey, Trim::whitespace)),
                     std::string(trimText(presharedKey, Trim::whitespace))};
}

// True for an existing exit whose secrets were available but whose key field is now blank; issues
// then does not require a key.
bool ExitDraft::keepsStoredPrivateKey() const {
  return !isNew && !secretsUnavailable &&
         std::string(trimText(privateKey, Trim::whitespace)).empty();
}

std::vector<ValidationIssue> ExitDraft::issues(const PelorinConfiguration& configuration) const {
  // Unavailable secrets are checked as empty keys. That is accepted for an existing exit, while a
  // new one still needs its private key.
  const ExitSecrets keys = secrets().value_or(ExitSecrets{});
  const bool privateKeyOptional = (secretsUnavailable && !isNew) || keepsStoredPrivateKey();
  return ConfigurationValidator::exitIssues(normalizedExit(), keys.privateKey, keys.presharedKey,
                                            privateKeyOptional, configuration);
}

ExitDraft::ScriptApplication ExitDraft::applyScriptResult(
    const WireGuardServerScript::Result& result, std::string_view host, bool full) {
  ScriptApplication applied;
  if (result.tunnelAddress) {
    const auto printed = addressPart(*result.tunnelAddress);
    // Only the address part of the printed text is compared; text without a readable address
    // leaves the profile alone.
    if (printed && printed != profile.tunnelIPv4()) {
      profile.tunnelAddress = *result.tunnelAddress;
      applied.addressChanged = true;
    }
  }
  // Without `full`, nothing but the tunnel address is taken over.
  if (!full) return applied;

  const std::string givenHost = std::string(trimText(host, Trim::whitespace));
  // Reads the profile's host at each call, ignoring letter case, so it must run after the fill
  // below: once an empty host has been filled, the key, mask and port steps see a match.
  const auto sameHost = [&] {
    return lowercasedText(trimText(profile.endpointHost, Trim::blanks)) ==
           lowercasedText(givenHost);
  };

  if (trimText(profile.endpointHost, Trim::blanks).empty() && !givenHost.empty()) {
    profile.endpointHost = givenHost;
    applied.hostFilled = true;
  }
  if (result.serverPublicKey) {
    const std::string currentKey = std::string(trimText(profile.serverPublicKey, Trim::whitespace));
    // An empty key is filled whatever the host, but an existing key is replaced only when the
    // script ran on this exit's host.
    if (*result.serverPublicKey != currentKey && (currentKey.empty() || sameHost())) {
      profile.serverPublicKey = *result.serverPublicKey;
      applied.serverKeyChanged = true;
    }
  }
  if (result.mask) {
    // The server's masking is recorded even for another host, while the exit's own setting follows
    // only on a matching host. If the two then differ, vpsScriptNote asks for the script again.
    if (profile.vpsMask != result.mask) {
      profile.vpsMask = result.mask;
      applied.maskRecorded = true;
    }
    if (sameHost() && profile.mask != *result.mask) {
      profile.mask = *result.mask;
      applied.maskAdopted = true;
    }
  }
  if (sameHost() && result.port && *result.port != profile.endpointPort) {
    profile.endpointPort = *result.port;
    applied.portAdopted = true;
  }
  return applied;
}

namespace ExitServerText {

std::optional<std::string> vpsScriptNote(const ExitProfile& exit) {
  // No recorded masking means no script result is known, which gets its own note; a recorded value
  // equal to the exit's setting gives none.
  if (!exit.vpsMask) {
    return tr(
        "Скрипт для VPS обновлён: выполните его на сервере ещё раз, и маскировка станет быстрой. "
        "Если уже выполнили вручную, отметьте это кнопкой «Скрипт уже выполнен».");
  }
  if (*exit.vpsMask != exit.mask) {
    return tr(
        "Маскировка переключена, а VPS настроен по-старому: выполните скрипт для VPS ещё раз. "
        "Если уже выполнили вручную, отметьте это кнопкой «Скрипт уже выполнен».");
  }
  return std::nullopt;
}

}  // namespace ExitServerText
}  // namespace pelorin
