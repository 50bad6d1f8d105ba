/*
 * Keeps a table of edit sessions, each with a draft and a baseline under its target, and runs the
 * commands that open, change, check, save, revert and sync them. Commands that need no wait return
 * the new state or throw; the others hand the client a callback holding a weak pointer and the
 * target, never a pointer into the table. A save runs from saveForm through finishSave to
 * finishSavedForm, which swaps the session for one rebuilt from the stored item. Sync comes in
 * through the hook set in make and walks the table one form at a time in reconcileStep.
 */
#include "agent/forms/edit_forms.h"

#include <algorithm>

#include "agent/forms/direct_list_form.h"
#include "agent/forms/draft_operations.h"
#include "agent/forms/form_state.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Kept untranslated: require and retryFormSecrets pass it through tr when they build the failure.
const char* const kNotOpen = "Форма не открыта";

// There is no default label, so a kind added to the enum without a case here would be reported as
// "saved".
const char* outcomeWord(SaveOutcome::Kind kind) {
  switch (kind) {
    case SaveOutcome::Kind::invalid:
      return "invalid";
    case SaveOutcome::Kind::failed:
      return "failed";
    case SaveOutcome::Kind::saved:
      break;
  }
  return "saved";
}

// Only a failed outcome carries a message; for an invalid one finishSave puts the issues into the
// session before its state is taken. `edit` is none when the form was closed during the save.
SaveReply saveReply(const SaveOutcome& outcome, std::optional<EditState> edit) {
  SaveReply reply{outcomeWord(outcome.kind), std::nullopt, std::move(edit)};
  if (outcome.kind == SaveOutcome::Kind::failed) reply.message = outcome.failure;
  return reply;
}

// The direct list counts as not new, so revertForm resets it where it would close an unsaved
// profile or exit.
bool isNewItem(const EditForm& form) {
  if (const auto* profile = std::get_if<ProfileDraft>(&form)) return profile->isNew;
  if (const auto* exit = std::get_if<ExitDraft>(&form)) return exit->isNew;
  return false;
}

}  // namespace

std::shared_ptr<EditForms> EditForms::make(std::shared_ptr<PelorinClient> client, Clock clock) {
  // The client is copied here, not moved, because the hook is set on it just below.
  auto forms = std::make_shared<EditForms>(client, std::move(clock));
  // The forms own the client and the client keeps the hook, so a strong pointer in the hook would
  // close a cycle and neither would be freed. If the forms are gone when the hook runs, it calls
  // `done` itself.
  std::weak_ptr<EditForms> weak = forms;
  client->setOnCloudReconcile([weak](PelorinClient::Done done) {
    auto self = weak.lock();
    if (!self) {
      if (done) done();
      return;
    }
    self->reconcileForms([done] {
      if (done) done();
    });
  });
  return forms;
}

// Objects have to be owned by a shared_ptr, as make arranges: weak_from_this otherwise yields an
// empty pointer, and the callbacks of the waiting commands would return without doing their work.
EditForms::EditForms(std::shared_ptr<PelorinClient> client, Clock clock)
    : client_(std::move(client)), clock_(std::move(clock)) {}

// --- Table ---------------------------------------------------------------

EditSession& EditForms::require(const EditTarget& target, const char* message) {
  const auto found = sessions_.find(target);
  if (found == sessions_.end()) throw AgentFailure(AgentErrorCode::notFound, tr(message));
  // The reference points into the map. Adding other forms leaves it valid, erasing this one ends
  // it, and store on the same target assigns over the very object it refers to.
  return found->second;
}

// For callbacks, where a form closed during the wait is an expected case with its own answer, not
// an exception.
EditSession* EditForms::find(const EditTarget& target) {
  const auto found = sessions_.find(target);
  return found == sessions_.end() ? nullptr : &found->second;
}

EditState EditForms::stateOf(const EditSession& session) const {
  return editState(session);
}

EditState EditForms::store(EditSession session) {
  // The state has to be read first, as the next line moves the session away. A session already
  // open under the target is overwritten, so a caller that must keep it looks before storing, as
  // openForm does.
  EditState state = stateOf(session);
  sessions_.insert_or_assign(session.target, std::move(session));
  return state;
}

const EditSession* EditForms::session(const EditTarget& target) const {
  const auto found = sessions_.find(target);
  return found == sessions_.end() ? nullptr : &found->second;
}

std::vector<EditState> EditForms::states() const {
  // Pointers are sorted in place of sessions, which avoids copying drafts. Sessions that
  // listedBefore ranks equal keep the table's key order, because the sort is stable.
  std::vector<const EditSession*> listed;
  listed.reserve(sessions_.size());
  for (const auto& [target, session] : sessions_) listed.push_back(&session);
  std::stable_sort(listed.begin(), listed.end(),
                   [](const EditSession* a, const EditSession* b) { return listedBefore(*a, *b); });
  std::vector<EditState> states;
  states.reserve(listed.size());
  for (const EditSession* session : listed) states.push_back(stateOf(*session));
  return states;
}

// An id does not tell the kind, so both keys are tried; erasing an absent key does nothing. A save
// still running for the form then finds no session in finishSave and answers without a state.
void EditForms::closeForms(const UUID& id) {
  sessions_.erase(EditTarget{EditKind::profile, id});
  sessions_.erase(EditTarget{EditKind::exit, id});
}

std::vector<ValidationIssue> EditForms::validateForm(const EditForm& form) const {
  const PelorinConfiguration& configuration = client_->configuration();
  if (const auto* profile = std::get_if<ProfileDraft>(&form)) return profile->issues(configuration);
  if (const auto* exit = std::get_if<ExitDraft>(&form)) return exit->issues(configuration);
  // The direct list is checked by itself, without the configuration. std::get would throw if the
  // form held another alternative, so a new kind of draft needs its own branch above.
  return DirectListForm::issues(std::get<DirectListDraft>(form));
}

// Static, so the configuration change queued in finishSave can run without holding the forms.
void EditForms::appendDirectAdditions(PelorinConfiguration& configuration,
                                      const std::vector<std::string>& additions) {
  DirectListForm::appendAdditions(configuration, additions);
}

std::optional<EditState> EditForms::amendForm(const EditTarget& target,
                                              const std::function<void(EditForm& form)>& change) {
  auto found = sessions_.find(target);
  if (found == sessions_.end()) return std::nullopt;
  // `change` runs twice, on two forms that may differ, so it should set values and not count on
  // what an earlier call did. Issues and the save flags of the session stay as they are.
  change(found->second.draft);
  change(found->second.baseline);
  return stateOf(found->second);
}

// --- edit.new, edit.open, imports -----------------------------------------

EditState EditForms::newForm(EditKind kind) {
  const TimePoint created = clock_();
  const PelorinConfiguration& configuration = client_->configuration();
  switch (kind) {
    case EditKind::directList:
      throw AgentFailure(AgentErrorCode::invalidArguments,
                         tr("Общий список один: откройте его командой edit.open"));
    case EditKind::profile: {
      ProfileDraft draft = DraftOperations::newProfile(configuration);
      // The id comes from the new draft and has to be read before the draft is moved into the
      // session. The form is thus in the table under its id before anything is saved.
      EditTarget target{kind, draft.profile.id};
      return store(EditSession::fresh(target, std::move(draft), created));
    }
    case EditKind::exit:
      // Leaves the switch for the code below, which gives the function a return after the last
      // case.
      break;
  }
  ExitDraft draft = DraftOperations::newExit(configuration);
  EditTarget target{kind, draft.profile.id};
  return store(EditSession::fresh(target, std::move(draft), created));
}

void EditForms::openForm(const EditTarget& target, Reply<EditState> done, Failed failed) {
  // A form already open is answered as it stands, edits included, and nothing is read again.
  if (const EditSession* open = session(target)) return done(stateOf(*open));
  // Taken before the wait, so the form carries the time of the request and not the time its
  // secrets arrived.
  const TimePoint created = clock_();
  const PelorinConfiguration& configuration = client_->configuration();
  std::weak_ptr<EditForms> weak = weak_from_this();

  if (target.kind == EditKind::directList) {
    // The direct list needs no secrets, so `done` runs before openForm returns.
    done(store(EditSession::fresh(target, DirectListForm::draft(configuration), created)));
    return;
  }
  if (target.kind == EditKind::profile) {
    const char* missing = "Подключение не найдено";
    // The test for an id comes first because the second half dereferences it. An item missing now
    // throws; one that disappears during the wait is reported through `failed`.
    if (!target.id || configuration.profile(*target.id) == nullptr) {
      throw AgentFailure(AgentErrorCode::notFound, tr(missing));
    }
    client_->internalSecrets(*target.id, [weak, target, created, done, failed,
                                          missing](std::optional<InternalSecrets> secrets) {
      auto self = weak.lock();
      if (!self) return;
      // Two opens of one target can both pass the first check. If the first to finish stores the
      // form and the user starts typing, storing again here would wipe those edits, so the later
      // one answers with the open form.
      if (const EditSession* open = self->session(target)) return done(self->stateOf(*open));
      // The configuration is read anew, since the item may have changed or gone during the wait.
      // `secrets` may be none and is handed on as such.
      const PelorinConfiguration& now = self->client_->configuration();
      const InternalProfile* stored = now.profile(*target.id);
      if (stored == nullptr) return failed(AgentFailure(AgentErrorCode::notFound, tr(missing)));
      done(self->store(EditSession::fresh(
          target, DraftOperations::storedProfile(*stored, secrets, now), created)));
    });
    return;
  }
  const char* missing = "Выход не найден";
  if (!target.id || configuration.exit(*target.id) == nullptr) {
    throw AgentFailure(AgentErrorCode::notFound, tr(missing));
  }
  // Same path as for a profile, with the exit's secrets: look for an open form, look the item up
  // again, then store.
  client_->exitSecrets(*target.id, [weak, target, created, done, failed,
                                    missing](std::optional<ExitSecrets> secrets) {
    auto self = weak.lock();
    if (!self) return;
    if (const EditSession* open = self->session(target)) return done(self->stateOf(*open));
    const PelorinConfiguration& now = self->client_->configuration();
    const ExitProfile* stored = now.exit(*target.id);
    if (stored == nullptr) return failed(AgentFailure(AgentErrorCode::notFound, tr(missing)));
    done(self->store(
        EditSession::fresh(target, DraftOperations::storedExit(*stored, secrets, now), created)));
  });
}

EditState EditForms::openImported(ImportedForm form, TimePoint created) {
  // Kind and id are taken from the draft before it is moved into the session. A form already open
  // under the same id would be replaced by store.
  EditTarget target{kindOf(form.draft), std::nullopt};
  if (const auto* profile = std::get_if<ProfileDraft>(&form.draft)) target.id = profile->profile.id;
  if (const auto* exit = std::get_if<ExitDraft>(&form.draft)) target.id = exit->profile.id;
  EditSession session = EditSession::fresh(target, std::move(form.draft), created);
  session.importedFrom = std::move(form.importedFrom);
  session.importSummary = std::move(form.importSummary);
  session.notes = std::move(form.notes);
  DirectListForm::CheckedRoutes routes = DirectListForm::checkRoutes(form.excludedRoutes);
  // Accepted routes only wait in the session here; finishSave writes them to the configuration
  // once the exit is saved.
  session.directAdditions = std::move(routes.accepted);
  // Refusal notes follow the import's own: with two import notes and one refused route, the
  // refusal is third. That depends on `notes` having been assigned above.
  for (std::string& note : routes.notes) session.notes.push_back(std::move(note));
  return store(std::move(session));
}

// --- edit.update, edit.validate, edit.revert ------------------------------

EditState EditForms::updateForm(const EditUpdateArgs& args) {
  // The item's form may be open under another kind (a profile's id sent as
  // an exit's): that is a mismatch, not a closed form.
  if (!sessions_.contains(args.target) && args.target.id) {
    // Runs only when the exact target is not open. With no match under another kind, require below
    // reports the form as closed.
    for (EditKind kind : {EditKind::profile, EditKind::exit, EditKind::directList}) {
      if (kind != args.target.kind && sessions_.contains(EditTarget{kind, args.target.id})) {
        throw AgentFailure(AgentErrorCode::invalidArguments,
                           tr("Вид формы не совпадает с открытой"));
      }
    }
  }
  EditSession& session =
      require(args.target, "Форма не открыта: откройте её командой edit.open или edit.new");
  // The key gives the kind the form was opened under, this the kind of draft it holds; the
  // branches below go by the draft, so the two must agree.
  if (kindOf(session.draft) != args.target.kind) {
    throw AgentFailure(AgentErrorCode::invalidArguments, tr("Вид формы не совпадает с открытой"));
  }
  // The new draft is built aside and assigned only at the end, so a missing field that throws
  // leaves the session as it was.
  EditForm next = session.draft;
  if (auto* profile = std::get_if<ProfileDraft>(&session.draft)) {
    if (!args.profile) throw AgentFailure(AgentErrorCode::invalidArguments, tr("Нет поля profile"));
    next = DraftOperations::takenOver(*args.profile, *profile);
  } else if (auto* exit = std::get_if<ExitDraft>(&session.draft)) {
    if (!args.exit) throw AgentFailure(AgentErrorCode::invalidArguments, tr("Нет поля exit"));
    next = DraftOperations::takenOver(*args.exit, *exit);
  } else {
    if (!args.directList) {
      throw AgentFailure(AgentErrorCode::invalidArguments, tr("Нет поля directList"));
    }
    // Profiles and exits are merged with the current draft; the direct list is made from the sent
    // value alone.
    next = DraftOperations::takenOver(*args.directList);
  }
  session.draft = std::move(next);
  session.justSaved = false;
  // Issues are recomputed on typing only after a check or an invalid save has set `attempted`.
  // Until then an update leaves the issue list untouched.
  if (session.attempted) session.issues = validateForm(session.draft);
  return stateOf(session);
}

EditState EditForms::checkForm(const EditTarget& target) {
  EditSession& session = require(target, kNotOpen);
  // Makes each later updateForm validate again, so the issues shown follow the edits.
  session.attempted = true;
  session.issues = validateForm(session.draft);
  return stateOf(session);
}

std::optional<EditState> EditForms::revertForm(const EditTarget& target) {
  EditSession& session = require(target, kNotOpen);
  if (isNewItem(session.draft)) {
    // `session` dangles after this erase, hence the return straight after it.
    sessions_.erase(target);
    return std::nullopt;
  }
  // The creation time is carried over, so a reverted form keeps its age.
  return store(EditSession::fresh(target, session.baseline, session.created));
}

// --- edit.save --------------------------------------------------------------

void EditForms::saveForm(const EditTarget& target, Reply<SaveReply> done) {
  EditSession& session = require(target, kNotOpen);
  // One save at a time per form: a second is answered as failed and leaves the first running.
  // finishSave clears the flag.
  if (session.saving) {
    return done(SaveReply{"failed", tr("Сохранение уже идёт"), stateOf(session)});
  }
  // Set before the client is called, since `finish` can run before saveForm returns, as it does
  // for an invalid direct list.
  session.saving = true;
  session.failure.reset();
  // A snapshot of what is being saved. It travels through the callbacks, and finishSavedForm uses
  // it to find the stored item.
  const EditForm saved = session.draft;
  std::weak_ptr<EditForms> weak = weak_from_this();
  auto finish = [weak, target, saved, done](SaveOutcome outcome) {
    if (auto self = weak.lock()) self->finishSave(target, saved, std::move(outcome), done);
  };
  if (const auto* profile = std::get_if<ProfileDraft>(&saved)) {
    client_->saveProfile(*profile, finish);
  } else if (const auto* exit = std::get_if<ExitDraft>(&saved)) {
    client_->saveExit(*exit, finish);
  } else {
    // The direct list is part of the configuration, so the result is either issues or a whole
    // configuration to save. Issues also go through `finish`, or the form would stay marked as
    // saving.
    auto next = DirectListForm::saved(std::get<DirectListDraft>(saved), client_->configuration());
    if (auto* issues = std::get_if<std::vector<ValidationIssue>>(&next)) {
      return finish(SaveOutcome::invalid(std::move(*issues)));
    }
    client_->saveConfiguration(std::get<PelorinConfiguration>(std::move(next)), std::nullopt,
                               finish);
  }
}

void EditForms::finishSave(const EditTarget& target, const EditForm& saved, SaveOutcome outcome,
                           Reply<SaveReply> done) {
  // The form as it is now: it may have been closed (deleted, or removed by
  // sync) while the client worked, and is then not stored back.
  EditSession* session = find(target);
  // The outcome is still reported, as the save itself may have succeeded; only the state is left
  // out.
  if (session == nullptr) return done(saveReply(outcome, std::nullopt));
  session->saving = false;
  switch (outcome.kind) {
    case SaveOutcome::Kind::failed:
      session->failure = outcome.failure;
      return done(saveReply(outcome, stateOf(*session)));
    case SaveOutcome::Kind::invalid:
      session->issues = outcome.issues;
      // Lets the next update validate again, so issues the user has fixed do not linger.
      session->attempted = true;
      return done(saveReply(outcome, stateOf(*session)));
    case SaveOutcome::Kind::saved:
      break;
  }
  // Only a saved exit with waiting routes needs the second write; anything else is finished at
  // once.
  if (session->directAdditions.empty() || !std::holds_alternative<ExitDraft>(saved)) {
    return finishSavedForm(target, saved, std::move(done));
  }
  // Takes the routes out of the session, so saving the exit again does not add them again.
  std::vector<std::string> additions = std::exchange(session->directAdditions, {});
  std::weak_ptr<EditForms> weak = weak_from_this();
  client_->updateConfiguration(
      [additions](PelorinConfiguration& configuration) {
        appendDirectAdditions(configuration, additions);
      },
      [weak, target, saved, done] {
        if (auto self = weak.lock()) self->finishSavedForm(target, saved, done);
      });
}

void EditForms::finishSavedForm(const EditTarget& target, const EditForm& saved,
                                Reply<SaveReply> done) {
  // Looked up again because the form may have been closed while the additions were written.
  EditSession* session = find(target);
  if (session == nullptr) return done(saveReply(SaveOutcome::saved(), std::nullopt));
  // The form is rebuilt from what the configuration now holds. If no form comes back, the session
  // stays and its present state is the answer.
  if (auto form = DraftOperations::savedForm(saved, client_->configuration())) {
    EditSession fresh = EditSession::fresh(target, std::move(*form), session->created);
    // Stays set until the next updateForm clears it.
    fresh.justSaved = true;
    return done(saveReply(SaveOutcome::saved(), store(std::move(fresh))));
  }
  done(saveReply(SaveOutcome::saved(), stateOf(*session)));
}

// --- edit.retrySecrets ------------------------------------------------------

void EditForms::retryFormSecrets(const EditTarget& target, Reply<EditState> done, Failed failed) {
  // The result is dropped on purpose: the call is there to throw for a closed form before the
  // client is asked to reload.
  require(target, kNotOpen);
  std::weak_ptr<EditForms> weak = weak_from_this();
  client_->reloadSecrets([weak, target, done, failed](bool read) {
    auto self = weak.lock();
    if (!self) return;
    if (!read) {
      const auto& problem = self->client_->secretsProblem();
      return failed(AgentFailure(AgentErrorCode::failed,
                                 problem ? *problem : tr("Хранилище секретов не отдало пароли")));
    }
    const EditSession* session = self->session(target);
    if (session == nullptr || !target.id) {
      return failed(AgentFailure(AgentErrorCode::notFound, tr(kNotOpen)));
    }
    const auto* profile = std::get_if<ProfileDraft>(&session->draft);
    const auto* exit = std::get_if<ExitDraft>(&session->draft);
    // Draft and baseline must both be of the target's kind, because completeSecrets gets the two
    // together.
    const bool wantsProfile = profile != nullptr && target.kind == EditKind::profile &&
                              std::holds_alternative<ProfileDraft>(session->baseline) &&
                              profile->secretsUnavailable;
    const bool wantsExit = exit != nullptr && target.kind == EditKind::exit &&
                           std::holds_alternative<ExitDraft>(session->baseline) &&
                           exit->secretsUnavailable;
    // Nothing is missing, so the present state is the answer and no secrets are read.
    if (!wantsProfile && !wantsExit) return done(self->stateOf(*session));

    // The form is completed as it is when the secrets arrive.
    auto complete = [weak, target, done, failed](const auto& secrets) {
      auto self = weak.lock();
      if (!self) return;
      EditSession* now = self->find(target);
      if (now == nullptr) return failed(AgentFailure(AgentErrorCode::notFound, tr(kNotOpen)));
      // When no secrets come back the form is left alone and `done` still runs with its unchanged
      // state.
      if (secrets) {
        using Draft =
            std::conditional_t<std::is_same_v<std::decay_t<decltype(*secrets)>, InternalSecrets>,
                               ProfileDraft, ExitDraft>;
        auto* draft = std::get_if<Draft>(&now->draft);
        auto* baseline = std::get_if<Draft>(&now->baseline);
        // Asked again after the wait, as another retry may have filled in the secrets or the form
        // may have been replaced.
        if (draft != nullptr && baseline != nullptr && draft->secretsUnavailable) {
          DraftOperations::completeSecrets(*draft, *baseline, *secrets);
        }
      }
      done(self->stateOf(*now));
    };
    if (wantsProfile) {
      self->client_->internalSecrets(
          *target.id, [complete](std::optional<InternalSecrets> secrets) { complete(secrets); });
    } else {
      self->client_->exitSecrets(
          *target.id, [complete](std::optional<ExitSecrets> secrets) { complete(secrets); });
    }
  });
}

// --- Sync ---------------------------------------------------------------------

void EditForms::refreshDraftSyncFlags() {
  std::vector<EditTarget> targets;
  for (const auto& [target, session] : sessions_) targets.push_back(target);
  for (const EditTarget& target : targets) {
    const auto found = sessions_.find(target);
    if (found == sessions_.end()) continue;
    EditSession& session = found->second;
    const PelorinConfiguration& configuration = client_->configuration();
    // With sync off the flag is false for each item. With it on, a new item counts as synced
    // before it is stored, and a stored one goes by its entry.
    auto flag = [&](bool isNew, EditKind kind, const UUID& id) {
      if (!configuration.iCloud.enabled) return false;
      if (isNew) return true;
      return DraftOperations::syncedWhenStored(configuration, kind, id);
    };
    auto* profile = std::get_if<ProfileDraft>(&session.draft);
    auto* profileBase = std::get_if<ProfileDraft>(&session.baseline);
    if (profile != nullptr && profileBase != nullptr) {
      const bool synced = flag(profile->isNew, EditKind::profile, profile->profile.id);
      // Written to draft and baseline alike, so the flag does not become a difference between
      // them.
      profile->synced = synced;
      profileBase->synced = synced;
      continue;
    }
    auto* exit = std::get_if<ExitDraft>(&session.draft);
    auto* exitBase = std::get_if<ExitDraft>(&session.baseline);
    if (exit != nullptr && exitBase != nullptr) {
      const bool synced = flag(exit->isNew, EditKind::exit, exit->profile.id);
      exit->synced = synced;
      exitBase->synced = synced;
    }
  }
}

void EditForms::reconcileForms(std::function<void()> done) {
  // The table can change during the waits, so the walk goes over a copied list of targets that its
  // callbacks share. Profiles and exits opened later are not visited.
  auto targets = std::make_shared<std::vector<EditTarget>>();
  for (const auto& [target, session] : sessions_) targets->push_back(target);
  reconcileStep(std::move(targets), 0, std::move(done));
}

namespace {

// Whether a clean form of a stored item is one the reconciliation looks at.
bool reconciles(const EditSession& session) {
  // Asked before the secrets are read and again after, since the user may have begun typing
  // meanwhile. The direct list is left out because reconcileDirectList handles it.
  return !session.isDirty() && session.target.id && session.target.kind != EditKind::directList &&
         !isNewItem(session.draft);
}

}  // namespace

void EditForms::reconcileStep(std::shared_ptr<std::vector<EditTarget>> targets, std::size_t index,
                              std::function<void()> done) {
  // Skipped forms cost no wait; the first that needs a read starts it and returns, and `next`
  // resumes behind it. With three targets of which only the second qualifies, the first call skips
  // index 0 and starts the read at 1; the next enters at 2, skips it and leaves the loop.
  for (; index < targets->size(); ++index) {
    const EditTarget target = (*targets)[index];
    const EditSession* found = session(target);
    if (found == nullptr || !reconciles(*found)) continue;

    std::weak_ptr<EditForms> weak = weak_from_this();
    auto next = [weak, targets, index, done] {
      if (auto self = weak.lock()) self->reconcileStep(targets, index + 1, done);
    };
    // After the wait: the form as it is then, if still clean and stored.
    auto refresh = [weak, target, next](auto fresh) {
      auto self = weak.lock();
      if (!self) return;
      const EditSession* now = self->session(target);
      if (now != nullptr && reconciles(*now)) {
        if (auto draft = fresh(*now, self->client_->configuration())) {
          if (*draft) {
            self->store(EditSession::fresh(target, std::move(**draft), now->created));
          }
        } else {
          self->sessions_.erase(target);
        }
      }
      // Runs whether the form was refreshed, kept, erased or already closed, so one form does not
      // stop the walk.
      next();
    };
    const UUID id = *target.id;
    if (target.kind == EditKind::profile) {
      client_->internalSecrets(id, [refresh, id](std::optional<InternalSecrets> secrets) {
        // None: the item is gone. Some(none): nothing to change.
        refresh([&](const EditSession& now, const PelorinConfiguration& configuration)
                    -> std::optional<std::optional<EditForm>> {
          const auto* old = std::get_if<ProfileDraft>(&now.draft);
          // An empty inner optional, which the return type wraps into a filled outer one.
          // Returning std::nullopt here would mean "gone" and close the form.
          if (old == nullptr) return std::optional<EditForm>();
          const InternalProfile* stored = configuration.profile(id);
          if (stored == nullptr) return std::nullopt;
          std::optional<InternalSecrets> used = secrets;
          // When the read gives nothing, the password the form already holds is used, so a failed
          // read does not blank it.
          if (!used && !old->secretsUnavailable) used = InternalSecrets{old->password};
          ProfileDraft fresh = DraftOperations::storedProfile(*stored, used, configuration);
          // For a form without its secrets the password is not compared: if profile and `synced`
          // match, it is kept even when a password has now arrived.
          const bool same = fresh.profile == old->profile && fresh.synced == old->synced &&
                            (old->secretsUnavailable || fresh.password == old->password);
          if (same) return std::optional<EditForm>();
          return std::optional<EditForm>(std::move(fresh));
        });
      });
    } else {
      client_->exitSecrets(id, [refresh, id](std::optional<ExitSecrets> secrets) {
        refresh([&](const EditSession& now, const PelorinConfiguration& configuration)
                    -> std::optional<std::optional<EditForm>> {
          const auto* old = std::get_if<ExitDraft>(&now.draft);
          if (old == nullptr) return std::optional<EditForm>();
          const ExitProfile* stored = configuration.exit(id);
          if (stored == nullptr) return std::nullopt;
          // As for profiles, a read that gives nothing falls back on the secrets in the form.
          std::optional<ExitSecrets> used = secrets ? secrets : old->secrets();
          ExitDraft fresh = DraftOperations::storedExit(*stored, used, configuration);
          const bool same = fresh.profile == old->profile && fresh.synced == old->synced &&
                            (old->secretsUnavailable || (fresh.privateKey == old->privateKey &&
                                                         fresh.presharedKey == old->presharedKey));
          if (same) return std::optional<EditForm>();
          return std::optional<EditForm>(std::move(fresh));
        });
      });
    }
    return;
  }
  // Reached once, when no targets are left, so `done` follows the last refresh.
  reconcileDirectList();
  if (done) done();
}

void EditForms::reconcileDirectList() {
  const EditTarget target{EditKind::directList, std::nullopt};
  const EditSession* found = session(target);
  // A dirty list keeps the user's text. No wait lies between this check and the store below, so it
  // need not be repeated.
  if (found == nullptr || found->isDirty()) return;
  DirectListDraft fresh = DirectListForm::draft(client_->configuration());
  const auto* old = std::get_if<DirectListDraft>(&found->draft);
  // An unchanged list keeps its session, with whatever notes and flags it has.
  if (old != nullptr && *old == fresh) return;
  store(EditSession::fresh(target, std::move(fresh), found->created));
}

}  // namespace pelorin
