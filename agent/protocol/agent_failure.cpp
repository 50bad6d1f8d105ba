#include "agent/protocol/agent_failure.h"

#include "core/text/l10n.h"

namespace pelorin {

JSONValue AgentFailure::toJSON(JSONDates) const {
  return JSONValue{{"code", std::string(nameOf(code_))}, {"message", message_}};
}

AgentFailure AgentFailure::notAvailable(std::string_view command) {
  return AgentFailure(AgentErrorCode::failed,
                      tr("Команда %@ в этой версии агента ещё не работает: ничего не изменено",
                         std::string(command)));
}

}  // namespace pelorin
