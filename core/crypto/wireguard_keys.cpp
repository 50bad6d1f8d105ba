#include "core/crypto/wireguard_keys.h"

#include "core/crypto/base64.h"
#include "core/crypto/secure_random.h"
#include "core/validation/wireguard_key.h"

namespace pelorin {

Bytes randomBytes(std::size_t count) {
  return secureRandomBytes(count);
}

JSONValue GeneratedKeysReply::toJSON(JSONDates) const {
  return JSONValue{
      {"privateKey", privateKey}, {"publicKey", publicKey}, {"presharedKey", presharedKey}};
}

GeneratedKeysReply GeneratedKeysReply::fromJSON(const JSONReader& reader) {
  GeneratedKeysReply reply;
  reply.privateKey = reader.require<std::string>("privateKey");
  reply.publicKey = reader.require<std::string>("publicKey");
  reply.presharedKey = reader.require<std::string>("presharedKey");
  return reply;
}

namespace WireGuardKeys {

std::string privateKey() {
  Bytes bytes = randomBytes(WireGuardKey::kKeyLength);
  bytes.front() &= 0xF8;
  bytes.back() = static_cast<std::uint8_t>((bytes.back() & 0x3F) | 0x40);
  std::string text = base64Encode(bytes);
  secureWipe(bytes);
  return text;
}

std::string presharedKey() {
  Bytes bytes = randomBytes(WireGuardKey::kKeyLength);
  std::string text = base64Encode(bytes);
  secureWipe(bytes);
  return text;
}

GeneratedKeysReply generate() {
  GeneratedKeysReply reply;
  reply.privateKey = privateKey();
  reply.publicKey = WireGuardKey::publicKey(reply.privateKey).value_or("");
  reply.presharedKey = presharedKey();
  return reply;
}

}  // namespace WireGuardKeys
}  // namespace pelorin
