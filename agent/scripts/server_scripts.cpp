/*
 * Makes the WireGuard setup script for an exit, runs it over SSH and works out what its report
 * would change in the exit's form. Both commands go through prepare(), which takes the open form's
 * draft at once or else asks the client for the stored keys and continues in a callback; a run
 * then goes on to launch() and finish(). runs_ holds a run from before its script is made until
 * finish() or a failed preparation removes it, which is how a second run is refused and how a
 * cancel reaches a run that has no ssh yet. Callbacks hold the object weakly, so an outcome that
 * arrives after its destruction is dropped without a reply.
 */
#include "agent/scripts/server_scripts.h"

#include <algorithm>
#include <cstring>

#include "core/backends/exit-server/wireguard_server_script.h"
#include "core/base/text_trimming.h"
#include "core/crypto/wireguard_key.h"
#include "core/text/l10n.h"
#include "core/text/platform_texts.h"

namespace pelorin {

namespace {

AgentFailure failedWith(std::string message) {
  return AgentFailure(AgentErrorCode::failed, std::move(message));
}

AgentFailure exitNotFound() {
  return AgentFailure(AgentErrorCode::notFound, tr("Выход не найден"));
}

// Overwrites every byte the text's buffer holds, also after a move left a
// short text's bytes behind in it.
void wipe(std::string& text) {
  // Growing to the capacity brings the bytes beyond the current length into range and cannot
  // reallocate. explicit_bzero is used because the compiler may drop a plain memset on a buffer
  // that is not read again.
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  text.clear();
}

std::string trimmed(std::string_view text) {
  return std::string(trimText(text, Trim::whitespace));
}

// The issues that stop a script from being made. The server's key and an
// empty server address are what the script and its run provide, so they
// do not count; everything else the form would refuse does.
std::optional<std::string> blockingIssue(const std::vector<ValidationIssue>& issues,
                                         const ExitDraft& draft) {
  // The first issue that counts wins. A host of "" or "  " is passed over, but an issue about a
  // host that has text still stops the script.
  for (const ValidationIssue& issue : issues) {
    const FormField::Kind kind = issue.field.kind();
    if (kind == FormField::Kind::serverPublicKey) continue;
    if (kind == FormField::Kind::endpointHost && trimmed(draft.profile.endpointHost).empty()) {
      continue;
    }
    return issue.message;
  }
  return std::nullopt;
}

// The script, or why there is none: whatever goes wrong, the command
// answers (and a run waiting for the script is removed).
template <typename Make>
std::pair<std::optional<ServerScriptReply>, std::optional<AgentFailure>> attempt(Make make) {
  // Exactly one half of the returned pair is filled. An AgentFailure keeps its own code, such as
  // notFound, while another standard exception becomes `failed` with its what() text.
  try {
    return {make(), std::nullopt};
  } catch (const AgentFailure& failure) {
    return {std::nullopt, failure};
  } catch (const std::exception& error) {
    return {std::nullopt, failedWith(error.what())};
  }
}

}  // namespace

ServerScripts::ServerScripts(std::shared_ptr<PelorinClient> client,
                             std::shared_ptr<AgentPlatform> platform,
                             std::shared_ptr<EditForms> forms)
    : client_(std::move(client)), platform_(std::move(platform)), forms_(std::move(forms)) {}

ServerScripts::~ServerScripts() {
  // The finish handlers can no longer lock the object at this point, so these runs end without a
  // reply.
  for (auto& [id, run] : runs_) run->cancel();
}

// Null without a session and also when the session's draft is not an exit's. The pointer leads
// into the session, so use it at once or copy the draft; do not keep it across a callback.
const ExitDraft* ServerScripts::openDraft(const UUID& id) const {
  const EditSession* session = forms_->session(EditTarget{EditKind::exit, id});
  if (session == nullptr) return nullptr;
  return std::get_if<ExitDraft>(&session->draft);
}

// Throws an AgentFailure for each refusal, so callers wrap it in attempt(). The order of the
// checks picks the message: unavailable keys are reported before an empty key, which would
// otherwise look like the user's omission, and both come before the form's general issues.
ServerScriptReply ServerScripts::scriptFor(const ExitDraft& draft, const char* source) const {
  const PlatformTexts texts = PlatformTexts::current();
  if (draft.secretsUnavailable) throw failedWith(texts.exitKeysUnavailable());
  const std::string privateKey = trimmed(draft.privateKey);
  if (privateKey.empty()) {
    throw failedWith(tr("Нет публичного ключа клиента: создайте или вставьте приватный ключ"));
  }
  // Deriving the public key doubles as the check of the private one: no result means the text is
  // not a usable key. The script is rendered from the public key.
  const std::optional<std::string> publicKey = WireGuardKey::publicKey(privateKey);
  if (!publicKey) {
    throw failedWith(
        tr("Нет публичного ключа клиента: приватный ключ неверный (Ключ WireGuard — 44 символа "
           "base64)"));
  }
  // The script runs as root on the server: values the form would refuse
  // never get into it.
  if (auto issue = blockingIssue(draft.issues(client_->configuration()), draft)) {
    throw failedWith(std::move(*issue));
  }
  // The script is built from the normalized exit and trimmed keys, while the draft stays as the
  // user typed it.
  const ExitProfile exit = draft.normalizedExit();
  const std::string presharedKey = trimmed(draft.presharedKey);
  ServerScriptReply reply;
  reply.title = exit.displayName();
  reply.host = exit.endpointHost;
  // The default login; runServerScript replaces it when its arguments name another user.
  reply.user = "root";
  reply.text = WireGuardServerScript::render(exit, *publicKey, presharedKey, texts.flavor);
  reply.publicKey = *publicKey;
  // Taken from the trimmed text, so a key made of blanks counts as none.
  reply.hasPresharedKey = !presharedKey.empty();
  reply.source = source;
  return reply;
}

// For an open form or an unknown exit `done` is called before this returns, for a stored exit
// possibly later. A caller must therefore have its own state in place before the call.
void ServerScripts::prepare(const UUID& id, Prepared done) {
  if (const ExitDraft* draft = openDraft(id)) {
    auto [script, failure] = attempt([&] { return scriptFor(*draft, "form"); });
    done(std::move(script), std::move(failure));
    return;
  }
  // Checked before the keys are asked for, so an unknown id causes no read of the secrets.
  if (client_->configuration().exit(id) == nullptr) {
    done(std::nullopt, exitNotFound());
    return;
  }
  std::weak_ptr<ServerScripts> weak = weak_from_this();
  // The form and the exit are looked up again by id inside the callback, since either may have
  // changed or gone while the keys were read. No pointer from before the wait is carried over.
  client_->exitSecrets(id, [weak, id, done](std::optional<ExitSecrets> secrets) {
    auto self = weak.lock();
    if (!self) return;
    auto [script, failure] = attempt([&] {
      // A form opened meanwhile is what the user now sees.
      if (const ExitDraft* draft = self->openDraft(id)) return self->scriptFor(*draft, "form");
      // The client's own account of the problem is preferred; the general text is used when it has
      // none.
      if (!secrets) {
        throw failedWith(self->client_->secretsProblem().value_or(
            PlatformTexts::current().exitKeysUnavailable()));
      }
      const ExitProfile* exit = self->client_->configuration().exit(id);
      if (exit == nullptr) throw exitNotFound();
      return self->scriptFor(ExitDraft::init(*exit, secrets, false, false), "saved");
    });
    done(std::move(script), std::move(failure));
  });
}

void ServerScripts::serverScript(const UUID& id, Reply<ServerScriptReply> done, Failed failed) {
  prepare(id, [done = std::move(done), failed = std::move(failed)](
                  std::optional<ServerScriptReply> reply, std::optional<AgentFailure> failure) {
    // prepare() fills either the reply or the failure, so the other branch can dereference the
    // failure unchecked.
    if (reply) {
      done(std::move(*reply));
    } else {
      failed(std::move(*failure));
    }
  });
}

// What is refused before the run is registered is thrown. From then on the outcome goes through
// the callbacks: a failed preparation to `failed`, anything later to `done`.
void ServerScripts::runServerScript(RunServerScriptArgs args, Reply<RunServerScriptReply> done,
                                    Failed failed, CancellationToken cancellation) {
  const std::shared_ptr<ServerScriptRunning> runner = platform_->serverScriptRunner();
  if (!runner || !runner->isAvailable()) {
    throw failedWith(tr("На этом компьютере нет ssh: установите пакет openssh-client"));
  }
  const UUID id = args.id;
  if (runs_.contains(id)) throw failedWith(tr("Скрипт для этого выхода уже выполняется"));
  auto run = std::make_shared<ScriptRun>(++runCounter_);
  // Has to come before prepare(), which may call back before it returns, and a cancel that arrives
  // while the keys are read must find the run here.
  runs_.emplace(id, run);
  // Only this run: another run of the exit, later, is not this call's.
  cancellation.onCancel([weakRun = std::weak_ptr<ScriptRun>(run)] {
    if (auto stopping = weakRun.lock()) stopping->cancel();
  });

  // The password moves into the request and from there into the runner,
  // which wipes it; nothing else keeps a copy.
  auto request = std::make_shared<ServerScriptRequest>();
  // The request is shared because the callback is stored in a std::function and must be copyable;
  // copies of it then refer to one password instead of duplicating it.
  request->password = std::move(args.password);
  wipe(args.password);
  // Blank means not given: a host of "  \n" trims to "" and the script's own host is used below.
  const std::string givenHost = trimmed(args.host.value_or(""));
  const std::string givenUser = trimmed(args.user.value_or(""));

  std::weak_ptr<ServerScripts> weak = weak_from_this();
  prepare(id, [weak, id, run, request, givenHost, givenUser, done = std::move(done),
               failed = std::move(failed)](std::optional<ServerScriptReply> script,
                                           std::optional<AgentFailure> failure) {
    auto self = weak.lock();
    if (!self) return;
    if (!script) {
      wipe(request->password);
      // Removed before the failure is reported, so the handler may start the exit's next run
      // straight away.
      self->removeScriptRun(id, run);
      failed(std::move(*failure));
      return;
    }
    request->host = givenHost.empty() ? script->host : givenHost;
    request->user = givenUser.empty() ? script->user : givenUser;
    request->script = std::move(script->text);
    request->knownHostsFile = self->platform_->serverKnownHostsFile(id);
    self->launch(id, run, std::move(*request), done);
    wipe(request->password);
  });
}

void ServerScripts::launch(const UUID& id, const std::shared_ptr<ScriptRun>& run,
                           ServerScriptRequest request, Reply<RunServerScriptReply> done) {
  // Copied out because the request is moved into the run, and finish() still needs the host that
  // was really used to preview the result.
  const std::string host = request.host;
  const std::shared_ptr<ServerScriptRunning> runner = platform_->serverScriptRunner();
  std::weak_ptr<ServerScripts> weak = weak_from_this();
  // The run holds its task and the task this handler: the run is held
  // weakly so that the three do not keep each other alive.
  std::weak_ptr<ScriptRun> weakRun = run;
  auto onFinished = [weak, id, weakRun, host, done](const ServerScriptResult& result) {
    auto self = weak.lock();
    auto run = weakRun.lock();
    if (!self || !run) return;
    self->finish(id, run, result, host, done);
  };
  // Asked again because time may have passed while the keys were read. The run is registered by
  // now, so the answer is a reply through finish() and not an exception. Message and output are
  // the same text, which settledReply() takes as the sign that ssh never ran.
  if (!runner || !runner->isAvailable()) {
    wipe(request.password);
    ServerScriptResult missing;
    missing.message = tr("На этом компьютере нет ssh: установите пакет openssh-client");
    missing.output = *missing.message;
    finish(id, run, missing, host, done);
    return;
  }
  const bool started = run->start(*runner, std::move(request), onFinished);
  wipe(request.password);
  if (!started) {
    // Stopped while the script was being made: the server is never contacted.
    ServerScriptResult stopped;
    // No task was started that could call onFinished, so the reply has to be made here.
    stopped.canceled = true;
    finish(id, run, stopped, host, done);
  }
}

RunServerScriptReply ServerScripts::settledReply(const ServerScriptResult& result,
                                                 bool cancelRequested) {
  RunServerScriptReply reply;
  reply.output = result.output;
  if (result.exitCode) reply.exitCode = *result.exitCode;
  reply.ok = result.ok;
  // The runner's own word comes first and replaces its message with the stopped text.
  if (result.canceled) {
    reply.canceled = true;
    reply.message = tr("Выполнение остановлено");
    reply.timedOut = result.timedOut;
  } else if (cancelRequested && !result.ok) {
    // A cancel was asked for and the run failed without the runner calling it canceled, for
    // instance ssh ending with code 143. It counts as stopped, unless it timed out: then the
    // runner's message and the timeout stand.
    reply.ok = false;
    if (result.timedOut) {
      reply.message = result.message;
      reply.timedOut = true;
    } else {
      reply.canceled = true;
      reply.message = tr("Выполнение остановлено");
    }
  } else {
    // A success with a late cancel request also lands here and keeps its flags and message.
    reply.message = result.message;
    reply.timedOut = result.timedOut;
  }
  // A failure that ssh never got to (its message is all there is) has no
  // stage to show.
  const bool onlyMessage = !reply.ok && !reply.exitCode && !reply.timedOut && !reply.canceled &&
                           reply.message && *reply.message == reply.output;
  if (!onlyMessage) {
    // Output without a stage marker, such as "x\n", still parses as the connect stage; empty
    // output has no stage.
    if (const auto stage = WireGuardServerScript::parseStage(reply.output)) {
      reply.stage = std::string(WireGuardServerScript::rawName(*stage));
    }
  }
  return reply;
}

void ServerScripts::finish(const UUID& id, const std::shared_ptr<ScriptRun>& run,
                           const ServerScriptResult& result, const std::string& host,
                           Reply<RunServerScriptReply> done) {
  RunServerScriptReply reply = settledReply(result, run->cancelRequested());
  const WireGuardServerScript::Result values = WireGuardServerScript::parseResult(reply.output);
  reply.mask = values.mask;
  // Compares with the form or the stored exit as it is now, so edits made while the script ran are
  // taken into account.
  auto [fields, applied] = previewScriptResult(id, values, host, reply.ok);
  reply.fields = std::move(fields);
  reply.applied = applied;
  // Removed before the reply, so whoever handles the reply no longer finds the run listed. If this
  // was the last run, the whenIdle() callbacks are called here, ahead of the reply.
  removeScriptRun(id, run);
  done(std::move(reply));
}

bool ServerScripts::cancelServerScript(const UUID& id) {
  const auto found = runs_.find(id);
  if (found == runs_.end()) return false;
  // The entry is left for the run's end to remove, so a repeated cancel also returns true.
  found->second->cancel();
  return true;
}

void ServerScripts::cancelAll() {
  // The map is walked in place, so cancel() must not lead to removeScriptRun() before it returns.
  for (const auto& [id, run] : runs_) run->cancel();
}

void ServerScripts::whenIdle(std::function<void()> done) {
  if (runs_.empty()) return done();
  idleWaiters_.push_back(std::move(done));
}

void ServerScripts::removeScriptRun(const UUID& id, const std::shared_ptr<ScriptRun>& run) {
  const auto found = runs_.find(id);
  // The pointer is compared as well as the id, so the late end of an earlier run cannot remove a
  // newer run of the same exit.
  if (found != runs_.end() && found->second == run) runs_.erase(found);
  if (!runs_.empty()) return;
  // The list is emptied before the calls, because a waiter may call whenIdle() again and change
  // it. Each waiter is thus called once.
  std::vector<std::function<void()>> waiters = std::move(idleWaiters_);
  idleWaiters_.clear();
  for (const auto& waiter : waiters) waiter();
}

std::vector<ServerScriptProgress> ServerScripts::progress() const {
  std::vector<std::pair<std::int64_t, ServerScriptProgress>> listed;
  for (const auto& [id, run] : runs_) {
    // One snapshot supplies both stage and text, so they belong to the same moment even while the
    // runner's threads add output.
    const ScriptOutputTail::Snapshot snapshot = run->tail()->snapshot();
    ServerScriptProgress entry;
    entry.id = id;
    if (snapshot.stage) entry.stage = std::string(WireGuardServerScript::rawName(*snapshot.stage));
    entry.output = snapshot.text;
    listed.emplace_back(run->sequence(), std::move(entry));
  }
  // runs_ is ordered by id; the sequence number restores the order of starting.
  std::sort(listed.begin(), listed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ServerScriptProgress> entries;
  entries.reserve(listed.size());
  for (auto& [sequence, entry] : listed) entries.push_back(std::move(entry));
  return entries;
}

std::pair<ServerScriptFields, ServerScriptApplied> ServerScripts::previewScriptResult(
    const UUID& id, const WireGuardServerScript::Result& result, std::string_view host,
    bool ok) const {
  // A copy, because applyScriptResult() changes the draft it is called on and a preview must leave
  // the form and the stored exit alone.
  ExitDraft draft;
  if (const ExitDraft* open = openDraft(id)) {
    draft = *open;
  } else if (const ExitProfile* stored = client_->configuration().exit(id)) {
    // The preview reads profile values and no keys, so the draft is made without secrets.
    draft = ExitDraft::init(*stored, std::nullopt, false, false);
  } else {
    // An unknown exit, perhaps deleted while its script ran, gives no values and flags that are
    // all false.
    return {};
  }
  const ExitDraft::ScriptApplication changed = draft.applyScriptResult(result, host, ok);
  ServerScriptFields fields;
  // Read after the changes were applied, so these are the new values; one that did not change
  // stays absent.
  if (changed.addressChanged) fields.tunnelAddress = draft.profile.tunnelAddress;
  if (changed.serverKeyChanged) fields.serverPublicKey = draft.profile.serverPublicKey;
  if (changed.hostFilled) fields.endpointHost = draft.profile.endpointHost;
  if (changed.maskRecorded) fields.vpsMask = draft.profile.vpsMask;
  if (changed.maskAdopted) fields.mask = draft.profile.mask;
  if (changed.portAdopted) fields.endpointPort = draft.profile.endpointPort;
  return {fields,
          ServerScriptApplied{changed.addressChanged, changed.serverKeyChanged, changed.hostFilled,
                              changed.maskRecorded, changed.maskAdopted, changed.portAdopted}};
}

}  // namespace pelorin
