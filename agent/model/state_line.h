#pragma once

#include <optional>
#include <string>

#include "agent/model/agent_state.h"

namespace pelorin {

// Writes the state event line ({"data": state, "event": "state"}) exactly as
// the line framing would write the whole tree, without building the tree:
// the members are written one by one in key order, and the two large ones,
// the configuration and the snapshot, are written again only when they
// changed since the last line. One writer per session, on the main queue.
class StateLineWriter {
 public:
  std::string eventLine(const AgentState& state);

 private:
  std::string encode(const AgentState& state);

  std::optional<PelorinConfiguration> configuration_;
  std::string configurationText_;
  std::optional<EngineSnapshot> snapshot_;
  std::string snapshotText_;
};

}  // namespace pelorin
