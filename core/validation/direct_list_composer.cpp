#include "core/validation/direct_list_composer.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/base/text_trimming.h"
#include "core/validation/address_ownership.h"
#include "core/validation/direct_entry_check.h"
#include "core/validation/list_checks.h"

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

std::uint32_t lastAddress(IPv4Network network) {
  return network.address().value | ~network.mask();
}

// The address ranges that the internal connections claim, merged, to tell
// in O(log n) whether a network meets any of them.
class ClaimedRanges {
 public:
  explicit ClaimedRanges(const std::vector<OwnedNetwork>& claims) {
    for (const OwnedNetwork& claim : claims) {
      ranges_.emplace_back(claim.network.address().value, lastAddress(claim.network));
    }
    std::sort(ranges_.begin(), ranges_.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
    for (const auto& range : ranges_) {
      if (!merged.empty() && range.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, range.second);
      } else {
        merged.push_back(range);
      }
    }
    ranges_ = std::move(merged);
  }

  bool meets(IPv4Network network) const {
    // The last range that starts at or before the network's end.
    const auto after =
        std::upper_bound(ranges_.begin(), ranges_.end(), lastAddress(network),
                         [](std::uint32_t end, const auto& range) { return end < range.first; });
    return after != ranges_.begin() && std::prev(after)->second >= network.address().value;
  }

 private:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;  // first and last address
};

// The networks, in their order, each once (its first occurrence) and
// without those that a wider network of the list contains. Sorted by start
// address, wider first at the same start, a network is covered exactly when
// an earlier one reaches at least as far: networks either nest or do not
// meet. One sort, no hashing.
std::vector<IPv4Network> uniqueUncovered(const std::vector<IPv4Network>& networks) {
  std::vector<std::pair<std::uint64_t, std::size_t>> sorted;
  sorted.reserve(networks.size());
  for (std::size_t i = 0; i < networks.size(); ++i) {
    const std::uint64_t key = (std::uint64_t{networks[i].address().value} << 8) |
                              static_cast<std::uint64_t>(networks[i].prefixLength());
    sorted.emplace_back(key, i);
  }
  std::sort(sorted.begin(), sorted.end());
  std::vector<bool> kept(networks.size(), false);
  std::int64_t reach = -1;
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    if (k > 0 && sorted[k].first == sorted[k - 1].first) continue;  // a repeat
    const std::int64_t end = lastAddress(networks[sorted[k].second]);
    if (reach >= end) continue;  // covered
    reach = end;
    kept[sorted[k].second] = true;
  }
  std::vector<IPv4Network> result;
  for (std::size_t i = 0; i < networks.size(); ++i) {
    if (kept[i]) result.push_back(networks[i]);
  }
  return result;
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
  const AddressOwnership claims =
      ConfigurationValidator::addressOwners(configuration).withoutDirectList();
  const ClaimedRanges claimedNetworks(claims.networks);
  std::unordered_set<std::string_view> claimedDomains;
  for (const OwnedDomain& owned : claims.domains) claimedDomains.insert(owned.domain);

  // The flat list first: its networks whatever they are, its domains as typed.
  std::vector<IPv4Network> networks;
  networks.reserve(flat.addresses.size() + items.size());
  for (const std::string& text : flat.addresses) {
    if (auto network = IPv4Network::parse(trimText(text, Trim::blanks)))
      networks.push_back(*network);
  }
  DirectList result{{}, flat.domains};
  std::unordered_set<std::string> seenDomains;
  seenDomains.reserve(flat.domains.size() + items.size());
  for (const std::string& text : flat.domains) {
    if (auto domain = ConfigurationValidator::validDomainName(text))
      seenDomains.insert(std::move(*domain));
  }

  // Then the set items that may go direct and nobody claims.
  for (std::string_view item : items) {
    const std::string_view trimmed = trimText(item, Trim::blanks);
    if (auto network = IPv4Network::parse(trimmed)) {
      if (DirectEntryCheck::isAllowedNetwork(*network) && !claimedNetworks.meets(*network)) {
        networks.push_back(*network);
      }
      continue;
    }
    auto domain = ConfigurationValidator::validDomainName(trimmed);
    if (!domain || claimedDomains.contains(*domain)) continue;
    if (seenDomains.insert(*domain).second) result.domains.push_back(std::move(*domain));
  }

  const std::vector<IPv4Network> kept = uniqueUncovered(networks);
  result.addresses.reserve(kept.size());
  for (const IPv4Network& network : kept) result.addresses.push_back(network.description());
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
