/*
 * Keeps requests, secrets and configuration in memory and lets a test decide when an operation
 * answers, fails or returns old data. The transport and the vault guard their state with a mutex,
 * and the transport runs completions only after letting it go.
 */
#include "testlab/daemon/client_fakes.h"

#include <stdexcept>
#include <utility>

namespace pelorin::testlab {

void ScriptedTransport::setAnswer(Answer answer) {
  std::lock_guard guard(lock_);
  answer_ = std::move(answer);
}

// The answer function runs under the lock, so it must not call back into this transport. The
// completion runs outside it and may send again.
void ScriptedTransport::send(HelperRequest request, Completion done) {
  std::optional<HelperTransportResult> result;
  {
    std::lock_guard guard(lock_);
    requests_.push_back(request);
    if (answer_) result = answer_(request);
    // Reached with no answer function too, as the result is then still empty.
    if (!result) {
      held_.emplace_back(std::move(request), std::move(done));
      return;
    }
  }
  done(std::move(*result));
}

std::vector<HelperRequest> ScriptedTransport::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

std::vector<std::string> ScriptedTransport::names() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  for (const HelperRequest& request : requests_) names.emplace_back(request.name());
  return names;
}

// Forgets the record only; held requests stay and can still be replied to.
void ScriptedTransport::clear() {
  std::lock_guard guard(lock_);
  requests_.clear();
}

std::size_t ScriptedTransport::heldCount() const {
  std::lock_guard guard(lock_);
  return held_.size();
}

// The reference points into the queue, so use it before the next reply removes an element.
const HelperRequest& ScriptedTransport::held(std::size_t index) const {
  std::lock_guard guard(lock_);
  return held_.at(index).first;
}

// Later requests move down by one: after a reply to 0, the former 1 is 0.
void ScriptedTransport::reply(std::size_t index, HelperTransportResult result) {
  Completion done;
  {
    std::lock_guard guard(lock_);
    if (index >= held_.size()) throw std::out_of_range("no such held request");
    done = std::move(held_[index].second);
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  done(std::move(result));
}

HelperTransportResult ScriptedTransport::unreachable(std::string text) {
  return HelperTransportFailure{std::move(text), std::nullopt};
}

// A failing load is counted too, and a set failure wins over a stale bundle.
SecretsBundle MemoryVault::load() {
  std::lock_guard guard(lock_);
  ++loads_;
  if (failLoad_) throw std::runtime_error(*failLoad_);
  return staleLoad_ ? *staleLoad_ : stored_;
}

// A failing save is counted but leaves the stored bundle as it was.
void MemoryVault::save(const SecretsBundle& bundle) {
  std::lock_guard guard(lock_);
  ++saves_;
  if (failSave_) throw std::runtime_error(*failSave_);
  stored_ = bundle;
}

// Sets the contents directly, past the save counter and any set failure.
void MemoryVault::store(SecretsBundle bundle) {
  std::lock_guard guard(lock_);
  stored_ = std::move(bundle);
}

SecretsBundle MemoryVault::stored() const {
  std::lock_guard guard(lock_);
  return stored_;
}

void MemoryVault::failLoad(std::optional<std::string> text) {
  std::lock_guard guard(lock_);
  failLoad_ = std::move(text);
}

void MemoryVault::failSave(std::optional<std::string> text) {
  std::lock_guard guard(lock_);
  failSave_ = std::move(text);
}

void MemoryVault::staleLoad(std::optional<SecretsBundle> bundle) {
  std::lock_guard guard(lock_);
  staleLoad_ = std::move(bundle);
}

int MemoryVault::loads() const {
  std::lock_guard guard(lock_);
  return loads_;
}

int MemoryVault::saves() const {
  std::lock_guard guard(lock_);
  return saves_;
}

// As in the vault, a failing save counts and keeps the earlier value.
void MemoryConfigurationStore::save(const PelorinConfiguration& configuration) {
  ++saves_;
  if (failSave_) throw std::runtime_error(*failSave_);
  saved_ = configuration;
}

}  // namespace pelorin::testlab
