/*
 * Builds the interface's view of an open form from its session. editState picks the conversion by
 * the draft's type, then copies the flags, texts and notes that the kinds share. An exit needs
 * more: its typed fields and public key come from the draft, its server notes from the baseline.
 */
#include "agent/forms/form_state.h"

#include "core/crypto/crypto_error.h"
#include "core/crypto/wireguard_key.h"

namespace pelorin {

namespace {

ProfileDraftInfo profileDraftInfo(const ProfileDraft& draft) {
  // Filled by position, so the order must match the members of ProfileDraftInfo; the four
  // neighbouring texts could be swapped without a compile error.
  return ProfileDraftInfo{draft.profile,
                          draft.password,
                          draft.addressesText,
                          draft.domainsText,
                          draft.trustedCertificatesText,
                          draft.secretsUnavailable,
                          draft.isNew,
                          draft.synced};
}

}  // namespace

ExitDraftInfo exitDraftInfo(const ExitDraft& draft, const ExitDraft& reference,
                            PlatformTexts texts) {
  ExitDraftInfo info;
  info.profile = draft.profile;
  info.privateKey = draft.privateKey;
  info.presharedKey = draft.presharedKey;
  info.dnsText = draft.dnsText;
  info.secretsUnavailable = draft.secretsUnavailable;
  info.isNew = draft.isNew;
  info.synced = draft.synced;
  try {
    info.publicKey = WireGuardKey::publicKey(draft.privateKey);
  } catch (const CryptoError&) {
    // No key can be made of these bytes: the form shows none.
  }
  // Just one of the two notes is set, chosen by the reference exit: typing a private key does not
  // switch them until the baseline changes.
  info.lacksOwnKey = reference.keepsStoredPrivateKey();
  if (info.lacksOwnKey) {
    info.needsVPSNote = texts.exitNotAddedHint();
  } else {
    info.scriptNote = ExitServerText::vpsScriptNote(reference.profile);
  }
  info.maskHint = texts.maskingOffHint();
  return info;
}

EditState editState(const EditSession& session, PlatformTexts texts) {
  EditState state;
  state.target = session.target;
  if (const auto* profile = std::get_if<ProfileDraft>(&session.draft)) {
    state.profile = profileDraftInfo(*profile);
  } else if (const auto* exit = std::get_if<ExitDraft>(&session.draft)) {
    // Without an exit baseline the draft itself serves as the reference.
    const auto* baseline = std::get_if<ExitDraft>(&session.baseline);
    state.exit = exitDraftInfo(*exit, baseline != nullptr ? *baseline : *exit, texts);
  } else {
    const auto& list = std::get<DirectListDraft>(session.draft);
    state.directList = DirectListDraftInfo{list.addressesText, list.domainsText};
  }
  state.isDirty = session.isDirty();
  // Fields go out as text keys, such as `address:2`, in the session's order.
  for (const ValidationIssue& issue : session.issues) {
    state.issues.push_back({issue.field.text(), issue.message});
  }
  state.attempted = session.attempted;
  state.failure = session.failure;
  state.saving = session.saving;
  state.justSaved = session.justSaved;
  state.importedFrom = session.importedFrom;
  state.importSummary = session.importSummary;
  state.notes = session.notes;
  return state;
}

}  // namespace pelorin
