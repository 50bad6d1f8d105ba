#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/base/uuid.h"
#include "core/routing/route_reconciler.h"

namespace pelorin {

// What the direct-to-internet domains ask of the engine around them, beyond
// the shared state they are given and the routes they ask for: the exit, the
// routes installed, and the publish. The engine is the host in service.
// Called only on the engine's queue, except `lifetime`.
class DirectDomainsHost {
 public:
  virtual ~DirectDomainsHost() = default;

  // The exit session's id, when one exists.
  virtual std::optional<UUID> exitID() const = 0;
  // Whether the exit session exists and is enabled.
  virtual bool exitEnabled() const = 0;
  // Whether the exit's DNS relay carries the direct zones' answers: the
  // exit is enabled, not failing, and its relay runs.
  virtual bool exitTakesDirectAnswers() const = 0;

  // The routes the engine believes installed, with their purposes.
  virtual const RouteReconciler& reconciler() const = 0;

  // Alive exactly as long as the engine: work handed to the queue or to a
  // worker holds it weakly and does nothing once it is gone. Any thread.
  virtual std::weak_ptr<const void> lifetime() const = 0;
};

}  // namespace pelorin
