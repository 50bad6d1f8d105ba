/*
 * Stands in for a blob store that is chosen later: calls wait until settle supplies the target,
 * then go straight to it.
 */
#include "agent/app/deferred_blob.h"

#include <stdexcept>

#include "core/text/l10n.h"

namespace pelorin {

// The first non-null target stays for good; later calls and null ones change nothing and wake
// nobody.
void DeferredBlob::settle(std::shared_ptr<BlobStoring> target) {
  {
    std::lock_guard guard(lock_);
    if (target_ || !target) return;
    target_ = std::move(target);
  }
  settledChanged_.notify_all();
}

bool DeferredBlob::settled() const {
  std::lock_guard guard(lock_);
  return target_ != nullptr;
}

// Returns at once when settled, otherwise blocks the caller for up to `limit_` and then throws.
// The reference outlives the lock because settle never replaces a target.
BlobStoring& DeferredBlob::target() {
  std::unique_lock guard(lock_);
  if (!settledChanged_.wait_for(guard, limit_, [&] { return target_ != nullptr; })) {
    throw std::runtime_error(tr("Хранилище паролей ещё не готово: повторите через минуту"));
  }
  return *target_;
}

std::optional<Bytes> DeferredBlob::read() {
  return target().read();
}

void DeferredBlob::write(std::span<const std::uint8_t> bytes) {
  target().write(bytes);
}

std::string DeferredBlob::setAside() {
  return target().setAside();
}

}  // namespace pelorin
