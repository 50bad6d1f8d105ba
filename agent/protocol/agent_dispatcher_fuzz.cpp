// Request bytes as the agent reads them: cut into lines (with a small line
// limit, so over-long lines happen), each handed to a greeted dispatcher
// whose commands read every kind of argument record. Every non-empty line
// gets exactly one reply, and every reply is one JSON object with either
// "ok" or "error".

#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/protocol/agent_dispatcher.h"
#include "agent/protocol/command_records.h"
#include "agent/session/request_line_reader.h"
#include "core/json/json_text.h"

namespace {

using namespace pelorin;

// Makes a command that decodes its arguments as Args, drops the record and answers with an empty
// object. A record that does not decode throws out of the handler before done() is called, so the
// reply then has to come from the dispatcher's own error path.
template <typename Args>
AgentCommand reading() {
  return {[](const AgentCall& call, AgentCommandDone done) {
    call.arguments<Args>();
    done(JSONValue::object());
  }};
}

// Pairs command names with argument records, so input that names a command reaches that record's
// decoder; "state" alone ignores its arguments.
std::shared_ptr<AgentDispatcher> makeDispatcher() {
  AgentCommandTable table{
      {"connection.setEnabled", reading<EnableArgs>()},
      {"connection.connectGateway", reading<ConnectGatewayArgs>()},
      {"connection.delete", reading<IDArgs>()},
      {"connection.trustCertificate", reading<TrustCertificateArgs>()},
      {"logs.clear", reading<OptionalIDArgs>()},
      {"logs.watchdog", reading<WatchdogLogArgs>()},
      {"logs.connection", reading<ConnectionLogArgs>()},
      {"edit.new", reading<EditNewArgs>()},
      {"edit.open", reading<EditTargetArgs>()},
      {"edit.update", reading<EditUpdateArgs>()},
      {"edit.importExit", reading<ExitImportArgs>()},
      {"edit.importForti", reading<PathsArgs>()},
      {"settings.checkOverride", reading<CheckOverrideArgs>()},
      {"settings.watchdog", reading<WatchdogArgs>()},
      {"settings.tearDownOnQuit", reading<BoolArgs>()},
      {"transfer.export", reading<PathArgs>()},
      {"exit.runServerScript", reading<RunServerScriptArgs>()},
      {"directSets.setCatalog", reading<DirectSetToggleArgs>()},
      {"directSets.setOwn", reading<DirectSetOwnToggleArgs>()},
      {"directSets.saveOwn", reading<DirectSetSaveArgs>()},
      {"sync.acceptCode", reading<CodeArgs>()},
      {"system.open", reading<URLArgs>()},
      {"state", {[](const AgentCall&, AgentCommandDone done) { done(JSONValue::object()); }}},
  };
  return std::make_shared<AgentDispatcher>(std::move(table),
                                           AgentHelloContext{"2.3.28", "linux", nullptr, nullptr});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A new dispatcher for each input, so no greeting state carries over from the input before.
  auto dispatcher = makeDispatcher();
  // Without a greeting the dispatcher refuses commands with badRequest before it looks at their
  // arguments. Major 1 matches kAgentProtocol, so this hello is accepted; its reply is dropped.
  dispatcher->handleLine(
      R"({"cmd":"hello","id":0,"args":{"client":"f","clientVersion":"1","protocol":{"major":1,"minor":7}}})",
      [](std::string) {});
  RequestLineSplitter splitter(4096, nullptr, [&](std::string line) {
    if (line.empty()) return;
    int replies = 0;
    dispatcher->handleLine(line, [&](std::string reply) {
      ++replies;
      if (reply.empty() || reply.back() != '\n') std::abort();
      reply.pop_back();
      const JSONValue value = parseJSON(reply);
      // The two contains() results are equal when both keys are there or neither is, so the
      // fallback line "{}" aborts here too.
      if (!value.is_object() || (value.contains("ok") == value.contains("error"))) std::abort();
    });
    // The handlers above answer before they return, so the count is final once handleLine()
    // returns: 0 means a lost reply, 2 a doubled one.
    if (replies != 1) std::abort();
  });
  splitter.feed(reinterpret_cast<const char*>(data), size);
  splitter.finish();
  return 0;
}
