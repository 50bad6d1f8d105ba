#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "agent/forms/edit_forms.h"
#include "agent/model/agent_state.h"
#include "agent/platform/agent_platform.h"
#include "agent/protocol/agent_failure.h"
#include "agent/protocol/command_records.h"
#include "agent/protocol/server_script_records.h"
#include "agent/ssh/script_run.h"
#include "core/client/pelorin_client.h"
#include "core/dispatch/cancellation.h"
#include "core/drafts/exit_draft.h"

namespace pelorin {

// The exit-server setup script of the agent: the script made for one exit,
// its runs over SSH (at most one per exit) with their progress for the
// state, and stopping them. Lives on the main queue with the model that owns
// it; only the runs' output tails are touched from the runner's threads.
class ServerScripts : public std::enable_shared_from_this<ServerScripts> {
 public:
  template <typename T>
  using Reply = std::function<void(T)>;
  using Failed = std::function<void(AgentFailure)>;

  ServerScripts(std::shared_ptr<PelorinClient> client, std::shared_ptr<AgentPlatform> platform,
                std::shared_ptr<EditForms> forms);
  // Stops every run still under way: no ssh outlives the agent.
  ~ServerScripts();
  ServerScripts(const ServerScripts&) = delete;
  ServerScripts& operator=(const ServerScripts&) = delete;

  // The script for an exit, from its open form when there is one (even an
  // unsaved one), else from the stored exit and its stored keys. Refused
  // when the exit's values would not pass the form's checks.
  void serverScript(const UUID& id, Reply<ServerScriptReply> done, Failed failed);

  // Runs the exit's script on its server. Refused at once (throws) without
  // ssh or while the exit already has a run; a failed, timed-out or stopped
  // script is a reply with `ok` false, not a failure. The password goes to
  // the runner and nowhere else. Cancelling `cancellation` stops this run
  // as `cancelServerScript` does (the session that asked for it ended).
  void runServerScript(RunServerScriptArgs args, Reply<RunServerScriptReply> done, Failed failed,
                       CancellationToken cancellation = CancellationToken());

  // Asks the exit's run to stop; false when the exit has no run. The run
  // stays listed until its command has finished.
  bool cancelServerScript(const UUID& id);
  // Asks every run to stop, as `cancelServerScript` does.
  void cancelAll();
  // Calls `done` once no run is under way (at once when none is).
  void whenIdle(std::function<void()> done);

  // The runs under way, in the order they were started.
  std::vector<ServerScriptProgress> progress() const;

  // What a finished run would change in the exit's form: from its open
  // form, else from the stored exit; nothing for an unknown exit.
  std::pair<ServerScriptFields, ServerScriptApplied> previewScriptResult(
      const UUID& id, const WireGuardServerScript::Result& result, std::string_view host,
      bool ok) const;

  // The reply's flags from the runner's result and whether a cancel was
  // asked for: a cancel after success changes nothing, and a run that
  // timed out stays timed out.
  static RunServerScriptReply settledReply(const ServerScriptResult& result, bool cancelRequested);

 private:
  using Prepared =
      std::function<void(std::optional<ServerScriptReply>, std::optional<AgentFailure>)>;

  const ExitDraft* openDraft(const UUID& id) const;
  // Never throws: the outcome goes to `done`.
  void prepare(const UUID& id, Prepared done);
  ServerScriptReply scriptFor(const ExitDraft& draft, const char* source) const;
  void launch(const UUID& id, const std::shared_ptr<ScriptRun>& run, ServerScriptRequest request,
              Reply<RunServerScriptReply> done);
  void finish(const UUID& id, const std::shared_ptr<ScriptRun>& run,
              const ServerScriptResult& result, const std::string& host,
              Reply<RunServerScriptReply> done);
  void removeScriptRun(const UUID& id, const std::shared_ptr<ScriptRun>& run);

  std::shared_ptr<PelorinClient> client_;
  std::shared_ptr<AgentPlatform> platform_;
  std::shared_ptr<EditForms> forms_;
  std::map<UUID, std::shared_ptr<ScriptRun>> runs_;
  std::vector<std::function<void()>> idleWaiters_;
  std::int64_t runCounter_ = 0;
};

}  // namespace pelorin
