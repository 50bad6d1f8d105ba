// What the engine keeps in its state files, and the one enabled exit.

#include "core/engine/state/engine_state_store.h"

#include <string>
#include <vector>

#include "core/engine/tunnel_engine.h"
#include "core/log/watchdog_record.h"
#include "core/text/l10n.h"

namespace pelorin {

void EngineStateStore::saveState() {
  HelperState state;
  state.configuration = engine_.configuration_;
  state.owner = engine_.owner_;
  for (const InternalProfile& profile : engine_.configuration_.profiles) {
    if (engine_.enabledIDs_.contains(profile.id)) state.enabled.push_back(profile.id);
  }
  for (const ExitProfile& exit : engine_.configuration_.exits) {
    if (engine_.enabledIDs_.contains(exit.id)) state.enabled.push_back(exit.id);
  }
  // Whether the profile still allows one device only is the loader's test.
  for (const auto& [id, pause] : engine_.gatewayPauses_) {
    if (engine_.enabledIDs_.contains(id) && engine_.configuration_.profile(id))
      state.paused.emplace(id, pause);
  }
  engine_.stateFiles_.writeState(state);  // a failed write leaves the state in memory
}

void EngineStateStore::loadState() {
  if (std::optional<HelperState> state = engine_.stateFiles_.readState()) {
    engine_.configuration_ = std::move(state->configuration);
    engine_.owner_ = state->owner;
    engine_.logs_->setOwner(engine_.owner_);
    engine_.enabledIDs_.clear();
    for (const UUID& id : state->enabled) {
      if (engine_.configuration_.profile(id) || engine_.configuration_.exit(id))
        engine_.enabledIDs_.insert(id);
    }
    engine_.gatewayPauses_.clear();
    for (const auto& [id, pause] : state->paused) {
      const InternalProfile* profile = engine_.configuration_.profile(id);
      if (profile && profile->singleDevice && engine_.enabledIDs_.contains(id))
        engine_.gatewayPauses_.emplace(id, pause);
    }
  }

  EngineStateFiles::SecretsRead read = engine_.stateFiles_.readSecrets();
  if (read.secrets) {
    engine_.secrets_ = std::move(*read.secrets);
  } else if (read.damage || read.unreadable) {
    // The engine goes on with the secrets it had. A damaged file was set
    // aside (or is kept from being overwritten); an unreadable one stays
    // where it is and is not written over. The log says which.
    WatchdogRecord record;
    record.time = engine_.environment_.clock();
    record.ok = false;
    record.profileName = "—";
    record.check = tr("Восстановление");
    record.result = tr("файл %@ не прочитан: %@", engine_.stateFiles_.secretsPath(),
                       read.damage ? *read.damage : *read.unreadable);
    record.action = read.setAsidePath ? tr("сохранён как «%@»", *read.setAsidePath)
                                      : tr("не отложен: служба не будет его перезаписывать");
    engine_.logs_->appendWatchdog(record);
  }

  keepSingleExit();
}

std::optional<std::string> EngineStateStore::saveSecrets() {
  return engine_.stateFiles_.writeSecrets(engine_.secrets_);
}

void EngineStateStore::saveLanguage(AppLanguage language) {
  engine_.stateFiles_.writeLanguage(language);  // a failed write is tried again at the next change
}

void EngineStateStore::updateLogRedactions() {
  std::vector<std::string> texts;
  for (const auto& [id, internal] : engine_.secrets_.internals) {
    if (!internal.password.empty()) texts.push_back(internal.password);
  }
  for (const auto& [id, exit] : engine_.secrets_.exits) {
    if (!exit.privateKey.empty()) texts.push_back(exit.privateKey);
    if (!exit.presharedKey.empty()) texts.push_back(exit.presharedKey);
  }
  engine_.logs_->setRedactions(std::move(texts));
}

void EngineStateStore::keepSingleExit() {
  std::optional<UUID> kept;
  for (const ExitProfile& exit : engine_.configuration_.exits) {
    if (!engine_.enabledIDs_.contains(exit.id) || exit.id == kept) continue;
    if (kept) {
      engine_.enabledIDs_.erase(exit.id);
    } else {
      kept = exit.id;
    }
  }
}

}  // namespace pelorin
