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

constexpr std::size_t kProblemsShown = 5;

// The first problems, one a line; none when there are none.
std::optional<std::string> problemsText(
    const std::vector<ConfigurationValidator::Problem>& problems) {
  if (problems.empty()) return std::nullopt;
  std::vector<std::string> lines;
  for (std::size_t index = 0; index < problems.size() && index < kProblemsShown; ++index)
    lines.push_back(problems[index].text());
  return joinText(lines, "\n");
}

// The fields a running internal session was opened with: a change restarts it.
bool connectionParametersDiffer(const InternalProfile& a, const InternalProfile& b) {
  return a.host != b.host || a.port != b.port || a.username != b.username || a.realm != b.realm ||
         a.trustedCertificates != b.trustedCertificates || a.viaExit != b.viaExit;
}

// The fields a running exit was opened with: a change restarts it.
bool exitParametersDiffer(const ExitProfile& a, const ExitProfile& b) {
  return a.endpointHost != b.endpointHost || a.endpointPort != b.endpointPort ||
         a.serverPublicKey != b.serverPublicKey || a.tunnelAddress != b.tunnelAddress ||
         a.mtu != b.mtu || a.persistentKeepalive != b.persistentKeepalive || a.mask != b.mask;
}

// The secrets of the connections the configuration has; the others go.
SecretsBundle secretsOfConfigured(const SecretsBundle& secrets,
                                  const PelorinConfiguration& configuration) {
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
  return a.host != b.host || a.port != b.port || a.username != b.username || a.realm != b.realm ||
         a.trustedCertificates != b.trustedCertificates;
}

bool secretDestinationDiffers(const ExitProfile& a, const ExitProfile& b) {
  return a.endpointHost != b.endpointHost || a.endpointPort != b.endpointPort ||
         a.serverPublicKey != b.serverPublicKey;
}

// The secrets the new configuration keeps: only of its connections, and
// only while each still goes where it went (a secret stored before its
// connection was configured stays).
SecretsBundle secretsKeptAcross(const SecretsBundle& secrets, const PelorinConfiguration& old,
                                const PelorinConfiguration& configuration) {
  SecretsBundle kept;
  for (const auto& [id, internal] : secrets.internals) {
    const InternalProfile* now = configuration.profile(id);
    const InternalProfile* before = old.profile(id);
    if (now && !(before && secretDestinationDiffers(*before, *now)))
      kept.internals.emplace(id, internal);
  }
  for (const auto& [id, exit] : secrets.exits) {
    const ExitProfile* now = configuration.exit(id);
    const ExitProfile* before = old.exit(id);
    if (now && !(before && secretDestinationDiffers(*before, *now))) kept.exits.emplace(id, exit);
  }
  return kept;
}

bool sameInternalSecret(const SecretsBundle& a, const SecretsBundle& b, const UUID& id) {
  auto left = a.internals.find(id);
  auto right = b.internals.find(id);
  if (left == a.internals.end() || right == b.internals.end())
    return left == a.internals.end() && right == b.internals.end();
  return left->second.password == right->second.password;
}

bool sameExitSecret(const SecretsBundle& a, const SecretsBundle& b, const UUID& id) {
  auto left = a.exits.find(id);
  auto right = b.exits.find(id);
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
  return problemsText(ConfigurationValidator::problems(configuration, secrets, allowMissingExitKeys,
                                                       allowMissingPasswords));
}

}  // namespace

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

void EngineRequests::stopAndForgetSessions() {
  for (auto& [id, session] : engine_.internals_->all()) engine_.stopInternal(session);
  engine_.exits_->stopExit();
  engine_.internals_->all().clear();
  engine_.exits_->forget();
  engine_.directs_.dropResolutions();
  engine_.enabledIDs_.clear();
  engine_.gatewayPauses_.clear();
}

void EngineRequests::reapplyAndPublish() {
  engine_.applyRoutes();
  engine_.applySplitDNS();
  engine_.proxyBypass_.apply(true);
  engine_.restartTimersIfNeeded();
  engine_.publisher_.publish();
}

HelperResponse EngineRequests::applyConfiguration(const PelorinConfiguration& requested) {
  PelorinConfiguration composed = DirectListComposer::resolve(requested);
  if (auto problem = requestProblem(composed, std::nullopt, false))
    return HelperResponse::failure(*problem);

  PelorinConfiguration old = std::move(engine_.configuration_);
  engine_.configuration_ = std::move(composed);

  std::erase_if(engine_.enabledIDs_, [&](const UUID& id) {
    return !engine_.configuration_.profile(id) && !engine_.configuration_.exit(id);
  });
  std::set<UUID> liftedPauses;
  std::erase_if(engine_.gatewayPauses_, [&](const auto& entry) {
    const InternalProfile* profile = engine_.configuration_.profile(entry.first);
    if (profile && profile->singleDevice) return false;
    liftedPauses.insert(entry.first);
    return true;
  });
  engine_.store_.keepSingleExit();
  engine_.store_.saveState();

  // Secrets of connections that are gone, or that now go elsewhere, are not
  // kept either: the owner's agent sends them again.
  SecretsBundle kept = secretsKeptAcross(engine_.secrets_, old, engine_.configuration_);
  if (kept != engine_.secrets_) {
    engine_.secrets_ = std::move(kept);
    engine_.store_
        .saveSecrets();  // a file that cannot be written is reported by the secrets requests
    engine_.store_.updateLogRedactions();
  }

  for (auto entry = engine_.internals_->all().begin(); entry != engine_.internals_->all().end();) {
    const UUID id = entry->first;
    InternalSession& session = entry->second;
    const InternalProfile* profile = engine_.configuration_.profile(id);
    if (!profile) {
      engine_.stopInternal(session);
      entry = engine_.internals_->all().erase(entry);
      continue;
    }
    ++entry;
    const InternalProfile before = std::move(session.profile);
    session.profile = *profile;
    session.staleRemote = false;
    if (!engine_.enabledIDs_.contains(id)) continue;

    if (session.phase() == SessionPhase::paused) {
      if (liftedPauses.contains(id)) {
        engine_.logEvent(id, tr("Пауза"), tr("снята галочка «одно устройство на логин»"),
                         tr("подключаемся"));
        if (InternalPaused* held = session.paused(); held && held->pauseWork)
          held->pauseWork->cancel();
        session.attempts = 0;
        session.enter(InternalIdle{}, ConnectionStatus::connecting);
        engine_.startInternal(session);
      }
      continue;
    }
    if (connectionParametersDiffer(before, session.profile)) {
      if (connection_status::isFailure(session.status()) || session.phase() == SessionPhase::idle)
        continue;
      engine_.logEvent(id, tr("Настройки"), tr("изменены параметры подключения"),
                       tr("жёсткий перезапуск"));
      session.attempts = 0;
      session.enter(ConnectionStatus::connecting);
      engine_.restartInternal(session);
      continue;
    }
    const std::vector<DomainName> domains = session.profile.validDomains();
    std::erase_if(session.domains, [&](const auto& resolution) {
      return std::find(domains.begin(), domains.end(), resolution.first) == domains.end();
    });
    if (session.routesActive()) {
      session.resolverDNS = domains.empty() ? std::nullopt : session.effectiveDNSServer();
      engine_.directs_.refreshDomainAddresses(session, false);
    }
  }

  if (const std::shared_ptr<ExitSession>& session = engine_.exits_->current()) {
    const ExitProfile* profile = engine_.configuration_.exit(session->id);
    if (!profile || !engine_.enabledIDs_.contains(session->id)) {
      engine_.exits_->stopExit();
    } else {
      const ExitProfile before = std::move(session->profile);
      session->profile = *profile;
      session->staleRemote = false;
      if (exitParametersDiffer(before, session->profile)) {
        if (!connection_status::isFailure(session->status()) &&
            session->phase() != SessionPhase::idle) {
          engine_.logEvent(session->id, tr("Настройки"), tr("изменены параметры выхода"),
                           tr("жёсткий перезапуск"));
          session->attempts = 0;
          session->enter(ConnectionStatus::connecting);
          engine_.exits_->restartExit();
        }
      } else if (before.dnsServers != session->profile.dnsServers && session->systemApplied) {
        if (session->dnsMode == ExitDNSMode::direct) {
          engine_.exits_->applyExitSystemSettings();
        } else if (session->utun()) {
          engine_.environment_.dns->setUpstream(
              DNSUpstream{session->profile.dnsServerAddresses(), *session->utun(), 53});
        } else {
          engine_.environment_.dns->setUpstream(std::nullopt);
        }
      }
    }
  }

  engine_.directs_.directListChanged(old);
  if (old.watchdog != engine_.configuration_.watchdog) engine_.restartTimersIfNeeded();

  for (const UUID& id : engine_.enabledProfileIDs()) {
    if (auto found = engine_.internals_->all().find(id); found != engine_.internals_->all().end()) {
      const InternalSession& session = found->second;
      if (session.phase() == SessionPhase::starting || session.phase() == SessionPhase::running ||
          session.phase() == SessionPhase::waitingRetry ||
          session.phase() == SessionPhase::waitingSecrets ||
          session.phase() == SessionPhase::paused || connection_status::isFailure(session.status()))
        continue;
    } else if (engine_.exits_->current() && engine_.exits_->current()->id == id) {
      if (engine_.exits_->current()->phase() == SessionPhase::starting ||
          engine_.exits_->current()->phase() == SessionPhase::running ||
          engine_.exits_->current()->phase() == SessionPhase::waitingRetry ||
          engine_.exits_->current()->phase() == SessionPhase::waitingSecrets ||
          connection_status::isFailure(engine_.exits_->current()->status()))
        continue;
    }
    engine_.startSession(id, false);
  }

  reapplyAndPublish();
  return HelperResponse::ok();
}

HelperResponse EngineRequests::stageRemote(const PelorinConfiguration& requested,
                                           const SecretsBundle& staged) {
  PelorinConfiguration composed = DirectListComposer::resolve(requested);
  if (auto problem = requestProblem(composed, staged, true))
    return HelperResponse::failure(*problem);
  SecretsBundle kept = secretsOfConfigured(staged, composed);
  if (std::optional<std::string> refused = engine_.stateFiles_.writeSecrets(kept))
    return HelperResponse::failure(*refused);

  PelorinConfiguration old = std::move(engine_.configuration_);
  engine_.configuration_ = std::move(composed);
  std::erase_if(engine_.enabledIDs_, [&](const UUID& id) {
    return !engine_.configuration_.profile(id) && !engine_.configuration_.exit(id);
  });

  for (auto entry = engine_.internals_->all().begin(); entry != engine_.internals_->all().end();) {
    InternalSession& session = entry->second;
    const InternalProfile* profile = engine_.configuration_.profile(entry->first);
    if (!profile) {
      engine_.stopInternal(session);
      entry = engine_.internals_->all().erase(entry);
      continue;
    }
    const bool active =
        session.phase() == SessionPhase::starting || session.phase() == SessionPhase::running ||
        (session.process() && session.process()->isRunning()) || session.routesActive();
    if (active) {
      session.staleRemote = !(session.profile == *profile &&
                              sameInternalSecret(engine_.secrets_, staged, entry->first));
    } else {
      session.profile = *profile;
      session.staleRemote = false;
    }
    ++entry;
  }

  if (const std::shared_ptr<ExitSession>& session = engine_.exits_->current()) {
    const ExitProfile* profile = engine_.configuration_.exit(session->id);
    if (!profile) {
      engine_.exits_->stopExit();
    } else {
      const bool active =
          session->phase() == SessionPhase::starting || session->phase() == SessionPhase::running ||
          (session->process() && session->process()->isRunning()) || session->routesActive();
      if (active) {
        session->staleRemote = !(session->profile == *profile &&
                                 sameExitSecret(engine_.secrets_, staged, session->id));
      } else {
        session->profile = *profile;
        session->staleRemote = false;
      }
    }
  }

  engine_.secrets_ = std::move(kept);

  for (auto& [id, session] : engine_.internals_->all()) {
    if (session.phase() != SessionPhase::waitingSecrets) continue;
    auto found = engine_.secrets_.internals.find(id);
    if (found != engine_.secrets_.internals.end() && !found->second.password.empty())
      engine_.startInternal(session);
  }
  if (engine_.exits_->current() &&
      engine_.exits_->current()->phase() == SessionPhase::waitingSecrets) {
    auto found = engine_.secrets_.exits.find(engine_.exits_->current()->id);
    if (found != engine_.secrets_.exits.end() && !found->second.privateKey.empty())
      engine_.exits_->startExit();
  }

  engine_.store_.saveState();
  engine_.store_.updateLogRedactions();
  engine_.directs_.directListChanged(old);
  reapplyAndPublish();
  return HelperResponse::ok();
}

HelperResponse EngineRequests::replaceAll(const PelorinConfiguration& configuration,
                                          const SecretsBundle& secrets) {
  // A settings file carries what sync carries: connections without their
  // password or private key come in and wait for them.
  if (auto problem = requestProblem(configuration, secrets, true, true))
    return HelperResponse::failure(*problem);
  SecretsBundle kept = secretsOfConfigured(secrets, configuration);
  if (std::optional<std::string> refused = engine_.stateFiles_.writeSecrets(kept))
    return HelperResponse::failure(*refused);

  stopAndForgetSessions();
  engine_.configuration_ = configuration;
  engine_.secrets_ = std::move(kept);
  engine_.store_.saveState();
  engine_.store_.updateLogRedactions();

  engine_.logEvent(std::nullopt, tr("Импорт"),
                   tr("настройки заменены: %@ подключений, %@ выходов",
                      std::to_string(engine_.configuration_.profiles.size()),
                      std::to_string(engine_.configuration_.exits.size())),
                   tr("все подключения выключены"));

  engine_.applyRoutes();
  engine_.applySplitDNS();
  engine_.proxyBypass_.apply(true);
  engine_.restartTimersIfNeeded();
  engine_.publisher_.publish();
  return HelperResponse::ok();
}

}  // namespace pelorin
