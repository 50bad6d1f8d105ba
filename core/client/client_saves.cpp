// The save path, the secrets cache, the profile saves and the sync loop of
// PelorinClient.

#include <algorithm>
#include <exception>
#include <utility>

#include "core/client/pelorin_client.h"
#include "core/config/internal_profile.h"
#include "core/text/l10n.h"
#include "core/validation/direct_list_composer.h"
#include "core/validation/list_checks.h"

namespace pelorin {

namespace {

// An empty Done is allowed for callers that do not wait, and calling an empty std::function would
// throw.
void finishSaveStep(const PelorinClient::Done& done) {
  if (done) done();
}

using VaultRead = std::variant<SecretsBundle, std::string>;

// The entries of one kind of secret: passwords of internal connections,
// keys of exits.
template <typename Bundle>
auto& entriesOf(Bundle& bundle, InternalSecrets* /*kind*/) {
  return bundle.internals;
}
template <typename Bundle>
auto& entriesOf(Bundle& bundle, ExitSecrets* /*kind*/) {
  return bundle.exits;
}
// The null pointer only carries the type: it picks one of the two overloads above and is never
// read. A const bundle gives a const map, so the same helper serves reading and changing.
template <typename Secret, typename Bundle>
auto& entriesOf(Bundle& bundle) {
  return entriesOf(bundle, static_cast<Secret*>(nullptr));
}

// The result is a copy, so it stays valid after the cache changes. An unread cache and a missing
// entry both come back as nullopt.
template <typename Secret>
std::optional<Secret> cachedEntry(const std::optional<SecretsBundle>& cache, const UUID& id) {
  if (!cache) return std::nullopt;
  const auto& entries = entriesOf<Secret>(*cache);
  const auto found = entries.find(id);
  if (found == entries.end()) return std::nullopt;
  return found->second;
}

// Puts `previous` back under the id when the cache still holds `written`
// there (a newer change stays). Whether anything changed.
template <typename Secret>
bool restoreEntry(std::optional<SecretsBundle>& cache, const UUID& id,
                  const std::optional<Secret>& previous, const Secret& written) {
  if (!cache) return false;
  auto& entries = entriesOf<Secret>(*cache);
  const auto found = entries.find(id);
  // Example: one save writes "b" over "a", then another writes "c". If the first fails, it finds
  // "c" instead of "b", returns false and leaves "c" in place.
  if (found == entries.end() || !(found->second == written)) return false;
  if (previous) {
    found->second = *previous;
  } else {
    // There was no entry before, so it is removed rather than blanked: readers tell a missing
    // entry from an empty one.
    entries.erase(found);
  }
  return true;
}

void keepSyncMembership(std::vector<UUID>& members, const UUID& id, bool synced) {
  if (synced) {
    // The id may already be a member when a profile is saved again; the check keeps it from being
    // listed twice.
    if (std::ranges::find(members, id) == members.end()) members.push_back(id);
  } else {
    std::erase(members, id);
  }
}

std::string secretsUnavailableText(const std::optional<std::string>& problem) {
  return problem ? *problem : tr("Хранилище секретов недоступно");
}

}  // namespace

// --- Save path ---------------------------------------------------------

void PelorinClient::saveConfiguration(PelorinConfiguration configuration,
                                      std::optional<SecretsChange> change,
                                      Reply<SaveOutcome> reply) {
  // Nothing in memory or on disk changes on this path. saveProfile and saveExit also come here
  // with the unchanged configuration, just to get this failure text.
  if (storageLocked_) {
    return reply(SaveOutcome::failed(storageProblem_ ? *storageProblem_
                                                     : tr("profiles.json нельзя перезаписывать")));
  }
  try {
    // The file is written before memory changes. If the store throws, configuration_ still matches
    // what was there before, and neither the service nor the sync hears of the new settings.
    parts_.store->save(configuration);
  } catch (const std::exception& error) {
    return reply(SaveOutcome::failed(tr("Не удалось записать profiles.json: %@", error.what())));
  }
  setConfiguration(configuration);
  auto self = shared_from_this();

  // Runs once the service step is over. With sync on, the reply waits for the sync loop to end,
  // and `immediately` gets past the server poll delay. The outcome is `saved` either way, since
  // the file is already written.
  auto finish = [self, reply] {
    if (self->configuration_.iCloud.enabled) {
      return self->syncNow(false, true, [reply] { reply(SaveOutcome::saved()); });
    }
    self->setSyncStatus(ICloudSyncStatus::off());
    reply(SaveOutcome::saved());
  };
  // Reads configuration_ when it runs, not the copy given to this call. If another save finished
  // while the secret was on its way, the service gets the newer settings.
  auto applyConfiguration = [self, finish] {
    self->lastResync_ = self->now();
    self->send(
        HelperRequest{
            HelperRequest::ApplyConfiguration{DirectListComposer::resolve(self->configuration_)}},
        [self, finish](SendOutcome outcome) {
          // The settings are on disk by now, so a service that refuses or is away leads to a
          // notice, not to a failed save.
          if (outcome.kind == SendOutcome::Kind::refused) {
            self->postNotice(ClientNotice::Kind::error,
                             tr("Сохранено, но служба не приняла настройки: %@", outcome.text));
          } else if (outcome.kind == SendOutcome::Kind::unreachable) {
            self->postNotice(ClientNotice::Kind::warning,
                             tr("Сохранено. Служба сейчас не отвечает: настройки уйдут к ней, "
                                "когда она появится."));
          }
          finish();
        });
  };
  // A changed secret goes out first and its answer is awaited, so the service has been offered the
  // new password or key before it gets the configuration that uses it. Whatever the answer, the
  // configuration follows.
  if (!change) return applyConfiguration();
  const UUID id = change->id();
  send(HelperRequest{HelperRequest::UpdateSecrets{{*change}}},
       [self, id, applyConfiguration](SendOutcome outcome) {
         switch (outcome.kind) {
           case SendOutcome::Kind::refused:
             // A refused secret is not kept for another try: the service did answer, and the user
             // is told why it said no.
             self->unsentSecrets_.erase(id);
             self->postNotice(ClientNotice::Kind::error,
                              tr("Служба не приняла пароль или ключ: %@", outcome.text));
             break;
           case SendOutcome::Kind::unreachable:
             // The service may still run with the old secret and would not
             // report it missing: send it again once the service is back.
             self->unsentSecrets_.insert(id);
             break;
           case SendOutcome::Kind::accepted:
             self->unsentSecrets_.erase(id);
             break;
         }
         applyConfiguration();
       });
}

// --- Secrets cache -----------------------------------------------------

// One read of the vault, shared by everyone who asks while it runs.
struct PelorinClient::SecretsRead {
  std::vector<std::function<void(const VaultRead& result)>> waiters;
};

void PelorinClient::loadSecrets(bool force, Reply<std::optional<SecretsBundle>> reply) {
  // With a filled cache the reply runs before this call returns; otherwise it comes after a
  // background read. Callers must cope with both.
  if (!force && secretsCache_) return reply(secretsCache_);
  auto self = shared_from_this();
  // Each caller keeps its own `force`, so forced and plain requests can share one read and still
  // treat its result differently.
  auto waiter = [self, force, reply](const VaultRead& result) {
    if (const auto* error = std::get_if<std::string>(&result)) {
      self->secretsFailedAt_ = self->now();
      self->setSecretsProblem(tr("Хранилище секретов не отдало пароли и ключи: %@", *error));
      return reply(std::nullopt);
    }
    // A forced read never throws away changes the vault has not stored.
    if (!self->secretsCache_ || (force && !self->secretsPersisting_ && !self->secretsDirty_)) {
      self->secretsCache_ = std::get<SecretsBundle>(result);
    }
    self->secretsFailedAt_.reset();
    self->setSecretsProblem(std::nullopt);
    reply(self->secretsCache_);
  };
  // A read is already running: join it instead of asking the vault twice.
  if (secretsLoading_) {
    secretsLoading_->waiters.push_back(std::move(waiter));
    return;
  }
  auto read = std::make_shared<SecretsRead>();
  read->waiters.push_back(std::move(waiter));
  secretsLoading_ = read;
  std::shared_ptr<SecretsVault> vault = parts_.vault;
  // The background part holds only the vault, not the client, and turns an exception into text.
  // Client state is touched in the second function, which gets the result.
  queue_.runInBackground(
      [vault]() -> VaultRead {
        try {
          return vault->load();
        } catch (const std::exception& error) {
          return std::string(error.what());
        }
      },
      [self, read](VaultRead result) { self->finishSecretsRead(read, std::move(result)); });
}

void PelorinClient::finishSecretsRead(const std::shared_ptr<SecretsRead>& read, VaultRead result) {
  // The running read is cleared before the waiters are called. A waiter that asks for another read
  // then starts a new one instead of adding to the list being walked here, which could break the
  // loop.
  if (secretsLoading_ == read) secretsLoading_.reset();
  for (auto& waiter : read->waiters) waiter(result);
}

// Gathers changes into as few writes as possible. The caller changes the cache first, then calls
// this. If a write is running, the dirty flag makes persistStep go round again: three changes
// during one write cost one more write, and all three replies come after it.
void PelorinClient::persistSecrets(Reply<std::optional<std::string>> reply) {
  secretsDirty_ = true;
  persistWaiters_.push_back(std::move(reply));
  if (secretsPersisting_) return;
  secretsPersisting_ = true;
  persistStep();
}

void PelorinClient::persistStep() {
  if (!secretsDirty_ || !secretsCache_) return finishPersist(std::nullopt);
  // Cleared before the copy is taken, so a change made during the write sets it again and is seen
  // by the next persistStep.
  secretsDirty_ = false;
  // The vault gets its own copy; the cache may change while the write is running.
  SecretsBundle bundle = *secretsCache_;
  std::shared_ptr<SecretsVault> vault = parts_.vault;
  auto self = shared_from_this();
  queue_.runInBackground(
      [vault, bundle = std::move(bundle)]() -> std::optional<std::string> {
        try {
          vault->save(bundle);
          return std::nullopt;
        } catch (const std::exception& error) {
          return std::string(error.what());
        }
      },
      [self](std::optional<std::string> error) {
        if (error) {
          // The cache still holds something the vault does not. The flag keeps a forced read from
          // replacing it. Changes queued during this write are not tried now: their waiters get
          // the same error.
          self->secretsDirty_ = true;
          self->secretsSaveFailedAt_ = self->now();
          return self->finishPersist(
              tr("Хранилище секретов не сохранило пароли и ключи: %@", *error));
        }
        self->secretsSaveFailedAt_.reset();
        self->persistStep();  // changes made during the write
      });
}

void PelorinClient::finishPersist(std::optional<std::string> error) {
  secretsPersisting_ = false;
  // The flag is down and the list is emptied before any reply runs, because a reply may call
  // persistSecrets again, as the undo in saveWithSecret does. That call then starts its own run
  // with a fresh list.
  auto waiters = std::exchange(persistWaiters_, {});
  for (auto& waiter : waiters) waiter(error);
}

// nullopt means the vault could not be read; an empty InternalSecrets means it was read and has
// nothing for this id.
void PelorinClient::internalSecrets(const UUID& id, Reply<std::optional<InternalSecrets>> reply) {
  loadSecrets(false, [id, reply](std::optional<SecretsBundle> bundle) {
    if (!bundle) return reply(std::nullopt);
    const auto found = bundle->internals.find(id);
    reply(found == bundle->internals.end() ? InternalSecrets{} : found->second);
  });
}

void PelorinClient::exitSecrets(const UUID& id, Reply<std::optional<ExitSecrets>> reply) {
  loadSecrets(false, [id, reply](std::optional<SecretsBundle> bundle) {
    if (!bundle) return reply(std::nullopt);
    const auto found = bundle->exits.find(id);
    reply(found == bundle->exits.end() ? ExitSecrets{} : found->second);
  });
}

// `true` says the vault answered, not that the cache was replaced: changes still waiting to be
// stored are kept.
void PelorinClient::reloadSecrets(Reply<bool> reply) {
  loadSecrets(true, [reply](std::optional<SecretsBundle> bundle) { reply(bundle.has_value()); });
}

void PelorinClient::setInternalPassword(const UUID& id, std::string password,
                                        Reply<std::optional<std::string>> reply) {
  // Taken before the cache is overwritten, as it is the value to go back to if the vault refuses
  // the write.
  const auto previous = cachedEntry<InternalSecrets>(secretsCache_, id);
  const InternalSecrets written{std::move(password)};
  if (secretsCache_) secretsCache_->internals[id] = written;
  auto self = shared_from_this();
  persistSecrets([self, id, previous, written, reply](std::optional<std::string> error) {
    if (error) restoreEntry(self->secretsCache_, id, previous, written);
    reply(error);
  });
}

void PelorinClient::setExitSecrets(const UUID& id, ExitSecrets secrets,
                                   Reply<std::optional<std::string>> reply) {
  const auto previous = cachedEntry<ExitSecrets>(secretsCache_, id);
  if (secretsCache_) secretsCache_->exits[id] = secrets;
  auto self = shared_from_this();
  persistSecrets([self, id, previous, secrets, reply](std::optional<std::string> error) {
    if (error) restoreEntry(self->secretsCache_, id, previous, secrets);
    reply(error);
  });
}

// --- Profile saves -----------------------------------------------------

template <typename Secret>
void PelorinClient::saveWithSecret(PelorinConfiguration configuration, SecretsChange change,
                                   const UUID& id, std::optional<Secret> previous, Secret written,
                                   Reply<SaveOutcome> reply) {
  // Called when the vault already holds `written`. It saves the configuration that goes with it
  // and, if that fails, brings back `previous`.
  auto self = shared_from_this();
  saveConfiguration(
      std::move(configuration), std::move(change),
      [self, id, previous, written, reply](SaveOutcome outcome) {
        if (outcome.kind != SaveOutcome::Kind::failed) return reply(outcome);
        // profiles.json was not written: the vault must not keep a secret
        // that no saved connection goes with.
        if (!restoreEntry(self->secretsCache_, id, previous, written)) return reply(outcome);
        // The result of this second vault write is dropped: the caller needs to hear why
        // profiles.json was not saved.
        self->persistSecrets([reply, outcome](std::optional<std::string>) { reply(outcome); });
      });
}

void PelorinClient::saveProfile(ProfileDraft draft, Reply<SaveOutcome> reply) {
  std::vector<ValidationIssue> issues = draft.issues(configuration_);
  if (!issues.empty()) return reply(SaveOutcome::invalid(std::move(issues)));
  // Checked before the vault is touched, so a locked store cannot leave a new password behind
  // without its profile.
  if (storageLocked_) return saveConfiguration(configuration_, std::nullopt, std::move(reply));
  InternalProfile profile = draft.normalizedProfile();
  if (const InternalProfile* stored = configuration_.profile(profile.id))
    profile.checkOverrides = stored->checkOverrides;

  auto self = shared_from_this();
  // Built at the moment of saving, not now: the vault steps take time, and starting from the
  // current configuration_ keeps changes saved meanwhile.
  auto build = [self, profile, synced = draft.synced] {
    PelorinConfiguration next = self->configuration_;
    next.upsertInternalProfile(profile);
    if (next.iCloud.enabled) keepSyncMembership(next.iCloud.profiles, profile.id, synced);
    return next;
  };
  // The draft has no usable password here, so the stored one is left as it is and only the profile
  // is saved.
  if (draft.secretsUnavailable) return saveConfiguration(build(), std::nullopt, std::move(reply));

  loadSecrets(false, [self, build, id = profile.id, password = std::move(draft.password),
                      reply](std::optional<SecretsBundle> bundle) {
    if (!bundle) return reply(SaveOutcome::failed(secretsUnavailableText(self->secretsProblem_)));
    const auto cached = cachedEntry<InternalSecrets>(bundle, id);
    // Passwords are the same when their bytes are.
    if (cached && cached->password == password) {
      return self->saveConfiguration(build(), std::nullopt, reply);
    }
    const InternalSecrets written{password};
    // The vault comes first: if it fails, profiles.json is not written. `cached` is the value from
    // before this change, handed on so that saveWithSecret can undo it.
    self->setInternalPassword(
        id, password, [self, build, id, cached, written, reply](std::optional<std::string> error) {
          if (error) return reply(SaveOutcome::failed(*error));
          self->saveWithSecret(build(), SecretsChange{SecretsChange::Internal{id, written}}, id,
                               cached, written, reply);
        });
  });
}

void PelorinClient::saveExit(ExitDraft draft, Reply<SaveOutcome> reply) {
  std::vector<ValidationIssue> issues = draft.issues(configuration_);
  if (!issues.empty()) return reply(SaveOutcome::invalid(std::move(issues)));
  if (storageLocked_) return saveConfiguration(configuration_, std::nullopt, std::move(reply));
  ExitProfile exitProfile = draft.normalizedExit();
  if (const ExitProfile* stored = configuration_.exit(exitProfile.id))
    exitProfile.checkOverrides = stored->checkOverrides;

  auto self = shared_from_this();
  auto build = [self, exitProfile, synced = draft.synced] {
    PelorinConfiguration next = self->configuration_;
    next.upsertExitProfile(exitProfile);
    if (next.iCloud.enabled) keepSyncMembership(next.iCloud.exits, exitProfile.id, synced);
    return next;
  };
  const std::optional<ExitSecrets> keys = draft.secrets();
  // No keys in the draft means the stored ones stay, so the vault is not read or written.
  if (!keys) return saveConfiguration(build(), std::nullopt, std::move(reply));

  loadSecrets(false, [self, build, id = exitProfile.id, keys = *keys,
                      keepsPrivateKey = draft.keepsStoredPrivateKey(),
                      reply](std::optional<SecretsBundle> bundle) mutable {
    if (!bundle) return reply(SaveOutcome::failed(secretsUnavailableText(self->secretsProblem_)));
    const auto cached = cachedEntry<ExitSecrets>(bundle, id);
    // An emptied private key field keeps the stored key; only the preshared
    // key may change then.
    if (keepsPrivateKey && cached) keys.privateKey = cached->privateKey;
    // Compared after the stored private key is filled in. With K1 and P1 stored, an empty private
    // key field and P2 give K1 and P2, which differs and is written; with P1 they match and only
    // the configuration is saved.
    if (cached && *cached == keys) return self->saveConfiguration(build(), std::nullopt, reply);
    self->setExitSecrets(
        id, keys, [self, build, id, cached, keys, reply](std::optional<std::string> error) {
          if (error) return reply(SaveOutcome::failed(*error));
          self->saveWithSecret(build(), SecretsChange{SecretsChange::Exit{id, keys}}, id, cached,
                               keys, reply);
        });
  });
}

void PelorinClient::saveDirectList(DirectListDraft draft, Reply<SaveOutcome> reply) {
  DirectList list = draft.directList();
  // The list is checked as it would be stored, after the draft has been turned into it.
  std::vector<ValidationIssue> issues =
      ConfigurationValidator::directListIssues(list, configuration_);
  if (!issues.empty()) return reply(SaveOutcome::invalid(std::move(issues)));
  PelorinConfiguration next = configuration_;
  next.directList = std::move(list);
  next.direct.comments = draft.comments();
  saveConfiguration(std::move(next), std::nullopt, std::move(reply));
}

void PelorinClient::trustCertificate(const UUID& id, std::string expectedSHA256,
                                     Reply<SaveOutcome> reply, bool turnOn) {
  const InternalProfile* stored = configuration_.profile(id);
  if (!stored) return reply(SaveOutcome::failed(tr("Подключение уже удалено")));
  std::optional<std::string> reported;
  if (snapshot_) {
    if (const SessionSnapshot* session = snapshot_->session(id);
        session && session->certificateSHA256)
      reported = InternalProfile::normalizedFingerprint(*session->certificateSHA256);
  }
  if (!reported) {
    return reply(
        SaveOutcome::failed(tr("Служба не прислала отпечаток: включите подключение ещё раз")));
  }
  // Both fingerprints go through the same normalization, so a difference in spelling alone does
  // not count. One that cannot be normalized is treated as a mismatch. What gets trusted is the
  // reported certificate, and only if it is the one the caller expected.
  const auto expected = InternalProfile::normalizedFingerprint(expectedSHA256);
  if (!expected || *expected != *reported)
    return reply(SaveOutcome::failed(tr("Сертификат изменился, проверьте ещё раз")));
  // A copy, since `stored` points into configuration_, which the save replaces.
  InternalProfile profile = *stored;
  if (std::ranges::find(profile.trustedCertificates, *reported) ==
      profile.trustedCertificates.end())
    profile.trustedCertificates.push_back(*reported);
  PelorinConfiguration next = configuration_;
  next.upsertInternalProfile(profile);
  auto self = shared_from_this();
  saveConfiguration(std::move(next), std::nullopt, [self, id, reply, turnOn](SaveOutcome outcome) {
    // The connection is turned on only after the fingerprint is saved. The reply carries the
    // outcome of the save, not of turning it on.
    if (outcome.kind != SaveOutcome::Kind::saved || !turnOn) return reply(outcome);
    self->setEnabled(id, true, [reply, outcome] { reply(outcome); });
  });
}

void PelorinClient::updateConfiguration(std::function<void(PelorinConfiguration&)> change,
                                        Done done) {
  // The outcome is dropped here, but a failed save still reaches the user through the notice
  // posted by the other overload.
  updateConfiguration(std::move(change), [done](const SaveOutcome&) { finishSaveStep(done); });
}

void PelorinClient::updateConfiguration(std::function<void(PelorinConfiguration&)> change,
                                        Reply<SaveOutcome> reply) {
  PelorinConfiguration next = configuration_;
  change(next);
  // Clamped after `change` has run, so no caller can store a period out of range.
  next.watchdog.periodSeconds =
      std::clamp(next.watchdog.periodSeconds, WatchdogSettings::kMinPeriodSeconds,
                 WatchdogSettings::kMaxPeriodSeconds);
  next.watchdog.pingPeriodSeconds =
      std::clamp(next.watchdog.pingPeriodSeconds, WatchdogSettings::kMinPingPeriodSeconds,
                 WatchdogSettings::kMaxPingPeriodSeconds);
  // Compared after clamping: if the minimum is stored and a caller asks for less, the value ends
  // up the same and nothing is written or sent.
  if (next == configuration_) return reply(SaveOutcome::saved());
  auto self = shared_from_this();
  saveConfiguration(std::move(next), std::nullopt, [self, reply](SaveOutcome outcome) {
    if (outcome.kind == SaveOutcome::Kind::failed)
      self->postNotice(ClientNotice::Kind::error, outcome.failure);
    reply(std::move(outcome));
  });
}

void PelorinClient::deleteConnection(const UUID& id, Done done) {
  PelorinConfiguration next = configuration_;
  next.removeProfile(id);
  std::erase(next.iCloud.profiles, id);
  std::erase(next.iCloud.exits, id);
  next.iCloud.conflicts.erase(id);
  // Nothing referred to this id, so there is nothing to save and the secrets are left alone.
  if (next == configuration_) return finishSaveStep(done);
  auto self = shared_from_this();
  saveConfiguration(std::move(next), std::nullopt, [self, id, done](SaveOutcome outcome) {
    if (outcome.kind == SaveOutcome::Kind::failed) {
      self->postNotice(ClientNotice::Kind::error, outcome.failure);
      return finishSaveStep(done);
    }
    // The last step, run whether or not the vault had an entry. An earlier unsent change for this
    // id is dropped first, as the removal takes its place.
    auto forget = [self, id, done] {
      self->unsentSecrets_.erase(id);
      self->send(
          HelperRequest{HelperRequest::UpdateSecrets{{SecretsChange{SecretsChange::Remove{id}}}}},
          [self, id, done](SendOutcome outcome) {
            // A service that was away still holds the secret: it is told
            // again once it is back.
            if (outcome.kind == SendOutcome::Kind::unreachable) self->unsentSecrets_.insert(id);
            finishSaveStep(done);
          });
    };
    self->loadSecrets(false, [self, id, forget](std::optional<SecretsBundle> bundle) {
      if (!bundle || (!bundle->internals.contains(id) && !bundle->exits.contains(id)))
        return forget();
      // `bundle` is a copy, so the erase has to go to the cache itself. The cache is set here,
      // because the bundle was just taken from it.
      self->secretsCache_->internals.erase(id);
      self->secretsCache_->exits.erase(id);
      self->persistSecrets([self, forget](std::optional<std::string> error) {
        // The connection is already gone from profiles.json, so a vault failure is only a warning
        // and the service is still told to forget the secret.
        if (error) self->postNotice(ClientNotice::Kind::warning, *error);
        forget();
      });
    });
  });
}

// --- Sync loop ---------------------------------------------------------

bool PelorinClient::storeConfiguration(PelorinConfiguration configuration) {
  // Unlike saveConfiguration, this makes no send and starts no sync; the caller learns the result
  // from the returned value.
  if (storageLocked_) return false;
  try {
    parts_.store->save(configuration);
  } catch (const std::exception& error) {
    postNotice(ClientNotice::Kind::error,
               tr("Не удалось записать profiles.json: %@", error.what()));
    return false;
  }
  setConfiguration(std::move(configuration));
  return true;
}

void PelorinClient::syncNow(bool replace, bool immediately, Done done) {
  const ICloudSyncBook& book = configuration_.iCloud;
  if (!book.enabled) {
    sync_.replacePending = false;
    setSyncStatus(ICloudSyncStatus::off());
    return finishSaveStep(done);
  }
  // Only a plain call on the server transport is held back until the next poll time. Its `done`
  // runs at once, without a pass.
  if (book.transport == SyncTransportKind::server && !immediately && !replace &&
      sync_.serverNextPoll && now() < *sync_.serverNextPoll)
    return finishSaveStep(done);
  // Only ever raised here, so a plain request that follows cannot cancel a replacement still
  // waiting to be done.
  if (replace) sync_.replacePending = true;
  // Set even when a pass is running: that pass may have missed the latest change, so the loop
  // makes another. Two calls during one pass lead to one more pass, not two.
  reconcileAgain_ = true;
  if (done) syncWaiters_.push_back(std::move(done));
  if (reconcileRunning_) return;
  reconcileRunning_ = true;
  syncLoop();
}

void PelorinClient::syncLoop() {
  if (!reconcileAgain_) {
    reconcileRunning_ = false;
    // Swapped out after the running flag is down, so a waiter that calls syncNow starts a new loop
    // and does not change the list being walked.
    auto waiters = std::exchange(syncWaiters_, {});
    for (auto& waiter : waiters) waiter();
    return;
  }
  // Lowered before the pass starts, so that a request made during it is not lost.
  reconcileAgain_ = false;
  auto self = shared_from_this();
  runSyncPass([self] { self->syncLoop(); });
}

void PelorinClient::runSyncPass(Done done) {
  // A syncPass_ that is set takes over the whole pass and must call `done`: otherwise the loop
  // stays marked as running, its waiters are not answered and later syncNow calls only queue up.
  if (syncPass_) return syncPass_(*this, std::move(done));
  if (!configuration_.iCloud.enabled) {
    sync_.replacePending = false;
    setSyncStatus(ICloudSyncStatus::off());
  }
  finishSaveStep(done);
}

}  // namespace pelorin
