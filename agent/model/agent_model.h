#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/forms/edit_forms.h"
#include "agent/model/agent_state.h"
#include "agent/model/edit_target.h"
#include "agent/platform/agent_platform.h"
#include "agent/protocol/agent_dispatcher.h"
#include "agent/protocol/command_records.h"
#include "agent/scripts/server_scripts.h"
#include "core/base/time_point.h"
#include "core/client/pelorin_client.h"
#include "core/dispatch/cancellation.h"

namespace pelorin {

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
  void cancelTasks();
  bool hasTasks() const { return refresh_.has_value(); }

  // The whole tree, built afresh; changes nothing.
  AgentState state() const;
  // The capability words of hello, for the present state.
  std::vector<std::string> capabilities() const;

  // Switching on for an interface of protocol 1.6 or older: no gateway
  // question.
  void setEnabledPlain(const UUID& id, Done done);
  // Every other switch. Without gateway-slot coordination nothing is ever
  // asked: the reply has no question.
  void setEnabledAsking(const UUID& id, bool on, std::function<void(EnableReply)> done);
  void connectGateway(const UUID& id, const std::optional<std::string>& choice, Done done);
  void probe(const UUID& id, std::function<void(RouteProbeReport)> done,
             std::function<void(AgentFailure)> failed);
  void deleteConnection(const UUID& id, Done done, std::function<void(AgentFailure)> failed);
  void setLaunchAtLogin(bool on);
  // Opens an http or https address; `done` gets whether the browser opened.
  void openURL(const std::string& url, std::function<void(ResultReply)> done);
  // The exit-server script: made for an exit, run over SSH, stopped.
  ServerScripts& scripts() { return *scripts_; }
  bool cancelServerScript(const UUID& id) { return scripts_->cancelServerScript(id); }
  void clearPendingImport();

  // The open forms and the edit commands.
  EditForms& forms() { return *forms_; }
  const EditForms& forms() const { return *forms_; }

  PelorinClient& client() { return *client_; }
  AgentPlatform& platform() { return *platform_; }

 private:
  void requireConnection(const UUID& id) const;

  std::shared_ptr<PelorinClient> client_;
  std::shared_ptr<AgentPlatform> platform_;
  Clock clock_;
  std::shared_ptr<EditForms> forms_;
  std::shared_ptr<ServerScripts> scripts_;
  std::optional<CancellationToken> refresh_;
};

// The command table over a model; hello is the dispatcher's own.
AgentCommandTable agentCommandTable(const std::shared_ptr<AgentModel>& model);

}  // namespace pelorin
