#include "core/config/direct_list_composer.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/config/direct_entry_check.h"
#include "core/validation/address_ownership.h"
#include "core/validation/form_text.h"
#include "core/validation/list_checks.h"
#include "core/validation/network_overlap_index.h"

namespace pelorin::DirectListComposer {

namespace {

// The values of every enabled own set and every enabled catalogue set, in
// that order.
std::vector<std::string_view> setItems(const PelorinConfiguration& configuration,
                                       const std::vector<CatalogSet>& catalogSets) {
  std::vector<std::string_view> items;
  for (const OwnDirectSet& set : configuration.direct.ownSets) {
    if (!set.enabled) continue;
    for (const DirectEntry& entry : set.entries) items.push_back(entry.value);
  }
  for (const CatalogSet& set : catalogSets) {
    for (const DirectEntry& entry : set.entries) items.push_back(entry.value);
  }
  return items;
}

std::uint32_t lastAddress(IPv4Network network) { return network.address().value | ~network.mask(); }

// The networks, in their order, without those that a wider network of the
// list contains. The list holds no repeats. Sorted by start address (wider
// first at the same start), a network is covered exactly when an earlier one
// reaches at least as far: networks either nest or do not meet.
std::vector<IPv4Network> withoutCovered(const std::vector<IPv4Network>& networks) {
  std::vector<std::size_t> order(networks.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return networks[a] < networks[b]; });
  std::vector<bool> covered(networks.size(), false);
  std::int64_t reach = -1;
  for (std::size_t index : order) {
    const std::int64_t end = lastAddress(networks[index]);
    if (reach >= end) {
      covered[index] = true;
    } else {
      reach = end;
    }
  }
  std::vector<IPv4Network> kept;
  for (std::size_t i = 0; i < networks.size(); ++i) {
    if (!covered[i]) kept.push_back(networks[i]);
  }
  return kept;
}

}  // namespace

std::vector<CatalogSet> enabledCatalogSets(const PelorinConfiguration& configuration) {
  return configuration.direct.enabledSetsOfCatalog();
}

DirectList compose(const PelorinConfiguration& configuration) {
  const DirectList& flat = configuration.directList;
  const std::vector<CatalogSet> catalogSets = enabledCatalogSets(configuration);
  const std::vector<std::string_view> items = setItems(configuration, catalogSets);
  if (items.empty()) return flat;

  // What the internal connections claim.
  const AddressOwnership claims = ConfigurationValidator::addressOwners(configuration).withoutDirectList();
  std::vector<std::uint32_t> claimedStarts;
  for (const OwnedNetwork& owned : claims.networks) claimedStarts.push_back(owned.network.address().value);
  NetworkOverlapIndex claimedNetworks(std::move(claimedStarts));
  for (std::size_t i = 0; i < claims.networks.size(); ++i) claimedNetworks.add(claims.networks[i].network, i);
  std::unordered_set<std::string_view> claimedDomains;
  for (const OwnedDomain& owned : claims.domains) claimedDomains.insert(owned.domain);

  // The flat list first.
  std::vector<IPv4Network> networks;
  std::unordered_set<IPv4Network> seenNetworks;
  for (const std::string& text : flat.addresses) {
    auto network = IPv4Network::parse(blankTrimmedView(text));
    if (network && seenNetworks.insert(*network).second) networks.push_back(*network);
  }
  DirectList result{{}, flat.domains};
  std::unordered_set<std::string> seenDomains;
  for (const std::string& text : flat.domains) {
    if (auto domain = ConfigurationValidator::validDomainName(text)) seenDomains.insert(std::move(*domain));
  }

  // Then the set items that may go direct and are new.
  for (std::string_view item : items) {
    const std::string_view trimmed = blankTrimmedView(item);
    if (auto network = IPv4Network::parse(trimmed)) {
      if (!DirectEntryCheck::isAllowedNetwork(*network)) continue;
      if (claimedNetworks.firstOverlapping(*network)) continue;
      if (seenNetworks.insert(*network).second) networks.push_back(*network);
      continue;
    }
    auto domain = ConfigurationValidator::validDomainName(trimmed);
    if (!domain || claimedDomains.contains(*domain)) continue;
    if (seenDomains.insert(*domain).second) result.domains.push_back(std::move(*domain));
  }

  for (const IPv4Network& network : withoutCovered(networks)) result.addresses.push_back(network.description());
  return result;
}

PelorinConfiguration resolve(const PelorinConfiguration& configuration) {
  if (configuration.direct.empty()) return configuration;
  PelorinConfiguration resolved = configuration;
  resolved.directList = compose(configuration);
  resolved.direct = DirectSettings();
  return resolved;
}

}  // namespace pelorin::DirectListComposer
