/*
 * Sets up an open form's session and gives sessions their dirtiness and order.
 */
#include "agent/forms/edit_session.h"

namespace pelorin {

EditKind kindOf(const EditForm& form) {
  switch (form.index()) {
    // The index follows the order of types in EditForm, so reordering that variant changes the
    // kinds returned here.
    case 0:
      return EditKind::profile;
    case 1:
      return EditKind::exit;
    default:
      return EditKind::directList;
  }
}

EditSession EditSession::fresh(EditTarget target, EditForm form, TimePoint created) {
  EditSession session;
  session.target = std::move(target);
  // Copied first, because the next line moves `form` away.
  session.draft = form;
  session.baseline = std::move(form);
  session.created = created;
  return session;
}

bool EditSession::isDirty() const {
  return !(draft == baseline);
}

bool listedBefore(const EditSession& a, const EditSession& b) {
  if (a.created != b.created) return a.created < b.created;
  const std::string aID = a.target.id ? a.target.id->text() : std::string();
  const std::string bID = b.target.id ? b.target.id->text() : std::string();
  return aID < bID;
}

}  // namespace pelorin
