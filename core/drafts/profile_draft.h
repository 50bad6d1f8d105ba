#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/hasher.h"
#include "core/config/internal_profile.h"
#include "core/config/pelorin_configuration.h"
#include "core/importing/forti_conf_import.h"
#include "core/validation/validation_issue.h"

namespace pelorin {

// The form of an internal connection while it is edited: the profile, the
// password typed beside it, and the list fields as the free texts of their
// multi-line inputs (the profile's own lists are not used meanwhile).
struct ProfileDraft {
  InternalProfile profile;
  std::string password;
  std::string addressesText;
  std::string domainsText;
  std::string trustedCertificatesText;
  bool secretsUnavailable = false;  // made without the stored password, which could not be read
  bool isNew = false;               // not yet in the configuration
  bool synced = false;              // kept in step by settings sync

  // A new connection: a fresh id, port 443, TCP check port 3389, everything
  // else empty or off.
  static ProfileDraft blank();
  // The draft of a stored profile; without a password the draft says the
  // secrets were unavailable.
  static ProfileDraft init(const InternalProfile& profile, std::optional<std::string> password,
                           bool isNew, bool synced);
  // A new connection from an openfortivpn configuration file.
  static ProfileDraft fromImport(const FortiConfImport& import);

  // The profile the form describes, in its stored form: the lists read from
  // the texts, the certificates normalised, everything trimmed.
  InternalProfile normalizedProfile() const;
  // What is wrong with it against the configuration; the password is not
  // demanded when the secrets were unavailable.
  std::vector<ValidationIssue> issues(const PelorinConfiguration& configuration) const;

  void hashInto(Hasher& hasher) const {
    hasher.add(profile)
        .add(password)
        .add(addressesText)
        .add(domainsText)
        .add(trustedCertificatesText);
    hasher.add(secretsUnavailable).add(isNew).add(synced);
  }
  friend bool operator==(const ProfileDraft&, const ProfileDraft&) = default;
};

}  // namespace pelorin
