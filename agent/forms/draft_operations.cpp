/*
 * Builds the drafts behind the edit forms and carries them through their life: new or loaded from
 * the configuration, updated with what the interface sends, completed once secrets can be read,
 * and rebuilt after a save. Each step goes through the draft's init and then puts back what init
 * cannot know, namely the texts as typed and the draft's identity. Secrets that are missing stay
 * missing throughout and are not turned into empty ones.
 */
#include "agent/forms/draft_operations.h"

#include "agent/forms/direct_list_form.h"
#include "core/crypto/wireguard_keys.h"

namespace pelorin::DraftOperations {

bool syncedWhenNew(const PelorinConfiguration& configuration) {
  return configuration.iCloud.enabled;
}

// With iCloud off the answer is false even if the item is still on the sync lists.
bool syncedWhenStored(const PelorinConfiguration& configuration, EditKind kind, const UUID& id) {
  if (!configuration.iCloud.enabled) return false;
  return kind == EditKind::profile ? configuration.iCloud.listsProfile(id)
                                   : configuration.iCloud.listsExit(id);
}

ProfileDraft newProfile(const PelorinConfiguration& configuration) {
  ProfileDraft draft = ProfileDraft::blank();
  draft.synced = syncedWhenNew(configuration);
  return draft;
}

ExitDraft newExit(const PelorinConfiguration& configuration) {
  // Fresh keys are generated on each call, so two new exits do not share any.
  ExitDraft draft = ExitDraft::blank(WireGuardKeys::privateKey());
  draft.presharedKey = WireGuardKeys::presharedKey();
  draft.synced = syncedWhenNew(configuration);
  return draft;
}

ProfileDraft storedProfile(const InternalProfile& profile,
                           const std::optional<InternalSecrets>& secrets,
                           const PelorinConfiguration& configuration) {
  // Absent secrets are passed on as no password at all, which differs from a stored empty
  // password.
  std::optional<std::string> password;
  if (secrets) password = secrets->password;
  // The false is isNew: this profile is already in the configuration.
  return ProfileDraft::init(profile, std::move(password), false,
                            syncedWhenStored(configuration, EditKind::profile, profile.id));
}

ExitDraft storedExit(const ExitProfile& exit, const std::optional<ExitSecrets>& secrets,
                     const PelorinConfiguration& configuration) {
  return ExitDraft::init(exit, secrets, false,
                         syncedWhenStored(configuration, EditKind::exit, exit.id));
}

ProfileDraft takenOver(const ProfileDraftInfo& incoming, const ProfileDraft& current) {
  std::optional<std::string> password;
  // While the current draft's secrets are unavailable the incoming password is ignored, so a form
  // that could not show the password cannot replace it with a blank one.
  if (!current.secretsUnavailable) password = incoming.password;
  ProfileDraft draft = ProfileDraft::init(incoming.profile, std::move(password), current.isNew,
                                          incoming.synced.value_or(current.synced));
  // The texts are copied after init so that the user's own wording stays, half-typed entries
  // included.
  draft.addressesText = incoming.addressesText;
  draft.domainsText = incoming.domainsText;
  draft.trustedCertificatesText = incoming.trustedCertificatesText;
  // The draft keeps its own id whatever the incoming profile says, so an update cannot point the
  // form at another item.
  draft.profile.id = current.profile.id;
  return draft;
}

ExitDraft takenOver(const ExitDraftInfo& incoming, const ExitDraft& current) {
  std::optional<ExitSecrets> secrets;
  // Both keys are taken or neither, by the same rule as for a profile's password.
  if (!current.secretsUnavailable)
    secrets = ExitSecrets{incoming.privateKey, incoming.presharedKey};
  ExitDraft draft = ExitDraft::init(incoming.profile, secrets, current.isNew,
                                    incoming.synced.value_or(current.synced));
  draft.dnsText = incoming.dnsText;
  draft.profile.id = current.profile.id;
  return draft;
}

DirectListDraft takenOver(const DirectListDraftInfo& incoming) {
  return DirectListDraft{incoming.addressesText, incoming.domainsText};
}

// Rebuilds the draft around the password that has become readable and moves the typed texts across
// before the old draft is overwritten. The baseline gets the same password, so its arrival does
// not look like an edit by the user.
void completeSecrets(ProfileDraft& draft, ProfileDraft& baseline, const InternalSecrets& secrets) {
  ProfileDraft completed =
      ProfileDraft::init(draft.profile, secrets.password, draft.isNew, draft.synced);
  completed.addressesText = std::move(draft.addressesText);
  completed.domainsText = std::move(draft.domainsText);
  completed.trustedCertificatesText = std::move(draft.trustedCertificatesText);
  draft = std::move(completed);
  baseline =
      ProfileDraft::init(baseline.profile, secrets.password, baseline.isNew, baseline.synced);
}

// The same for an exit, where the DNS text is the one typed text to carry over.
void completeSecrets(ExitDraft& draft, ExitDraft& baseline, const ExitSecrets& secrets) {
  ExitDraft completed = ExitDraft::init(draft.profile, secrets, draft.isNew, draft.synced);
  completed.dnsText = std::move(draft.dnsText);
  draft = std::move(completed);
  baseline = ExitDraft::init(baseline.profile, secrets, baseline.isNew, baseline.synced);
}

// Rebuilds the form from what was actually stored, so it shows the saved values and not the typed
// ones. The result is empty when the item is no longer in the configuration.
std::optional<EditForm> savedForm(const EditForm& saved,
                                  const PelorinConfiguration& configuration) {
  if (const auto* profile = std::get_if<ProfileDraft>(&saved)) {
    const InternalProfile* stored = configuration.profile(profile->profile.id);
    if (stored == nullptr) return std::nullopt;
    std::optional<InternalSecrets> secrets;
    // The password comes from the draft just saved, since the configuration's profile does not
    // supply it; if it was unavailable there, it stays so.
    if (!profile->secretsUnavailable) secrets = InternalSecrets{profile->password};
    return storedProfile(*stored, secrets, configuration);
  }
  if (const auto* exit = std::get_if<ExitDraft>(&saved)) {
    const ExitProfile* stored = configuration.exit(exit->profile.id);
    if (stored == nullptr) return std::nullopt;
    return storedExit(*stored, exit->secrets(), configuration);
  }
  // Neither a profile nor an exit, so the direct list remains. It has no id to look up and can be
  // rebuilt from any configuration.
  return DirectListForm::draft(configuration);
}

}  // namespace pelorin::DraftOperations
