#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/directsets/agent_direct_sets.h"
#include "agent/forms/edit_forms.h"
#include "agent/model/agent_state.h"
#include "agent/model/edit_target.h"
#include "agent/platform/agent_platform.h"
#include "agent/protocol/agent_dispatcher.h"
#include "agent/protocol/command_records.h"
#include "agent/protocol/import_records.h"
#include "agent/scripts/server_scripts.h"
#include "agent/sync/agent_sync.h"
#include "agent/transfer/settings_transfer.h"
#include "core/base/time_point.h"
#include "core/client/pelorin_client.h"
#include "core/config/watchdog_settings.h"
#include "core/dispatch/cancellation.h"
#include "core/drafts/profile_draft.h"
#include "core/drafts/save_outcome.h"
#include "core/platform/file_storing.h"
#include "core/site/gateway_slots_client.h"
#include "core/site/gateway_slots_coordinator.h"

namespace pelorin {

// The reply of a certificate trust: the save's reply, and the gateway
// question when turning the connection on after the trust found its
// one-device gateway held by another device.
struct TrustReply {
  SaveReply save;
  std::optional<GatewayAskInfo> ask;

  JSONValue toJSON(JSONDates dates) const;
};

// The one object of the agent that owns its state and carries out its
// commands, through the daemon client and the platform. Lives on the main
// queue: every method and callback runs there. Commands that wait take a
// callback and call it once; a command that is refused throws an
// AgentFailure before it starts anything.
class AgentModel : public std::enable_shared_from_this<AgentModel> {
 public:
  using Clock = std::function<TimePoint()>;
  using Done = std::function<void()>;

  // How often the daemon's link and snapshot are refreshed.
  static constexpr double kRefreshSeconds = 2.0;

  AgentModel(std::shared_ptr<PelorinClient> client, std::shared_ptr<AgentPlatform> platform,
             Clock clock = now);

  // Starts the refresh loop; a second call while it runs starts nothing.
  void startTasks();
  // Stops the agent's own tasks and every server script still running (a
  // quit or a session that ends).
  void cancelTasks();
  bool hasTasks() const { return refresh_.has_value(); }

  // The whole tree, built afresh; changes nothing.
  AgentState state() const;
  // The capability words of hello, for the present state.
  std::vector<std::string> capabilities() const;

  // Switching on for an interface of protocol 1.6 or older: straight to the
  // service, never a gateway question.
  void setEnabled(const UUID& id, bool on, Done done);
  // Every other switch, through the gateway-aware path: a one-device
  // gateway held by another device answers with a question and stays off.
  // Without a slot coordinator nothing is ever asked.
  void setEnabledWithAsk(const UUID& id, bool on, std::function<void(EnableReply)> done);
  void connectGateway(const UUID& id, const std::optional<std::string>& choice, Done done);
  void probe(const UUID& id, std::function<void(RouteProbeReport)> done,
             std::function<void(AgentFailure)> failed);
  void deleteConnection(const UUID& id, Done done, std::function<void(AgentFailure)> failed);
  // Trusts the certificate the service reported for an internal profile,
  // when it is the one the user saw (`sha256`), and turns the connection
  // on. Never fails as a command: `done` gets the save's outcome; a failure
  // is also posted as an error notice.
  void trustCertificate(const UUID& id, const std::optional<std::string>& sha256,
                        std::function<void(TrustReply)> done);
  void reconnect(Done done);
  void clearLogs(const std::optional<UUID>& id, std::function<void(bool)> done);
  void disableAll(Done done);

  // The coordinator of one-device gateways; none without the site.
  void attachGatewaySlots(std::shared_ptr<GatewaySlotsCoordinator> slots) {
    gatewaySlots_ = std::move(slots);
  }

  // A form text of trusted fingerprints with the entries of `trusted` it
  // lacks appended, one a line; the text unchanged when it lacks none.
  static std::string mergeTrustedText(const std::string& text,
                                      const std::vector<std::string>& trusted);
  // An open profile form after its certificates were trusted: the stored
  // list and the fingerprints the text lacks, nothing else.
  static void takeTrustedCertificates(ProfileDraft& draft, const std::vector<std::string>& trusted);

  // One connection's choice for one watchdog check ("inherit", "on", "off").
  void setCheckOverride(const UUID& id, const std::string& check, const std::string& value,
                        Done done);
  // Periods outside what the watchdog takes are refused, not stored.
  void setWatchdog(const WatchdogSettings& settings, Done done);
  void setTearDownOnQuit(bool on, Done done);
  void setLaunchAtLogin(bool on);
  // Opens a new exit form from an exit code or WireGuard text, pasted or
  // read from a file off the main queue. Never fails as a command: every
  // problem is in the reply, and then no form opens.
  void importExit(const ExitImportArgs& args, std::function<void(ExitImportReply)> done);
  // One new connection form per readable openfortivpn file, in the order of
  // the paths; one problem line per file not taken.
  void importForti(const PathsArgs& args, std::function<void(FortiImportReply)> done);

  // The EditState record of the open form, none when it is not open.
  std::optional<EditState> openEditState(const EditTarget& target) const;
  // Opens an http or https address; `done` gets whether the browser opened.
  void openURL(const std::string& url, std::function<void(ResultReply)> done);
  // The exit-server script: made for an exit, run over SSH, stopped.
  ServerScripts& scripts() { return *scripts_; }
  bool cancelServerScript(const UUID& id) { return scripts_->cancelServerScript(id); }
  // Calls `done` once no server script runs any more (at once when none
  // does): a quit waits for the scripts it cancelled to end.
  void whenScriptsEnded(std::function<void()> done) { scripts_->whenIdle(std::move(done)); }
  void clearPendingImport();
  // Settings file export and import.
  SettingsTransfer& transfer() { return *transfer_; }

  // Settings sync. Turning it on, off, or deleting the site copy refreshes
  // the open forms' sync marks afterwards (a failed deletion changes
  // nothing); none of them fails as a command.
  void enableSync(std::function<void(SyncSetupReply)> done);
  void acceptSyncCode(std::string code, std::function<void(SyncSetupReply)> done);
  void disableSync(Done done);
  void deleteSyncData(std::function<void(ResultReply)> done);
  // The sync tick: 3 s after the tasks start, then 2 s after each unforced
  // pass request returned.
  static constexpr double kSyncTickFirstSeconds = 3.0;
  static constexpr double kSyncTickSeconds = 2.0;
  AgentSync& sync() { return *sync_; }

  // The open forms and the edit commands.
  EditForms& forms() { return *forms_; }
  const EditForms& forms() const { return *forms_; }
  // The direct-sets screen: own sets and, once given one, the catalogue.
  AgentDirectSets& directSets() { return *directSets_; }

  PelorinClient& client() { return *client_; }
  AgentPlatform& platform() { return *platform_; }

 private:
  void requireConnection(const UUID& id) const;
  void scheduleSyncTick(double delay, CancellationToken token);

  std::shared_ptr<PelorinClient> client_;
  std::shared_ptr<AgentPlatform> platform_;
  Clock clock_;
  std::shared_ptr<EditForms> forms_;
  std::shared_ptr<AgentDirectSets> directSets_;
  std::shared_ptr<ServerScripts> scripts_;
  std::optional<CancellationToken> refresh_;
  std::shared_ptr<AgentSync> sync_;
  CancellableWork syncTick_;
  std::shared_ptr<GatewaySlotsCoordinator> gatewaySlots_;
  // The client as gateway switching sees it; the switch's callbacks hold it
  // weakly, so it lives as long as the model.
  std::shared_ptr<GatewaySlotsClient> slotsLink_;
  // Where files to import are read and settings files written.
  std::shared_ptr<FileStoring> files_;
  std::shared_ptr<SettingsTransfer> transfer_;
};

// The command table over a model; hello is the dispatcher's own.
AgentCommandTable agentCommandTable(const std::shared_ptr<AgentModel>& model);

}  // namespace pelorin
