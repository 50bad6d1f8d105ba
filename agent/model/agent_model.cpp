/*
 * Carries out the agent's commands against the daemon client, the open edit forms and the
 * platform, and builds the state tree that the interface shows. A command checks its arguments
 * first and throws AgentFailure while nothing has started; then it hands the work to a helper and
 * answers from a callback. Callbacks that need the model hold it weakly and drop the reply if it
 * is gone, while the sync commands hold just the forms. The configuration belongs to the client,
 * so callbacks read it again instead of keeping what they saw at the start. Background work hangs
 * on one cancellation token, made by startTasks and cancelled by cancelTasks.
 */
#include "agent/model/agent_model.h"

#include "agent/forms/draft_operations.h"
#include "agent/imports/connection_imports.h"
#include "agent/model/state_assembly.h"
#include "agent/platform/web_address.h"
#include "core/base/text_joining.h"
#include "core/base/text_trimming.h"
#include "core/config/check_override.h"
#include "core/config/gateway_pause.h"
#include "core/crypto/wireguard_keys.h"
#include "core/platform/file_storing.h"
#include "core/site/client_site_links.h"
#include "core/site/gateway_switching.h"
#include "core/store/local_file_store.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// There is no default label, so a compiler that warns about unhandled enumerators can point at
// this switch when a kind is added. Until then a kind without a case reads as connecting, the same
// value the last case breaks out to.
StateAssembly::LinkKind linkKind(HelperLink::Kind kind) {
  switch (kind) {
    case HelperLink::Kind::ready:
      return StateAssembly::LinkKind::ready;
    case HelperLink::Kind::unreachable:
      return StateAssembly::LinkKind::unreachable;
    case HelperLink::Kind::incompatible:
      return StateAssembly::LinkKind::incompatible;
    case HelperLink::Kind::connecting:
      break;
  }
  return StateAssembly::LinkKind::connecting;
}

// These words go into the state as text, so changing one changes what the interface receives. A
// kind without a case is shown as info.
const char* noticeKind(ClientNotice::Kind kind) {
  switch (kind) {
    case ClientNotice::Kind::warning:
      return "warning";
    case ClientNotice::Kind::error:
      return "error";
    case ClientNotice::Kind::info:
      break;
  }
  return "info";
}

// The question for the interface when another device holds the gateway.
std::optional<GatewayAskInfo> askOf(const GatewayEnableOutcome& outcome) {
  // An outcome without a question maps to none, which lets callers pass the result straight into a
  // reply, whether or not the gateway was held elsewhere.
  if (!outcome.ask) return std::nullopt;
  const GatewayHolderPrompt& prompt = *outcome.ask;
  return GatewayAskInfo{prompt.id, prompt.title(), prompt.message(), prompt.holderName,
                        GatewayAskInfo::choicesForThisComputer()};
}

}  // namespace

JSONValue TrustReply::toJSON(JSONDates dates) const {
  JSONValue object = save.toJSON(dates);
  // The question is added beside the save's own fields, not around them, so a reader that knows
  // just the save reply still finds its fields in place. Without a question the key is left out,
  // not written as null.
  if (ask) object["ask"] = ask->toJSON(dates);
  return object;
}

// Members are initialised in the order the class declares them, not the order written here. forms_
// needs client_ and clock_, scripts_ needs forms_, and transfer_ needs files_ and forms_, so
// moving a declaration in the class can hand an empty pointer to a later member. The transfer's
// callback shares ownership of the forms instead of capturing the model.
AgentModel::AgentModel(std::shared_ptr<PelorinClient> client,
                       std::shared_ptr<AgentPlatform> platform, Clock clock)
    : client_(std::move(client)),
      platform_(std::move(platform)),
      clock_(std::move(clock)),
      forms_(EditForms::make(client_, clock_)),
      directSets_(std::make_shared<AgentDirectSets>(client_)),
      scripts_(std::make_shared<ServerScripts>(client_, platform_, forms_)),
      slotsLink_(std::make_shared<ClientGatewaySlots>(client_)),
      files_(std::make_shared<LocalFileStore>()),
      transfer_(std::make_shared<SettingsTransfer>(client_, files_, clock_,
                                                   [forms = forms_] { forms->closeAll(); })) {
  sync_ = AgentSync::install(client_);
}

void AgentModel::startTasks() {
  // The token doubles as the running flag that hasTasks reads. Without this return a second call
  // would replace the token, and the first refresh loop could no longer be cancelled.
  if (refresh_) return;
  refresh_ = CancellationToken();
  client_->runRefreshLoop(kRefreshSeconds, *refresh_);
  directSets_->startCatalogTask();
  // The tick reaches the model through weak_from_this, so the model must already be held by a
  // shared_ptr here; otherwise the weak pointer is empty and the first tick ends the chain.
  scheduleSyncTick(kSyncTickFirstSeconds, *refresh_);
}

// Each tick plans the next one after its sync request has returned, so ticks do not overlap,
// however long a pass takes. With the constants of the class the first runs 3 s after the start;
// if its request takes 5 s to return, the second runs at about 10 s.
void AgentModel::scheduleSyncTick(double delay, CancellationToken token) {
  std::weak_ptr<AgentModel> weak = weak_from_this();
  syncTick_ = client_->queue().postDelayed(Seconds(delay), [weak, token] {
    auto self = weak.lock();
    // The token is the one this chain started with, not the current refresh_. After a stop and a
    // new start, an old chain still sees its own cancelled token and ends, instead of running
    // beside the new one.
    if (!self || token.isCancelled()) return;
    self->client_->syncNow(false, false, [weak, token] {
      // Checked a second time because the tasks may have been stopped, or the model released,
      // while the sync request was under way.
      auto self = weak.lock();
      if (self && !token.isCancelled()) self->scheduleSyncTick(kSyncTickSeconds, token);
    });
  });
}

void AgentModel::cancelTasks() {
  // Scripts running on servers stop as a cancel stops them: ssh ends and
  // its scratch folder goes, whether or not the tasks ever started.
  scripts_->cancelAll();
  if (!refresh_) return;
  // Cancelling the token comes before dropping it, since the refresh loop and a sync request under
  // way hold copies and learn of the stop through them. syncTick_ covers the other case, a tick
  // that is still waiting in the queue.
  refresh_->cancel();
  refresh_.reset();
  syncTick_.cancel();
  directSets_->stopCatalogTask();
}

AgentState AgentModel::state() const {
  StateAssembly::Inputs inputs;
  // The inputs point into the client's own configuration and snapshot instead of copying them, so
  // nothing may change either before build returns.
  inputs.configuration = &client_->configuration();
  // Before the first snapshot arrives the pointer keeps its default, and the tree is built without
  // one.
  if (client_->snapshot()) inputs.snapshot = &*client_->snapshot();
  const HelperLink& link = client_->link();
  inputs.link = linkKind(link.kind);
  inputs.linkMessage = link.text;
  if (link.info) inputs.serviceVersion = link.info->version;
  for (const ClientNotice& notice : client_->notices()) {
    inputs.notices.push_back({notice.id, noticeKind(notice.kind), notice.text});
  }
  inputs.storageProblem = client_->storageProblem();
  inputs.secretsProblem = client_->secretsProblem();
  inputs.platform = platform_.get();
  inputs.now = clock_();
  // Without server sync the sync input stays unset, which differs from sync that is present but
  // off: there the interface still gets a record, with enabled false.
  if (client_->serverSync()) {
    // Sync through the site: another transport's book counts as off here.
    const ICloudSyncBook& book = client_->configuration().iCloud;
    const bool enabled = book.enabled && book.transport == SyncTransportKind::server;
    const ICloudSyncStatus& status = enabled ? client_->syncStatus() : ICloudSyncStatus::off();
    SyncInfo sync{enabled, syncPhaseName(status.phase.kind), status.line, sync_->hasKey(), {}, {}};
    // The agreed time and the conflicts are copied just for the site transport. Otherwise the
    // record would say off and yet carry details that belong to another transport's book.
    if (enabled) {
      sync.lastAgreed = book.lastAgreedAt;
      for (const auto& [id, text] : book.conflicts) sync.conflicts.emplace(id.text(), text);
    }
    inputs.sync = std::move(sync);
  }
  for (const EditState& edit : forms_->states()) {
    inputs.edits.push_back(edit.toJSON(AgentFraming::kDates));
  }
  inputs.serverScripts = scripts_->progress();
  inputs.pendingImport = transfer_->pendingPreview();
  return StateAssembly::build(inputs);
}

std::vector<std::string> AgentModel::capabilities() const {
  std::vector<std::string> words{"edit", "logs", "transfer", "importForti"};
  if (client_->serverSync()) words.push_back("sync");
  // The interface offers to run the VPS script only when this is listed.
  const std::shared_ptr<ServerScriptRunning> runner = platform_->serverScriptRunner();
  // The runner may be absent altogether or present but not available, and in both cases the word
  // is left out.
  if (runner && runner->isAvailable()) words.push_back("serverScript");
  if (platform_->launchAtLoginSupported()) words.push_back("launchAtLogin");
  words.push_back("directSets");
  words.push_back("wizard");
  // Depends on attachGatewaySlots having been called, so a list asked for before that lacks this
  // word.
  if (gatewaySlots_) words.push_back("gatewaySlots");
  return words;
}

void AgentModel::requireConnection(const UUID& id) const {
  // The throw happens inside the command call itself, before any work is handed on, so a caller
  // that gets notFound gets no callback as well.
  if (!client_->configuration().kindOf(id)) {
    throw AgentFailure(AgentErrorCode::notFound, tr("Подключение не найдено"));
  }
}

void AgentModel::setEnabled(const UUID& id, bool on, Done done) {
  requireConnection(id);
  client_->setEnabled(id, on, std::move(done));
}

// The switch's outcome is turned into a reply whether or not it holds a question; an empty ask
// means there is nothing to put to the user.
void AgentModel::setEnabledWithAsk(const UUID& id, bool on, std::function<void(EnableReply)> done) {
  requireConnection(id);
  GatewaySwitching::setConnectionEnabled(slotsLink_, gatewaySlots_, id, on,
                                         [done = std::move(done)](GatewayEnableOutcome outcome) {
                                           done(EnableReply{askOf(outcome)});
                                         });
}

void AgentModel::connectGateway(const UUID& id, const std::optional<std::string>& choice,
                                Done done) {
  requireConnection(id);
  std::optional<GatewayPauseChoice> pause;
  if (choice) {
    // A missing choice and an unknown word are kept apart: the first goes on with no pause, the
    // second is refused, so a misspelt word is not taken for no choice.
    pause = enumFromName<GatewayPauseChoice>(*choice);
    if (!pause) {
      throw AgentFailure(AgentErrorCode::invalidArguments,
                         tr("Неизвестный срок паузы: %@", *choice));
    }
  }
  GatewaySwitching::connectGateway(slotsLink_, gatewaySlots_, id, pause, std::move(done));
}

void AgentModel::probe(const UUID& id, std::function<void(RouteProbeReport)> done,
                       std::function<void(AgentFailure)> failed) {
  requireConnection(id);
  client_->probe(
      id, [done = std::move(done), failed = std::move(failed)](PelorinClient::ProbeResult result) {
        // The result holds either a report or a failure, so exactly one of the two callbacks runs.
        // A new alternative in ProbeResult would make the std::get below throw.
        if (auto* report = std::get_if<RouteProbeReport>(&result)) {
          done(std::move(*report));
        } else {
          failed(AgentFailure(AgentErrorCode::failed, std::get<ClientFailure>(result).message));
        }
      });
}

void AgentModel::deleteConnection(const UUID& id, Done done,
                                  std::function<void(AgentFailure)> failed) {
  requireConnection(id);
  std::weak_ptr<AgentModel> weak = weak_from_this();
  client_->deleteConnection(id, [weak, id, done = std::move(done), failed = std::move(failed)] {
    auto self = weak.lock();
    if (!self) return;
    // The client's callback carries no result, so success is read from the configuration: a
    // connection that is still there was not deleted. Its forms are closed only after this check,
    // so a failed deletion leaves unsaved edits open.
    if (self->client_->configuration().kindOf(id)) {
      failed(AgentFailure(AgentErrorCode::failed, tr("Подключение не удалено")));
      return;
    }
    self->forms_->closeForms(id);
    done();
  });
}

void AgentModel::trustCertificate(const UUID& id, const std::optional<std::string>& sha256,
                                  std::function<void(TrustReply)> done) {
  const EditTarget target{EditKind::profile, id};
  std::string fingerprint;
  // A missing fingerprint and one that cannot be normalised end up the same, as none. For a known
  // profile that is answered with a failed save below; for an id that is no profile the empty text
  // goes on to the client, and its outcome becomes the reply.
  if (auto normalized = sha256 ? InternalProfile::normalizedFingerprint(*sha256) : std::nullopt) {
    fingerprint = std::move(*normalized);
  } else if (client_->configuration().profile(id)) {
    // An interface that sends no fingerprint cannot have shown one: nothing
    // is trusted blindly.
    done(TrustReply{
        SaveReply{"failed", tr("Интерфейс не прислал отпечаток сертификата: обновите Пелорин"),
                  openEditState(target)},
        std::nullopt});
    return;
  }
  std::weak_ptr<AgentModel> weak = weak_from_this();
  client_->trustCertificate(
      id, std::move(fingerprint),
      [weak, id, target, done = std::move(done)](SaveOutcome outcome) {
        auto self = weak.lock();
        if (!self) return;
        // The form is looked up only now: it may have been opened or closed
        // while the client saved.
        switch (outcome.kind) {
          case SaveOutcome::Kind::invalid:
            return done(
                TrustReply{SaveReply{"invalid", std::nullopt, self->openEditState(target)}, {}});
          case SaveOutcome::Kind::failed:
            // The failure is posted as well as returned, so it also shows among the notices of the
            // state.
            self->client_->postNotice(ClientNotice::Kind::error, outcome.failure);
            return done(
                TrustReply{SaveReply{"failed", outcome.failure, self->openEditState(target)}, {}});
          case SaveOutcome::Kind::saved:
            break;
        }
        std::optional<EditState> edit;
        // The profile is looked up again because it may have been deleted between the save and
        // this callback; then there is no stored list to copy, and the reply carries the form as
        // it stands.
        if (const InternalProfile* saved = self->client_->configuration().profile(id)) {
          // Copied, so that the form's change does not read through a pointer into the client's
          // configuration.
          const std::vector<std::string> trusted = saved->trustedCertificates;
          edit = self->forms_->amendForm(target, [&trusted](EditForm& form) {
            auto* draft = std::get_if<ProfileDraft>(&form);
            // A draft still marked new is left alone, as is a form of another kind. Other fields
            // the user has edited but not saved keep their values, since just the certificates are
            // brought up to date.
            if (draft && !draft->isNew) takeTrustedCertificates(*draft, trusted);
          });
        } else {
          edit = self->openEditState(target);
        }
        // Turned on the way a switch is: a one-device gateway held by another
        // device is asked about, never taken over silently.
        GatewaySwitching::setConnectionEnabled(
            self->slotsLink_, self->gatewaySlots_, id, true,
            [edit = std::move(edit), done](GatewayEnableOutcome switched) {
              // The save is reported as saved even when a question comes with it: the certificate
              // is stored by then, and what remains open is whether the connection turns on.
              done(TrustReply{SaveReply{"saved", std::nullopt, edit}, askOf(switched)});
            });
      },
      false);
}

void AgentModel::reconnect(Done done) {
  client_->reconnect(std::move(done));
}

void AgentModel::clearLogs(const std::optional<UUID>& id, std::function<void(bool)> done) {
  client_->clearLogs(id, std::move(done));
}

void AgentModel::disableAll(Done done) {
  client_->disableAll(std::move(done));
}

// Entries are compared with the fingerprints parsed from the text, not with its raw lines, so a
// known one is not added again because it was typed differently. With text holding A and trusted
// A, B, B the loop leaves just B, and the result is A, a line break, B.
std::string AgentModel::mergeTrustedText(const std::string& text,
                                         const std::vector<std::string>& trusted) {
  const std::vector<std::string> known = InternalProfile::fingerprints(text);
  std::vector<std::string> lines;
  for (const std::string& entry : trusted) {
    if (std::ranges::find(known, entry) == known.end() &&
        std::ranges::find(lines, entry) == lines.end())
      lines.push_back(entry);
  }
  // Returning here keeps the user's own spacing when there is nothing to add; the trimming below
  // applies just to a text that changes anyway.
  if (lines.empty()) return text;
  const std::string_view kept = trimText(text, Trim::whitespace);
  // A blank text is not put in front, or the result would start with an empty line.
  if (!kept.empty()) lines.insert(lines.begin(), std::string(kept));
  return joinText(lines, "\n");
}

void AgentModel::takeTrustedCertificates(ProfileDraft& draft,
                                         const std::vector<std::string>& trusted) {
  // The stored list is replaced but the text is merged, so fingerprints the user typed and has not
  // saved yet stay in the form.
  draft.profile.trustedCertificates = trusted;
  draft.trustedCertificatesText = mergeTrustedText(draft.trustedCertificatesText, trusted);
}

void AgentModel::setCheckOverride(const UUID& id, const std::string& check,
                                  const std::string& value, Done done) {
  // Both words are parsed before the connection is looked up, so a bad word is reported as
  // invalidArguments even when the id is unknown too. The change function then captures parsed
  // values and has nothing left to refuse.
  const std::optional<CheckKind> kind = enumFromName<CheckKind>(check);
  if (!kind) {
    throw AgentFailure(AgentErrorCode::invalidArguments, tr("Неизвестная проверка «%@»", check));
  }
  const std::optional<CheckOverride> choice = enumFromName<CheckOverride>(value);
  if (!choice) {
    throw AgentFailure(AgentErrorCode::invalidArguments,
                       tr("Неизвестное значение «%@»: inherit, on или off", value));
  }
  requireConnection(id);
  // Applied to the configuration current when the change runs: a connection
  // deleted meanwhile is simply not found, and nothing is stored.
  client_->updateConfiguration(
      [id, kind = *kind, choice = *choice](PelorinConfiguration& configuration) {
        // An id names either an internal profile or an exit, and each keeps its own overrides.
        // When neither is found the function changes nothing, and done is still handed to the
        // client.
        if (InternalProfile* profile = configuration.profile(id)) {
          profile->checkOverrides.set(choice, kind);
        } else if (ExitProfile* exitProfile = configuration.exit(id)) {
          exitProfile->checkOverrides.set(choice, kind);
        }
      },
      std::move(done));
}

void AgentModel::setWatchdog(const WatchdogSettings& settings, Done done) {
  // Any periods are taken: the client stores them clamped to their ranges.
  client_->updateConfiguration(
      [settings](PelorinConfiguration& configuration) { configuration.watchdog = settings; },
      std::move(done));
}

void AgentModel::setTearDownOnQuit(bool on, Done done) {
  client_->updateConfiguration(
      [on](PelorinConfiguration& configuration) { configuration.tearDownOnQuit = on; },
      std::move(done));
}

void AgentModel::setLaunchAtLogin(bool on) {
  if (!platform_->launchAtLoginSupported()) {
    throw AgentFailure(AgentErrorCode::failed, tr("Автозапуск в этой системе не поддерживается"));
  }
  std::string reason;
  try {
    platform_->setLaunchAtLogin(on);
    // Success leaves here, so the notice and the throw below are reached just with a reason filled
    // in by one of the handlers.
    return;
  } catch (const FileStoreError& error) {
    reason = error.userText();
  } catch (const std::exception& error) {
    reason = error.what();
  }
  // Shown twice on purpose: as the command's error, and as a notice that
  // stays in the state after the settings screen is closed.
  std::string text = tr("Вход в систему не изменён: %@", reason);
  client_->postNotice(ClientNotice::Kind::error, text);
  throw AgentFailure(AgentErrorCode::failed, std::move(text));
}

void AgentModel::importExit(const ExitImportArgs& args, std::function<void(ExitImportReply)> done) {
  std::weak_ptr<AgentModel> weak = weak_from_this();
  ConnectionImports::importExit(
      client_->queue(), files_, args, DraftOperations::syncedWhenNew(client_->configuration()),
      WireGuardKeys::privateKey,
      [weak, done = std::move(done)](ConnectionImports::ExitImportOutcome outcome) {
        auto self = weak.lock();
        if (!self) return;
        // A text in the outcome is the problem itself. It is answered before anything is opened,
        // so a failed import leaves the forms as they were.
        if (const auto* problem = std::get_if<std::string>(&outcome)) {
          return done(ExitImportReply{std::nullopt, *problem, false, {}});
        }
        auto& imported = std::get<ConnectionImports::ImportedExit>(outcome);
        // The sync flag as it is now: a file read may have taken a while.
        imported.draft.synced = DraftOperations::syncedWhenNew(self->client_->configuration());
        // The target is taken before the draft is moved into the form, because afterwards the id
        // can no longer be relied on in imported.draft.
        const EditTarget target{EditKind::exit, imported.draft.profile.id};
        self->forms_->openImported(EditForms::ImportedForm{std::move(imported.draft),
                                                           std::nullopt,
                                                           std::nullopt,
                                                           {},
                                                           std::move(imported.excludedRoutes)},
                                   self->clock_());
        // The additions are read back from the opened session instead of from the import, so the
        // reply shows what the form actually holds; without a session the list is empty.
        const EditSession* session = self->forms_->session(target);
        done(ExitImportReply{target, std::nullopt, imported.importedWithoutKey,
                             session ? session->directAdditions : std::vector<std::string>{}});
      });
}

void AgentModel::importForti(const PathsArgs& args, std::function<void(FortiImportReply)> done) {
  std::weak_ptr<AgentModel> weak = weak_from_this();
  ConnectionImports::importForti(
      client_->queue(), files_, args.paths,
      DraftOperations::syncedWhenNew(client_->configuration()),
      [weak, done = std::move(done)](ConnectionImports::FortiImportResult result) {
        auto self = weak.lock();
        if (!self) return;
        // Read once when the files are done, so the forms of one import all get the same flag,
        // even if the setting changed while they were being read.
        const bool synced = DraftOperations::syncedWhenNew(self->client_->configuration());
        // Forms opened together are a thousandth of a second apart, so the
        // state lists them in the order of the paths.
        const TimePoint now = self->clock_();
        FortiImportReply reply;
        for (ConnectionImports::ImportedProfile& imported : result.created) {
          imported.draft.synced = synced;
          const EditTarget target{EditKind::profile, imported.draft.profile.id};
          // The number of forms opened so far gives the offset, so three files get now, now +
          // 0.001 s and now + 0.002 s. The target must be added to the reply after this call, or
          // the first form would already be shifted. Files that failed are not counted and leave
          // no gap.
          self->forms_->openImported(
              EditForms::ImportedForm{std::move(imported.draft),
                                      std::move(imported.importedFrom),
                                      std::move(imported.carried),
                                      std::move(imported.notes),
                                      {}},
              now + Seconds(0.001 * static_cast<double>(reply.created.size())));
          reply.created.push_back(target);
        }
        reply.problems = std::move(result.problems);
        done(std::move(reply));
      });
}

std::optional<EditState> AgentModel::openEditState(const EditTarget& target) const {
  for (EditState& state : forms_->states()) {
    // Moving the record out relies on states() returning a freshly built list; if it handed out a
    // list that is kept, this would empty the entry there.
    if (state.target == target) return std::move(state);
  }
  return std::nullopt;
}

void AgentModel::openURL(const std::string& url, std::function<void(ResultReply)> done) {
  // The check and the platform get the same trimmed text, so what is opened is exactly what was
  // checked. A refused address throws before the platform is called, while a browser that does not
  // open is an ordinary reply.
  const std::string address(trimText(url, Trim::whitespace));
  if (!isWebAddress(address)) {
    throw AgentFailure(AgentErrorCode::invalidArguments,
                       tr("Открываются только ссылки http и https"));
  }
  platform_->open(address, [done = std::move(done)](bool opened) {
    if (opened) {
      done(ResultReply{true, std::nullopt});
    } else {
      done(ResultReply{false, tr("Браузер не открылся")});
    }
  });
}

void AgentModel::clearPendingImport() {
  transfer_->cancelImport();
}

// --- Settings sync ---------------------------------------------------

void AgentModel::enableSync(std::function<void(SyncSetupReply)> done) {
  std::weak_ptr<EditForms> forms = forms_;
  sync_->enableServerSync([forms, done](ServerSyncSetup setup) {
    // The forms are held weakly, so a long setup does not keep them alive, and done runs even when
    // they are gone. The marks are refreshed before done, so a state read on the reply already
    // shows them.
    if (auto open = forms.lock()) open->refreshDraftSyncFlags();
    done(SyncSetupReply::from(setup));
  });
}

void AgentModel::acceptSyncCode(std::string code, std::function<void(SyncSetupReply)> done) {
  std::weak_ptr<EditForms> forms = forms_;
  sync_->acceptRecoveryCode(std::move(code), [forms, done](ServerSyncSetup setup) {
    // Refreshed whatever the setup came to: the marks are brought in line with the present
    // settings, which does no harm when the code was not accepted.
    if (auto open = forms.lock()) open->refreshDraftSyncFlags();
    done(SyncSetupReply::from(setup));
  });
}

void AgentModel::disableSync(Done done) {
  std::weak_ptr<EditForms> forms = forms_;
  sync_->disableSync([forms, done] {
    if (auto open = forms.lock()) open->refreshDraftSyncFlags();
    done();
  });
}

void AgentModel::deleteSyncData(std::function<void(ResultReply)> done) {
  std::weak_ptr<EditForms> forms = forms_;
  sync_->deleteSyncData([forms, done](std::optional<std::string> error) {
    // A failed deletion returns before the refresh, so the open forms keep the marks they had.
    if (error) return done(ResultReply{false, std::move(error)});
    if (auto open = forms.lock()) open->refreshDraftSyncFlags();
    done(ResultReply{true, std::nullopt});
  });
}

}  // namespace pelorin
