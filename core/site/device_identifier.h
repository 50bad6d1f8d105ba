#pragma once

#include <optional>
#include <string>

#include "core/http/device_key.h"

namespace pelorin {

// The identifier by which the site knows this device: the lower-case hex
// SHA-256 of its 65-byte public key; none while the key cannot be read.
std::optional<std::string> deviceIdentifier(const DeviceKey& key);

}  // namespace pelorin
