#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.h"

namespace pelorin {

// The one key format of WireGuard: 44 characters of standard base64 (with
// "=" padding, nothing else allowed) that decode to exactly 32 bytes. White
// space and line breaks around the text are ignored.
namespace WireGuardKey {

inline constexpr std::size_t kKeyLength = 32;
inline constexpr std::size_t kTextLength = 44;

// The key's 32 bytes, or none when the text is not a key.
std::optional<Bytes> decode(std::string_view text);

// Whether the text is a key.
bool isValid(std::string_view text);

// The key's bytes as 64 lower-case hexadecimal digits (the form of the
// WireGuard control protocol), or none when the text is not a key.
std::optional<std::string> hex(std::string_view text);

// A new private key in text form, from the secure generator (as `wg genkey`
// makes one). Throws CryptoError when the generator fails.
std::string generatePrivateKey();

// The public key of a private key in text form (as `wg pubkey` gives it), or
// none when the text is not a key.
std::optional<std::string> publicKey(std::string_view privateKey);

}  // namespace WireGuardKey
}  // namespace pelorin
