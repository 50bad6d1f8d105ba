/*
 * Turns a thrown failure into the object under "error" in a reply.
 */
#include "agent/protocol/agent_failure.h"

namespace pelorin {

JSONValue AgentFailure::toJSON(JSONDates) const {
  return JSONValue{{"code", std::string(nameOf(code_))}, {"message", message_}};
}

}  // namespace pelorin
