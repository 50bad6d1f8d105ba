#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/client/gateway_slots.h"
#include "core/config/pelorin_configuration.h"
#include "core/dispatch/work_queue.h"
#include "core/protocol/engine_snapshot.h"
#include "core/site/gateway_slot_tickets.h"
#include "core/site/gateway_slots_client.h"
#include "core/site/gateway_slots_transport.h"

namespace pelorin {

// Coordinates one-device-per-login gateways between the user's devices
// through the site's slots. It watches each snapshot the daemon client
// receives: a connected session holding the slot beats, a disabled one gives
// it back, a session the gateway threw out is paused while another live
// device holds the slot and resumed when it lets go, and a connected session
// without a ticket takes a free slot. Switch-overs started by the user are
// shown in the decorated snapshot.
//
// Everything runs on the client's main queue; site exchanges run on its
// worker pool and come back to the queue. At most one coordinator
// operation per profile runs at a time (the switching calls `otherHolder`,
// `claim` and `release` run outside that guard). Pending work holds the
// coordinator weakly, and the coordinator holds the client weakly.
class GatewaySlotsCoordinator final : public GatewaySlots,
                                      public std::enable_shared_from_this<GatewaySlotsCoordinator> {
 public:
  using DeviceName = std::function<std::string()>;
  using Clock = std::function<TimePoint()>;
  using TicketObserver =
      std::function<void(const UUID& profile, const std::optional<GatewaySlotTicket>& ticket)>;
  using Done = std::function<void()>;

  // Loads the tickets once; starts nothing.
  static std::shared_ptr<GatewaySlotsCoordinator> make(
      WorkQueue& queue, std::shared_ptr<GatewaySlotsTransport> transport,
      std::shared_ptr<GatewaySlotTicketStoring> store, bool holdsInClient, DeviceName deviceName,
      Clock clock);

  void setClient(std::weak_ptr<GatewaySlotsClient> client) { client_ = std::move(client); }
  // As `setClient`, keeping the link alive: for a link that holds the
  // daemon client only weakly, so no cycle forms.
  void keepClient(std::shared_ptr<GatewaySlotsClient> client) {
    client_ = client;
    keptClient_ = std::move(client);
  }
  void setOnTicket(TicketObserver observer) { onTicket_ = std::move(observer); }

  // Reconciles with a snapshot the client just received; starts the
  // operations it needs and returns at once.
  void update(const EngineSnapshot& snapshot, const PelorinConfiguration& configuration) override;
  // The snapshot to publish: sessions switching over from another device
  // show as connecting with the holder's name.
  EngineSnapshot decorateSnapshot(EngineSnapshot snapshot) override;

  // Another live device holding the profile's slot, remembered for a claim
  // with a choice; none when the slot is free, ours, or cannot be listed.
  void otherHolder(const UUID& profile,
                   std::function<void(std::optional<GatewaySlotState::Holder>)> done);
  // Takes the slot; with a choice the holder is paused for it and a
  // switch-over starts. A failure other than "signed out" posts a warning.
  void claim(const UUID& profile, std::optional<GatewayPauseChoice> choice, Done done);
  // Forgets the ticket, then gives the slot back (its outcome is ignored).
  void release(const UUID& profile, Done done);

  const std::map<UUID, GatewaySlotTicket>& tickets() const { return tickets_; }
  bool switchingOver(const UUID& profile) const { return takeovers_.contains(profile); }

  // Only through `make`: pending work finds the coordinator through its
  // shared owner.
  class MakeKey {
    friend class GatewaySlotsCoordinator;
    MakeKey() = default;
  };
  GatewaySlotsCoordinator(MakeKey, WorkQueue& queue,
                          std::shared_ptr<GatewaySlotsTransport> transport,
                          std::shared_ptr<GatewaySlotTicketStoring> store, bool holdsInClient,
                          DeviceName deviceName, Clock clock);

 private:
  struct Watch {
    std::optional<TimePoint> lastBeat;
    std::optional<TimePoint> handledKick;
    std::optional<TimePoint> nextCheck;
    std::optional<TimePoint> adoptFailedAt;
    bool busy = false;
  };
  struct Takeover {
    std::optional<std::string> holder;
    TimePoint started;
    std::optional<TimePoint> connectedAt;
    bool droppedOnce = false;
    bool seenEnabled = false;
  };
  template <typename T>
  struct SiteOutcome {
    std::optional<T> value;
    std::optional<GatewaySlotError> error;
  };
  using Operation = std::function<void(GatewaySlotsCoordinator&, Done)>;

  template <typename T>
  void ask(std::function<T(GatewaySlotsTransport&)> work,
           std::function<void(GatewaySlotsCoordinator&, SiteOutcome<T>)> then);

  void runGuarded(const UUID& profile, Operation operation);
  void setTicket(const UUID& profile, const std::optional<GatewaySlotTicket>& ticket);
  // Forgets the ticket only while it still carries this token.
  void forgetTicket(const UUID& profile, const std::string& token);
  void reclaim(const UUID& profile, Done done);
  void beat(const UUID& profile, Done done);
  void slotState(const UUID& profile, std::function<void(std::optional<GatewaySlotState>)> done);
  void listedState(const UUID& profile, std::function<void(std::optional<GatewaySlotState>)> done);
  void pauseInDaemon(const UUID& profile, const std::optional<GatewayPause>& pause, Done done);
  void handleKick(const UUID& profile, bool wasPaused, Done done);
  void resume(const UUID& profile, Done done);
  void checkPause(const UUID& profile, const GatewayPause& current, Done done);
  void adopt(const UUID& profile, Done done);
  void trackSession(const UUID& profile, const SessionSnapshot& session, TimePoint now);
  void noteAdoptFailure(const UUID& profile);

  WorkQueue& queue_;
  const std::shared_ptr<GatewaySlotsTransport> transport_;
  const std::shared_ptr<GatewaySlotTicketStoring> store_;
  const DeviceName deviceName_;
  const Clock clock_;
  const bool holdsInClient_;
  TicketObserver onTicket_;
  std::weak_ptr<GatewaySlotsClient> client_;
  std::shared_ptr<GatewaySlotsClient> keptClient_;
  std::map<UUID, GatewaySlotTicket> tickets_;
  std::map<UUID, Watch> watches_;
  std::map<UUID, Takeover> takeovers_;
  std::map<UUID, std::string> askedHolders_;
  std::map<UUID, GatewayPause> lastPauses_;
};

}  // namespace pelorin
