#pragma once

#include "core/config/secrets_bundle.h"

namespace pelorin {

// Where the agent keeps the passwords and keys of all connections, as one
// whole bundle. Both operations block (a file, or the desktop secret
// service through an outside program) and run off the main queue; a
// failure throws an exception whose what() is the whole text for the user.
class SecretsVault {
 public:
  virtual ~SecretsVault() = default;
  // The stored bundle; an empty one when nothing is stored.
  virtual SecretsBundle load() = 0;
  // Replaces what is stored.
  virtual void save(const SecretsBundle& bundle) = 0;
};

}  // namespace pelorin
