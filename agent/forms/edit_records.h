#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/model/edit_target.h"
#include "core/config/exit_profile.h"
#include "core/config/internal_profile.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// The JSON forms of an open form and of the form commands' arguments and
// replies. A form carries the secrets it edits in the clear beside its
// profile record, which holds none.

// The draft of an internal-profile form.
struct ProfileDraftInfo {
  InternalProfile profile;
  std::string password;
  std::string addressesText;
  std::string domainsText;
  std::string trustedCertificatesText;
  bool secretsUnavailable = false;
  bool isNew = false;
  std::optional<bool> synced;

  JSONValue toJSON(JSONDates dates) const;
  static ProfileDraftInfo fromJSON(const JSONReader& reader);
  friend bool operator==(const ProfileDraftInfo&, const ProfileDraftInfo&) = default;
};

// The draft of an exit form, with what the agent works out for display
// (`publicKey` to `maskHint`); a sender may leave those out.
struct ExitDraftInfo {
  ExitProfile profile;
  std::string privateKey;
  std::string presharedKey;
  std::string dnsText;
  bool secretsUnavailable = false;
  bool isNew = false;
  std::optional<std::string> publicKey;
  std::optional<std::string> scriptNote;
  bool lacksOwnKey = false;
  std::optional<std::string> needsVPSNote;
  std::string maskHint;
  std::optional<bool> synced;

  JSONValue toJSON(JSONDates dates) const;
  static ExitDraftInfo fromJSON(const JSONReader& reader);
  friend bool operator==(const ExitDraftInfo&, const ExitDraftInfo&) = default;
};

struct DirectListDraftInfo {
  std::string addressesText;
  std::string domainsText;

  JSONValue toJSON(JSONDates dates) const;
  static DirectListDraftInfo fromJSON(const JSONReader& reader);
  friend bool operator==(const DirectListDraftInfo&, const DirectListDraftInfo&) = default;
};

// One validation issue: the field's key ("port", "address:2") and the text.
struct IssueInfo {
  std::string field;
  std::string message;

  JSONValue toJSON(JSONDates dates) const;
  static IssueInfo fromJSON(const JSONReader& reader);
  friend bool operator==(const IssueInfo&, const IssueInfo&) = default;
};

// One open form as the interface sees it; exactly one of the three drafts,
// the one of the target's kind, is set by the agent.
struct EditState {
  EditTarget target;
  std::optional<ProfileDraftInfo> profile;
  std::optional<ExitDraftInfo> exit;
  std::optional<DirectListDraftInfo> directList;
  bool isDirty = false;
  std::vector<IssueInfo> issues;
  bool attempted = false;
  std::optional<std::string> failure;
  bool saving = false;
  bool justSaved = false;
  std::optional<std::string> importedFrom;
  std::optional<std::string> importSummary;
  std::vector<std::string> notes;

  JSONValue toJSON(JSONDates dates) const;
  static EditState fromJSON(const JSONReader& reader);
  friend bool operator==(const EditState&, const EditState&) = default;
};

// The arguments of edit.update: the target and the new draft of its kind
// (drafts of the other kinds are read but not used).
struct EditUpdateArgs {
  EditTarget target;
  std::optional<ProfileDraftInfo> profile;
  std::optional<ExitDraftInfo> exit;
  std::optional<DirectListDraftInfo> directList;

  JSONValue toJSON(JSONDates dates) const;
  static EditUpdateArgs fromJSON(const JSONReader& reader);
  friend bool operator==(const EditUpdateArgs&, const EditUpdateArgs&) = default;
};

// The reply of edit.save. `outcome` is "saved", "invalid" or "failed";
// `message` only with "failed".
struct SaveReply {
  std::string outcome;
  std::optional<std::string> message;
  std::optional<EditState> edit;

  JSONValue toJSON(JSONDates dates) const;
  static SaveReply fromJSON(const JSONReader& reader);
  friend bool operator==(const SaveReply&, const SaveReply&) = default;
};

}  // namespace pelorin
