#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/protocol/agent_dispatcher.h"
#include "agent/protocol/command_records.h"
#include "core/base/uuid.h"
#include "core/client/pelorin_client.h"
#include "core/dispatch/work_queue.h"
#include "core/site/client_site_links.h"
#include "core/site/direct_set_catalog_sync.h"
#include "core/site/direct_sets_reply.h"

namespace pelorin {

// The direct-sets screen's commands: the user's own sets kept in the daemon
// client's configuration, and the site's catalogue when the agent has one.
// Every command does its change (and after a change asks the service for
// its snapshot again), then answers the whole section as it now stands.
// Lives on the agent's main queue; callbacks come there.
class AgentDirectSets : public std::enable_shared_from_this<AgentDirectSets> {
 public:
  using Reply = std::function<void(DirectSetsReply)>;
  using Country = std::function<std::string()>;

  explicit AgentDirectSets(std::weak_ptr<PelorinClient> client);

  // The owner of the choices, for the catalogue refresh to save into.
  std::weak_ptr<DirectSetStoring> store() const { return store_; }
  // How long the catalogue task waits before its first check, and between
  // checks (each check fetches only when a refresh is due).
  static constexpr double kFirstCatalogCheck = 7;
  static constexpr double kCatalogCheckEvery = 60;

  // Without a refresh the section says that no catalogue is available. The
  // queue is the one the catalogue task waits on.
  void setCatalogSync(std::shared_ptr<DirectSetCatalogSync> sync, WorkQueue& queue);
  const std::shared_ptr<DirectSetCatalogSync>& catalogSync() const { return sync_; }
  // The country of the system locale, shown while no catalogue is cached.
  void setLocaleCountry(Country country) { localeCountry_ = std::move(country); }

  // The catalogue task: checks whether the catalogue is due, first after
  // kFirstCatalogCheck and then kCatalogCheckEvery after each check ended.
  // Nothing without a refresh; a second start while it runs starts nothing.
  void startCatalogTask();
  void stopCatalogTask();

  // The section as it stands; changes nothing.
  DirectSetsReply reply(std::optional<bool> saved = {},
                        std::optional<std::string> problem = {}) const;

  // Stores an own set from its text: a new set (no id) is switched on, a
  // known one keeps its switch. A refused set comes back as `saved` false
  // with the reason in `problem`, and nothing was stored; so does a set
  // whose save failed.
  void saveOwn(const DirectSetSaveArgs& args, Reply done);
  void setOwn(const UUID& id, bool on, Reply done);
  void deleteOwn(const UUID& id, Reply done);
  void setCatalog(const std::string& id, bool on, Reply done);
  // Fetches the catalogue now (nothing without a refresh); a failure is the
  // reply's status.
  void refresh(Reply done);

 private:
  // `then` once the service's snapshot was asked for again (at once when
  // the service is not reachable now): the window lists the direct domains
  // from it, so a domain that no set holds any more leaves that list with
  // the command's answer, not at the next refresh.
  void afterSnapshot(std::function<void()> then) const;
  // `done` with the reply after the snapshot, once this object is still there.
  std::function<void()> replying(Reply done) const;
  void checkCatalogAfter(double seconds);

  std::weak_ptr<PelorinClient> client_;
  std::shared_ptr<ClientDirectSets> store_;
  std::shared_ptr<DirectSetCatalogSync> sync_;
  Country localeCountry_;
  WorkQueue* queue_ = nullptr;
  bool catalogTask_ = false;
  // Counts the task's starts and stops: a check begun by an earlier run
  // schedules nothing.
  std::uint64_t catalogRun_ = 0;
  CancellableWork catalogWait_;
};

// The directSets.* commands over the direct sets the lookup gives.
void addDirectSetCommands(AgentCommandTable& table,
                          std::function<std::shared_ptr<AgentDirectSets>(const AgentCall&)> sets);

}  // namespace pelorin
