/*
 * Merges this device's configuration and secrets with the synced document, record by record, and
 * gives back the new local state, the document to upload if it changed, and the status to show.
 * merge() returns early when sync is off or the file state cannot be merged; otherwise one
 * MergePass works on copies. The pass applies remote deletions, collects the ids, merges profiles,
 * exits and the direct list, and then derives the phase. The book inside the configuration keeps a
 * stamp for each record, and comparing that stamp with the remote record decides which side wins.
 * After an upload the caller turns the result into a status with uploadedResult or
 * uploadFailedStatus.
 */
#include "core/sync/sync_merger.h"

#include <algorithm>
#include <limits>

#include "core/base/text_joining.h"
#include "core/sync/sync_http_transport.h"
#include "core/text/l10n.h"
#include "core/validation/configuration_validator.h"

namespace pelorin {

namespace {

// Takes the place of a content fingerprint for a record that is not synced here. Once it is in the
// stamp, the next pass sees an unchanged deletion instead of a new one.
constexpr std::string_view kDeletedFingerprint = "deleted";
// Given to an exit that is new to this device, because shared records carry no tunnel address.
constexpr std::string_view kNewExitTunnelAddress = "10.66.66.2/32";

enum class Winner { local, remote, equal };

// Which side is newer: revision, then time, then content, then computer,
// then fingerprint text.
Winner decide(const SyncStamp& local, std::int64_t revision, TimePoint modifiedAt,
              const std::string& computer, const std::string& remoteFingerprint) {
  // The revision outranks the clock: local revision 5 beats remote revision 4 even if the remote
  // time is later.
  if (local.revision != revision) return local.revision > revision ? Winner::local : Winner::remote;
  if (local.modifiedAt != modifiedAt)
    return local.modifiedAt > modifiedAt ? Winner::local : Winner::remote;
  // Equal content counts as equal only after revision and time have matched; with different
  // revisions the higher one wins whatever the content. The two tests below break ties in the same
  // way on both devices, so they agree on one winner.
  if (local.fingerprint == remoteFingerprint) return Winner::equal;
  // UTF-8 byte order is the order of Unicode scalar values.
  if (local.computer != computer) return local.computer > computer ? Winner::local : Winner::remote;
  return local.fingerprint > remoteFingerprint ? Winner::local : Winner::remote;
}

template <typename Record>
Winner decide(const SyncStamp& local, const Record& remote) {
  return decide(local, remote.revision, remote.modifiedAt, remote.computer, remote.fingerprint());
}

template <typename Record>
SyncStamp stampOf(const Record& record, std::string fingerprint) {
  return SyncStamp{record.revision, record.modifiedAt, record.computer, std::move(fingerprint)};
}

// One pass over copies of the request's values.
class MergePass {
 public:
  // The pass keeps a reference to the request, which must outlive it. The time is cut to whole
  // seconds before it goes into any stamp.
  explicit MergePass(const SyncMergeRequest& request)
      : request_(request),
        now_(wholeSeconds(request.now)),
        configuration_(request.configuration),
        secrets_(request.secrets),
        book_(configuration_.iCloud) {}

  SyncMergeResult run(const SyncDocument* remote);

 private:
  // `record` goes into the new document, and without one the id is left out. `changed` marks
  // content that has to be uploaded, and `conflict` is the validation text that kept a remote
  // record from being applied here.
  struct ProfileOutcome {
    std::optional<SyncProfileRecord> record;
    bool changed = false;
    std::optional<std::string> conflict;
  };
  struct ExitOutcome {
    std::optional<SyncExitRecord> record;
    bool changed = false;
    std::optional<std::string> conflict;
  };
  // The direct list is a single record that is in every document, so it is not optional.
  struct DirectOutcome {
    SyncDirectRecord record;
    bool changed = false;
    std::optional<std::string> conflict;
  };

  SyncStamp localStamp(const std::optional<SyncStamp>& stored, const std::string& fingerprint,
                       std::optional<std::int64_t> remoteRevision);
  std::optional<SyncStamp> storedStamp(const UUID& id) const;
  std::string password(const UUID& id) const;
  ExitSecrets exitKeys(const UUID& id) const;

  void applyRemoteDeletions(const SyncDocument& remote);
  void removeProfile(const UUID& id);
  void removeExit(const UUID& id);
  void recordIDs(const SyncDocument* remote, std::vector<UUID>& profileIDs,
                 std::vector<UUID>& exitIDs) const;

  ProfileOutcome mergeProfile(const UUID& id, const SyncProfileRecord* remote);
  ProfileOutcome applyProfile(const UUID& id, const SyncProfileRecord& remote);
  ExitOutcome mergeExit(const UUID& id, const SyncExitRecord* remote);
  ExitOutcome applyExit(const UUID& id, const SyncExitRecord& remote);
  ExitOutcome sharedExitOutcome(const SyncExitRecord& remote);
  DirectOutcome mergeDirect(const SyncDirectRecord* remote);

  const SyncMergeRequest& request_;
  TimePoint now_;
  PelorinConfiguration configuration_;
  SecretsBundle secrets_;
  // Refers into configuration_, so it must be declared after it, and every change to the book
  // leaves with result.configuration.
  ICloudSyncBook& book_;
};

std::optional<SyncStamp> MergePass::storedStamp(const UUID& id) const {
  auto found = book_.stamps.find(id);
  if (found == book_.stamps.end()) return std::nullopt;
  return found->second;
}

// Gives an empty string both for no entry and for an empty password; mergeProfile treats the two
// alike.
std::string MergePass::password(const UUID& id) const {
  auto found = secrets_.internals.find(id);
  return found == secrets_.internals.end() ? std::string() : found->second.password;
}

ExitSecrets MergePass::exitKeys(const UUID& id) const {
  auto found = secrets_.exits.find(id);
  return found == secrets_.exits.end() ? ExitSecrets{} : found->second;
}

// Makes the stamp that speaks for the local side; the first case that fits applies. A local edit
// gets a revision above both sides: stored 3 and remote 5 give 6, so the edit beats the remote
// record. An unchanged record keeps its stored stamp. `replace` treats every record as edited.
SyncStamp MergePass::localStamp(const std::optional<SyncStamp>& stored,
                                const std::string& fingerprint,
                                std::optional<std::int64_t> remoteRevision) {
  if (request_.replace || (stored && stored->fingerprint != fingerprint)) {
    return SyncStamp{
        SyncMerger::nextRevision(stored ? stored->revision : 0, remoteRevision.value_or(0)), now_,
        request_.computer, fingerprint};
  }
  if (stored) return *stored;
  // Content met for the first time on both sides yields to the remote: revision 0 loses to any
  // remote revision from 1 up.
  if (remoteRevision) return SyncStamp{0, kSyncDistantPast, "", fingerprint};
  return SyncStamp{1, now_, request_.computer, fingerprint};
}

// Leaves the stamp alone, so the caller has to write one for the deletion. `id` must not refer
// into the lists being erased from.
void MergePass::removeProfile(const UUID& id) {
  std::erase_if(configuration_.profiles,
                [&](const InternalProfile& profile) { return profile.id == id; });
  std::erase(book_.profiles, id);
  secrets_.internals.erase(id);
}

void MergePass::removeExit(const UUID& id) {
  std::erase_if(configuration_.exits, [&](const ExitProfile& exit) { return exit.id == id; });
  std::erase(book_.exits, id);
  secrets_.exits.erase(id);
}

// Runs before any record is merged, because applyProfile and applyExit validate against the whole
// configuration and must not meet records that the other side has already deleted.
void MergePass::applyRemoteDeletions(const SyncDocument& remote) {
  for (const SyncProfileRecord& record : remote.profiles) {
    // Records this device does not sync are left alone, even if the remote document deletes the
    // same id.
    if (!record.deleted || !book_.listsProfile(record.id)) continue;
    const InternalProfile* local = configuration_.profile(record.id);
    if (!local) continue;
    const std::string fingerprint =
        SyncFingerprint::internalFingerprint(*local, password(record.id));
    const SyncStamp stamp = localStamp(storedStamp(record.id), fingerprint, record.revision);
    // A record edited here since the last pass has a higher revision and survives. An unchanged
    // one at revision 2 loses to a deletion at revision 3 and is removed.
    if (decide(stamp, record) != Winner::remote) continue;
    removeProfile(record.id);
    book_.stamps[record.id] = stampOf(record, std::string(kDeletedFingerprint));
  }
  for (const SyncExitRecord& record : remote.exits) {
    if (!record.deleted || !book_.listsExit(record.id)) continue;
    const ExitProfile* local = configuration_.exit(record.id);
    if (!local) continue;
    const std::string fingerprint =
        SyncFingerprint::exitFingerprint(*local, exitKeys(record.id).presharedKey);
    const SyncStamp stamp = localStamp(storedStamp(record.id), fingerprint, record.revision);
    if (decide(stamp, record) != Winner::remote) continue;
    removeExit(record.id);
    book_.stamps[record.id] = stampOf(record, std::string(kDeletedFingerprint));
  }
}

// Collects every id to visit from the book's lists, the remote document and the stamps; the sets
// drop duplicates. A local record that is neither listed, stamped nor remote is not visited, so it
// stays out of sync.
void MergePass::recordIDs(const SyncDocument* remote, std::vector<UUID>& profileIDs,
                          std::vector<UUID>& exitIDs) const {
  std::set<UUID> exits(book_.exits.begin(), book_.exits.end());
  std::set<UUID> profiles(book_.profiles.begin(), book_.profiles.end());
  // Stamps do not say what kind of record they belong to. This set holds every id known as an
  // exit, so that such a stamp goes to the exits and any other to the profiles.
  std::set<UUID> exitLike(exits);
  for (const ExitProfile& exit : configuration_.exits) exitLike.insert(exit.id);
  if (remote) {
    for (const SyncExitRecord& record : remote->exits) {
      exits.insert(record.id);
      exitLike.insert(record.id);
    }
    for (const SyncProfileRecord& record : remote->profiles) profiles.insert(record.id);
  }
  for (const auto& [id, stamp] : book_.stamps) {
    if (exitLike.contains(id)) {
      exits.insert(id);
    } else {
      // A leftover stamp that nothing else knows ends here too; with no remote record,
      // mergeProfile just erases it.
      profiles.insert(id);
    }
  }
  // UUIDs order as their upper-case text does.
  profileIDs.assign(profiles.begin(), profiles.end());
  exitIDs.assign(exits.begin(), exits.end());
}

// ---- internal profiles ----

MergePass::ProfileOutcome MergePass::applyProfile(const UUID& id, const SyncProfileRecord& remote) {
  InternalProfile profile = *remote.profile;
  profile.id = id;
  const std::string newPassword = remote.password.value_or("");
  PelorinConfiguration candidate = configuration_;
  candidate.upsertInternalProfile(profile);
  const auto issues = ConfigurationValidator::profileIssues(profile, newPassword, false, candidate);
  // The remote record stays in the document, so the other devices keep it. No stamp is written
  // either, so later passes try again and can succeed once the local cause is gone.
  if (!issues.empty()) return {remote, false, joinedMessages(issues)};
  configuration_.upsertInternalProfile(profile);
  if (!book_.listsProfile(id)) book_.profiles.push_back(id);
  secrets_.internals[id] = InternalSecrets{newPassword};
  // With the remote revision, time and fingerprint in the stamp, the next pass finds both sides
  // equal.
  book_.stamps[id] = stampOf(remote, remote.fingerprint());
  return {remote, false, std::nullopt};
}

MergePass::ProfileOutcome MergePass::mergeProfile(const UUID& id, const SyncProfileRecord* remote) {
  const std::string storedPassword = password(id);
  const InternalProfile* local = configuration_.profile(id);
  // A profile that exists but is not listed counts as not synced. If it has a stamp from earlier,
  // it is offered to the other side as a deletion while the local profile itself stays.
  const bool synced = local && book_.listsProfile(id);
  const std::optional<SyncStamp> stored = storedStamp(id);

  // This device has no trace of the id, so there is nothing to compare. A deletion or an empty
  // record is passed on unstamped, and a live one is applied.
  if (!local && !stored && !request_.replace) {
    if (!remote) return {};
    if (remote->deleted || !remote->profile) return {*remote, false, std::nullopt};
    return applyProfile(id, *remote);
  }

  // An empty stored password is taken as unavailable, not as an edit. Reusing the stored
  // fingerprint keeps the stamp unchanged, where a fresh fingerprint would raise the revision.
  std::string fingerprint(kDeletedFingerprint);
  if (synced) {
    fingerprint = storedPassword.empty() && stored
                      ? stored->fingerprint
                      : SyncFingerprint::internalFingerprint(*local, storedPassword);
  }
  const SyncStamp stamp = localStamp(
      stored, fingerprint, remote ? std::optional<std::int64_t>(remote->revision) : std::nullopt);
  SyncProfileRecord localRecord{
      id, stamp.revision, stamp.modifiedAt, !synced, stamp.computer, std::nullopt, std::nullopt};
  if (synced) {
    localRecord.profile = ConfigurationValidator::normalizedProfile(*local);
    localRecord.password = storedPassword;
  }
  // Such a record must not be uploaded, as it would replace the password on the other devices with
  // an empty one.
  const bool withheld = synced && storedPassword.empty();

  if (!remote) {
    // With no remote copy there is nobody to tell about the deletion, so its stamp can go.
    if (!synced) {
      book_.stamps.erase(id);
      return {};
    }
    if (withheld) return {};
    book_.stamps[id] = stamp;
    return {localRecord, true, std::nullopt};
  }

  switch (decide(stamp, *remote)) {
    case Winner::equal:
      // Revision, time and fingerprint match here, but the computer may differ. Taking the remote
      // one gives both sides the same stamp.
      book_.stamps[id] =
          SyncStamp{stamp.revision, remote->modifiedAt, remote->computer, fingerprint};
      // The content is the same, so the remote password is the one missing here and can be filled
      // in.
      if (withheld && remote->password && !remote->password->empty())
        secrets_.internals[id] = InternalSecrets{*remote->password};
      return {*remote, false, std::nullopt};
    case Winner::local:
      // The local side is newer but lacks its password, so the remote record stays in the document
      // and the stamp is not moved.
      if (withheld) return {*remote, false, std::nullopt};
      book_.stamps[id] = stamp;
      return {localRecord, true, std::nullopt};
    case Winner::remote:
      break;
  }
  if (remote->deleted) {
    if (synced) removeProfile(id);
    book_.stamps[id] = stampOf(*remote, std::string(kDeletedFingerprint));
    return {*remote, false, std::nullopt};
  }
  // A live record without content cannot be applied. It is passed on as it came, and the local
  // profile stays.
  if (!remote->profile) return {*remote, false, std::nullopt};
  return applyProfile(id, *remote);
}

// ---- exits ----

MergePass::ExitOutcome MergePass::sharedExitOutcome(const SyncExitRecord& remote) {
  SyncExitRecord shared = SyncMerger::sharedExitRecord(remote);
  const bool changed = !(shared == remote);
  return {std::move(shared), changed, std::nullopt};
}

MergePass::ExitOutcome MergePass::applyExit(const UUID& id, const SyncExitRecord& remote) {
  const ExitProfile* local = configuration_.exit(id);
  ExitProfile exit = ConfigurationValidator::normalizedExit(*remote.profile);
  exit.id = id;
  std::string localTunnel;
  // The tunnel address belongs to this device: an exit already here keeps its own, and one without
  // an address gets the default.
  if (local) localTunnel = ConfigurationValidator::normalizedExit(*local).tunnelAddress;
  exit.tunnelAddress = localTunnel.empty() ? std::string(kNewExitTunnelAddress) : localTunnel;
  // The private key also stays this device's own. It is kept from the local secrets and never read
  // from the remote record, while the preshared key is taken over from it.
  const std::string storedPrivateKey = exitKeys(id).privateKey;
  const std::string presharedKey = remote.presharedKey.value_or("");
  PelorinConfiguration candidate = configuration_;
  candidate.upsertExitProfile(exit);
  const auto issues = ConfigurationValidator::exitIssues(exit, storedPrivateKey, presharedKey,
                                                         storedPrivateKey.empty(), candidate);
  // As with profiles, a refused exit leaves configuration, secrets and stamp untouched and stays
  // in the document.
  if (!issues.empty()) return {remote, false, joinedMessages(issues)};
  configuration_.upsertExitProfile(exit);
  if (!book_.listsExit(id)) book_.exits.push_back(id);
  secrets_.exits[id] = ExitSecrets{storedPrivateKey, presharedKey};
  book_.stamps[id] = stampOf(remote, remote.fingerprint());
  return sharedExitOutcome(remote);
}

// Follows mergeProfile, but has no withheld case, since the private key takes no part in the
// fingerprint or the uploaded record.
MergePass::ExitOutcome MergePass::mergeExit(const UUID& id, const SyncExitRecord* remote) {
  const ExitSecrets keys = exitKeys(id);
  const ExitProfile* local = configuration_.exit(id);
  const bool synced = local && book_.listsExit(id);
  const std::optional<SyncStamp> stored = storedStamp(id);

  if (!local && !stored && !request_.replace) {
    if (!remote) return {};
    if (remote->deleted || !remote->profile) return {*remote, false, std::nullopt};
    return applyExit(id, *remote);
  }

  const std::string fingerprint = synced
                                      ? SyncFingerprint::exitFingerprint(*local, keys.presharedKey)
                                      : std::string(kDeletedFingerprint);
  const SyncStamp stamp = localStamp(
      stored, fingerprint, remote ? std::optional<std::int64_t>(remote->revision) : std::nullopt);
  SyncExitRecord localRecord{id,           stamp.revision, stamp.modifiedAt,
                             !synced,      stamp.computer, std::nullopt,
                             std::nullopt, std::nullopt};
  if (synced) {
    // Built in the shared form, with no tunnel address, so that the value particular to this
    // device does not reach the others.
    ExitProfile shared = ConfigurationValidator::normalizedExit(*local);
    shared.tunnelAddress.clear();
    localRecord.profile = shared;
    localRecord.presharedKey = keys.presharedKey;
  }

  if (!remote) {
    if (!synced) {
      book_.stamps.erase(id);
      return {};
    }
    book_.stamps[id] = stamp;
    return {localRecord, true, std::nullopt};
  }

  switch (decide(stamp, *remote)) {
    case Winner::equal:
      book_.stamps[id] =
          SyncStamp{stamp.revision, remote->modifiedAt, remote->computer, fingerprint};
      return sharedExitOutcome(*remote);
    case Winner::local:
      book_.stamps[id] = stamp;
      return {localRecord, true, std::nullopt};
    case Winner::remote:
      break;
  }
  if (remote->deleted) {
    // This also drops the exit's private key, which the records built here never carry, so a later
    // return of the record cannot restore it.
    if (synced) removeExit(id);
    book_.stamps[id] = stampOf(*remote, std::string(kDeletedFingerprint));
    return {*remote, false, std::nullopt};
  }
  if (!remote->profile) return {*remote, false, std::nullopt};
  return applyExit(id, *remote);
}

// ---- direct list ----

MergePass::DirectOutcome MergePass::mergeDirect(const SyncDirectRecord* remote) {
  // Built from normalized entries, so that a mere difference in notation does not change the
  // fingerprint and pass for an edit.
  SyncDirectRecord localRecord;
  localRecord.addresses =
      ConfigurationValidator::normalizedAddresses(configuration_.directList.addresses);
  localRecord.domains =
      ConfigurationValidator::normalizedDomains(configuration_.directList.domains);
  std::map<std::string, std::string> comments;
  for (const auto& [entry, comment] : configuration_.direct.comments) {
    // A comment travels only while its entry is in the list; otherwise remains of removed entries
    // would be synced.
    const bool listed = std::find(localRecord.addresses.begin(), localRecord.addresses.end(),
                                  entry) != localRecord.addresses.end() ||
                        std::find(localRecord.domains.begin(), localRecord.domains.end(), entry) !=
                            localRecord.domains.end();
    if (listed) comments.emplace(entry, comment);
  }
  if (!comments.empty()) localRecord.comments = std::move(comments);
  if (!configuration_.direct.ownSets.empty()) localRecord.ownSets = configuration_.direct.ownSets;
  if (!configuration_.direct.enabledCatalogSets.empty())
    localRecord.enabledCatalogSets = configuration_.direct.enabledCatalogSets;
  const std::string fingerprint = localRecord.fingerprint();
  const SyncStamp stamp =
      localStamp(book_.directStamp, fingerprint,
                 remote ? std::optional<std::int64_t>(remote->revision) : std::nullopt);
  localRecord.revision = stamp.revision;
  localRecord.modifiedAt = stamp.modifiedAt;
  localRecord.computer = stamp.computer;

  // With no remote list there is nothing to compare, and the local one goes up.
  const Winner winner = remote ? decide(stamp, *remote) : Winner::local;
  if (winner == Winner::local) {
    book_.directStamp = stamp;
    return {std::move(localRecord), true, std::nullopt};
  }
  if (winner == Winner::equal) {
    book_.directStamp =
        SyncStamp{stamp.revision, remote->modifiedAt, remote->computer, fingerprint};
    return {*remote, false, std::nullopt};
  }
  const std::string remoteFingerprint = remote->fingerprint();
  // The remote side is newer but says the same, as on a first sync of two equal lists. Only the
  // stamp moves, so no validation is needed and nothing counts as applied.
  if (remoteFingerprint == fingerprint) {
    book_.directStamp = stampOf(*remote, fingerprint);
    return {*remote, false, std::nullopt};
  }
  DirectList list{ConfigurationValidator::normalizedAddresses(remote->addresses),
                  ConfigurationValidator::normalizedDomains(remote->domains)};
  const auto issues = ConfigurationValidator::directListIssues(list, configuration_);
  // A refused list leaves the local list and its stamp as they were, so the next pass meets the
  // same remote record again.
  if (!issues.empty()) return {*remote, false, joinedMessages(issues)};
  configuration_.directList = std::move(list);
  remote->apply(configuration_.direct);
  book_.directStamp = stampOf(*remote, remoteFingerprint);
  return {*remote, false, std::nullopt};
}

// ---- the pass ----

template <typename Record>
std::vector<Record> sortedByID(std::vector<Record> records) {
  // A stable sort keeps records with the same id in their given order, so comparing two sorted
  // lists gives a repeatable answer.
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.id < b.id; });
  return records;
}

// Can be called once for each pass, because the result takes the configuration and the secrets by
// move.
SyncMergeResult MergePass::run(const SyncDocument* remote) {
  if (remote) applyRemoteDeletions(*remote);
  std::vector<UUID> profileIDs;
  std::vector<UUID> exitIDs;
  recordIDs(remote, profileIDs, exitIDs);

  std::map<UUID, std::string> conflicts;
  std::set<UUID> uploaded;
  SyncDocument document;
  for (const UUID& id : profileIDs) {
    // If the remote document holds an id twice, the first record counts. The second is not carried
    // over, so the new document differs from the remote one.
    const SyncProfileRecord* remoteRecord = nullptr;
    if (remote) {
      auto found = std::find_if(remote->profiles.begin(), remote->profiles.end(),
                                [&](const SyncProfileRecord& record) { return record.id == id; });
      if (found != remote->profiles.end()) remoteRecord = &*found;
    }
    ProfileOutcome outcome = mergeProfile(id, remoteRecord);
    if (outcome.record) {
      if (outcome.changed) uploaded.insert(id);
      document.profiles.push_back(std::move(*outcome.record));
    }
    if (outcome.conflict) conflicts[id] = *outcome.conflict;
  }
  for (const UUID& id : exitIDs) {
    const SyncExitRecord* remoteRecord = nullptr;
    if (remote) {
      auto found = std::find_if(remote->exits.begin(), remote->exits.end(),
                                [&](const SyncExitRecord& record) { return record.id == id; });
      if (found != remote->exits.end()) remoteRecord = &*found;
    }
    ExitOutcome outcome = mergeExit(id, remoteRecord);
    if (outcome.record) {
      if (outcome.changed) uploaded.insert(id);
      document.exits.push_back(std::move(*outcome.record));
    }
    if (outcome.conflict) conflicts[id] = *outcome.conflict;
  }
  DirectOutcome direct = mergeDirect(remote ? &remote->directList : nullptr);
  document.directList = direct.record;
  // The conflicts are replaced as a whole, so one that no longer occurs disappears from the book.
  book_.conflicts = conflicts;
  book_.directConflict = direct.conflict;

  // Runs after all merging, so that secrets go only when their profile or exit is really absent
  // from the final configuration.
  std::erase_if(secrets_.internals,
                [&](const auto& entry) { return !configuration_.profile(entry.first); });
  std::erase_if(secrets_.exits,
                [&](const auto& entry) { return !configuration_.exit(entry.first); });

  document.profiles = sortedByID(std::move(document.profiles));
  document.exits = sortedByID(std::move(document.exits));
  // Both sides are compared in sorted order, so a document that merely lists its records
  // differently does not cause an upload.
  const bool documentChanged = !remote || sortedByID(remote->profiles) != document.profiles ||
                               sortedByID(remote->exits) != document.exits ||
                               !(remote->directList == document.directList);

  const PelorinConfiguration& before = request_.configuration;
  // The book is left out of the comparison on purpose: new stamps alone do not mean that the
  // user's settings changed.
  const bool remoteApplied =
      before.profiles != configuration_.profiles || before.exits != configuration_.exits ||
      before.directList != configuration_.directList ||
      before.direct.comments != configuration_.direct.comments ||
      before.direct.ownSets != configuration_.direct.ownSets ||
      before.direct.enabledCatalogSets != configuration_.direct.enabledCatalogSets ||
      request_.secrets != secrets_;

  SyncPhase phase;
  // Waiting for the upload comes before a conflict. The conflict is not lost, since uploadedResult
  // looks at the book again afterwards.
  if (documentChanged && (!uploaded.empty() || direct.changed || !remote)) {
    phase = SyncPhase::of(SyncPhase::Kind::waitingUpload);
  } else if (auto text = SyncMerger::conflictText(book_)) {
    phase = SyncPhase::conflict(*text);
  } else {
    // An earlier time of agreement is kept, so a pass that finds nothing new does not move it.
    const TimePoint agreedAt = book_.lastAgreedAt.value_or(now_);
    book_.lastAgreedAt = agreedAt;
    phase = SyncPhase::agreed(agreedAt);
  }

  SyncMergeResult result;
  // Badges and line are worked out before the configuration and the phase are moved into the
  // result.
  result.status.badges = ICloudSyncStatus::badgesFor(configuration_, conflicts, false);
  result.status.line = SyncTexts::line(phase, request_.now, request_.zone);
  result.status.phase = std::move(phase);
  result.configuration = std::move(configuration_);
  result.secrets = std::move(secrets_);
  if (documentChanged) result.document = std::move(document);
  result.uploaded = std::move(uploaded);
  result.remoteApplied = remoteApplied;
  return result;
}

}  // namespace

namespace SyncMerger {

// One above the greater: 3 and 5 give 6. At the largest 64-bit value it stays there instead of
// overflowing, and decide() then falls back on time and content.
std::int64_t nextRevision(std::int64_t a, std::int64_t b) {
  const std::int64_t greater = std::max(a, b);
  return greater == std::numeric_limits<std::int64_t>::max() ? greater : greater + 1;
}

SyncExitRecord sharedExitRecord(const SyncExitRecord& record) {
  SyncExitRecord shared = record;
  shared.privateKey.reset();
  if (shared.profile) shared.profile->tunnelAddress.clear();
  return shared;
}

// Joins the record conflicts in the order of their ids, with the direct list last; gives none when
// there is no conflict.
std::optional<std::string> conflictText(const ICloudSyncBook& book) {
  std::vector<std::string> texts;
  for (const auto& [id, text] : book.conflicts) texts.push_back(text);
  if (book.directConflict) texts.push_back(*book.directConflict);
  if (texts.empty()) return std::nullopt;
  return joinText(texts, "\n");
}

SyncMergeResult merge(const SyncMergeRequest& request) {
  if (!request.configuration.iCloud.enabled) {
    return SyncMergeResult{
        request.configuration, request.secrets, ICloudSyncStatus::off(), std::nullopt, {}, false};
  }
  using Kind = SyncFileState::Kind;
  const SyncFileState& file = request.file;
  // A missing and an erased file both go on to a pass without a remote document, which builds a
  // complete one from the local records. Any other state means the remote content is unknown, so
  // nothing may be merged.
  if (file.kind != Kind::document && file.kind != Kind::missing && file.kind != Kind::erased) {
    SyncPhase phase;
    switch (file.kind) {
      case Kind::offline:
        phase = SyncPhase::offline(file.text);
        break;
      case Kind::driveOff:
        phase = SyncPhase::of(SyncPhase::Kind::driveOff);
        break;
      case Kind::downloading:
        phase = SyncPhase::of(SyncPhase::Kind::downloading);
        break;
      case Kind::unreadable:
        phase = SyncPhase::of(SyncPhase::Kind::unreadable);
        break;
      case Kind::signedOut:
        phase = SyncPhase::of(SyncPhase::Kind::signedOut);
        break;
      case Kind::needsKey:
        phase = SyncPhase::of(SyncPhase::Kind::needsKey);
        break;
      // A kind without a case of its own is shown as a wrong key, so a new kind needs a case
      // above.
      default:
        phase = SyncPhase::of(SyncPhase::Kind::wrongKey);
        break;
    }
    // Configuration and secrets go back unchanged and without a document, so an unreadable site
    // copy can neither alter this device nor be overwritten.
    SyncMergeResult result{request.configuration, request.secrets, {}, std::nullopt, {}, false};
    result.status.badges = ICloudSyncStatus::badgesFor(request.configuration, {}, true);
    result.status.line = SyncTexts::line(phase, request.now, request.zone);
    result.status.phase = std::move(phase);
    return result;
  }
  const SyncDocument* remote =
      file.kind == Kind::document && file.document ? &*file.document : nullptr;
  return MergePass(request).run(remote);
}

// Call it after the upload has succeeded. The time of agreement moves only when no conflict is
// left; otherwise the conflict is shown although the upload went through.
SyncMergeResult uploadedResult(SyncMergeResult result, TimePoint date, const TimeZone& zone) {
  ICloudSyncBook& book = result.configuration.iCloud;
  if (auto text = conflictText(book)) {
    result.status.phase = SyncPhase::conflict(*text);
  } else {
    book.lastAgreedAt = wholeSeconds(date);
    result.status.phase = SyncPhase::agreed(*book.lastAgreedAt);
  }
  result.status.line = SyncTexts::line(result.status.phase, date, zone);
  return result;
}

ICloudSyncStatus waitingStatus(const std::map<UUID, SyncBadge>& badges,
                               const std::set<UUID>& uploaded) {
  ICloudSyncStatus status;
  status.badges = badges;
  for (const UUID& id : uploaded) {
    auto found = status.badges.find(id);
    // Only a synced badge turns into pending, so a record that shows something else, such as a
    // conflict, keeps its badge.
    if (found != status.badges.end() && found->second == SyncBadge::synced)
      found->second = SyncBadge::pending;
  }
  status.phase = SyncPhase::of(SyncPhase::Kind::waitingUpload);
  status.line = tr("Ждёт выгрузки");
  return status;
}

ICloudSyncStatus uploadFailedStatus(const SyncMergeResult& result, const std::exception& error) {
  ICloudSyncStatus status = waitingStatus(result.status.badges, result.uploaded);
  const auto* server = dynamic_cast<const SyncServerError*>(&error);
  // The site's copy changed in between, which another pass resolves, so the user sees waiting and
  // no error.
  if (server && server->kind() == SyncServerError::Kind::conflict) return status;
  if (server && server->kind() == SyncServerError::Kind::signedOut) {
    status.phase = SyncPhase::of(SyncPhase::Kind::signedOut);
    status.line = SyncTexts::signedOutText();
    return status;
  }
  // A server error is translated into the current language now; any other error, such as one from
  // signing, has only its what() text.
  const std::string text = server ? server->message() : std::string(error.what());
  status.phase = SyncPhase::offline(text);
  status.line = text;
  return status;
}

}  // namespace SyncMerger

}  // namespace pelorin
