#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/model/agent_state.h"
#include "agent/platform/agent_platform.h"
#include "core/base/time_point.h"
#include "core/presentation/connection_row.h"

// The pieces of the state tree that follow from one source each; the model
// puts them together (AgentModel::state).
namespace pelorin::StateAssembly {

// The link's kind as the state names it.
enum class LinkKind { ready, connecting, unreachable, incompatible };

// Why the service cannot be used, from the link: none while it is ready or
// connecting. An unreachable link whose text begins with the client's
// no-access or not-running text (in any language) gets its own kind, title
// and guidance; any other text is the guidance itself.
std::optional<BlockerInfo> blocker(LinkKind kind, std::string_view message);

// The service holds another user's connections and one of them is on: this
// user's settings wait until all are off.
BlockerInfo otherUserBlocker();

// "!" with a blocker; the connected count while the link is ready; else "–".
std::string badge(bool hasBlocker, bool linkReady, std::int64_t connectedCount);

RowInfo row(const ConnectionRow& row);

// A row whose state is not known now (the service does not answer): it says
// so, in the idle tone, without figures, note or silence.
void markUnknown(RowInfo& row);

// Facts about the program; the log file names are worked out once.
AppInfo app(const AgentPlatform& platform);

// What one state is built from, read at one moment on the main executor.
struct Inputs {
  const PelorinConfiguration* configuration = nullptr;
  // None before the first one; while the link is unreachable or
  // incompatible, the last one known.
  const EngineSnapshot* snapshot = nullptr;
  LinkKind link = LinkKind::connecting;
  std::string linkMessage;                    // unreachable, incompatible
  std::optional<std::string> serviceVersion;  // ready
  std::vector<NoticeInfo> notices;
  std::optional<std::string> storageProblem;
  std::optional<std::string> secretsProblem;
  const AgentPlatform* platform = nullptr;
  TimePoint now;
  std::vector<JSONValue> edits;
  std::optional<ImportPreview> pendingImport;
  std::vector<ServerScriptProgress> serverScripts;
  std::optional<SyncInfo> sync;
};

// The whole tree from its inputs.
AgentState build(const Inputs& inputs);

}  // namespace pelorin::StateAssembly
