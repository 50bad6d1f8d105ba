/*
 * Decodes the Base64 key given through a build macro into a ring of at most one key, built on the
 * first call and shared afterwards.
 */
#include "core/site/catalog_keyring.h"

#include <algorithm>

#include "core/crypto/base64.h"

#ifndef PELORIN_CATALOG_KEY_K1
#define PELORIN_CATALOG_KEY_K1 ""
#endif

namespace pelorin {

const CatalogKeyring& CatalogKeyring::builtIn() {
  static const CatalogKeyring ring = [] {
    CatalogKeyring built;
    const auto key = base64Decode(PELORIN_CATALOG_KEY_K1);
    // The copy below checks no bounds, so the decoded length must match exactly.
    if (key && key->size() == Ed25519::PublicKey{}.size()) {
      Ed25519::PublicKey publicKey{};
      std::copy(key->begin(), key->end(), publicKey.begin());
      built.keys.emplace("k1", publicKey);
    }
    return built;
  }();
  return ring;
}

}  // namespace pelorin
