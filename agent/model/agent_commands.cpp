/*
 * Builds the table from command names to the handlers that answer them. A handler decodes the
 * arguments of its call, takes hold of the model for a moment and passes the work to it or to one
 * of its parts. The answer goes to done, either before the handler returns or from a callback that
 * carries its own copy of done. It is a JSON value, JSON text that is already written, or an
 * exception pointer for a failure that is reported through a callback. A failure met earlier, such
 * as bad arguments or an unknown id, is thrown out of the handler instead.
 */
#include "agent/logs/log_commands.h"
#include "agent/model/agent_model.h"
#include "agent/protocol/catalog_reply.h"
#include "agent/protocol/server_script_records.h"
#include "core/crypto/wireguard_keys.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Commands with nothing to report answer with {} rather than null, so the client finds an object
// in either case.
JSONValue emptyReply() {
  return JSONValue::object();
}

// Takes any record with a matching toJSON. The date format is fixed here, so that handlers cannot
// differ in how they write moments.
template <typename Record>
JSONValue replyJSON(const Record& record) {
  return record.toJSON(AgentFraming::kDates);
}

}  // namespace

// Filling the table runs no command. The handlers set here do not own the model, so the caller has
// to keep it alive for as long as commands are to be answered.
AgentCommandTable agentCommandTable(const std::shared_ptr<AgentModel>& model) {
  // Handlers hold the model weakly: a line that comes after the model is
  // gone is refused as the agent shutting down.
  std::weak_ptr<AgentModel> weak = model;
  // Each handler copies this lambda and with it the weak pointer. The shared pointer it returns
  // keeps the model alive to the end of the calling expression, or to the end of the handler where
  // it is stored in a variable. Callbacks below capture done alone, so a pending answer does not
  // prolong the model's life from here.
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
    // Arguments are decoded before the model is asked for, here and in the other handlers that
    // take them: a malformed call is refused for its arguments and starts no work.
    const EnableArgs args = call.arguments<EnableArgs>();
    auto model = with(call);
    // Only switching on depends on the client's protocol. With minor 6, on = true gets the empty
    // reply, while on = false already takes the other branch; with minor 7 both get an
    // EnableReply.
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
    // The failure callback may run after this handler has returned, when a throw would no longer
    // reach the code that called the handler. The failure is therefore wrapped as an exception
    // pointer and handed to done. The other handlers with two callbacks do the same.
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
    with(call)->trustCertificate(args.id, args.sha256,
                                 [done](TrustReply reply) { done(replyJSON(reply)); });
  }};
  table["edit.importExit"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const ExitImportArgs args = call.arguments<ExitImportArgs>();
    with(call)->importExit(args, [done](ExitImportReply reply) { done(replyJSON(reply)); });
  }};
  table["edit.importForti"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const PathsArgs args = call.arguments<PathsArgs>();
    with(call)->importForti(args, [done](FortiImportReply reply) { done(replyJSON(reply)); });
  }};
  table["service.reconnect"] = {[with](const AgentCall& call, AgentCommandDone done) {
    with(call)->reconnect([done] { done(emptyReply()); });
  }};
  table["logs.clear"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const OptionalIDArgs args = call.arguments<OptionalIDArgs>();
    // A false result is still a normal reply, carried in the record, and not an error.
    with(call)->clearLogs(args.id,
                          [done](bool cleared) { done(replyJSON(ClearLogsReply{cleared})); });
  }};
  table["logs.watchdog"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const WatchdogLogArgs args = call.arguments<WatchdogLogArgs>();
    // The text is the finished JSON of the reply, so it skips replyJSON and is not built as a
    // document first. The log is read right here, before the handler returns, and the temporary
    // pointer to the model lives until done has been called.
    done(AgentReplyText{LogCommands::watchdogLogJSON(with(call)->platform().logDirectory(), args)});
  }};
  table["logs.connection"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const ConnectionLogArgs args = call.arguments<ConnectionLogArgs>();
    // One hold on the model serves both the folder and the configuration, and lasts until the
    // reply is built. An id that is not configured makes connectionLog throw notFound, so done is
    // not reached.
    auto model = with(call);
    done(replyJSON(LogCommands::connectionLog(model->platform().logDirectory(),
                                              model->client().configuration(), args)));
  }};
  table["catalog.get"] = {[with](const AgentCall& call, AgentCommandDone done) {
    done(replyJSON(CatalogReply::build(PlatformTexts::current(), with(call)->platform().name())));
  }};
  // Needs no model, unlike the other handlers set in this function, and so still answers once the
  // model is gone. The keys are moved into the reply and not kept here.
  table["exit.generateKeys"] = {[](const AgentCall&, AgentCommandDone done) {
    WireGuardKeySet keys = WireGuardKeys::generate();
    done(replyJSON(GeneratedKeysReply{std::move(keys.privateKey), std::move(keys.publicKey),
                                      std::move(keys.presharedKey)}));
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
    // The reply is sent once the call has returned and tells nothing about its outcome.
    done(emptyReply());
  }};
  table["transfer.export"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const PathArgs args = call.arguments<PathArgs>();
    with(call)->transfer().exportSettings(
        args.path, [done](ExportReply reply) { done(replyJSON(reply)); },
        [done](AgentFailure failure) { done(std::make_exception_ptr(failure)); });
  }};
  table["transfer.importOpen"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const PathArgs args = call.arguments<PathArgs>();
    with(call)->transfer().openImport(
        args.path, [done](ImportPreview preview) { done(replyJSON(preview)); },
        [done](AgentFailure failure) { done(std::make_exception_ptr(failure)); });
  }};
  // Takes no arguments: which import is meant follows from what transfer.importOpen left behind,
  // so that command has to come first.
  table["transfer.importConfirm"] = {[with](const AgentCall& call, AgentCommandDone done) {
    with(call)->transfer().confirmImport(
        [done] { done(emptyReply()); },
        [done](AgentFailure failure) { done(std::make_exception_ptr(failure)); });
  }};
  table["transfer.importCancel"] = {[with](const AgentCall& call, AgentCommandDone done) {
    with(call)->clearPendingImport();
    done(emptyReply());
  }};
  table["exit.cancelServerScript"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const IDArgs args = call.arguments<IDArgs>();
    // The result of the cancelling goes into the reply as it is, so a script that could not be
    // cancelled is not reported as an error.
    done(replyJSON(ResultReply{with(call)->cancelServerScript(args.id), std::nullopt}));
  }};
  table["exit.serverScript"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const IDArgs args = call.arguments<IDArgs>();
    with(call)->scripts().serverScript(
        args.id, [done](ServerScriptReply reply) { done(replyJSON(reply)); },
        [done](AgentFailure failure) { done(std::make_exception_ptr(failure)); });
  }};
  table["exit.runServerScript"] = {[with](const AgentCall& call, AgentCommandDone done) {
    // Not const, because the arguments are moved on below; with const the move would quietly
    // become a copy. The call's cancellation goes along with them, so that cancelling the call can
    // reach the running work.
    RunServerScriptArgs args = call.arguments<RunServerScriptArgs>();
    with(call)->scripts().runServerScript(
        std::move(args), [done](RunServerScriptReply reply) { done(replyJSON(reply)); },
        [done](AgentFailure failure) { done(std::make_exception_ptr(failure)); },
        call.cancellation);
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
  // The empty reply waits until disableAll has called back. The true after the handler sets a
  // second member of the table entry, which the other entries in this function leave at its
  // default; keep it when the handler changes.
  table["app.quit"] = {[with](const AgentCall& call, AgentCommandDone done) {
                         with(call)->disableAll([done] { done(emptyReply()); });
                       },
                       true};
  table["edit.new"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const EditNewArgs args = call.arguments<EditNewArgs>();
    done(replyJSON(with(call)->forms().newForm(args.kind)));
  }};
  table["edit.open"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const EditTargetArgs args = call.arguments<EditTargetArgs>();
    with(call)->forms().openForm(
        args.target, [done](EditState state) { done(replyJSON(state)); },
        [done](AgentFailure failure) { done(std::make_exception_ptr(failure)); });
  }};
  table["edit.update"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const EditUpdateArgs args = call.arguments<EditUpdateArgs>();
    done(replyJSON(with(call)->forms().updateForm(args)));
  }};
  table["edit.validate"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const EditTargetArgs args = call.arguments<EditTargetArgs>();
    done(replyJSON(with(call)->forms().checkForm(args.target)));
  }};
  table["edit.save"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const EditTargetArgs args = call.arguments<EditTargetArgs>();
    // There is no failure callback here, so a save that goes wrong later has to be told within
    // SaveReply.
    with(call)->forms().saveForm(args.target, [done](SaveReply reply) { done(replyJSON(reply)); });
  }};
  table["edit.revert"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const EditTargetArgs args = call.arguments<EditTargetArgs>();
    const std::optional<EditState> state = with(call)->forms().revertForm(args.target);
    // Without a state to show after the revert the client gets {}, so it must not expect the
    // fields of an EditState in each reply.
    done(state ? replyJSON(*state) : emptyReply());
  }};
  table["edit.retrySecrets"] = {[with](const AgentCall& call, AgentCommandDone done) {
    const EditTargetArgs args = call.arguments<EditTargetArgs>();
    with(call)->forms().retryFormSecrets(
        args.target, [done](EditState state) { done(replyJSON(state)); },
        [done](AgentFailure failure) { done(std::make_exception_ptr(failure)); });
  }};
  table["sync.enable"] = {[with](const AgentCall& call, AgentCommandDone done) {
    with(call)->enableSync([done](SyncSetupReply reply) { done(replyJSON(reply)); });
  }};
  table["sync.acceptCode"] = {[with](const AgentCall& call, AgentCommandDone done) {
    CodeArgs args = call.arguments<CodeArgs>();
    with(call)->acceptSyncCode(std::move(args.code),
                               [done](SyncSetupReply reply) { done(replyJSON(reply)); });
  }};
  table["sync.disable"] = {[with](const AgentCall& call, AgentCommandDone done) {
    with(call)->disableSync([done] { done(emptyReply()); });
  }};
  table["sync.now"] = {[with](const AgentCall& call, AgentCommandDone done) {
    with(call)->client().syncNow(false, true, [done] { done(emptyReply()); });
  }};
  table["sync.recoveryCode"] = {[with](const AgentCall& call, AgentCommandDone done) {
    // A missing code is passed on in the reply as an empty optional, not turned into a failure.
    with(call)->sync().recoveryCode(
        [done](std::optional<std::string> code) { done(replyJSON(SyncCodeReply{code})); });
  }};
  table["sync.deleteData"] = {[with](const AgentCall& call, AgentCommandDone done) {
    with(call)->deleteSyncData([done](ResultReply reply) { done(replyJSON(reply)); });
  }};
  addDirectSetCommands(table, [with](const AgentCall& call) {
    // The model keeps its direct sets for as long as it lives.
    auto model = with(call);
    // This pointer refers to the direct sets but shares ownership of the model, so whoever holds
    // it keeps the whole model alive. A shared pointer made from the address alone would try to
    // delete a part that the model owns.
    return std::shared_ptr<AgentDirectSets>(model, &model->directSets());
  });
  return table;
}

}  // namespace pelorin
