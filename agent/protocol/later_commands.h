#pragma once

#include "agent/protocol/agent_dispatcher.h"

namespace pelorin {

// The commands whose work this agent does not do yet (settings export and
// import):
// each reads its arguments as its record, so a bad request still gets
// invalidArguments, and then fails with "failed" and a text that says
// nothing was changed. Never a pretended success.
void addLaterCommands(AgentCommandTable& table);

}  // namespace pelorin
