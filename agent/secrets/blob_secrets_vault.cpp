#include "agent/secrets/blob_secrets_vault.h"

#include "agent/secrets/vault_error.h"
#include "core/base/bytes.h"
#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Blob stores outside this folder report plain exceptions; the vault hands
// every failure on as a VaultError.
template <typename Body>
auto asVaultError(Body body) {
  try {
    return body();
  } catch (const VaultError&) {
    throw;
  } catch (const std::exception& error) {
    throw VaultError::unavailable(error.what());
  }
}

}  // namespace

std::string BlobSecretsVault::encode(const SecretsBundle& bundle) {
  return writeCompactJSON(bundle.toJSON(JSONDates::secondsSince1970));
}

SecretsBundle BlobSecretsVault::load() {
  const std::optional<Bytes> record = asVaultError([&] { return blob_->read(); });
  if (!record || record->empty()) return SecretsBundle{};
  try {
    const JSONValue document = parseJSON(toString(*record));
    JSONReader reader(document, JSONDates::secondsSince1970);
    reader.expectObject();
    return reader.decode<SecretsBundle>();
  } catch (const std::exception&) {
    throw VaultError::corrupt(tr("Пелорин: пароли и ключи подключений"));
  }
}

void BlobSecretsVault::save(const SecretsBundle& bundle) {
  const std::string text = encode(bundle);
  asVaultError([&] { blob_->write(bytesOf(text)); });
}

}  // namespace pelorin
