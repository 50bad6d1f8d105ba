/*
 * Turns a stored or imported connection into editable text and back. init joins each list with one
 * item per line, and normalizedProfile splits the texts again into a copy of the profile. The
 * texts win over the profile's own lists, so a list changed without its text is lost. issues
 * checks that rebuilt copy.
 */
#include "core/drafts/profile_draft.h"

#include "core/base/text_joining.h"
#include "core/validation/form_text.h"
#include "core/validation/profile_checks.h"

namespace pelorin {

ProfileDraft ProfileDraft::blank() {
  ProfileDraft draft;
  draft.profile = InternalProfile::makeNew();
  draft.isNew = true;
  return draft;
}

ProfileDraft ProfileDraft::init(const InternalProfile& profile, std::optional<std::string> password,
                                bool isNew, bool synced) {
  ProfileDraft draft;
  draft.profile = profile;
  draft.password = password.value_or("");
  draft.addressesText = joinText(profile.addresses, "\n");
  draft.domainsText = joinText(profile.domains, "\n");
  draft.trustedCertificatesText = joinText(profile.trustedCertificates, "\n");
  // An absent password and an empty one both show as empty text, so this flag alone keeps them
  // apart.
  draft.secretsUnavailable = !password.has_value();
  draft.isNew = isNew;
  draft.synced = synced;
  return draft;
}

ProfileDraft ProfileDraft::fromImport(const FortiConfImport& import) {
  return init(import.profile(), import.password, true, false);
}

InternalProfile ProfileDraft::normalizedProfile() const {
  InternalProfile built = profile;
  built.addresses = listItems(addressesText);
  built.domains = listItems(domainsText);
  // Certificates have their own reader: the same fingerprint in upper and lower case becomes one
  // entry.
  built.trustedCertificates = InternalProfile::fingerprints(trustedCertificatesText);
  return ConfigurationValidator::normalizedProfile(built);
}

std::vector<ValidationIssue> ProfileDraft::issues(const PelorinConfiguration& configuration) const {
  return ConfigurationValidator::profileIssues(normalizedProfile(),
                                               secretsUnavailable ? std::string() : password,
                                               secretsUnavailable, configuration);
}

}  // namespace pelorin
