#pragma once

#include <memory>

#include "core/client/secrets_vault.h"
#include "core/store/blob_storing.h"

namespace pelorin {

// The secrets vault over one blob store: the whole bundle as its compact
// JSON (members sorted, no spaces or line breaks, no trailing newline). No
// record and an empty record load as an empty bundle. Every failure is a
// VaultError: `corrupt` for a record that does not decode (the record stays
// as it is until the next save), `unavailable` with the store's text.
class BlobSecretsVault final : public SecretsVault {
 public:
  explicit BlobSecretsVault(std::shared_ptr<BlobStoring> blob) : blob_(std::move(blob)) {}

  SecretsBundle load() override;
  void save(const SecretsBundle& bundle) override;

  // The record's bytes for a bundle.
  static std::string encode(const SecretsBundle& bundle);

 private:
  std::shared_ptr<BlobStoring> blob_;
};

}  // namespace pelorin
