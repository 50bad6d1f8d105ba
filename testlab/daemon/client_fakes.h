#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/client/secrets_vault.h"
#include "core/protocol/helper_transport.h"
#include "core/store/configuration_load.h"

// Stand-ins for the daemon client's parts, for tests of the client and of
// what is built on it: a transport answered by the test, a vault and a
// profile store in memory that fail on request.
namespace pelorin::testlab {

// A transport whose answers the test gives: `answer` decides at once, or
// holds the request (none) until `reply` or `fail` finishes it. Records
// every request. Answers come back on the calling thread.
class ScriptedTransport final : public HelperTransport {
 public:
  using Answer = std::function<std::optional<HelperTransportResult>(const HelperRequest& request)>;

  // With no answer every request is held.
  void setAnswer(Answer answer);
  void send(HelperRequest request, Completion done) override;

  // Every request sent, in order.
  std::vector<HelperRequest> requests() const;
  // The case names of the requests sent ("hello", "snapshot"...).
  std::vector<std::string> names() const;
  void clear();
  // Requests held, oldest first.
  std::size_t heldCount() const;
  const HelperRequest& held(std::size_t index) const;
  // Finishes the held request at `index` (0: the oldest).
  void reply(std::size_t index, HelperTransportResult result);

  // A failure of the transport itself.
  static HelperTransportResult unreachable(std::string text = "служба Пелорина не запущена");

 private:
  mutable std::mutex lock_;
  Answer answer_;
  std::vector<HelperRequest> requests_;
  std::deque<std::pair<HelperRequest, Completion>> held_;
};

// A vault in memory. `failLoad` / `failSave` make the next operations throw
// with that text until cleared; `staleLoad` makes reads return that bundle
// instead of what is stored (a read that began before a write).
class MemoryVault final : public SecretsVault {
 public:
  SecretsBundle load() override;
  void save(const SecretsBundle& bundle) override;

  void store(SecretsBundle bundle);
  SecretsBundle stored() const;
  void failLoad(std::optional<std::string> text);
  void failSave(std::optional<std::string> text);
  void staleLoad(std::optional<SecretsBundle> bundle);
  int loads() const;
  int saves() const;

 private:
  mutable std::mutex lock_;
  SecretsBundle stored_;
  std::optional<std::string> failLoad_;
  std::optional<std::string> failSave_;
  std::optional<SecretsBundle> staleLoad_;
  int loads_ = 0;
  int saves_ = 0;
};

// profiles.json in memory.
class MemoryConfigurationStore final : public ConfigurationStoring {
 public:
  explicit MemoryConfigurationStore(ConfigurationLoad initial = ConfigurationLoad::fresh())
      : initial_(std::move(initial)) {}

  ConfigurationLoad load() override { return initial_; }
  void save(const PelorinConfiguration& configuration) override;

  void failSave(std::optional<std::string> text) { failSave_ = std::move(text); }
  // What the last save wrote; none before the first.
  const std::optional<PelorinConfiguration>& saved() const { return saved_; }
  int saves() const { return saves_; }

 private:
  ConfigurationLoad initial_;
  std::optional<std::string> failSave_;
  std::optional<PelorinConfiguration> saved_;
  int saves_ = 0;
};

}  // namespace pelorin::testlab
