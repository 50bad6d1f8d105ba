/*
 * Serves the agent's requests to the desktop: start at login through the autostart entry, web
 * pages through an opener program, the protection note through the run folder. Answers produced on
 * other threads are brought to the main queue before they reach the agent, for script runs as for
 * opened pages. The login setting and the note are read again on each call.
 */
#include "agent/platform/linux_agent_platform.h"

#include "agent/platform/autostart_entry.h"
#include "agent/platform/web_address.h"
#include "platform-linux/daemon/protection_notice.h"

namespace pelorin {

namespace {

// Hands a runner's results over to the main queue, where the agent's model
// lives; output pieces still go straight to the run's locked tail.
class MainQueueScriptRunner final : public ServerScriptRunning {
 public:
  MainQueueScriptRunner(std::shared_ptr<ServerScriptRunning> runner, WorkQueue& queue)
      : runner_(std::move(runner)), queue_(queue) {}

  bool isAvailable() const override { return runner_->isAvailable(); }
  std::shared_ptr<ServerScriptTask> start(
      ServerScriptRequest request, ServerScriptOutputHandler onOutput,
      std::function<void(const ServerScriptResult&)> onFinished) override {
    std::function<void(const ServerScriptResult&)> posted;
    if (onFinished) {
      // Captures the queue and the handler but not the wrapper, so a run may finish after the
      // wrapper is gone; the queue must still exist then.
      posted = [queue = &queue_, onFinished](const ServerScriptResult& result) {
        queue->post([onFinished, result] { onFinished(result); });
      };
    }
    return runner_->start(std::move(request), std::move(onOutput), std::move(posted));
  }

 private:
  std::shared_ptr<ServerScriptRunning> runner_;
  WorkQueue& queue_;
};

}  // namespace

JSONValue ProtectionNoticeInfo::toJSON(JSONDates) const {
  return JSONValue{{"headline", headline}, {"text", text}};
}

// The autostart path is built from settings_, since the parameter has been moved from by then.
// This needs settings_ to stay declared before autostartPath_ in the class.
LinuxAgentPlatform::LinuxAgentPlatform(Settings settings, WorkQueue& mainQueue,
                                       std::shared_ptr<CommandRunning> runner,
                                       std::shared_ptr<FileStoring> files)
    : settings_(std::move(settings)),
      mainQueue_(mainQueue),
      runner_(std::move(runner)),
      files_(std::move(files)),
      autostartPath_(settings_.autostartDirectory + "/" + AutostartEntry::kFileName) {
  if (settings_.scriptRunner) {
    scriptRunner_ = std::make_shared<MainQueueScriptRunner>(settings_.scriptRunner, mainQueue_);
  }
}

std::optional<std::string> LinuxAgentPlatform::serverKnownHostsFile(const UUID& exit) const {
  if (settings_.knownHostsDirectory.empty()) return std::nullopt;
  return settings_.knownHostsDirectory + "/" + exit.text();
}

bool LinuxAgentPlatform::launchAtLogin() const {
  return AutostartEntry::isOn(*files_, autostartPath_);
}

void LinuxAgentPlatform::setLaunchAtLogin(bool on) {
  AutostartEntry::set(*files_, autostartPath_, on, settings_.uiCommand);
}

void LinuxAgentPlatform::open(const std::string& url, std::function<void(bool opened)> done) {
  if (!isWebAddress(url)) {
    // Posted rather than called at once, so that a refused address is answered later on the main
    // queue, just like an opened one.
    mainQueue_.post([done = std::move(done)] { done(false); });
    return;
  }
  // The background step works on its own copies of the runner, the opener and the address, and
  // does not touch the platform object.
  mainQueue_.runInBackground(
      [runner = runner_, opener = settings_.opener, url] {
        // The address is one element of the argument list; an exit status other than 0 counts as
        // not opened.
        return runner->run(opener, {url}, kOpenTimeLimitSeconds).status == 0;
      },
      [done = std::move(done)](bool opened) { done(opened); });
}

std::optional<ProtectionNoticeInfo> LinuxAgentPlatform::protectionNotice() const {
  auto text = ProtectionNotice::read(settings_.runDirectory, *files_);
  if (!text || text->empty()) return std::nullopt;
  return ProtectionNoticeInfo{ProtectionNotice::firstLine(*text), *text};
}

}  // namespace pelorin
