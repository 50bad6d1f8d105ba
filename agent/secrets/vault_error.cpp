/*
 * Builds the two kinds of vault error, each with its user text prepared first.
 */
#include "agent/secrets/vault_error.h"

#include "core/text/l10n.h"

namespace pelorin {

VaultError VaultError::corrupt(std::string name) {
  const std::string description =
      tr("запись «%@» повреждена. Удалите её или импортируйте файл настроек", name);
  return VaultError(Kind::corrupt, std::move(name), description);
}

VaultError VaultError::unavailable(std::string text) {
  // Copied before the move below, which may leave `text` empty.
  const std::string description = text;
  return VaultError(Kind::unavailable, std::move(text), description);
}

}  // namespace pelorin
