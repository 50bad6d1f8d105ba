/*
 * In-memory doubles for what gateway slot coordination talks to: the daemon client, the ticket
 * store and the slot service. A test sets the public fields to choose the answers, runs the code,
 * then reads the recorded calls from the same objects. Callbacks run before the method that takes
 * them returns, and nothing is locked, so use from several threads needs outside synchronisation.
 */
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/site/gateway_slot_tickets.h"
#include "core/site/gateway_slots_client.h"
#include "core/site/gateway_slots_transport.h"

namespace pelorin::testlab {

// The daemon client as slot coordination sees it: records what reaches the
// daemon and which notices were shown (a text shown already is not added).
class RecordingSlotsClient : public GatewaySlotsClient {
 public:
  struct PauseRequest {
    UUID profile;
    std::optional<GatewayPause> pause;
    friend bool operator==(const PauseRequest&, const PauseRequest&) = default;
  };
  struct Toggle {
    UUID profile;
    bool on;
    friend bool operator==(const Toggle&, const Toggle&) = default;
  };

  bool linkReady() const override { return ready; }
  void sendPause(const UUID& profile, const std::optional<GatewayPause>& pause,
                 std::function<void(std::optional<std::string>)> done) override {
    // Recorded before the callback and whatever pauseFailure holds, so a failed pause is listed
    // too.
    pauses.push_back({profile, pause});
    done(pauseFailure);
  }
  void refresh() override { ++refreshes; }
  void postNotice(Notice kind, const std::string& text) override {
    // Only the text is compared: the same text under another kind is dropped as well.
    for (const auto& shown : notices)
      if (shown.second == text) return;
    notices.emplace_back(kind, text);
  }
  const PelorinConfiguration& configuration() const override { return config; }
  // The pointer leads into `current` and is no longer valid once that is reset.
  const EngineSnapshot* snapshot() const override { return current ? &*current : nullptr; }
  std::optional<bool> pendingToggle(const UUID& profile) const override {
    auto found = pending.find(profile);
    // No entry and a pending "off" differ: the first gives nullopt, the second false.
    if (found == pending.end()) return std::nullopt;
    return found->second;
  }
  void markPendingToggle(const UUID& profile, bool on) override {
    // `pending` keeps the latest value while `marks` keeps the history: on, then off leaves false
    // here and two entries there.
    pending[profile] = on;
    marks.push_back({profile, on});
  }
  void removePendingToggle(const UUID& profile) override { pending.erase(profile); }
  void setEnabled(const UUID& profile, bool on, std::function<void()> done) override {
    daemonToggles.push_back({profile, on});
    // Cleared before the callback, which therefore finds no pending toggle. config and current
    // stay as they are; a test that needs the new state there sets it itself.
    pending.erase(profile);
    done();
  }

  bool ready = true;
  std::optional<std::string> pauseFailure;
  std::vector<PauseRequest> pauses;
  int refreshes = 0;
  std::vector<std::pair<Notice, std::string>> notices;
  PelorinConfiguration config;
  std::optional<EngineSnapshot> current;
  std::map<UUID, bool> pending;
  std::vector<Toggle> marks;
  std::vector<Toggle> daemonToggles;
};

// Tickets in memory, counting saves.
class MemoryTicketStore : public GatewaySlotTicketStoring {
 public:
  std::map<UUID, GatewaySlotTicket> loadTickets() override { return tickets; }
  void saveTickets(const std::map<UUID, GatewaySlotTicket>& all) override {
    // Replaces the whole map, so a ticket missing from `all` is gone afterwards.
    tickets = all;
    ++saves;
  }
  std::map<UUID, GatewaySlotTicket> tickets;
  int saves = 0;
};

// A slot service whose answers the test sets, recording every call as
// "list", "claim <slot> <name> <choice>" or "<op> <token>".
class ScriptedSlots : public GatewaySlotsTransport {
 public:
  std::vector<GatewaySlotState> list() override {
    calls.push_back("list");
    // The call is already recorded, so failed ones show in `calls`. The error stays set until the
    // test clears it.
    if (listError) throw *listError;
    return slots;
  }
  GatewaySlotClaim claim(const std::string& slot, const std::string& name,
                         std::optional<GatewayPauseChoice> pause) override {
    // The line holds the name and choice, as in "claim mac none"; the slot goes to
    // lastClaimedSlot.
    calls.push_back("claim " + name + " " +
                    (pause ? std::string(nameOf(*pause)) : std::string("none")));
    lastClaimedSlot = slot;
    if (claimError) throw *claimError;
    // The first success gives "token-1". A claim that throws uses up no number, and `slots` is not
    // updated by a claim.
    return {GatewaySlotState{slot, "me", GatewaySlotState::Holder{"me", name, {}, {}, true}, {}},
            "token-" + std::to_string(++issued)};
  }
  GatewaySlotState hold(const std::string& token, GatewaySlotOp op) override {
    calls.push_back(std::string(nameOf(op)) + " " + token);
    // Errors are set per operation, so one can fail while others return heldState, whatever the
    // token.
    auto error = holdErrors.find(op);
    if (error != holdErrors.end()) throw error->second;
    return heldState;
  }

  // Empties the record as it returns it, so the next check sees only later calls.
  std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

  std::vector<GatewaySlotState> slots;
  std::optional<GatewaySlotError> listError;
  std::optional<GatewaySlotError> claimError;
  std::map<GatewaySlotOp, GatewaySlotError> holdErrors;
  GatewaySlotState heldState;
  std::vector<std::string> calls;
  std::string lastClaimedSlot;
  int issued = 0;
};

}  // namespace pelorin::testlab
