// The internal sessions' object: the sessions by profile, the current run
// of a late piece of work, the children remembered for the ledger, the texts
// and records every phase writes, and the session's share of the snapshot.
// What a session does in each phase lives in a file of its own:
//   internal_session_start.cpp    starting: launch, output, sign-in, tunnel up
//   internal_session_running.cpp  running: ping, stop, restart, recovery
//   internal_session_retry.cpp    process end and the wait for a retry
//   internal_session_pause.cpp    gateway pauses (one session per login)
//   internal_session_checks.cpp   the periodic checks and route verdicts
// What a session holds in each phase is in internal_session_phases.h.

#include "core/engine/internal/internal_sessions.h"

#include <algorithm>

#include "core/config/profile_kind.h"
#include "core/engine/internal/internal_session_shared.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// The search goes on behind the inserted text, so a replacement that itself contains the pattern
// is not replaced again and the loop ends. The pattern must not be empty: an empty one matches at
// every position and the loop would never finish.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// The kind is tested first, so the profile ID is read only from a purpose whose kind carries one.
bool purposeBelongsTo(const RoutePurpose& purpose, const UUID& id) {
  return RoutePurpose::carriesProfile(purpose.kind()) && purpose.profileID() == id;
}

// --- The object -------------------------------------------------------------

std::shared_ptr<InternalSessions> InternalSessions::make(
    InternalSessionHost& host, EngineState& state, SystemChanges& changes,
    EngineEnvironment environment, std::shared_ptr<LogCenter> logs,
    std::shared_ptr<WorkQueue> queue, TrackedProcesses& tracked, CheckLog& checkLog) {
  // The constructor is private, which std::make_shared could not call, hence the plain new. The
  // object must be owned by a shared pointer from the outset, because late work takes weak
  // references to it.
  return std::shared_ptr<InternalSessions>(
      new InternalSessions(host, state, changes, std::move(environment), std::move(logs),
                           std::move(queue), tracked, checkLog));
}

InternalSessions::InternalSessions(InternalSessionHost& host, EngineState& state,
                                   SystemChanges& changes, EngineEnvironment environment,
                                   std::shared_ptr<LogCenter> logs,
                                   std::shared_ptr<WorkQueue> queue, TrackedProcesses& tracked,
                                   CheckLog& checkLog)
    : host_(host),
      state_(state),
      changes_(changes),
      environment_(std::move(environment)),
      logs_(std::move(logs)),
      queue_(std::move(queue)),
      tracked_(tracked),
      checkLog_(checkLog) {}

// Answers null for an unknown profile. The pointer goes into a map node, so it stays valid while
// other sessions come and go, until this one is erased.
InternalSession* InternalSessions::find(const UUID& id) {
  auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : &found->second;
}

// An existing session is returned as it is: the profile passed in is used only to build a missing
// one, so a changed profile does not reach a session through this call.
InternalSession& InternalSessions::ensure(const InternalProfile& profile) {
  auto found = sessions_.find(profile.id);
  if (found == sessions_.end()) found = sessions_.emplace(profile.id, profile).first;
  return found->second;
}

// Pointers and references to the session handed out earlier dangle after this, including those in
// a list from enabledSessions(). An unknown ID changes nothing.
void InternalSessions::erase(const UUID& id) {
  sessions_.erase(id);
}

std::vector<InternalSession*> InternalSessions::enabledSessions() {
  std::vector<InternalSession*> result;
  for (const InternalProfile& profile : state_.configuration.profiles) {
    if (!state_.isEnabled(profile.id)) continue;
    if (InternalSession* session = find(profile.id)) {
      // A profile ID listed twice leads to the same session, which is kept once at its first
      // place: profiles A, B, A give A, B. Without this a tick would check that session twice.
      if (std::find(result.begin(), result.end(), session) == result.end()) {
        result.push_back(session);
      }
    }
  }
  return result;
}

InternalSession* InternalSessions::current(const UUID& id, const GenerationTicket& ticket) {
  InternalSession* session = find(id);
  // Late work passes only if its session still exists, its ticket has not been outdated by a newer
  // run, and the ticket was taken from this session's own generation. The last test matters when a
  // session was erased and made again under the same ID. Callers must stop on null.
  if (!session || !ticket.isCurrent() || !ticket.isFor(session->generation)) {
    return nullptr;
  }
  return session;
}

// --- Texts and records ---------------------------------------------------------

std::string InternalSessions::named(std::string text) const {
  // Texts are written with the default client name and adjusted here, so a client running under
  // another process name appears under that name. With the default name the text passes through
  // unchanged.
  std::string name = environment_.forti->processName();
  if (name != "openfortivpn") replaceAll(text, "openfortivpn", name);
  return text;
}

std::string InternalSessions::profileName(const UUID& id) const {
  // A profile the configuration no longer names gets a dash, so records can still be written for
  // it.
  return state_.configuration.displayName(id).value_or("—");
}

std::string InternalSessions::checkTitle(CheckKind check) const {
  return environment_.texts.checkTitle(check, ProfileKind::internal);
}

void InternalSessions::connectionLog(const UUID& id, const std::string& text) {
  logs_->appendConnection(id, text);
}

void InternalSessions::watchdog(const UUID& id, bool ok, const std::string& check,
                                const std::string& result, const std::string& action) {
  // The time comes from the environment's clock and the name is looked up as the record is
  // written.
  WatchdogRecord record;
  record.time = now();
  record.ok = ok;
  record.profileID = id;
  record.profileName = profileName(id);
  record.check = check;
  record.result = result;
  record.action = action;
  logs_->appendWatchdog(record);
}

// These are requests to the engine's system changes, not the changes themselves; `forceProxy`
// affects the proxy request alone.
void InternalSessions::reapplyAll(bool forceProxy) {
  changes_.requestRoutes();
  changes_.requestDNS();
  changes_.requestProxy(forceProxy);
  changes_.requestPublish();
}

void InternalSessions::trackProcess(const std::shared_ptr<ManagedProcess>& process) {
  // The ledger is saved only when track() reports true, so a call that adds nothing causes no
  // save.
  if (tracked_.track(process, environment_.forti->processName(), *environment_.processInspector))
    host_.saveProcesses(tracked_);
}

void InternalSessions::forgetExitedProcesses() {
  if (tracked_.forgetExited()) host_.saveProcesses(tracked_);
}

// --- Snapshot ---------------------------------------------------------------------------------

void InternalSessions::fillSnapshot(const InternalSession& session,
                                    SessionSnapshot& snapshot) const {
  // Without a certificate the three fields are left as the caller filled them, not cleared.
  if (session.certificate) {
    snapshot.certificateSHA256 = session.certificate->sha256;
    snapshot.certificateSubject = session.certificate->subject;
    snapshot.certificateIssuer = session.certificate->issuer;
  }
  // The silent flag alone is not enough: a session that is not connected shows no note even if the
  // flag is still set.
  if (session.status() == ConnectionStatus::connected && session.gatewaySilent) {
    snapshot.silenceNote = gatewaySilenceNote(session);
  }
  // Pauses are kept in the shared engine state by profile ID, not in the session, so a stored
  // pause is shown whatever phase the session is in.
  auto pause = state_.gatewayPauses.find(session.id);
  if (pause != state_.gatewayPauses.end()) snapshot.pause = pause->second;
  snapshot.kickedAt = session.kickedAt;
}

}  // namespace pelorin
