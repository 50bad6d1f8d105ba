#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/uuid.h"
#include "core/engine/check_log.h"
#include "core/engine/direct/direct_domains.h"
#include "core/engine/exit/exit_session.h"
#include "core/engine/internal/internal_session.h"
#include "core/engine/internal/internal_sessions.h"
#include "core/engine/proxy/proxy_bypass_pass.h"
#include "core/text/app_language.h"

namespace pelorin {

// What the snapshot is built from beside the engine's state: the sessions,
// the direct domains, the proxy's warning and the check log as they stand
// on the queue, read and never changed.
struct SnapshotSources {
  const std::map<UUID, InternalSession>& internals;
  // For the notes the internal sessions word themselves.
  const InternalSessions& internalSessions;
  const ExitSession* exit;  // none without an exit session
  const DirectDomains& direct;
  const std::optional<std::string>& proxyWarning;
  const CheckLog& checkLog;
};

// The texts the sessions and the service keep for the snapshot, worded in
// the language in force when they were set.
struct KeptTexts {
  std::map<UUID, InternalSession>& internals;
  ExitSession* exit;  // none without an exit session
  ProxyBypassPass& proxy;
  DirectDomains& direct;
};

// What the snapshot and the language ask of the engine around them, beyond
// the shared state they are given. The
// engine is the host in service. Called only on the engine's queue, except
// `post`.
class EnginePublisherHost {
 public:
  virtual ~EnginePublisherHost() = default;

  virtual SnapshotSources snapshotSources() const = 0;
  virtual KeptTexts keptTexts() = 0;
  // Writes the language file.
  virtual void saveLanguage(AppLanguage language) = 0;
  // Runs `work` on the engine's queue, holding the engine until it ran.
  // Any thread.
  virtual void post(std::function<void()> work) = 0;
};

}  // namespace pelorin
