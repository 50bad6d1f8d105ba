#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/engine/engine_environment.h"
#include "core/engine/engine_state.h"
#include "core/engine/state/engine_state_files.h"
#include "core/log/log_center.h"
#include "core/text/app_language.h"

namespace pelorin {

// What the engine keeps in its state files (state.json, the secrets file,
// the language file) and what follows from it: the state written from the
// engine's configuration, owner, switches and pauses and read back into
// them, the secrets written, the log redaction of every secret, and the one
// enabled exit. Owned by the engine, which outlives it, and reaching the
// engine's shared state; called only on the engine's queue. A write that fails
// leaves the engine's state as it is.
class EngineStateStore {
 public:
  EngineStateStore(EngineState& state, EngineStateFiles& files,
                   const EngineEnvironment& environment, std::shared_ptr<LogCenter> logs)
      : state_(state), files_(files), environment_(environment), logs_(std::move(logs)) {}

  EngineStateStore(const EngineStateStore&) = delete;
  EngineStateStore& operator=(const EngineStateStore&) = delete;

  // Writes state.json: the configuration, the owner, the enabled
  // connections in configuration order, and the pauses of enabled internal
  // profiles.
  void saveState();
  // Reads state.json and the secrets file into the engine (a missing or
  // damaged state file keeps what it has; a damaged or unreadable secrets
  // file is reported and keeps the secrets), then keeps a single exit. A
  // stored configuration or secrets without a recorded owner are root's.
  void loadState();
  // Writes the secrets file from the engine's secrets. None when written;
  // otherwise why not, for the user (the handlers that change secrets
  // answer it).
  std::optional<std::string> saveSecrets();
  void saveLanguage(AppLanguage language);
  // Hands every non-empty password and key to the log centre's redaction.
  void updateLogRedactions();
  // At most one exit stays enabled: the first of the configuration's exits.
  void keepSingleExit();

 private:
  EngineState& state_;
  EngineStateFiles& files_;
  const EngineEnvironment& environment_;
  const std::shared_ptr<LogCenter> logs_;
};

}  // namespace pelorin
