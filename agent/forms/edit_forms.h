#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/forms/edit_records.h"
#include "agent/forms/edit_session.h"
#include "agent/protocol/agent_failure.h"
#include "core/client/pelorin_client.h"

namespace pelorin {

// The agent's open forms (profiles, exits and the direct list) and the
// commands on them. Lives on the main queue, like the model that owns it.
// Commands that wait for the daemon client look their form up again after
// every wait and work on what they find then: a form closed or replaced
// meanwhile is never stored back. A command refused before it starts
// throws an AgentFailure; one that fails after a wait calls `failed`.
class EditForms : public std::enable_shared_from_this<EditForms> {
 public:
  using Clock = std::function<TimePoint()>;
  template <typename T>
  using Reply = std::function<void(T)>;
  using Failed = std::function<void(AgentFailure)>;

  // A form made from an import, ready to be opened.
  struct ImportedForm {
    EditForm draft;                            // a new profile or exit draft
    std::optional<std::string> importedFrom;   // the file's name, for an openfortivpn import
    std::optional<std::string> importSummary;  // what that file gave, as the form's note says
    std::vector<std::string> notes;            // the import's own notes
    // Networks an imported exit leaves out of its tunnel, as the import
    // gives them: checked here like own-set entries; the accepted ones join
    // "Мои записи" when the exit is saved, each refused one gets a note.
    std::vector<std::string> excludedRoutes;
  };

  // Also takes the client's hook for merged sync changes (reconcileForms).
  static std::shared_ptr<EditForms> make(std::shared_ptr<PelorinClient> client, Clock clock);
  EditForms(std::shared_ptr<PelorinClient> client, Clock clock);

  // --- Commands --------------------------------------------------------
  EditState newForm(EditKind kind);
  void openForm(const EditTarget& target, Reply<EditState> done, Failed failed);
  EditState updateForm(const EditUpdateArgs& args);
  EditState checkForm(const EditTarget& target);
  void saveForm(const EditTarget& target, Reply<SaveReply> done);
  // None when reverting closed the form of a never-saved item.
  std::optional<EditState> revertForm(const EditTarget& target);
  void retryFormSecrets(const EditTarget& target, Reply<EditState> done, Failed failed);

  // Opens a form from an import, created at `created` (an import of several
  // forms spaces them so they keep its order). Replies with its state.
  EditState openImported(ImportedForm form, TimePoint created);

  // --- What other parts of the agent use --------------------------------
  // The open forms in the order the state lists them.
  std::vector<EditState> states() const;
  const EditSession* session(const EditTarget& target) const;
  // Closes the profile and exit forms of a deleted connection.
  void closeForms(const UUID& id);
  // Closes every form (the settings they edit were replaced).
  void closeAll() { sessions_.clear(); }
  // The issues of a form against the client's configuration.
  std::vector<ValidationIssue> validateForm(const EditForm& form) const;
  // Sets `synced` of every open profile and exit form (draft and baseline)
  // from the sync book.
  void refreshDraftSyncFlags();
  // Brings clean forms of stored items up to date after sync merged
  // changes: refreshed with the stored item, or closed when it is gone.
  // Dirty forms and forms of new items keep what the user typed.
  void reconcileForms(std::function<void()> done);
  // Applies a change made outside the form (a certificate trusted from the
  // connection list) to its draft and baseline alike, so a clean form stays
  // clean and a dirty one keeps the user's edits. None when the form is not
  // open; else its state afterwards.
  std::optional<EditState> amendForm(const EditTarget& target,
                                     const std::function<void(EditForm& form)>& change);
  // What saving an imported exit adds to the configuration.
  static void appendDirectAdditions(PelorinConfiguration& configuration,
                                    const std::vector<std::string>& additions);

 private:
  EditSession& require(const EditTarget& target, const char* message);
  EditSession* find(const EditTarget& target);
  EditState stateOf(const EditSession& session) const;
  EditState store(EditSession session);
  void finishSave(const EditTarget& target, const EditForm& saved, SaveOutcome outcome,
                  Reply<SaveReply> done);
  void finishSavedForm(const EditTarget& target, const EditForm& saved, Reply<SaveReply> done);
  void reconcileStep(std::shared_ptr<std::vector<EditTarget>> targets, std::size_t index,
                     std::function<void()> done);
  void reconcileDirectList();

  std::shared_ptr<PelorinClient> client_;
  Clock clock_;
  std::map<EditTarget, EditSession> sessions_;
};

}  // namespace pelorin
