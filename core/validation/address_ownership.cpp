/*
 * Gathers which networks and domains the connections and the direct list of one configuration
 * claim, and where the connections' servers are. addressOwners goes through the profiles, the
 * exits and the direct list in turn, and its vectors keep that order. A caller can leave one
 * profile's claims out with `except`, and can filter a finished result with withoutDirectList,
 * which leaves the original as it was.
 */
#include "core/validation/address_ownership.h"

#include <algorithm>
#include <iterator>

#include "core/config/config_text.h"
#include "core/net/domain_name.h"
#include "core/text/l10n.h"
#include "core/validation/connection_titles.h"

namespace pelorin {

namespace {

// Address and name are tried independently, so a host that is neither leaves both fields empty but
// still gives an entry with its id and label.
ServerAddress serverAddress(const std::string& host, const UUID& id, std::string label) {
  ServerAddress server{IPv4Address::parse(host), std::nullopt, id, std::move(label)};
  // Lower-cased before it is stored, the same form as the claimed domains, so the two can be
  // compared directly.
  std::string lowered = lowercasedText(host);
  if (DomainName::isValid(lowered)) server.name = std::move(lowered);
  return server;
}

}  // namespace

AddressOwnership AddressOwnership::withoutDirectList() const {
  // The servers are copied whole, because they come from profiles and exits and none belongs to
  // the direct list.
  AddressOwnership result{{}, {}, servers};
  std::copy_if(networks.begin(), networks.end(), std::back_inserter(result.networks),
               [](const OwnedNetwork& owned) { return !owned.owner.isDirectList(); });
  std::copy_if(domains.begin(), domains.end(), std::back_inserter(result.domains),
               [](const OwnedDomain& owned) { return !owned.owner.isDirectList(); });
  return result;
}

namespace ConfigurationValidator {

AddressOwnership addressOwners(const PelorinConfiguration& configuration,
                               std::optional<UUID> except) {
  AddressOwnership ownership;
  for (const InternalProfile& profile : configuration.profiles) {
    const std::string title = profileTitle(profile);
    // This must stay above the `except` test: a profile whose claims are left out still has its
    // server listed.
    ownership.servers.push_back(
        serverAddress(profile.host, profile.id, tr("адрес сервера подключения «%@»", title)));
    // An empty `except` equals no id, so nothing is skipped. Profiles that share the given id are
    // all skipped.
    if (except == profile.id) continue;
    const AddressOwner owner = AddressOwner::profile(profile.id, title);
    for (const IPv4Network& network : profile.networks())
      ownership.networks.push_back({network, owner});
    // The strings are moved out of the returned list, so it must be one made for this call.
    for (std::string& domain : lowercasedValidDomains(profile.domains)) {
      ownership.domains.push_back({std::move(domain), owner});
    }
  }
  for (const ExitProfile& exit : configuration.exits) {
    ownership.servers.push_back(serverAddress(exit.endpointHost, exit.id,
                                              tr("адрес сервера выхода «%@»", exitTitle(exit))));
  }
  // The direct list claims its part whatever `except` is.
  const AddressOwner directList = AddressOwner::directList();
  for (const IPv4Network& network : validSubnets(configuration.directList.addresses)) {
    ownership.networks.push_back({network, directList});
  }
  for (std::string& domain : lowercasedValidDomains(configuration.directList.domains)) {
    ownership.domains.push_back({std::move(domain), directList});
  }
  return ownership;
}

}  // namespace ConfigurationValidator
}  // namespace pelorin
