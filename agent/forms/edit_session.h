#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agent/model/edit_target.h"
#include "core/base/time_point.h"
#include "core/drafts/direct_list_draft.h"
#include "core/drafts/exit_draft.h"
#include "core/drafts/profile_draft.h"
#include "core/validation/validation_issue.h"

namespace pelorin {

// The content of a form: the draft of its kind.
using EditForm = std::variant<ProfileDraft, ExitDraft, DirectListDraft>;

// The kind of form a draft belongs to.
EditKind kindOf(const EditForm& form);

// One open form of the agent, kept in memory until it is saved and closed,
// reverted (a new item) or its item goes away.
struct EditSession {
  EditTarget target;
  EditForm draft;     // as the interface last sent it, or the agent last changed it
  EditForm baseline;  // as opened, last saved or reverted: the reference for dirtiness
  std::vector<ValidationIssue> issues;
  bool attempted = false;  // the user asked to validate or save: issues are shown
  std::optional<std::string> failure;
  bool saving = false;
  bool justSaved = false;
  std::optional<std::string> importedFrom;   // openfortivpn file the form came from
  std::optional<std::string> importSummary;  // what that file gave, in the user's language
  std::vector<std::string> notes;            // the import's notes, shown as they are
  std::vector<std::string> directAdditions;  // checked networks an imported exit brings
  TimePoint created;                         // orders the forms in the state

  // A session whose draft and baseline are `form` and nothing else is set.
  static EditSession fresh(EditTarget target, EditForm form, TimePoint created);

  // Whether the draft differs from the baseline: texts compared exactly,
  // drafts of different kinds always differ.
  bool isDirty() const;
};

// Whether a form comes before another in the state: earlier first, then by
// the target id's upper-case text (no id counts as the empty text).
bool listedBefore(const EditSession& a, const EditSession& b);

}  // namespace pelorin
