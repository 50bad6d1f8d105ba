#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/forms/edit_records.h"
#include "agent/forms/edit_session.h"
#include "core/config/pelorin_configuration.h"
#include "core/config/secrets_bundle.h"

namespace pelorin {

// How the agent makes and changes the drafts of its forms.
namespace DraftOperations {

// The sync flag of a new item: whether settings sync is on.
bool syncedWhenNew(const PelorinConfiguration& configuration);
// The sync flag of a stored item: sync is on and its book lists the id.
bool syncedWhenStored(const PelorinConfiguration& configuration, EditKind kind, const UUID& id);

// A new connection, with a fresh id.
ProfileDraft newProfile(const PelorinConfiguration& configuration);
// A new exit, with a fresh id and freshly made private and preshared keys.
ExitDraft newExit(const PelorinConfiguration& configuration);

// The drafts of stored items, with the secrets read (none: the store could
// not be read, and the draft says so).
ProfileDraft storedProfile(const InternalProfile& profile,
                           const std::optional<InternalSecrets>& secrets,
                           const PelorinConfiguration& configuration);
ExitDraft storedExit(const ExitProfile& exit, const std::optional<ExitSecrets>& secrets,
                     const PelorinConfiguration& configuration);

// The drafts the interface sent, taken over onto the form's current draft:
// the form keeps its id and `isNew`; secrets sent for a form opened without
// them are dropped; an absent `synced` keeps the form's flag; the texts stay
// as typed. The worked-out exit members are not read.
ProfileDraft takenOver(const ProfileDraftInfo& incoming, const ProfileDraft& current);
ExitDraft takenOver(const ExitDraftInfo& incoming, const ExitDraft& current);
DirectListDraft takenOver(const DirectListDraftInfo& incoming);

// Puts secrets read late into a form's draft and baseline, keeping the
// user's edits; both come out with their secrets.
void completeSecrets(ProfileDraft& draft, ProfileDraft& baseline, const InternalSecrets& secrets);
void completeSecrets(ExitDraft& draft, ExitDraft& baseline, const ExitSecrets& secrets);

// The form after a successful save of `saved`: the item as now stored, with
// the secrets the user gave; none when the item is no longer stored.
std::optional<EditForm> savedForm(const EditForm& saved, const PelorinConfiguration& configuration);

}  // namespace DraftOperations
}  // namespace pelorin
