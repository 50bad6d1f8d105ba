#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/uuid.h"
#include "core/config/gateway_pause.h"
#include "core/config/pelorin_configuration.h"
#include "core/config/secrets_bundle.h"
#include "core/engine/engine_state.h"
#include "core/protocol/helper_request.h"
#include "core/protocol/helper_response.h"

namespace pelorin {

class InternalSession;
class TunnelEngine;

// The handlers of the requests the engine's dispatch (`TunnelEngine::handle`)
// hands on: each changes the engine's state, its sessions and the system as
// the request asks, and answers it. Owned by the engine, which outlives it,
// and reaching the engine's shared state and its passes; called only on the
// engine's queue, except `answerHello`, which `submit` calls on the caller's
// thread. No handler throws for a request it refuses: that is a `failure`
// answer with a text in the current language.
class EngineRequests {
 public:
  EngineRequests(TunnelEngine& engine, EngineState& state) : engine_(engine), state_(state) {}

  EngineRequests(const EngineRequests&) = delete;
  EngineRequests& operator=(const EngineRequests&) = delete;

  // --- Configuration and secrets (configuration_requests.cpp,
  // secrets_requests.cpp) ---
  HelperResponse applyConfiguration(const PelorinConfiguration& configuration);
  HelperResponse stageRemote(const PelorinConfiguration& configuration,
                             const SecretsBundle& secrets);
  HelperResponse updateSecrets(const std::vector<SecretsChange>& changes);
  HelperResponse replaceAll(const PelorinConfiguration& configuration,
                            const SecretsBundle& secrets);

  // --- Switches (enable_requests.cpp) ---
  HelperResponse setEnabled(const UUID& id, bool enabled);
  HelperResponse disableAll();
  HelperResponse prepareUninstall();

  // --- The rest (engine_requests.cpp) ---
  HelperResponse pause(const UUID& id, const std::optional<GatewayPause>& pause);
  HelperResponse probe(const UUID& id);
  HelperResponse clearLogs(const std::optional<UUID>& id);
  // A configuration or secrets request of a user other than the owner:
  // refused while a connection is on, else it takes the service over. A
  // request that passes its checks first drops everything of the previous
  // owner (`dropPreviousOwner`), so the new owner starts from nothing;
  // one that does not changes nothing.
  HelperResponse takeOver(const HelperRequest& request, std::uint32_t peerUID);
  // What is wrong with a configuration or secrets request, found by the
  // checks its handler makes before it changes anything; none when it
  // passes (and for every other request).
  std::optional<std::string> settingsProblem(const HelperRequest& request) const;
  // Answers `hello` (on the caller's thread when `submit` answers it).
  HelperResponse answerHello(const HelperRequest::Hello& hello, std::uint32_t peerUID);

  // The step every configuration and enable request ends with: routes, split
  // DNS and the proxy bypass applied again, then a publish.
  void reapplyAndPublish();

  // The refusal of a request of another user while the owner's connections
  // are on.
  static HelperResponse usedByAnotherUser();
  // Tells the service's log that a request of `peerUID` was refused because
  // another user owns the service.
  void logRefusal(std::uint32_t peerUID);

 private:
  // Every session stopped and forgotten, with the resolutions of the
  // direct list, the enabled set and the gateway pauses.
  void stopAndForgetSessions();
  // The service as no user has set it: no configuration, secrets, sessions,
  // pauses or check results; the files, routes and DNS follow.
  void dropPreviousOwner();
  std::optional<std::string> secretsProblem(const std::vector<SecretsChange>& changes) const;

  // --- The steps of `applyConfiguration` (configuration_requests.cpp), on
  // the new configuration in force ---
  // The enabled set, the gateway pauses and the secrets keep only what the
  // configuration names (one exit at most enabled), and the state is
  // written; gives the ids whose pause was lifted.
  std::set<UUID> keepWhatTheConfigurationNames(const PelorinConfiguration& old);
  // Each internal session takes its new profile: stopped and forgotten when
  // its profile went, started when its pause was lifted, restarted when its
  // connection changed, else its domains follow the profile.
  void updateInternalSessions(const std::set<UUID>& liftedPauses);
  void updateInternalSession(const UUID& id, InternalSession& session,
                             const InternalProfile& before, const std::set<UUID>& liftedPauses);
  // The exit's session takes its new profile: stopped when its exit went or
  // is off, restarted when its connection changed, its DNS servers passed on
  // when only they changed.
  void updateExitSession();
  // Every enabled connection whose session neither runs, waits nor failed
  // is started.
  void startWhatShouldRun();

  TunnelEngine& engine_;
  EngineState& state_;
};

}  // namespace pelorin
