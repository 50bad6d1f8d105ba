/*
 * Normalizes the address and domain lists of the forms and reports what is wrong with their items.
 * An item passes a chain of checks that stops at the first failure, so it gets at most one
 * message, and the order of the checks decides which one. Earlier items of the same list are
 * remembered along the way, and the claims of other owners and servers are looked up by the
 * position they were given. The direct list runs through the same two checks with its own claims
 * removed.
 */
#include "core/validation/list_checks.h"

#include <unordered_map>
#include <unordered_set>

#include "core/base/text_trimming.h"
#include "core/config/config_text.h"
#include "core/net/domain_name.h"
#include "core/text/l10n.h"
#include "core/validation/network_overlap_index.h"

namespace pelorin::ConfigurationValidator {

namespace {

// The overlap index takes the start addresses at construction, before a network is added. Items
// that are refused later contribute their start too, because at this point it is not known which
// ones will be.
std::vector<std::uint32_t> startsOf(const std::vector<std::optional<IPv4Network>>& networks) {
  std::vector<std::uint32_t> starts;
  for (const auto& network : networks) {
    if (network) starts.push_back(network->address().value);
  }
  return starts;
}

// The number stored with a network is its position in `owned`, so a lookup result leads straight
// back to the owner.
NetworkOverlapIndex indexOf(const std::vector<OwnedNetwork>& owned) {
  std::vector<std::uint32_t> starts;
  starts.reserve(owned.size());
  for (const OwnedNetwork& entry : owned) starts.push_back(entry.network.address().value);
  NetworkOverlapIndex index(std::move(starts));
  for (std::size_t i = 0; i < owned.size(); ++i) index.add(owned[i].network, i);
  return index;
}

// Servers that have an address, each as a /32 network numbered by its place.
NetworkOverlapIndex indexOf(const std::vector<ServerAddress>& servers) {
  std::vector<std::uint32_t> starts;
  for (const ServerAddress& server : servers) {
    if (server.address) starts.push_back(server.address->value);
  }
  NetworkOverlapIndex index(std::move(starts));
  for (std::size_t i = 0; i < servers.size(); ++i) {
    // A /32 leaves no host bits, so the result is dereferenced without a test. The number is the
    // place in `servers`, gaps included, and not the count of servers with an address.
    if (servers[i].address) index.add(*IPv4Network::checked(*servers[i].address, 32), i);
  }
  return index;
}

// Why a typed item that is no network is refused.
std::string notANetworkMessage(std::string_view trimmed) {
  if (auto suggestion = IPv4Network::hostBitsSuggestion(trimmed)) {
    return tr("Сеть указана адресом хоста. Имелось в виду %@?", *suggestion);
  }
  // validDomainName reduces a URL to its host, so "corp.test/inbox" would pass as a domain. The
  // slash test keeps such text, and mistyped networks, out of the advice to use the domain list.
  if (validDomainName(trimmed) && trimmed.find('/') == std::string_view::npos) {
    return tr("«%@» — это домен, добавьте его в список доменов", trimmed);
  }
  return tr("«%@» — не IPv4-адрес и не сеть", trimmed);
}

}  // namespace

std::optional<std::string> validDomainName(std::string_view text) {
  auto normalized = DomainName::normalize(text);
  if (!normalized) return std::nullopt;
  // Validity is judged on the lower-cased name, which is also the form returned, so callers can
  // compare results byte by byte.
  std::string lowered = lowercasedText(*normalized);
  if (!DomainName::isValid(lowered)) return std::nullopt;
  return lowered;
}

bool isNeverRouted(IPv4Address address) {
  return address.value == 0 || address.value == 0xFFFFFFFF || address.isLoopback() ||
         address.isMulticast() || address.isLinkLocal();
}

std::vector<std::string> normalizedAddresses(const std::vector<std::string>& entries) {
  std::vector<std::string> result;
  result.reserve(entries.size());
  for (const std::string& entry : entries) {
    const std::string_view trimmed = trimText(entry, Trim::blanks);
    if (trimmed.empty()) continue;
    if (auto network = IPv4Network::parse(trimmed)) {
      result.push_back(network->description());
    } else {
      result.emplace_back(trimmed);
    }
  }
  return result;
}

std::vector<std::string> normalizedDomains(const std::vector<std::string>& entries) {
  std::vector<std::string> result;
  result.reserve(entries.size());
  for (const std::string& entry : entries) {
    const std::string_view trimmed = trimText(entry, Trim::blanks);
    if (trimmed.empty()) continue;
    if (auto domain = validDomainName(trimmed)) {
      result.push_back(std::move(*domain));
    } else {
      result.emplace_back(trimmed);
    }
  }
  return result;
}

std::vector<ValidationIssue> networkIssues(const std::vector<std::string>& items,
                                           const std::vector<OwnedNetwork>& owned,
                                           const std::vector<ServerAddress>& servers,
                                           std::optional<IPv4Address> ownServer,
                                           bool isDirectList) {
  // Both vectors run parallel to `items`, so an index stays the item's position for the reports.
  // The views point into `items`. Parsing is a pass of its own because `seen` needs all start
  // addresses before the main loop.
  std::vector<std::string_view> trimmed(items.size());
  std::vector<std::optional<IPv4Network>> networks(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    trimmed[i] = trimText(items[i], Trim::blanks);
    networks[i] = IPv4Network::parse(trimmed[i]);
  }
  NetworkOverlapIndex seen(startsOf(networks));
  std::vector<IPv4Network> seenInOrder;
  const NetworkOverlapIndex ownedIndex = indexOf(owned);
  const NetworkOverlapIndex serverIndex = indexOf(servers);

  std::vector<ValidationIssue> issues;
  const auto report = [&](std::size_t i, std::string message) {
    issues.push_back(ValidationIssue{FormField::address(i), std::move(message)});
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (trimmed[i].empty()) continue;
    if (!networks[i]) {
      report(i, notANetworkMessage(trimmed[i]));
      continue;
    }
    const IPv4Network network = *networks[i];
    const std::string text = network.description();
    if (network.prefixLength() < kWidestPrefixLength) {
      report(i, tr("Слишком широкая сеть: нужна маска /%@ или уже", kWidestPrefixLength));
      continue;
    }
    if (isNeverRouted(network.address())) {
      report(i, tr("%@ нельзя направить в туннель", text));
      continue;
    }
    // Equality goes first: a repeated network also overlaps itself and would otherwise get the
    // less exact overlap message.
    if (seen.firstEqual(network)) {
      report(i, tr("%@ указан дважды", text));
      continue;
    }
    if (auto earlier = seen.firstOverlapping(network)) {
      report(i, tr("%@ пересекается с %@ в этом же списке", text,
                   seenInOrder[*earlier].description()));
      continue;
    }
    seen.add(network, seenInOrder.size());
    seenInOrder.push_back(network);

    if (ownServer && network.contains(*ownServer)) {
      report(i, tr("Это адрес сервера этого подключения: его трафик идёт мимо туннеля"));
      continue;
    }
    if (!isDirectList) {
      if (auto server = serverIndex.firstOverlapping(network)) {
        // The label is a finished phrase, so it is joined on without a further translation.
        report(i, text + " — " + servers[*server].label);
        continue;
      }
    }
    // As with `seen`, an exact match is tried before an overlap so that the message need not name
    // the same network twice.
    if (auto same = ownedIndex.firstEqual(network)) {
      report(i, tr("%@ уже занят %@", text, owned[*same].owner.title()));
      continue;
    }
    if (auto other = ownedIndex.firstOverlapping(network)) {
      const OwnedNetwork& claim = owned[*other];
      report(i, tr("%@ пересекается с %@, а эта сеть уже занята %@", text,
                   claim.network.description(), claim.owner.title()));
    }
  }
  return issues;
}

std::vector<ValidationIssue> domainIssues(const std::vector<std::string>& items,
                                          const std::vector<OwnedDomain>& owned,
                                          const std::optional<std::string>& ownServerName) {
  // The keys are views into `owned`, which outlives the map. try_emplace keeps the first entry, so
  // a domain claimed twice is attributed to the earlier owner.
  std::unordered_map<std::string_view, std::size_t> firstOwner;
  for (std::size_t i = 0; i < owned.size(); ++i) firstOwner.try_emplace(owned[i].domain, i);

  std::unordered_set<std::string> seen;
  std::vector<ValidationIssue> issues;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string_view trimmed = trimText(items[i], Trim::blanks);
    if (trimmed.empty()) continue;
    const auto report = [&](std::string message) {
      issues.push_back(ValidationIssue{FormField::domain(i), std::move(message)});
    };
    if (IPv4Network::parse(trimmed)) {
      report(tr("«%@» — это IP, добавьте его в список адресов", trimmed));
      continue;
    }
    auto domain = validDomainName(trimmed);
    if (!domain) {
      report(tr("«%@» — не доменное имя", trimmed));
      continue;
    }
    // The set holds normalized names, so "Mail.Test" and "mail.test" are repeats. The name is
    // stored before the owner checks, and a second copy of a taken domain is reported as a repeat.
    if (!seen.insert(*domain).second) {
      report(tr("%@ указан дважды", *domain));
      continue;
    }
    // `domain` holds a value here, so an absent server name cannot match. The comparison is exact,
    // which requires `ownServerName` in the lower-case form of validDomainName.
    if (ownServerName == domain) {
      report(tr("Это имя сервера этого подключения: его трафик идёт мимо туннеля"));
      continue;
    }
    if (auto found = firstOwner.find(*domain); found != firstOwner.end()) {
      report(tr("%@ уже занят %@", *domain, owned[found->second].owner.title()));
    }
  }
  return issues;
}

std::vector<ValidationIssue> directListIssues(const DirectList& list,
                                              const PelorinConfiguration& configuration) {
  // Without this the list would be found taken by its own stored copy.
  const AddressOwnership claims = addressOwners(configuration).withoutDirectList();
  std::vector<ValidationIssue> issues =
      networkIssues(list.addresses, claims.networks, claims.servers, std::nullopt, true);
  std::vector<ValidationIssue> domains = domainIssues(list.domains, claims.domains, std::nullopt);
  issues.insert(issues.end(), domains.begin(), domains.end());
  return issues;
}

}  // namespace pelorin::ConfigurationValidator
