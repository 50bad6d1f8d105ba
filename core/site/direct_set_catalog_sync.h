#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/base/time_point.h"
#include "core/config/direct_settings.h"
#include "core/crypto/ed25519.h"
#include "core/dispatch/work_queue.h"
#include "core/site/catalog_keyring.h"
#include "core/site/direct_set_catalog_http.h"

namespace pelorin {

// The owner of the user's direct-set settings, as the catalogue refresh
// uses it. Called on the owner's main queue.
class DirectSetStoring {
 public:
  virtual ~DirectSetStoring() = default;
  virtual DirectSettings directSettings() const = 0;
  // Applies the step to the settings and saves when anything changed (a
  // failed save is reported by the owner); `done` afterwards.
  virtual void saveDirectSettings(std::function<void(DirectSettings&)> step,
                                  std::function<void()> done) = 0;
};

// What the last catalogue refresh came to.
struct DirectSetCatalogStatus {
  enum class Kind : std::uint8_t { ok, failed, idle, checking };
  Kind kind = Kind::idle;
  std::optional<TimePoint> time;  // ok: when the refresh started
  std::string message;            // failed: why, for the user

  static DirectSetCatalogStatus ok(TimePoint at) { return {Kind::ok, at, {}}; }
  static DirectSetCatalogStatus failed(std::string why) {
    return {Kind::failed, {}, std::move(why)};
  }
  friend bool operator==(const DirectSetCatalogStatus&, const DirectSetCatalogStatus&) = default;
};

// Keeps the site's signed direct-set catalogue for this computer's country
// in the user's settings: a conditional request at most daily (every half
// hour after a failure, at once when the country changed), verified with
// the key ring before anything is stored. A failure leaves the cached
// catalogue as it was. Lives on the agent's main queue; only the exchange
// runs on the queue's workers.
class DirectSetCatalogSync : public std::enable_shared_from_this<DirectSetCatalogSync> {
 public:
  static constexpr double kDueAfter = 86400;
  static constexpr double kDueAfterFailure = 1800;

  using Country = std::function<std::string()>;
  using Clock = std::function<TimePoint()>;

  static std::shared_ptr<DirectSetCatalogSync> make(
      WorkQueue& queue, std::shared_ptr<DirectSetCatalogTransport> transport,
      std::weak_ptr<DirectSetStoring> store, CatalogKeyring keyring, Country country, Clock clock);
  // Only through `make`: pending work finds the sync through its shared owner.
  class MakeKey {
    friend class DirectSetCatalogSync;
    MakeKey() = default;
  };
  DirectSetCatalogSync(MakeKey, WorkQueue& queue,
                       std::shared_ptr<DirectSetCatalogTransport> transport,
                       std::weak_ptr<DirectSetStoring> store, CatalogKeyring keyring,
                       Country country, Clock clock);

  const DirectSetCatalogStatus& status() const { return status_; }
  // Told of every change of the status.
  void setStatusObserver(std::function<void(const DirectSetCatalogStatus&)> observer) {
    observer_ = std::move(observer);
  }

  // Refreshes when due; `done` afterwards (at once when not due).
  void refreshIfDue(std::function<void()> done);
  // `done(true)` when the refresh ended ok; false when it failed or did not
  // run (one was running already, or the store is gone).
  void refresh(std::function<void(bool)> done);

 private:
  void setStatus(DirectSetCatalogStatus status);
  void finish(DirectSetCatalogStatus status, bool result, const std::function<void(bool)>& done);

  WorkQueue& queue_;
  const std::shared_ptr<DirectSetCatalogTransport> transport_;
  const std::weak_ptr<DirectSetStoring> store_;
  const CatalogKeyring keyring_;
  const Country country_;
  const Clock clock_;
  std::function<void(const DirectSetCatalogStatus&)> observer_;
  DirectSetCatalogStatus status_;
  std::optional<TimePoint> lastAttempt_;
  std::optional<std::string> lastCountry_;
  bool running_ = false;
};

}  // namespace pelorin
