#pragma once

#include <map>
#include <string>

#include "core/crypto/ed25519.h"

namespace pelorin {

// The public keys that may sign the site's direct-set catalogues, by key id.
struct CatalogKeyring {
  std::map<std::string, Ed25519::PublicKey> keys;

  // The ring this build carries: the key "k1" given to the build as 44
  // characters of Base64 (CMake setting PELORIN_CATALOG_KEY_K1). Empty when
  // the build was given none, and then every catalogue fails as signed with
  // an unknown key.
  static const CatalogKeyring& builtIn();
};

}  // namespace pelorin
