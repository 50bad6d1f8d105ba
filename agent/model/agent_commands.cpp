#include "agent/model/agent_model.h"
#include "agent/protocol/later_commands.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

JSONValue emptyReply() {
  return JSONValue::object();
}

template <typename Record>
JSONValue replyJSON(const Record& record) {
  return record.toJSON(AgentFraming::kDates);
}

// The save reply of a trust: "saved", "invalid" or "failed" with its text,
// and the open profile form as it is after the trust.
JSONValue trustReply(const SaveOutcome& outcome, std::optional<JSONValue> edit) {
  JSONValue reply = JSONValue::object();
  switch (outcome.kind) {
    case SaveOutcome::Kind::saved:
      reply["outcome"] = "saved";
      break;
    case SaveOutcome::Kind::invalid:
      reply["outcome"] = "invalid";
      break;
    case SaveOutcome::Kind::failed:
      reply["outcome"] = "failed";
      reply["message"] = outcome.failure;
      break;
  }
  if (edit) reply["edit"] = std::move(*edit);
  return reply;
}

}  // namespace

AgentCommandTable agentCommandTable(const std::shared_ptr<AgentModel>& model) {
  // Handlers hold the model weakly: a line that comes after the model is
  // gone is refused as the agent shutting down.
  std::weak_ptr<AgentModel> weak = model;
  auto with = [weak](const AgentCall&) -> std::shared_ptr<AgentModel> {
    auto self = weak.lock();
    if (!self) throw AgentFailure(AgentErrorCode::shuttingDown, tr("Агент завершается"));
    return self;
  };

  AgentCommandTable table;
  table["state"] = {[with](const AgentCall& call, AgentCommandDone done) {
    done(replyJSON(with(call)->state()));
  }};
  table["connection.setEnabled"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const EnableArgs args = call.arguments<EnableArgs>();
    auto model = with(call);
    if (args.on && call.clientProtocol.minor <= 6) {
      model->setEnabled(args.id, true, [done] { done(emptyReply()); });
    } else {
      model->setEnabledWithAsk(args.id, args.on,
                               [done](EnableReply reply) { done(replyJSON(reply)); });
    }
  }};
  table["connection.connectGateway"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const ConnectGatewayArgs args = call.arguments<ConnectGatewayArgs>();
    with(call)->connectGateway(args.id, args.choice, [done] { done(emptyReply()); });
  }};
  table["connection.probe"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const IDArgs args = call.arguments<IDArgs>();
    with(call)->probe(
        args.id, [done](RouteProbeReport report) { done(replyJSON(report)); },
        [done](AgentFailure failure) { done(std::make_exception_ptr(failure)); });
  }};
  table["connection.delete"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const IDArgs args = call.arguments<IDArgs>();
    with(call)->deleteConnection(
        args.id, [done] { done(emptyReply()); },
        [done](AgentFailure failure) { done(std::make_exception_ptr(failure)); });
  }};
  table["connection.trustCertificate"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const TrustCertificateArgs args = call.arguments<TrustCertificateArgs>();
    std::weak_ptr<AgentModel> weak = with(call);
    with(call)->trustCertificate(
        args.id, args.sha256, [weak, id = args.id, done](SaveOutcome outcome) {
          auto model = weak.lock();
          done(trustReply(outcome, model ? model->openEditState(EditTarget{EditKind::profile, id})
                                         : std::nullopt));
        });
  }};
  table["service.reconnect"] = {[with](const AgentCall& call, AgentCommandDone done) {
    with(call)->reconnect([done] { done(emptyReply()); });
  }};
  table["logs.clear"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const OptionalIDArgs args = call.arguments<OptionalIDArgs>();
    with(call)->clearLogs(args.id,
                          [done](bool cleared) { done(replyJSON(ClearLogsReply{cleared})); });
  }};
  table["settings.watchdog"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const WatchdogArgs args = call.arguments<WatchdogArgs>();
    with(call)->setWatchdog(args.settings, [done] { done(emptyReply()); });
  }};
  table["settings.tearDownOnQuit"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const BoolArgs args = call.arguments<BoolArgs>();
    with(call)->setTearDownOnQuit(args.on, [done] { done(emptyReply()); });
  }};
  table["settings.checkOverride"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const CheckOverrideArgs args = call.arguments<CheckOverrideArgs>();
    with(call)->setCheckOverride(args.id, args.check, args.value, [done] { done(emptyReply()); });
  }};
  table["settings.launchAtLogin"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const BoolArgs args = call.arguments<BoolArgs>();
    with(call)->setLaunchAtLogin(args.on);
    done(emptyReply());
  }};
  table["transfer.importCancel"] = {[with](const AgentCall& call, AgentCommandDone done) {
    with(call)->clearPendingImport();
    done(emptyReply());
  }};
  table["exit.cancelServerScript"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const IDArgs args = call.arguments<IDArgs>();
    done(replyJSON(ResultReply{with(call)->cancelServerScript(args.id), std::nullopt}));
  }};
  table["notice.dismiss"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const IDArgs args = call.arguments<IDArgs>();
    with(call)->client().dismissNotice(args.id);
    done(emptyReply());
  }};
  table["system.open"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const URLArgs args = call.arguments<URLArgs>();
    with(call)->openURL(args.url, [done](ResultReply reply) { done(replyJSON(reply)); });
  }};
  table["app.quit"] = {[with](const AgentCall& call, AgentCommandDone done) {
                         with(call)->disableAll([done] { done(emptyReply()); });
                       },
                       true};
  addLaterCommands(table);
  return table;
}

}  // namespace pelorin
