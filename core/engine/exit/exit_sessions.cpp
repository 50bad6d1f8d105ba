// The exit's session as a whole: making it, taking in a profile, and the
// handlers' operations on the one session, over the session work of the
// exit's other files.

#include "core/engine/exit/exit_sessions.h"

namespace pelorin {

namespace {

// Every `from` in the text becomes `to`.
void replaceEvery(std::string& text, const std::string& from, const std::string& to) {
  // An empty search text would match at every position, so the loop below might never end; equal
  // texts would change nothing.
  if (from.empty() || from == to) return;
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not replaced again: with "a" to "aa", "ba" becomes "baa" and the search goes on at index 3.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::shared_ptr<ExitSessions> ExitSessions::make(ExitSessionHost& host, ExitCheckHost& checkHost,
                                                 EngineState& state, SystemChanges& changes,
                                                 EngineEnvironment environment,
                                                 std::shared_ptr<LogCenter> logs,
                                                 std::shared_ptr<WorkQueue> queue,
                                                 TrackedProcesses& tracked, CheckLog& checkLog) {
  return std::shared_ptr<ExitSessions>(new ExitSessions(host, checkHost, state, changes,
                                                        std::move(environment), std::move(logs),
                                                        std::move(queue), tracked, checkLog));
}

// checks_ is given the members environment_, logs_ and queue_, because the parameters of those
// names are moved from. Members are initialized in the order the class declares them, so these
// must be declared before checks_.
ExitSessions::ExitSessions(ExitSessionHost& host, ExitCheckHost& checkHost, EngineState& state,
                           SystemChanges& changes, EngineEnvironment environment,
                           std::shared_ptr<LogCenter> logs, std::shared_ptr<WorkQueue> queue,
                           TrackedProcesses& tracked, CheckLog& checkLog)
    : host_(host),
      state_(state),
      changes_(changes),
      tracked_(tracked),
      environment_(std::move(environment)),
      logs_(std::move(logs)),
      queue_(std::move(queue)),
      checks_(ExitSessionChecks::make(checkHost, state_, changes_, exitDNSRunning_, environment_,
                                      logs_, queue_, checkLog)) {
  // The lookup reads exit_ at each call, so it follows a replaced session and gives null when
  // there is none. It captures this and must not be called once this object is gone.
  checks_->setExitLookup([this] { return exit_.get(); });
}

void ExitSessions::checkExitSession(ExitSession& session, const ExitCheckInputs& inputs) {
  checks_->checkExitSession(session, inputs);
}

// A session with the same id is kept and takes the new profile. For another id the old one is
// stopped first, and a new one is made only if that left exit_ empty. Without fresh, a kept
// session keeps its attempts, uptime and progress.
ExitSession& ExitSessions::prepare(const ExitProfile& profile, bool fresh) {
  if (exit_ && exit_->id != profile.id) stopExit();
  if (!exit_) exit_ = std::make_shared<ExitSession>(profile);
  exit_->profile = profile;
  exit_->staleRemote = false;
  if (fresh) {
    exit_->attempts = 0;
    exit_->uptime.reset();
    exit_->enter(Progress::connecting);
  }
  return *exit_;
}

// A session whose process is still running goes through a restart, with its attempts counted from
// zero again; otherwise it is started directly, with attempts left as they are.
void ExitSessions::startExit() {
  if (!exit_) return;
  if (exit_->process() && exit_->process()->isRunning()) {
    exit_->attempts = 0;
    restartExit(exit_, Progress::connecting);
    return;
  }
  startExit(exit_);
}

void ExitSessions::stopExit() {
  if (exit_) stopExit(exit_);
}

void ExitSessions::restartExit(Progress progress) {
  if (exit_) restartExit(exit_, progress);
}

void ExitSessions::restartExit() {
  if (exit_) restartExit(exit_);
}

void ExitSessions::applyExitSystemSettings() {
  if (exit_) applyExitSystemSettings(exit_);
}

void ExitSessions::reassertExitSystemSettings() {
  if (exit_) reassertExitSystemSettings(exit_);
}

// Gives nullopt without a session, so callers can tell that from a session whose settings are not
// applied.
std::optional<ExitDNSView> ExitSessions::exitDNSView() const {
  if (!exit_) return std::nullopt;
  ExitDNSView view;
  view.systemApplied = exit_->systemApplied;
  view.scopedDNS = environment_.dnsManager->scopesExit();
  view.mode = exit_->dnsMode;
  view.servers = exit_->profile.dnsServerAddresses();
  return view;
}

// Both the addresses and the failures are emptied before the update, so it runs with neither left
// over.
void ExitSessions::reopenSharedDNS() {
  sharedDNSAddresses_.clear();
  sharedDNSFailures_.clear();
  updateSharedDNS();
}

// The second pass also sees names put in by the first, so the order matters. Matches inside longer
// words count too: if the interface name is "wg", "utun4" becomes "wg4".
std::string ExitSessions::wireGuardInterfaceText(const std::string& text) const {
  std::string result = text;
  replaceEvery(result, "wireguard-go", environment_.wireGuard->backendName());
  replaceEvery(result, "utun", environment_.wireGuard->interfaceName());
  return result;
}

}  // namespace pelorin
