#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/store/blob_storing.h"

namespace pelorin {

// A record whose store is chosen later: the agent answers the interface
// before it has probed the secret service and moved the secrets there, so
// the vault is built over this blob, and every operation waits (off the
// main executor) until `settle` names the store, then goes to it. An
// operation that waits longer than the limit fails with a text for the user.
class DeferredBlob final : public BlobStoring {
 public:
  explicit DeferredBlob(std::chrono::milliseconds limit = std::chrono::seconds(150))
      : limit_(limit) {}

  // Names the store; only the first call counts.
  void settle(std::shared_ptr<BlobStoring> target);
  bool settled() const;

  std::optional<Bytes> read() override;
  void write(std::span<const std::uint8_t> bytes) override;
  std::string setAside() override;

 private:
  BlobStoring& target();

  std::chrono::milliseconds limit_;
  mutable std::mutex lock_;
  std::condition_variable settledChanged_;
  std::shared_ptr<BlobStoring> target_;
};

}  // namespace pelorin
