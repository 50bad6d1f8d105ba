// Catalogue replies and signed catalogue texts: reading them never crashes
// or hangs, and every refusal is a catalogue error. Inputs whose first byte
// is odd are taken as a payload that the target signs itself with a fixed
// key, so the checks after the signature are reached too.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/crypto/base64.h"
#include "core/site/direct_set_catalog_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  static const Ed25519::PrivateKey seed{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                        12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                        23, 24, 25, 26, 27, 28, 29, 30, 31};
  static const std::map<std::string, Ed25519::PublicKey> keys{{"k1", Ed25519::publicKey(seed)}};
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string text = rest;
  if (data[0] % 2 == 1) {
    const std::string segment = base64URLEncode(bytesOf(rest));
    text = segment + "." + base64URLEncode(Ed25519::sign(seed, bytesOf(segment)));
  } else {
    try {
      text = DirectSetCatalogParser::catalogText(rest);
    } catch (const DirectSetCatalogError& error) {
      if (error.kind() != DirectSetCatalogError::Kind::malformed) std::abort();
    }
  }
  try {
    const CachedCatalog catalog =
        DirectSetCatalogParser::parse(text, keys, "RU", std::nullopt, TimePoint{});
    if (catalog.country != "RU") std::abort();
  } catch (const DirectSetCatalogError& error) {
    if (error.message().empty()) std::abort();
  }
  return 0;
}
