/*
 * Runs sync passes as a chain of callbacks, and turns site sync on and off. A pass goes from
 * runPass through a background read to afterRead, which merges and stores, then, if there is
 * something to upload, through a background write to afterUpload; finishPass saves the secrets,
 * stages a remote profile and reconciles. A shared Pass carries the merge result and the caller's
 * done between these steps. Turning sync on or off and deleting the site copy raise generation_,
 * which afterRead and afterUpload compare with the pass's own number to recognise stale work.
 */
#include "agent/sync/agent_sync.h"

#include <chrono>
#include <exception>
#include <utility>
#include <variant>

#include "core/sync/sync_book_changes.h"
#include "core/sync/sync_merger.h"
#include "core/text/l10n.h"
#include "core/validation/direct_list_composer.h"

namespace pelorin {

namespace {

using SteadyDuration = std::chrono::steady_clock::duration;

SteadyDuration steadySeconds(double seconds) {
  return std::chrono::duration_cast<SteadyDuration>(Seconds(seconds));
}

// Used where a pass stops before the merge; after a merge the status comes from SyncMerger
// instead.
ICloudSyncStatus statusOf(SyncPhase::Kind kind, TimePoint now) {
  const SyncPhase phase = SyncPhase::of(kind);
  return ICloudSyncStatus{phase, {}, SyncTexts::line(phase, now, TimeZone::local())};
}

// The text for the user of a failure of the site, the key store or the
// cipher.
std::string failureText(const std::exception& error) {
  // The server error is tried first because its user text is in message(), not in what().
  if (const auto* server = dynamic_cast<const SyncServerError*>(&error)) return server->message();
  return error.what();
}

// Rethrowing is how the type inside an exception_ptr can be examined. The pointer must not be
// null, which afterUpload ensures by handling success first.
bool isConflict(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SyncServerError& error) {
    return error.kind() == SyncServerError::Kind::conflict;
  } catch (...) {
    return false;
  }
}

// Sync is on and the site copy was written or found in step: an erased site
// copy from now on means that someone deleted it.
void markServerAgreed(PelorinClient& client) {
  const ICloudSyncBook& book = client.configuration().iCloud;
  // Returning early once the flag is set spares a configuration store on every later pass.
  if (!book.enabled || book.serverAgreed) return;
  PelorinConfiguration next = client.configuration();
  next.iCloud.serverAgreed = true;
  client.storeConfiguration(std::move(next));
}

// Calling an empty std::function throws, so a caller that wants no answer may pass an empty Done.
void callDone(const AgentSync::Done& done) {
  if (done) done();
}

}  // namespace

const char* syncPhaseName(SyncPhase::Kind kind) {
  switch (kind) {
    case SyncPhase::Kind::offline:
      return "offline";
    case SyncPhase::Kind::conflict:
      return "conflict";
    case SyncPhase::Kind::agreed:
      return "agreed";
    case SyncPhase::Kind::off:
      return "off";
    case SyncPhase::Kind::driveOff:  // never on this platform's transport
      return "off";
    case SyncPhase::Kind::downloading:
      return "downloading";
    case SyncPhase::Kind::unreadable:
      return "unreadable";
    case SyncPhase::Kind::waitingUpload:
      return "waitingUpload";
    case SyncPhase::Kind::signedOut:
      return "signedOut";
    case SyncPhase::Kind::needsKey:
      return "needsKey";
    case SyncPhase::Kind::wrongKey:
      return "wrongKey";
  }
  // Reached only by a value outside the listed kinds; without a default case the compiler can warn
  // when a new kind is not handled.
  return "off";
}

// State of one pass, held by shared_ptr in each callback so that it outlives runPass. The strong
// client pointer keeps the client alive until the pass is over, and generation is the value of
// generation_ when the pass began.
struct AgentSync::Pass {
  std::shared_ptr<PelorinClient> client;
  Done done;
  std::uint64_t generation = 0;
  TimePoint now;
  SyncFileState::Kind readKind = SyncFileState::Kind::missing;
  SyncMergeResult result;
  bool configurationChanged = false;
  bool secretsChanged = false;
};

std::shared_ptr<AgentSync> AgentSync::install(const std::shared_ptr<PelorinClient>& client) {
  // The constructor is private, so make_shared cannot call it. A shared_ptr must own the object
  // before any pass runs, because runPass calls shared_from_this().
  std::shared_ptr<AgentSync> sync(new AgentSync(client));
  client->setSyncPass(
      [sync](PelorinClient& client, PelorinClient::Done done) { sync->runPass(client, done); });
  return sync;
}

// --- The pass ----------------------------------------------------------

void AgentSync::runPass(PelorinClient& client, Done done) {
  const ICloudSyncBook& book = client.configuration().iCloud;
  if (!book.enabled) {
    // Dropped here so that an old request to replace does not take effect when sync is turned on
    // again later.
    client.syncBookkeeping().replacePending = false;
    client.setSyncStatus(ICloudSyncStatus::off());
    return callDone(done);
  }
  // Ends the pass with the status and the next poll time left as they were.
  if (client.storageLocked()) return callDone(done);
  ServerSyncFiles* files =
      book.transport == SyncTransportKind::server ? client.serverSync() : nullptr;
  if (!files) {
    client.setSyncStatus(statusOf(SyncPhase::Kind::unreadable, client.wallNow()));
    return callDone(done);
  }
  // Deleting the site copy: nothing is read or written until it is over.
  if (deleting_) return callDone(done);
  // Set before the read starts, so a read that fails also waits the full 60 seconds before the
  // next unforced pass.
  client.syncBookkeeping().serverNextPoll = client.now() + steadySeconds(kSitePollSeconds);

  auto pass = std::make_shared<Pass>();
  pass->client = client.shared_from_this();
  pass->done = std::move(done);
  pass->generation = generation_;
  auto self = shared_from_this();
  auto read = [self, pass, files] {
    // Both values come from one worker job, and hasKey_ is renewed even if afterRead then drops
    // the pass as stale.
    pass->client->queue().runInBackground(
        [files] { return std::pair(files->read(), files->hasKey()); },
        [self, pass](std::pair<SyncFileState, bool> read) {
          self->hasKey_ = read.second;
          self->afterRead(pass, std::move(read.first));
        });
  };
  // The merge needs the secrets, so the site is read only once they are in the cache.
  if (client.secretsCache()) return read();
  const std::optional<Instant> failedAt = client.secretsFailedAt();
  // After a recent failed load the pass ends without trying again, so that frequent passes do not
  // keep hitting the secrets store.
  if (failedAt && client.now() - *failedAt < steadySeconds(PelorinClient::kSecretsRetrySeconds)) {
    client.setSyncStatus(statusOf(SyncPhase::Kind::waitingUpload, client.wallNow()));
    return callDone(pass->done);
  }
  client.loadSecrets(false, [pass, read](std::optional<SecretsBundle> bundle) {
    if (!bundle) {
      pass->client->setSyncStatus(
          statusOf(SyncPhase::Kind::waitingUpload, pass->client->wallNow()));
      return callDone(pass->done);
    }
    read();
  });
}

void AgentSync::afterRead(const std::shared_ptr<Pass>& pass, SyncFileState state) {
  PelorinClient& client = *pass->client;
  const ICloudSyncBook& book = client.configuration().iCloud;
  // Sync went off, or the site copy is being deleted, while the site was
  // read: what was read is stale and nothing goes up.
  if (!book.enabled) {
    client.setSyncStatus(ICloudSyncStatus::off());
    return callDone(pass->done);
  }
  // A pass begun at generation 4 finds 5 here if a deletion started during the read. The status is
  // left to the operation that raised the number.
  if (deleting_ || pass->generation != generation_) return callDone(pass->done);
  // Checked again because the cache may have changed during the read, and the merge request below
  // dereferences it.
  if (!client.secretsCache()) {
    client.setSyncStatus(statusOf(SyncPhase::Kind::waitingUpload, client.wallNow()));
    return callDone(pass->done);
  }

  // An erased copy counts as a deletion only if this device had agreed with the site before;
  // otherwise it goes on to the merge like any other state.
  if (state.kind == SyncFileState::Kind::erased && book.serverAgreed) {
    ++generation_;
    client.storeConfiguration(SyncBookChanges::afterSiteErased(client.configuration()));
    client.syncBookkeeping().replacePending = false;
    client.syncBookkeeping().serverNextPoll.reset();
    client.setSyncStatus(ICloudSyncStatus::off());
    client.postNotice(ClientNotice::Kind::warning,
                      tr("Данные синхронизации на сайте удалены с другого устройства или в "
                         "кабинете. Синхронизация на этом компьютере выключена, профили "
                         "остались. Включите её снова, чтобы выгрузить их."));
    // This path skips finishPass, so it calls reconcile itself; the callback then takes over the
    // duty to call done.
    if (const auto& reconcile = client.onCloudReconcile()) return reconcile(pass->done);
    return callDone(pass->done);
  }

  pass->now = client.wallNow();
  // Kept apart because state is moved into the request below, and the kind is still needed after
  // the merge.
  pass->readKind = state.kind;
  SyncMergeRequest request;
  request.configuration = client.configuration();
  request.secrets = *client.secretsCache();
  request.file = std::move(state);
  request.computer = client.computerName();
  request.now = pass->now;
  // Reading the flag also clears it, so one request to replace affects one merge only.
  request.replace = std::exchange(client.syncBookkeeping().replacePending, false);
  pass->result = SyncMerger::merge(request);
  const SyncMergeResult& result = pass->result;

  if (!(result.configuration == client.configuration())) {
    pass->configurationChanged = true;
    // If the store fails, the merged configuration is still set on the client, because finishPass
    // resolves the staged profile from client.configuration().
    if (!client.storeConfiguration(result.configuration)) {
      client.setConfiguration(result.configuration);
    }
  }
  if (!(result.secrets == *client.secretsCache())) {
    pass->secretsChanged = true;
    // Only the cache changes here; secretsChanged makes finishPass persist it.
    client.setSecretsCache(result.secrets);
  }
  client.setSyncStatus(result.status);

  // Without a document there is nothing to upload. If the site did hold a readable document, both
  // sides are in step and the book is marked as agreed; a missing copy does not count as that.
  if (!result.document) {
    if (pass->readKind == SyncFileState::Kind::document) markServerAgreed(client);
    return finishPass(pass);
  }
  ServerSyncFiles* files = client.serverSync();
  auto self = shared_from_this();
  client.queue().runInBackground(
      [files, document = *result.document]() -> std::exception_ptr {
        // The failure travels back as a value, because the status and the retry counter are
        // handled on the main queue.
        try {
          files->write(document);
          return nullptr;
        } catch (...) {
          return std::current_exception();
        }
      },
      [self, pass](std::exception_ptr failure) { self->afterUpload(pass, std::move(failure)); });
}

void AgentSync::afterUpload(const std::shared_ptr<Pass>& pass, std::exception_ptr failure) {
  PelorinClient& client = *pass->client;
  PelorinClient::SyncBookkeeping& bookkeeping = client.syncBookkeeping();
  // Turned off or deleted meanwhile: the book and the status are no longer
  // this pass's to change.
  const bool current = pass->generation == generation_ && client.configuration().iCloud.enabled;
  if (!failure) {
    bookkeeping.serverConflictRetries = 0;
    if (current) {
      const SyncMergeResult uploaded = SyncMerger::uploadedResult(pass->result, pass->now);
      if (uploaded.configuration.iCloud.lastAgreedAt !=
          client.configuration().iCloud.lastAgreedAt) {
        // Only the stamp is copied into the current configuration. Storing the whole uploaded one
        // would undo any edit made while the write was running.
        PelorinConfiguration next = client.configuration();
        next.iCloud.lastAgreedAt = uploaded.configuration.iCloud.lastAgreedAt;
        client.storeConfiguration(std::move(next));
      }
      markServerAgreed(client);
      client.setSyncStatus(uploaded.status);
    }
    return finishPass(pass);
  }
  if (current) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      client.setSyncStatus(SyncMerger::uploadFailedStatus(pass->result, error));
    } catch (...) {
      client.setSyncStatus(
          SyncMerger::waitingStatus(pass->result.status.badges, pass->result.uploaded));
    }
  }
  // With a limit of 3, the first three conflicts in a row raise the counter to 1, 2 and 3 and each
  // ask for another pass. The fourth fails the test, resets the counter to 0 and leaves the next
  // try to the poll time set in runPass.
  if (current && isConflict(failure) && bookkeeping.serverConflictRetries < kMaxConflictRetries) {
    ++bookkeeping.serverConflictRetries;
    bookkeeping.serverNextPoll.reset();
    client.syncNow(false, true);  // one more pass once this one is over
  } else {
    bookkeeping.serverConflictRetries = 0;
  }
  // Needed after a failed upload too: the merge has already changed the client, and those changes
  // still have to be saved, staged and reconciled.
  finishPass(pass);
}

// Runs persist, stage and reconcile in that order, each started by the callback of the one before;
// the lambdas are therefore defined last step first.
void AgentSync::finishPass(const std::shared_ptr<Pass>& pass) {
  std::shared_ptr<PelorinClient> client = pass->client;
  auto reconcile = [pass] {
    const auto& callback = pass->client->onCloudReconcile();
    // Either the callback receives done or it is called directly below, so it is not called twice.
    if ((pass->configurationChanged || pass->secretsChanged) && callback) {
      return callback(pass->done);
    }
    callDone(pass->done);
  };
  auto stage = [pass, reconcile] {
    if (!pass->result.remoteApplied) return reconcile();
    PelorinClient& client = *pass->client;
    // Uses the client's present configuration and cached secrets, which may be newer than the
    // merge; the merge's own secrets serve only when the cache is empty.
    HelperRequest::StageRemote staged{
        DirectListComposer::resolve(client.configuration()),
        client.secretsCache() ? *client.secretsCache() : pass->result.secrets};
    client.send(HelperRequest{std::move(staged)}, [pass, reconcile](SendOutcome outcome) {
      if (outcome.kind == SendOutcome::Kind::refused) {
        pass->client->postNotice(
            ClientNotice::Kind::error,
            tr("Помощник не принял профиль из синхронизации: %@", outcome.text));
      } else if (outcome.kind == SendOutcome::Kind::unreachable) {
        pass->client->postNotice(ClientNotice::Kind::warning,
                                 tr("Профиль из синхронизации сохранён. Помощник сейчас не "
                                    "отвечает и получит его, когда появится."));
      }
      // Follows every outcome, including refusal, because done is reached only through here.
      reconcile();
    });
  };
  const std::optional<Instant> saveFailedAt = client->secretsSaveFailedAt();
  // Picks up an earlier save that is still owed, unless one is running or the last failure is too
  // recent. Secrets changed by this pass are saved without that wait.
  const bool retrySave = client->secretsDirty() && !client->secretsPersisting() &&
                         (!saveFailedAt || client->now() - *saveFailedAt >=
                                               steadySeconds(PelorinClient::kSecretsRetrySeconds));
  if (!pass->secretsChanged && !retrySave) return stage();
  client->persistSecrets([pass, stage](std::optional<std::string> error) {
    // A failed save is reported but does not stop staging; the helper gets the secrets from
    // memory.
    if (error) pass->client->postNotice(ClientNotice::Kind::warning, *error);
    stage();
  });
}

// --- Turning sync on and off -------------------------------------------

void AgentSync::enableServerSync(Reply<ServerSyncSetup> reply) {
  setUpServerSync([](ServerSyncFiles& files) { return files.enable(); }, std::move(reply));
}

void AgentSync::acceptRecoveryCode(std::string code, Reply<ServerSyncSetup> reply) {
  setUpServerSync(
      [code = std::move(code)](ServerSyncFiles& files) { return files.acceptRecoveryCode(code); },
      std::move(reply));
}

void AgentSync::setUpServerSync(std::function<ServerSyncSetup(ServerSyncFiles&)> step,
                                Reply<ServerSyncSetup> reply) {
  auto client = client_.lock();
  if (!client) return;
  ServerSyncFiles* files = client->serverSync();
  if (!files) {
    return reply({ServerSyncSetup::Kind::failed, std::nullopt,
                  tr("Синхронизация через сайт недоступна в этой сборке")});
  }
  auto self = shared_from_this();
  // Enabling and accepting a recovery code differ only in step, which runs on a worker. The key is
  // looked up after it, so a key made by the step is seen.
  client->queue().runInBackground(
      [files, step = std::move(step)] { return std::pair(step(*files), files->hasKey()); },
      [self, reply](std::pair<ServerSyncSetup, bool> setup) {
        self->hasKey_ = setup.second;
        self->turnedOn(std::move(setup.first), reply);
      });
}

void AgentSync::turnedOn(ServerSyncSetup setup, Reply<ServerSyncSetup> reply) {
  auto client = client_.lock();
  if (!client) return;
  if (setup.kind != ServerSyncSetup::Kind::enabled) return reply(std::move(setup));
  // Makes a pass that began before the set-up stale, so that it cannot upload under the old state.
  ++generation_;
  client->syncBookkeeping().serverNextPoll.reset();
  client->syncBookkeeping().serverConflictRetries = 0;
  auto answer = [reply, setup] { reply(setup); };
  PelorinConfiguration next = SyncBookChanges::enabledOnSite(client->configuration());
  // When sync was already on there is no change to save, so the forced pass is requested directly
  // and the reply follows it.
  if (next == client->configuration()) return client->syncNow(false, true, answer);
  // The save asks for a forced pass itself and waits for it.
  client->saveConfiguration(std::move(next), std::nullopt, [client, answer](SaveOutcome outcome) {
    if (outcome.kind != SaveOutcome::Kind::failed) return answer();
    client->postNotice(ClientNotice::Kind::error, outcome.failure);
    client->syncNow(false, true, answer);
  });
}

void AgentSync::refreshKey() {
  auto client = client_.lock();
  if (!client || !client->serverSync()) return;
  ServerSyncFiles* files = client->serverSync();
  std::weak_ptr<AgentSync> weak = weak_from_this();
  // The job holds client because files is a bare pointer obtained from it. The sync is held
  // weakly, so a late result is simply dropped if it is gone.
  client->queue().runInBackground([client, files] { return files->hasKey(); },
                                  [weak](bool hasKey) {
                                    if (auto self = weak.lock()) self->hasKey_ = hasKey;
                                  });
}

void AgentSync::recoveryCode(Reply<std::optional<std::string>> reply) {
  auto client = client_.lock();
  if (!client) return;
  ServerSyncFiles* files = client->serverSync();
  if (!files) return reply(std::nullopt);
  auto self = shared_from_this();
  client->queue().runInBackground([files] { return files->recoveryCode(); },
                                  [self, reply](std::optional<std::string> code) {
                                    // A code exists only where there is a key, so this read renews
                                    // hasKey_ as well.
                                    self->hasKey_ = code.has_value();
                                    reply(std::move(code));
                                  });
}

void AgentSync::disableSync(Done done) {
  turnOff(std::move(done));
}

void AgentSync::turnOff(Done done) {
  auto client = client_.lock();
  if (!client) return;
  // Raised before the save begins, so a pass in flight is already stale while the save is still
  // running.
  ++generation_;
  auto finish = [client, done] {
    client->syncBookkeeping().serverNextPoll.reset();
    client->setSyncStatus(ICloudSyncStatus::off());
    callDone(done);
  };
  PelorinConfiguration next = SyncBookChanges::disabled(client->configuration());
  // With sync already off nothing is saved, but the poll time and status are still reset and done
  // is called.
  if (next == client->configuration()) return finish();
  client->saveConfiguration(std::move(next), std::nullopt, [client, finish](SaveOutcome outcome) {
    if (outcome.kind == SaveOutcome::Kind::failed) {
      client->postNotice(ClientNotice::Kind::error, outcome.failure);
    }
    finish();
  });
}

void AgentSync::deleteSyncData(Reply<std::optional<std::string>> reply) {
  auto client = client_.lock();
  if (!client) return;
  ServerSyncFiles* files = client->serverSync();
  if (!files) return reply(std::nullopt);
  // A pass in flight must not upload the copy again once it is deleted: it
  // sees the new generation, and none starts before the deletion is over.
  deleting_ = true;
  ++generation_;
  auto self = shared_from_this();
  client->queue().runInBackground(
      [files]() -> std::optional<std::string> {
        try {
          files->erase();
          return std::nullopt;
        } catch (const std::exception& error) {
          return failureText(error);
        }
      },
      [self, reply](std::optional<std::string> error) {
        if (error) {
          // Passes may start again and sync stays on. The raised generation remains, so a pass
          // that was in flight during the attempt still uploads nothing.
          self->deleting_ = false;
          return reply(std::move(error));
        }
        // deleting_ stays set until turnOff has finished. Cleared earlier, it would let a pass
        // start while the book is still enabled and upload a new copy to the site just erased.
        self->turnOff([self, reply] {
          self->deleting_ = false;
          reply(std::nullopt);
        });
      });
}

}  // namespace pelorin
