// What the engine keeps in its state files, and the one enabled exit.

#include "core/engine/state/engine_state_store.h"

#include <string>
#include <utility>
#include <vector>

#include "core/log/watchdog_record.h"
#include "core/text/l10n.h"

namespace pelorin {

void EngineStateStore::saveState() {
  HelperState state;
  state.configuration = state_.configuration;
  state.owner = state_.owner;
  state.enabled = state_.enabledProfileIDs();
  // Whether the profile still allows one device only is the loader's test.
  for (const auto& [id, pause] : state_.gatewayPauses) {
    if (state_.enabledIDs.contains(id) && state_.configuration.profile(id))
      state.paused.emplace(id, pause);
  }
  files_.writeState(state);  // a failed write leaves the state in memory
}

void EngineStateStore::loadState() {
  if (std::optional<HelperState> state = files_.readState()) {
    state_.configuration = std::move(state->configuration);
    state_.owner = state->owner;
    logs_->setOwner(state_.owner);
    state_.enabledIDs.clear();
    for (const UUID& id : state->enabled) {
      if (state_.configuration.profile(id) || state_.configuration.exit(id))
        state_.enabledIDs.insert(id);
    }
    state_.gatewayPauses.clear();
    for (const auto& [id, pause] : state->paused) {
      const InternalProfile* profile = state_.configuration.profile(id);
      if (profile && profile->singleDevice && state_.enabledIDs.contains(id))
        state_.gatewayPauses.emplace(id, pause);
    }
  }

  EngineStateFiles::SecretsRead read = files_.readSecrets();
  if (read.secrets) {
    state_.secrets = std::move(*read.secrets);
  } else if (read.damage || read.unreadable) {
    // The engine goes on with the secrets it had. A damaged file was set
    // aside (or is kept from being overwritten); an unreadable one stays
    // where it is and is not written over. The log says which.
    WatchdogRecord record;
    record.time = environment_.clock();
    record.ok = false;
    record.profileName = "—";
    record.check = tr("Восстановление");
    record.result = tr("файл %@ не прочитан: %@", files_.secretsPath(),
                       read.damage ? *read.damage : *read.unreadable);
    record.action = read.setAsidePath ? tr("сохранён как «%@»", *read.setAsidePath)
                                      : tr("не отложен: служба не будет его перезаписывать");
    logs_->appendWatchdog(record);
  }

  // A state written before owners were recorded names none: whoever set
  // it up, it is no member's to switch or to claim while it runs. It is
  // root's, as if root had set it; a member's own settings take it over
  // once it is all off.
  if (!state_.owner &&
      (state_.configuration != PelorinConfiguration{} || state_.secrets != SecretsBundle{})) {
    state_.owner = EngineState::kRootUID;
    logs_->setOwner(state_.owner);
  }
  keepSingleExit();
}

std::optional<std::string> EngineStateStore::saveSecrets() {
  return files_.writeSecrets(state_.secrets);
}

void EngineStateStore::saveLanguage(AppLanguage language) {
  files_.writeLanguage(language);  // a failed write is tried again at the next change
}

void EngineStateStore::updateLogRedactions() {
  std::vector<std::string> texts;
  for (const auto& [id, internal] : state_.secrets.internals) {
    if (!internal.password.empty()) texts.push_back(internal.password);
  }
  for (const auto& [id, exit] : state_.secrets.exits) {
    if (!exit.privateKey.empty()) texts.push_back(exit.privateKey);
    if (!exit.presharedKey.empty()) texts.push_back(exit.presharedKey);
  }
  logs_->setRedactions(std::move(texts));
}

void EngineStateStore::keepSingleExit() {
  std::optional<UUID> kept;
  for (const ExitProfile& exit : state_.configuration.exits) {
    if (!state_.enabledIDs.contains(exit.id) || exit.id == kept) continue;
    if (kept) {
      state_.enabledIDs.erase(exit.id);
    } else {
      kept = exit.id;
    }
  }
}

}  // namespace pelorin
