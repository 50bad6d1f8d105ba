#pragma once

#include "core/engine/publish/engine_publisher_host.h"

namespace pelorin {

class TunnelEngine;

// The engine as the host of its snapshot and language: every call reaches
// the engine's own state. Owned by the engine, which outlives it; called
// only on the engine's queue, except `post`.
class EngineSnapshotHost final : public EnginePublisherHost {
 public:
  explicit EngineSnapshotHost(TunnelEngine& engine) : engine_(engine) {}

  SnapshotSources snapshotSources() const override;
  KeptTexts keptTexts() override;
  void saveLanguage(AppLanguage language) override;
  void post(std::function<void()> work) override;

 private:
  TunnelEngine& engine_;
};

}  // namespace pelorin
