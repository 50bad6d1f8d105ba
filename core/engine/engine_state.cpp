#include <string>
#include <vector>

#include "core/engine/tunnel_engine.h"
#include "core/log/watchdog_record.h"
#include "core/text/l10n.h"

namespace pelorin {

void TunnelEngine::saveState() {
  HelperState state;
  state.configuration = configuration_;
  state.owner = owner_;
  for (const InternalProfile& profile : configuration_.profiles) {
    if (enabledIDs_.contains(profile.id)) state.enabled.push_back(profile.id);
  }
  for (const ExitProfile& exit : configuration_.exits) {
    if (enabledIDs_.contains(exit.id)) state.enabled.push_back(exit.id);
  }
  // Whether the profile still allows one device only is the loader's test.
  for (const auto& [id, pause] : gatewayPauses_) {
    if (enabledIDs_.contains(id) && configuration_.profile(id)) state.paused.emplace(id, pause);
  }
  stateFiles_.writeState(state);  // a failed write leaves the state in memory
}

void TunnelEngine::loadState() {
  if (std::optional<HelperState> state = stateFiles_.readState()) {
    configuration_ = std::move(state->configuration);
    owner_ = state->owner;
    enabledIDs_.clear();
    for (const UUID& id : state->enabled) {
      if (configuration_.profile(id) || configuration_.exit(id)) enabledIDs_.insert(id);
    }
    gatewayPauses_.clear();
    for (const auto& [id, pause] : state->paused) {
      const InternalProfile* profile = configuration_.profile(id);
      if (profile && profile->singleDevice && enabledIDs_.contains(id))
        gatewayPauses_.emplace(id, pause);
    }
  }

  EngineStateFiles::SecretsRead read = stateFiles_.readSecrets();
  if (read.secrets) {
    secrets_ = std::move(*read.secrets);
  } else if (read.damage || read.unreadable) {
    // The engine goes on with the secrets it had. A damaged file was set
    // aside (or is kept from being overwritten); an unreadable one stays
    // where it is and is not written over. The log says which.
    WatchdogRecord record;
    record.time = environment_.clock();
    record.ok = false;
    record.profileName = "—";
    record.check = tr("Восстановление");
    record.result = tr("файл %@ не прочитан: %@", stateFiles_.secretsPath(),
                       read.damage ? *read.damage : *read.unreadable);
    record.action = read.setAsidePath ? tr("сохранён как «%@»", *read.setAsidePath)
                                      : tr("не отложен: служба не будет его перезаписывать");
    logs_->appendWatchdog(record);
  }

  keepSingleExit();
}

std::optional<std::string> TunnelEngine::saveSecrets() {
  return stateFiles_.writeSecrets(secrets_);
}

void TunnelEngine::saveLanguage(AppLanguage language) {
  stateFiles_.writeLanguage(language);  // a failed write is tried again at the next change
}

void TunnelEngine::updateLogRedactions() {
  std::vector<std::string> texts;
  for (const auto& [id, internal] : secrets_.internals) {
    if (!internal.password.empty()) texts.push_back(internal.password);
  }
  for (const auto& [id, exit] : secrets_.exits) {
    if (!exit.privateKey.empty()) texts.push_back(exit.privateKey);
    if (!exit.presharedKey.empty()) texts.push_back(exit.presharedKey);
  }
  logs_->setRedactions(std::move(texts));
}

void TunnelEngine::keepSingleExit() {
  std::optional<UUID> kept;
  for (const ExitProfile& exit : configuration_.exits) {
    if (!enabledIDs_.contains(exit.id) || exit.id == kept) continue;
    if (kept) {
      enabledIDs_.erase(exit.id);
    } else {
      kept = exit.id;
    }
  }
}

}  // namespace pelorin
