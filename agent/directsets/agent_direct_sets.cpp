/*
 * Carries out the direct-set commands and answers with the whole section. A call goes from the
 * command table to an `AgentDirectSets` method, on to the store or the catalogue sync, and then
 * usually through a client refresh before the reply is built. A separate timer chain checks the
 * catalogue; it needs `setCatalogSync` before `startCatalogTask`. Callbacks hold weak references,
 * so work that finishes after the object is gone is dropped without an answer.
 */
#include "agent/directsets/agent_direct_sets.h"

#include "core/drafts/direct_entry_text.h"
#include "core/text/l10n.h"

namespace pelorin {

// `client_` is copied before the argument is moved into the store. That order comes from the
// member declarations, so swapping them would leave `client_` empty.
AgentDirectSets::AgentDirectSets(std::weak_ptr<PelorinClient> client)
    : client_(client), store_(std::make_shared<ClientDirectSets>(std::move(client))) {}

void AgentDirectSets::setCatalogSync(std::shared_ptr<DirectSetCatalogSync> sync, WorkQueue& queue) {
  sync_ = std::move(sync);
  queue_ = &queue;
}

void AgentDirectSets::startCatalogTask() {
  if (!sync_ || !queue_ || catalogTask_) return;
  catalogTask_ = true;
  ++catalogRun_;
  checkCatalogAfter(kFirstCatalogCheck);
}

void AgentDirectSets::stopCatalogTask() {
  if (!catalogTask_) return;
  catalogTask_ = false;
  // Cancelling the wait does not reach a refresh already under way; the new count keeps its
  // completion from scheduling another check.
  ++catalogRun_;
  catalogWait_.cancel();
}

void AgentDirectSets::checkCatalogAfter(double seconds) {
  std::weak_ptr<AgentDirectSets> weak = weak_from_this();
  const std::uint64_t run = catalogRun_;
  // The flag alone cannot tell runs apart. Start, stop and start again take the count to 1, 2 and
  // 3 with the flag true at the end, yet a callback from run 1 no longer matches.
  const auto current = [weak, run]() -> std::shared_ptr<AgentDirectSets> {
    auto self = weak.lock();
    return self && self->catalogTask_ && self->catalogRun_ == run ? self : nullptr;
  };
  catalogWait_ = queue_->postDelayed(Seconds(seconds), [current] {
    auto self = current();
    if (!self) return;
    // The next wait starts only when this check has ended, so checks do not overlap: one that
    // takes 5 seconds puts the next 65 seconds after its own start.
    self->sync_->refreshIfDue([current] {
      if (auto again = current()) again->checkCatalogAfter(kCatalogCheckEvery);
    });
  });
}

DirectSetsReply AgentDirectSets::reply(std::optional<bool> saved,
                                       std::optional<std::string> problem) const {
  // Lets the section be built from default settings when the client is gone.
  static const PelorinConfiguration kNone;
  auto client = client_.lock();
  const PelorinConfiguration& configuration = client ? client->configuration() : kNone;
  return DirectSetsReply::build(configuration, sync_ ? &sync_->status() : nullptr,
                                localeCountry_ ? localeCountry_() : std::string(), std::move(saved),
                                std::move(problem));
}

void AgentDirectSets::afterSnapshot(std::function<void()> then) const {
  auto client = client_.lock();
  // In this case `then` runs before the method returns, so a caller cannot count on a later call.
  if (!client || !client->isReady()) return then();
  client->refresh(std::move(then));
}

std::function<void()> AgentDirectSets::replying(Reply done) const {
  std::weak_ptr<const AgentDirectSets> weak = weak_from_this();
  // The object is looked up twice because it may go away during the store's work or during the
  // refresh after it; either way `done` is not called.
  return [weak, done = std::move(done)] {
    auto self = weak.lock();
    if (!self) return;
    self->afterSnapshot([weak, done] {
      if (auto again = weak.lock()) done(again->reply());
    });
  };
}

namespace {

// The result points into `direct.ownSets`, so it is valid only while the caller keeps those
// settings alive and unchanged. It is null when no set has the id.
const OwnDirectSet* ownSet(const DirectSettings& direct, const UUID& id) {
  for (const OwnDirectSet& set : direct.ownSets) {
    if (set.id == id) return &set;
  }
  return nullptr;
}

}  // namespace

void AgentDirectSets::saveOwn(const DirectSetSaveArgs& args, Reply done) {
  OwnDirectSet set;
  // An id that was sent but is not stored is kept, and the set is treated as new and switched on.
  set.id = args.id.value_or(UUID::random());
  set.name = args.name;
  // A named copy, because `stored` points into it.
  const DirectSettings current = store_->directSettings();
  const OwnDirectSet* stored = ownSet(current, set.id);
  set.enabled = stored ? stored->enabled : true;
  set.entries = DirectEntryText::parse(args.text);
  std::weak_ptr<AgentDirectSets> weak = weak_from_this();
  store_->saveOwnSet(set, [weak, done = std::move(done)](ClientDirectSets::OwnSetSave outcome) {
    auto self = weak.lock();
    if (!self) return;
    // A refused set answers with its first problem.
    if (outcome.refused) return done(self->reply(false, std::move(outcome.refused)));
    // The save's own failure, whatever notices came after it.
    if (outcome.failed) {
      // An empty failure text gets the short message, which avoids an ending with a bare colon.
      return done(self->reply(false, outcome.failed->empty()
                                         ? tr("Набор не сохранён")
                                         : tr("Набор не сохранён: %@", *outcome.failed)));
    }
    // Only a stored set waits for the snapshot; the failures above answer at once. `true` marks
    // the save, while the toggles and the deletion leave `saved` unset.
    self->afterSnapshot([weak, done] {
      if (auto again = weak.lock()) done(again->reply(true));
    });
  });
}

void AgentDirectSets::setOwn(const UUID& id, bool on, Reply done) {
  store_->setOwnSetEnabled(id, on, replying(std::move(done)));
}

void AgentDirectSets::deleteOwn(const UUID& id, Reply done) {
  store_->deleteOwnSet(id, replying(std::move(done)));
}

void AgentDirectSets::setCatalog(const std::string& id, bool on, Reply done) {
  store_->setCatalogSetEnabled(id, on, replying(std::move(done)));
}

void AgentDirectSets::refresh(Reply done) {
  if (!sync_) return done(reply());
  // The sync's flag is dropped, since the reply reads `sync_->status()` when it is built.
  sync_->refresh([then = replying(std::move(done))](bool) { then(); });
}

// Each handler keeps a copy of `sets` and asks it at call time, so the object need not exist when
// the table is filled. The lookup has to give a non-null object for each call it gets.
void addDirectSetCommands(AgentCommandTable& table,
                          std::function<std::shared_ptr<AgentDirectSets>(const AgentCall&)> sets) {
  // Turns a command's JSON completion into the `Reply` callback that the methods take.
  const auto answer = [](AgentCommandDone done) {
    return [done = std::move(done)](DirectSetsReply reply) { done(reply.toJSON()); };
  };
  table["directSets.get"] = {
      [sets](const AgentCall& call, AgentCommandDone done) { done(sets(call)->reply().toJSON()); }};
  table["directSets.refresh"] = {[sets, answer](const AgentCall& call, AgentCommandDone done) {
    sets(call)->refresh(answer(std::move(done)));
  }};
  table["directSets.setCatalog"] = {[sets, answer](const AgentCall& call, AgentCommandDone done) {
    const DirectSetToggleArgs args = call.arguments<DirectSetToggleArgs>();
    sets(call)->setCatalog(args.id, args.enabled, answer(std::move(done)));
  }};
  table["directSets.setOwn"] = {[sets, answer](const AgentCall& call, AgentCommandDone done) {
    const DirectSetOwnToggleArgs args = call.arguments<DirectSetOwnToggleArgs>();
    sets(call)->setOwn(args.id, args.enabled, answer(std::move(done)));
  }};
  table["directSets.saveOwn"] = {[sets, answer](const AgentCall& call, AgentCommandDone done) {
    // These arguments end with the handler, while the save may finish later; the callback in
    // `saveOwn` therefore captures nothing from them.
    const DirectSetSaveArgs args = call.arguments<DirectSetSaveArgs>();
    sets(call)->saveOwn(args, answer(std::move(done)));
  }};
  table["directSets.deleteOwn"] = {[sets, answer](const AgentCall& call, AgentCommandDone done) {
    const IDArgs args = call.arguments<IDArgs>();
    sets(call)->deleteOwn(args.id, answer(std::move(done)));
  }};
}

}  // namespace pelorin
