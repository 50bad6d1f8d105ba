#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/protocol/agent_framing.h"
#include "core/dispatch/cancellation.h"
#include "core/json/json_value.h"

namespace pelorin {

// One accepted request as a command handler sees it.
struct AgentCall {
  std::int64_t id = 0;
  std::string command;
  const JSONValue& request;     // the whole request line; its "args" are the arguments
  AgentVersion clientProtocol;  // what the interface announced in its hello
  // Cancelled when the session that sent the command ends while the command
  // still runs as a task of its own; a handler whose work can be stopped (a
  // server script) stops it as its own cancel command would.
  CancellationToken cancellation;

  // The command's argument record (AgentFraming::decodeArguments).
  template <JSONDecodable T>
  T arguments() const {
    return AgentFraming::decodeArguments<T>(request);
  }
};

// What a handler ends with: the reply record's JSON, the same already written
// as compact JSON text (AgentReplyText), or the error it failed with (an
// AgentFailure, a JSONDecodeError of its arguments, anything else).
using AgentCommandOutcome = std::variant<JSONValue, AgentReplyText, std::exception_ptr>;
using AgentCommandDone = std::function<void(AgentCommandOutcome)>;

// A handler runs on the main executor and calls `done` once, at once or
// later from the main executor. A handler that throws has failed.
using AgentCommandHandler = std::function<void(const AgentCall& call, AgentCommandDone done)>;

struct AgentCommand {
  AgentCommandHandler handler;
  // The session ends once this command was answered (app.quit).
  bool endsSession = false;
};

using AgentCommandTable = std::map<std::string, AgentCommand, std::less<>>;

// What the dispatcher answers hello with, besides the protocol version.
struct AgentHelloContext {
  std::string agentVersion;
  std::string platform;
  std::function<std::vector<std::string>()> capabilities;
  // Called when a hello changed the language.
  std::function<void()> languageChanged;
};

// Turns one request line into exactly one reply line. Checks the head, the
// shutting-down and greeting rules, answers hello itself and hands every
// other command to its handler in the table. One per session; everything
// runs on the main executor, so it has no lock.
class AgentDispatcher : public std::enable_shared_from_this<AgentDispatcher> {
 public:
  AgentDispatcher(AgentCommandTable table, AgentHelloContext hello);

  // Calls `done` once with the reply line (line feed included). Never fails.
  // The command sees `cancellation` as its call's.
  void handleLine(std::string_view line, std::function<void(std::string)> done,
                  CancellationToken cancellation = CancellationToken());

  bool greeted() const { return greeted_; }
  bool quitRequested() const { return quitRequested_; }
  AgentVersion clientProtocol() const { return clientProtocol_; }

  // The Failed line for an error a command ended with.
  static std::string failureReply(std::int64_t id, std::string_view command,
                                  const std::exception_ptr& error);

 private:
  JSONValue hello(const AgentCall& call);

  AgentCommandTable table_;
  AgentHelloContext helloContext_;
  bool greeted_ = false;
  AgentVersion clientProtocol_ = kAgentProtocol;
  bool quitRequested_ = false;
};

}  // namespace pelorin
