#pragma once

#include <string>

#include "core/crypto/base64.h"
#include "core/crypto/ed25519.h"
#include "core/site/catalog_keyring.h"

namespace pelorin::testlab {

// Signs direct-set catalogues with an Ed25519 key of the test's own, known
// to its key ring as "k1". Each catalogue holds one set "banks" with one
// network, 192.0.2.0/24.
class CatalogSigner {
 public:
  std::string catalog(const std::string& country, const std::string& kid = "k1",
                      const std::string& setName = "Банки") const {
    const std::string payload = R"({"v":1,"kid":")" + kid +
                                R"(","type":"direct-sets","country":")" + country +
                                R"(","iat":1700000000,"sets":[{"id":"banks","revision":1,)"
                                R"("updatedAt":1700000000,"name":")" +
                                setName + R"(","entries":[{"value":"192.0.2.0/24"}]}]})";
    const std::string segment = base64URLEncode(bytesOf(payload));
    return segment + "." + base64URLEncode(Ed25519::sign(seed_, bytesOf(segment)));
  }
  // The same catalogue with one byte of its signature changed.
  std::string flippedCatalog(const std::string& country, const std::string& setName) const {
    std::string text = catalog(country, "k1", setName);
    const std::size_t dot = text.find('.');
    text[dot + 1] = text[dot + 1] == 'A' ? 'B' : 'A';
    return text;
  }
  CatalogKeyring keyring() const { return {{{"k1", Ed25519::publicKey(seed_)}}}; }

 private:
  const Ed25519::PrivateKey seed_ = Ed25519::newPrivateKey();
};

}  // namespace pelorin::testlab
