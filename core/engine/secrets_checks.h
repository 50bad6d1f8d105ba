#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/secrets_bundle.h"

namespace pelorin {

// What a password or a WireGuard key must be before the engine stores one
// that a client changes on its own. (Secrets that come with a whole
// configuration meet the same limits in the configuration's checks.) Each
// check answers the text that tells the user what is wrong, in the current
// language, or none.
namespace SecretsChecks {

inline constexpr std::size_t kMaxPasswordBytes = 256;

// A password the client program can take: 1 to 256 bytes of UTF-8 and no
// control character. `clientName` replaces the word "openfortivpn" in the
// text when the client program is called otherwise.
std::optional<std::string> passwordProblem(std::string_view password, std::string_view clientName);

// A private key that is a WireGuard key (an empty one only when
// `allowMissingPrivateKey`), and a preshared key that is empty or a key.
std::optional<std::string> exitKeysProblem(const ExitSecrets& secrets, bool allowMissingPrivateKey);

}  // namespace SecretsChecks

}  // namespace pelorin
