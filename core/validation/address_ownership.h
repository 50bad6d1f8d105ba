#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/uuid.h"
#include "core/config/pelorin_configuration.h"
#include "core/net/ipv4_address.h"
#include "core/net/ipv4_network.h"
#include "core/validation/address_owner.h"

namespace pelorin {

// A network that an internal connection or the direct list claims.
struct OwnedNetwork {
  IPv4Network network;
  AddressOwner owner;
  friend bool operator==(const OwnedNetwork&, const OwnedNetwork&) = default;
};

// A domain (lower-cased, valid) that an internal connection or the direct
// list claims.
struct OwnedDomain {
  std::string domain;
  AddressOwner owner;
  friend bool operator==(const OwnedDomain&, const OwnedDomain&) = default;
};

// The server of a connection: an internal profile's gateway or an exit's
// VPS, as an address and/or a host name, with the words that name it in
// messages ("адрес сервера подключения «Офис»").
struct ServerAddress {
  std::optional<IPv4Address> address;  // when the stored text is an IPv4 address
  std::optional<std::string> name;     // the text lower-cased, when it is a valid domain name
  UUID id;
  std::string label;
  friend bool operator==(const ServerAddress&, const ServerAddress&) = default;
};

// Who claims what in one configuration.
struct AddressOwnership {
  std::vector<OwnedNetwork> networks;
  std::vector<OwnedDomain> domains;
  std::vector<ServerAddress> servers;

  // The same without the claims of the direct list.
  AddressOwnership withoutDirectList() const;
};

namespace ConfigurationValidator {

// The networks and domains that the internal connections (all but `except`)
// and the direct list claim, in configuration order, and the servers of
// every internal connection (`except` included) and every exit.
AddressOwnership addressOwners(const PelorinConfiguration& configuration,
                               std::optional<UUID> except = std::nullopt);

}  // namespace ConfigurationValidator
}  // namespace pelorin
