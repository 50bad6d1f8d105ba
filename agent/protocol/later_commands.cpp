/*
 * Registers the transfer commands with handlers that decode their arguments and then report
 * failure through the done callback, doing no other work.
 */
#include "agent/protocol/later_commands.h"

#include "agent/protocol/command_records.h"

namespace pelorin {

namespace {

// Reads the arguments (none for Args = void), then refuses.
template <typename Args>
AgentCommand refusedAfterReading() {
  return {[](const AgentCall& call, AgentCommandDone done) {
    // The decoded value is dropped; decoding matters because its exception leaves the handler
    // before done is called.
    if constexpr (!std::is_void_v<Args>) call.arguments<Args>();
    done(std::make_exception_ptr(AgentFailure::notAvailable(call.command)));
  }};
}

}  // namespace

void addLaterCommands(AgentCommandTable& table) {
  table.emplace("transfer.export", refusedAfterReading<PathArgs>());
  table.emplace("transfer.importOpen", refusedAfterReading<PathArgs>());
  table.emplace("transfer.importConfirm", refusedAfterReading<void>());
}

}  // namespace pelorin
