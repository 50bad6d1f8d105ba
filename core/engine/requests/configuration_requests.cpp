// The three requests that replace the settings the engine runs with:
// `applyConfiguration` (the agent's configuration), `stageRemote` (settings
// from elsewhere, taken over without disturbing connections in use) and
// `replaceAll` (an import that turns everything off). Each checks the whole
// request first and changes nothing when anything is wrong.

#include <algorithm>

#include "core/base/text_joining.h"
#include "core/config/direct_list.h"
#include "core/engine/requests/engine_requests.h"
#include "core/engine/tunnel_engine.h"
#include "core/text/l10n.h"
#include "core/validation/configuration_validator.h"
#include "core/validation/direct_list_composer.h"

namespace pelorin {

namespace {

// The cap on what one refusal shows: with seven problems the answer holds the first five and gives
// no hint that two more exist, so a second attempt may bring up new ones.
constexpr std::size_t kProblemsShown = 5;

// The first problems, one a line; none when there are none.
std::optional<std::string> problemsText(
    const std::vector<ConfigurationValidator::Problem>& problems) {
  // An empty result is what lets a request through: the callers test the optional itself, so an
  // empty string here would already count as a refusal.
  if (problems.empty()) return std::nullopt;
  std::vector<std::string> lines;
  // Both bounds are needed: with three problems the loop ends at index 3, with seven it ends at
  // index 5.
  for (std::size_t index = 0; index < problems.size() && index < kProblemsShown; ++index)
    lines.push_back(problems[index].text());
  return joinText(lines, "\n");
}

// The fields a running internal session was opened with: a change restarts it.
bool connectionParametersDiffer(const InternalProfile& a, const InternalProfile& b) {
  // The first profile is the one the session held until now, not the one from the old
  // configuration. Fields missing here, such as the name, the domains and the DNS server, are
  // taken over while the session goes on running.
  return a.host != b.host || a.port != b.port || a.username != b.username || a.realm != b.realm ||
         a.trustedCertificates != b.trustedCertificates || a.viaExit != b.viaExit;
}

// The fields a running exit was opened with: a change restarts it.
bool exitParametersDiffer(const ExitProfile& a, const ExitProfile& b) {
  // The DNS servers are left out on purpose of this list's effect: updateExitSession compares them
  // separately and redirects the look-ups without a restart. A field added to the exit profile
  // must be listed here or handled there, or a running exit keeps its old value.
  return a.endpointHost != b.endpointHost || a.endpointPort != b.endpointPort ||
         a.serverPublicKey != b.serverPublicKey || a.tunnelAddress != b.tunnelAddress ||
         a.mtu != b.mtu || a.persistentKeepalive != b.persistentKeepalive || a.mask != b.mask;
}

// The secrets of the connections the configuration has; the others go.
SecretsBundle secretsOfConfigured(const SecretsBundle& secrets,
                                  const PelorinConfiguration& configuration) {
  // A filtered copy is built and the argument stays whole, because stageRemote still compares the
  // sessions against the bundle it was given after this call.
  SecretsBundle kept;
  for (const auto& [id, internal] : secrets.internals) {
    if (configuration.profile(id)) kept.internals.emplace(id, internal);
  }
  for (const auto& [id, exit] : secrets.exits) {
    if (configuration.exit(id)) kept.exits.emplace(id, exit);
  }
  return kept;
}

// Where a stored password or key is sent: a change of any of these fields
// points the connection at another gateway or server, so its secret goes
// with the change.
bool secretDestinationDiffers(const InternalProfile& a, const InternalProfile& b) {
  // One field fewer than in connectionParametersDiffer: a change of viaExit restarts the session,
  // but the password still goes to the same gateway, so it is kept.
  return a.host != b.host || a.port != b.port || a.username != b.username || a.realm != b.realm ||
         a.trustedCertificates != b.trustedCertificates;
}

// The tunnel address, MTU, keepalive and mask restart a running exit without costing it its keys;
// only the endpoint and the server's public key decide where the keys are used.
bool secretDestinationDiffers(const ExitProfile& a, const ExitProfile& b) {
  return a.endpointHost != b.endpointHost || a.endpointPort != b.endpointPort ||
         a.serverPublicKey != b.serverPublicKey;
}

// The secrets the new configuration keeps: only of its connections, and
// only while each still goes where it went (a secret stored before its
// connection was configured stays).
SecretsBundle secretsKeptAcross(const SecretsBundle& secrets, const PelorinConfiguration& old,
                                const PelorinConfiguration& configuration) {
  // Built from the old bundle alone, so nothing is added here: the result equals the input or is
  // smaller, which lets the caller detect a loss by plain comparison.
  SecretsBundle kept;
  for (const auto& [id, internal] : secrets.internals) {
    const InternalProfile* now = configuration.profile(id);
    const InternalProfile* before = old.profile(id);
    // Three cases: no profile now, the password is dropped; a profile now but none before, it is
    // kept; both present, the fields decide. A port going from 10443 to 4443 drops it, a new name
    // does not.
    if (now && !(before && secretDestinationDiffers(*before, *now)))
      kept.internals.emplace(id, internal);
  }
  for (const auto& [id, exit] : secrets.exits) {
    const ExitProfile* now = configuration.exit(id);
    const ExitProfile* before = old.exit(id);
    // The same three cases as for the passwords, with the exit overload of
    // secretDestinationDiffers chosen by the profile type.
    if (now && !(before && secretDestinationDiffers(*before, *now))) kept.exits.emplace(id, exit);
  }
  return kept;
}

bool sameInternalSecret(const SecretsBundle& a, const SecretsBundle& b, const UUID& id) {
  auto left = a.internals.find(id);
  auto right = b.internals.find(id);
  // Absent on both sides counts as the same, absent on one side as different. The test also guards
  // the line below, which reads through both iterators.
  if (left == a.internals.end() || right == b.internals.end())
    return left == a.internals.end() && right == b.internals.end();
  return left->second.password == right->second.password;
}

bool sameExitSecret(const SecretsBundle& a, const SecretsBundle& b, const UUID& id) {
  auto left = a.exits.find(id);
  auto right = b.exits.find(id);
  // As for passwords, two missing entries are equal. An entry with empty keys is not the same as
  // no entry, so that pair differs.
  if (left == a.exits.end() || right == b.exits.end())
    return left == a.exits.end() && right == b.exits.end();
  return left->second.privateKey == right->second.privateKey &&
         left->second.presharedKey == right->second.presharedKey;
}

// Everything wrong with the request's configuration (and the passwords and
// keys it carries), refused as a whole.
std::optional<std::string> requestProblem(const PelorinConfiguration& configuration,
                                          const std::optional<SecretsBundle>& secrets,
                                          bool allowMissingExitKeys,
                                          bool allowMissingPasswords = false) {
  // The flags differ by request: applyConfiguration passes no secrets and allows no gaps,
  // stageRemote tolerates missing exit keys, and replaceAll tolerates missing passwords as well.
  return problemsText(ConfigurationValidator::problems(configuration, secrets, allowMissingExitKeys,
                                                       allowMissingPasswords));
}

// The session's domain look-ups keep only the domains its profile has.
void keepValidDomainsOnly(InternalSession& session) {
  // Matching is by the parsed domain name and not by the text of the profile, so a domain that is
  // only spelled differently keeps its addresses as long as both parse to the same name.
  const std::vector<DomainName> domains = session.profile.validDomains();
  std::erase_if(session.domains, [&](const auto& resolution) {
    return std::find(domains.begin(), domains.end(), resolution.first) == domains.end();
  });
}

// An internal session that neither runs, nor waits (for its retry, its
// secrets or its pause), nor failed: the configuration starts it.
bool internalAwaitsStart(const InternalSession& session) {
  // What remains is an idle session without a failure status. An idle one that did fail is passed
  // over, so applying a configuration does not retry it behind the user's back.
  return !(session.phase() == SessionPhase::starting || session.phase() == SessionPhase::running ||
           session.phase() == SessionPhase::waitingRetry ||
           session.phase() == SessionPhase::waitingSecrets ||
           session.phase() == SessionPhase::paused ||
           connection_status::isFailure(session.status()));
}

// An exit session that neither runs, nor waits (for its retry or its
// secrets), nor failed: the configuration starts it.
bool exitAwaitsStart(const ExitSession& session) {
  // The same rule without the paused phase, which only the check for internal sessions has.
  return !(session.phase() == SessionPhase::starting || session.phase() == SessionPhase::running ||
           session.phase() == SessionPhase::waitingRetry ||
           session.phase() == SessionPhase::waitingSecrets ||
           connection_status::isFailure(session.status()));
}

}  // namespace

// Runs the checks without carrying anything out. Each branch has to use the same arguments as the
// method that handles the request, otherwise a request could pass here and be refused there. The
// configuration of ReplaceAll is checked as it came, while the other two are composed by
// DirectListComposer first, exactly as in their handlers. Other kinds of request have no settings
// to check and give no problem.
std::optional<std::string> EngineRequests::settingsProblem(const HelperRequest& request) const {
  if (const auto* apply = request.as<HelperRequest::ApplyConfiguration>())
    return requestProblem(DirectListComposer::resolve(apply->configuration), std::nullopt, false);
  if (const auto* stage = request.as<HelperRequest::StageRemote>())
    return requestProblem(DirectListComposer::resolve(stage->configuration), stage->secrets, true);
  if (const auto* replace = request.as<HelperRequest::ReplaceAll>())
    return requestProblem(replace->configuration, replace->secrets, true, true);
  if (const auto* update = request.as<HelperRequest::UpdateSecrets>())
    return secretsProblem(update->changes);
  return std::nullopt;
}

// Used by replaceAll before the new configuration is in place. The sessions are stopped while they
// still exist in the map, because stopInternal works on a reference to the entry; only then are
// the containers emptied. The enabled set and the pauses go last, which leaves nothing for a later
// start to pick up.
void EngineRequests::stopAndForgetSessions() {
  for (auto& [id, session] : engine_.internalSessions().all()) engine_.stopInternal(session);
  engine_.exitSessions().stopExit();
  engine_.internalSessions().all().clear();
  engine_.exitSessions().forget();
  engine_.directDomains().dropResolutions();
  state_.enabledIDs.clear();
  state_.gatewayPauses.clear();
}

// The common ending of all three requests. The snapshot is requested last, after the work on
// routes, DNS, proxy and timers has been asked for.
void EngineRequests::reapplyAndPublish() {
  engine_.changes().requestRoutes();
  // At once, after the routes: the timers look at what the DNS pass leaves
  // to take away.
  engine_.changes().applyDNSNow();
  // Comes after the DNS pass and before the timers are looked at again.
  engine_.changes().requestProxy(true);
  engine_.restartTimersIfNeeded();
  engine_.changes().requestPublish();
}

// The check works on the composed configuration, and that same object is then stored, so what was
// checked is what runs. After the check nothing in this method can fail: the steps trim the state,
// bring the existing sessions in line, and only then start what is missing.
HelperResponse EngineRequests::applyConfiguration(const PelorinConfiguration& requested) {
  PelorinConfiguration composed = DirectListComposer::resolve(requested);
  if (auto problem = requestProblem(composed, std::nullopt, false))
    return HelperResponse::failure(*problem);

  // The old configuration is moved out and kept until the end: the secrets and the direct list are
  // both judged by the difference between old and new.
  PelorinConfiguration old = std::move(state_.configuration);
  state_.configuration = std::move(composed);
  // Must come before the sessions are updated, since they look at the trimmed enabled set and at
  // the pauses lifted here.
  const std::set<UUID> liftedPauses = keepWhatTheConfigurationNames(old);
  updateInternalSessions(liftedPauses);
  updateExitSession();
  engine_.directDomains().directListChanged(old);
  // Restarts the timers only when the watchdog settings changed. The common ending calls the same
  // method again, after the sessions have been started.
  if (old.watchdog != state_.configuration.watchdog) engine_.restartTimersIfNeeded();
  // After the updates, so that a session just restarted is seen as starting and is not started a
  // second time.
  startWhatShouldRun();
  reapplyAndPublish();
  return HelperResponse::ok();
}

// Brings the stored state in line with the new configuration and returns the connections whose
// pause ended, which updateInternalSessions needs because the entries themselves are gone by then.
std::set<UUID> EngineRequests::keepWhatTheConfigurationNames(const PelorinConfiguration& old) {
  std::erase_if(state_.enabledIDs, [&](const UUID& id) {
    return !state_.configuration.profile(id) && !state_.configuration.exit(id);
  });
  std::set<UUID> liftedPauses;
  // A pause lives only as long as its connection exists and has singleDevice set. Removed
  // connections land in the returned set too, which does no harm: their sessions are erased before
  // the set is consulted.
  std::erase_if(state_.gatewayPauses, [&](const auto& entry) {
    const InternalProfile* profile = state_.configuration.profile(entry.first);
    if (profile && profile->singleDevice) return false;
    liftedPauses.insert(entry.first);
    return true;
  });
  // After the trimming, so an exit that no longer exists cannot take the single place, and before
  // saving, so the file holds the final set.
  engine_.stateStore().keepSingleExit();
  engine_.stateStore().saveState();

  // Secrets of connections that are gone, or that now go elsewhere, are not
  // kept either: the owner's agent sends them again.
  SecretsBundle kept = secretsKeptAcross(state_.secrets, old, state_.configuration);
  // An unchanged bundle costs no write and leaves the log redactions as they are.
  if (kept != state_.secrets) {
    state_.secrets = std::move(kept);
    engine_.stateStore()
        .saveSecrets();  // a file that cannot be written is reported by the secrets requests
    engine_.stateStore().updateLogRedactions();
  }
  return liftedPauses;
}

// Walks the sessions that exist; connections new to the configuration get theirs later, in
// startWhatShouldRun.
void EngineRequests::updateInternalSessions(const std::set<UUID>& liftedPauses) {
  for (auto entry = engine_.internalSessions().all().begin();
       entry != engine_.internalSessions().all().end();) {
    InternalSession& session = entry->second;
    const InternalProfile* profile = state_.configuration.profile(entry->first);
    if (!profile) {
      engine_.stopInternal(session);
      // The iterator returned by erase already points at the next entry, which is why this branch
      // skips the increment below.
      entry = engine_.internalSessions().all().erase(entry);
      continue;
    }
    // The id is copied and the iterator moved on before the session is touched, so the loop no
    // longer leans on this entry while the session restarts.
    const UUID id = entry->first;
    ++entry;
    // The session's own old profile is the base of the comparison. After stageRemote it can be
    // older than the previous configuration, and comparing the configurations would then miss a
    // needed restart.
    const InternalProfile before = std::move(session.profile);
    session.profile = *profile;
    // The session now holds the configuration's profile, so the mark left by stageRemote no longer
    // applies.
    session.staleRemote = false;
    updateInternalSession(id, session, before, liftedPauses);
  }
}

void EngineRequests::updateInternalSession(const UUID& id, InternalSession& session,
                                           const InternalProfile& before,
                                           const std::set<UUID>& liftedPauses) {
  // A disabled session has already received its new profile, and that is all it needs.
  if (!state_.enabledIDs.contains(id)) return;

  // Checked before the connection parameters: a session whose pause goes on must not be restarted
  // by a new port. It keeps the new profile and uses it when the pause ends.
  if (session.phase() == SessionPhase::paused) {
    if (liftedPauses.contains(id)) {
      engine_.logEvent(id, tr("Пауза"), tr("снята галочка «одно устройство на логин»"),
                       tr("подключаемся"));
      // The scheduled work belongs to the paused state and is cancelled before enter replaces that
      // state; otherwise it could still fire for a pause that is over.
      if (InternalPaused* held = session.paused(); held && held->pauseWork)
        held->pauseWork->cancel();
      session.attempts = 0;
      session.enter(InternalIdle{});
      engine_.startInternal(session);
    }
    return;
  }
  if (connectionParametersDiffer(before, session.profile)) {
    // There is nothing running to restart. An idle session without a failure is started afterwards
    // by startWhatShouldRun, a failed one keeps its status.
    if (connection_status::isFailure(session.status()) || session.phase() == SessionPhase::idle)
      return;
    engine_.logEvent(id, tr("Настройки"), tr("изменены параметры подключения"),
                     tr("жёсткий перезапуск"));
    // The retries counted so far belong to the old parameters, so the new ones begin from zero.
    session.attempts = 0;
    engine_.restartInternal(session, Progress::connecting);
    return;
  }
  // From here on the session keeps running and only its look-ups are adapted.
  keepValidDomainsOnly(session);
  if (session.routesActive()) {
    // Without a valid domain there is nothing to resolve through the tunnel, so the resolver is
    // cleared instead of being left on the old server.
    session.resolverDNS =
        session.profile.validDomains().empty() ? std::nullopt : session.effectiveDNSServer();
    engine_.directDomains().refreshDomainAddresses(session, false);
  }
}

// The counterpart for the one exit session, with a DNS step of its own in place of the restart
// when only the servers changed.
void EngineRequests::updateExitSession() {
  const std::shared_ptr<ExitSession>& session = engine_.exitSessions().current();
  if (!session) return;
  const ExitProfile* profile = state_.configuration.exit(session->id);
  // The second condition also catches an exit that keepSingleExit has just turned off in favour of
  // another: its session is stopped here and the other one is started by startWhatShouldRun.
  if (!profile || !state_.enabledIDs.contains(session->id)) {
    engine_.exitSessions().stopExit();
    return;
  }
  const ExitProfile before = std::move(session->profile);
  session->profile = *profile;
  session->staleRemote = false;
  if (exitParametersDiffer(before, session->profile)) {
    // As with internal sessions, a failed or idle exit takes the new profile without a restart and
    // without a log record.
    if (!connection_status::isFailure(session->status()) &&
        session->phase() != SessionPhase::idle) {
      engine_.logEvent(session->id, tr("Настройки"), tr("изменены параметры выхода"),
                       tr("жёсткий перезапуск"));
      session->attempts = 0;
      engine_.exitSessions().restartExit(Progress::connecting);
    }
  } else if (before.dnsServers != session->profile.dnsServers && session->systemApplied) {
    if (session->dnsMode == ExitDNSMode::direct) {
      engine_.exitSessions().applyExitSystemSettings();
    } else if (session->utun()) {
      engine_.environment().dns->setUpstream(
          DNSUpstream{session->profile.dnsServerAddresses(), *session->utun(), 53});
    } else {
      // With no tunnel name there is no interface to send the look-ups through, so the upstream is
      // cleared.
      engine_.environment().dns->setUpstream(std::nullopt);
    }
  }
}

// Starts enabled connections that have no session yet, and those whose session is idle without a
// failure. An id found neither among the internal sessions nor as the current exit falls through
// both branches and is started.
void EngineRequests::startWhatShouldRun() {
  for (const UUID& id : state_.enabledProfileIDs()) {
    if (auto found = engine_.internalSessions().all().find(id);
        found != engine_.internalSessions().all().end()) {
      if (!internalAwaitsStart(found->second)) continue;
    } else if (engine_.exitSessions().current() && engine_.exitSessions().current()->id == id) {
      if (!exitAwaitsStart(*engine_.exitSessions().current())) continue;
    }
    engine_.startSession(id, false);
  }
}

// Sessions in use keep the profile they were opened with and are only marked stale; the rest take
// the new settings at once. The marked ones catch up at the next applyConfiguration.
HelperResponse EngineRequests::stageRemote(const PelorinConfiguration& requested,
                                           const SecretsBundle& staged) {
  PelorinConfiguration composed = DirectListComposer::resolve(requested);
  if (auto problem = requestProblem(composed, staged, true))
    return HelperResponse::failure(*problem);
  SecretsBundle kept = secretsOfConfigured(staged, composed);
  // The file is written before anything in memory changes, so a failed write refuses the request
  // with the sessions, configuration and secrets as they were.
  if (std::optional<std::string> refused = engine_.stateFiles_.writeSecrets(kept))
    return HelperResponse::failure(*refused);

  PelorinConfiguration old = std::move(state_.configuration);
  state_.configuration = std::move(composed);
  std::erase_if(state_.enabledIDs, [&](const UUID& id) {
    return !state_.configuration.profile(id) && !state_.configuration.exit(id);
  });

  for (auto entry = engine_.internalSessions().all().begin();
       entry != engine_.internalSessions().all().end();) {
    InternalSession& session = entry->second;
    const InternalProfile* profile = state_.configuration.profile(entry->first);
    if (!profile) {
      engine_.stopInternal(session);
      entry = engine_.internalSessions().all().erase(entry);
      continue;
    }
    // Wider than the phase alone: a process still running or routes still in place also count as
    // use, and the profile must not change under them.
    const bool active =
        session.phase() == SessionPhase::starting || session.phase() == SessionPhase::running ||
        (session.process() && session.process()->isRunning()) || session.routesActive();
    if (active) {
      // The session is current only if both profile and password match. This relies on
      // state_.secrets still being the old bundle, which is why it is replaced further down.
      session.staleRemote = !(session.profile == *profile &&
                              sameInternalSecret(state_.secrets, staged, entry->first));
    } else {
      // Nothing is open that depends on the old profile, so it can be swapped without a restart.
      session.profile = *profile;
      session.staleRemote = false;
    }
    ++entry;
  }

  if (const std::shared_ptr<ExitSession>& session = engine_.exitSessions().current()) {
    const ExitProfile* profile = state_.configuration.exit(session->id);
    if (!profile) {
      engine_.exitSessions().stopExit();
    } else {
      const bool active =
          session->phase() == SessionPhase::starting || session->phase() == SessionPhase::running ||
          (session->process() && session->process()->isRunning()) || session->routesActive();
      if (active) {
        // The same comparison for the exit, where a change of either the private or the preshared
        // key is enough to mark it.
        session->staleRemote =
            !(session->profile == *profile && sameExitSecret(state_.secrets, staged, session->id));
      } else {
        session->profile = *profile;
        session->staleRemote = false;
      }
    }
  }

  // Only now, after the comparisons above; moved earlier, each secret would be compared with
  // itself and a changed password would go unnoticed.
  state_.secrets = std::move(kept);

  // Sessions that were waiting for a password start if the bundle brought one. An entry with an
  // empty password counts as missing and the session waits on.
  for (auto& [id, session] : engine_.internalSessions().all()) {
    if (session.phase() != SessionPhase::waitingSecrets) continue;
    auto found = state_.secrets.internals.find(id);
    if (found != state_.secrets.internals.end() && !found->second.password.empty())
      engine_.startInternal(session);
  }
  if (engine_.exitSessions().current() &&
      engine_.exitSessions().current()->phase() == SessionPhase::waitingSecrets) {
    auto found = state_.secrets.exits.find(engine_.exitSessions().current()->id);
    // Only the private key decides; an exit without a preshared key can start.
    if (found != state_.secrets.exits.end() && !found->second.privateKey.empty())
      engine_.exitSessions().startExit();
  }

  engine_.stateStore().saveState();
  engine_.stateStore().updateLogRedactions();
  engine_.directDomains().directListChanged(old);
  reapplyAndPublish();
  return HelperResponse::ok();
}

// Takes the new settings whole, with no comparison to the old ones: secrets not in the import are
// gone, and every connection has to be turned on again.
HelperResponse EngineRequests::replaceAll(const PelorinConfiguration& configuration,
                                          const SecretsBundle& secrets) {
  // A settings file carries what sync carries: connections without their
  // password or private key come in and wait for them.
  if (auto problem = requestProblem(configuration, secrets, true, true))
    return HelperResponse::failure(*problem);
  SecretsBundle kept = secretsOfConfigured(secrets, configuration);
  // Before the sessions are stopped, so that a file that cannot be written does not cost the user
  // the running connections.
  if (std::optional<std::string> refused = engine_.stateFiles_.writeSecrets(kept))
    return HelperResponse::failure(*refused);

  // While the old configuration is still in place, since these sessions belong to it.
  stopAndForgetSessions();
  state_.configuration = configuration;
  state_.secrets = std::move(kept);
  engine_.stateStore().saveState();
  engine_.stateStore().updateLogRedactions();

  // The record belongs to no single connection, hence no id. It is written after the swap, so the
  // counts are those of the imported settings.
  engine_.logEvent(std::nullopt, tr("Импорт"),
                   tr("настройки заменены: %@ подключений, %@ выходов",
                      std::to_string(state_.configuration.profiles.size()),
                      std::to_string(state_.configuration.exits.size())),
                   tr("все подключения выключены"));

  reapplyAndPublish();
  return HelperResponse::ok();
}

}  // namespace pelorin
