/*
 * Takes a request line through a fixed row of checks and sends its outcome back as a reply line.
 * The head is parsed first, then come the shutting-down rule, the greeting rule and the look-up in
 * the command table. The greeting is answered on the spot; other commands get a callback that may
 * fire after the call has returned. Errors, thrown or handed over, become replies in one place. A
 * successful greeting opens the session to other commands, and a successful session-ending command
 * closes it to all.
 */
#include "agent/protocol/agent_dispatcher.h"

#include "agent/protocol/command_records.h"
#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "core/text/l10n.h"

namespace pelorin {

AgentDispatcher::AgentDispatcher(AgentCommandTable table, AgentHelloContext hello)
    : table_(std::move(table)), helloContext_(std::move(hello)) {}

void AgentDispatcher::handleLine(std::string_view line, std::function<void(std::string)> done,
                                 CancellationToken cancellation) {
  JSONValue request;
  std::int64_t id = 0;
  std::string command;
  try {
    request = parseJSON(line, JSONLimits{});
    JSONReader head(request, AgentFraming::kDates);
    id = head.require<std::int64_t>("id");
    command = head.require<std::string>("cmd");
  } catch (const std::exception&) {
    // Without a readable head there is no id to answer to, so the reply carries none.
    done(AgentFraming::failed(std::nullopt,
                              AgentFailure(AgentErrorCode::badRequest,
                                           tr("Это не запрос: нужен JSON с полями id и cmd"))));
    return;
  }
  if (quitRequested_) {
    done(AgentFraming::failed(id,
                              AgentFailure(AgentErrorCode::shuttingDown, tr("Агент завершается"))));
    return;
  }
  if (command != "hello" && !greeted_) {
    done(AgentFraming::failed(
        id, AgentFailure(AgentErrorCode::badRequest, tr("Сначала команда hello"))));
    return;
  }

  // The call holds a reference to the request. The callback below owns a share of it, so the
  // request lives as long as a handler keeps `done`.
  auto shared = std::make_shared<JSONValue>(std::move(request));
  AgentCall call{id, command, *shared, clientProtocol_, std::move(cancellation)};
  if (command == "hello") {
    try {
      done(AgentFraming::ok(id, hello(call)));
    } catch (...) {
      done(failureReply(id, command, std::current_exception()));
    }
    return;
  }
  auto found = table_.find(command);
  if (found == table_.end()) {
    done(AgentFraming::failed(
        id, AgentFailure(AgentErrorCode::unknownCommand,
                         tr("Неизвестная команда %@: обновите Пелорин", command))));
    return;
  }

  const bool endsSession = found->second.endsSession;
  auto answered = std::make_shared<bool>(false);
  // Weak, so a command that finishes after the session is gone can still answer without touching
  // the dispatcher.
  std::weak_ptr<AgentDispatcher> weak = weak_from_this();
  AgentCommandDone finish = [weak, id, command, endsSession, answered, shared,
                             done](AgentCommandOutcome outcome) {
    if (*answered) return;
    *answered = true;
    if (std::holds_alternative<std::exception_ptr>(outcome)) {
      done(failureReply(id, command, std::get<std::exception_ptr>(outcome)));
      return;
    }
    // Reached on success alone: a quit that failed leaves the session open. The flag is set before
    // the reply goes out.
    if (endsSession) {
      if (auto self = weak.lock()) self->quitRequested_ = true;
    }
    if (auto* payload = std::get_if<JSONValue>(&outcome)) {
      done(AgentFraming::ok(id, *payload));
    } else {
      done(AgentFraming::okText(id, std::move(std::get<AgentReplyText>(outcome))));
    }
  };
  try {
    found->second.handler(call, finish);
  } catch (...) {
    // If the handler had already answered before it threw, `answered` makes this a no-op.
    finish(std::current_exception());
  }
}

std::string AgentDispatcher::failureReply(std::int64_t id, std::string_view command,
                                          const std::exception_ptr& error) {
  try {
    // The first matching catch is taken, so the particular errors stand before std::exception.
    std::rethrow_exception(error);
  } catch (const AgentFailure& failure) {
    return AgentFraming::failed(id, failure);
  } catch (const JSONDecodeError& decoding) {
    return AgentFraming::failed(
        id, AgentFailure(AgentErrorCode::invalidArguments,
                         tr("Аргументы команды %@ не разобрались: %@", std::string(command),
                            AgentFraming::describeDecodingError(decoding))));
  } catch (const std::exception& other) {
    return AgentFraming::failed(id, AgentFailure(AgentErrorCode::failed, other.what()));
  } catch (...) {
    return AgentFraming::failed(id, AgentFailure(AgentErrorCode::failed, tr("неизвестная ошибка")));
  }
}

JSONValue AgentDispatcher::hello(const AgentCall& call) {
  const HelloArgs args = call.arguments<HelloArgs>();
  // Comes before the version check, so that a refusal is already in the interface's language.
  if (args.language && L10n::applyPreferredCode(*args.language) && helloContext_.languageChanged) {
    helloContext_.languageChanged();
  }
  // A differing minor is accepted. The throw skips greeted_, so a refused first hello opens
  // nothing.
  if (args.protocolVersion.major != kAgentProtocol.major) {
    throw AgentFailure(
        AgentErrorCode::incompatible,
        tr("Интерфейс говорит на протоколе %@.%@, агент — на %@.%@. Обновите Пелорин.",
           std::to_string(args.protocolVersion.major), std::to_string(args.protocolVersion.minor),
           std::to_string(kAgentProtocol.major), std::to_string(kAgentProtocol.minor)));
  }
  greeted_ = true;
  clientProtocol_ = AgentVersion{kAgentProtocol.major, args.protocolVersion.minor};
  HelloReply reply;
  reply.protocolVersion = kAgentProtocol;
  reply.agentVersion = helloContext_.agentVersion;
  reply.platform = helloContext_.platform;
  if (helloContext_.capabilities) reply.capabilities = helloContext_.capabilities();
  return reply.toJSON(AgentFraming::kDates);
}

}  // namespace pelorin
