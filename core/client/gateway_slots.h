#pragma once

#include "core/config/pelorin_configuration.h"
#include "core/protocol/engine_snapshot.h"

namespace pelorin {

// The coordinator of gateways that allow one device per login, as the
// client sees it: told about every snapshot, and allowed to show the
// sessions it is taking over as switching.
class GatewaySlots {
 public:
  virtual ~GatewaySlots() = default;
  // Reconciles the coordinator's slots with the service's sessions.
  virtual void update(const EngineSnapshot& snapshot,
                      const PelorinConfiguration& configuration) = 0;
  // The snapshot as the user should see it.
  virtual EngineSnapshot decorateSnapshot(EngineSnapshot snapshot) = 0;
};

}  // namespace pelorin
