#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/app/agent_assembly.h"
#include "agent/app/agent_environment.h"
#include "agent/app/linux_agent_app.h"
#include "agent/app/signal_watcher.h"
#include "agent/model/state_line.h"
#include "agent/session/agent_session.h"
#include "core/protocol/build_version.h"
#include "core/text/app_language.h"
#include "core/text/l10n.h"
#include "platform-linux/process/posix_command_runner.h"

namespace pelorin::LinuxAgentApp {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The longest a quit waits for the server scripts it stopped to end.
constexpr double kScriptStopSeconds = 10;

// What serve mode keeps until the process ends.
struct Serving {
  std::shared_ptr<AgentAssembly> assembly;
  std::shared_ptr<AgentSession> session;
  std::unique_ptr<SignalWatcher> signals;
  bool stopping = false;
  bool ended = false;
};

}  // namespace

void serve(const LinuxAgentOptions& options, const Environment& environment, WorkQueue& mainQueue,
           std::function<void(int)> done) {
  L10n::setLanguage(app_language::fromEnvironment(environment));
  AgentAssembly::Inputs inputs;
  inputs.options = options;
  inputs.environment = environment;
  inputs.home = AgentLocations::homeDirectory(environment);
  inputs.runner = std::make_shared<PosixCommandRunner>(AgentEnvironment::forChildren(environment));
  inputs.isExecutable = isExecutableFile;

  auto serving = std::make_shared<Serving>();
  serving->assembly = AgentAssembly::make(mainQueue, std::move(inputs));
  const std::shared_ptr<AgentModel> model = serving->assembly->model;
  model->startTasks();

  // Only the first end counts: the session's exit, or a second signal.
  // Server scripts still running are stopped as a cancel stops them, and
  // the process ends once they have (ssh gone, its scratch folder
  // removed), or after a few seconds at most.
  auto end = [serving, &mainQueue, done = std::move(done)] {
    if (serving->ended) return;
    serving->ended = true;
    serving->signals.reset();
    serving->assembly->model->cancelTasks();
    auto finish = [done, once = std::make_shared<bool>(false)] {
      if (*once) return;
      *once = true;
      done(Exit::success);
    };
    mainQueue.postDelayed(Seconds(kScriptStopSeconds), finish);
    serving->assembly->model->whenScriptsEnded(finish);
  };

  std::weak_ptr<AgentModel> weakModel = model;
  AgentHelloContext hello{std::string(kBuildVersion), serving->assembly->platform->name(),
                          [weakModel] {
                            auto model = weakModel.lock();
                            return model ? model->capabilities() : std::vector<std::string>{};
                          },
                          [weakModel] {
                            if (auto model = weakModel.lock()) model->client().reconnect();
                          }};
  auto dispatcher = std::make_shared<AgentDispatcher>(agentCommandTable(model), std::move(hello));
  AgentSession::Hooks hooks;
  hooks.stateLine = [weakModel, writer = std::make_shared<StateLineWriter>()] {
    auto model = weakModel.lock();
    return model ? writer->eventLine(model->state()) : std::string("{}\n");
  };
  hooks.cancelModelTasks = [weakModel] {
    if (auto model = weakModel.lock()) model->cancelTasks();
  };
  hooks.onExit = [&mainQueue, end] { mainQueue.post(end); };
  serving->session = std::make_shared<AgentSession>(mainQueue, std::move(dispatcher),
                                                    std::move(hooks), AgentSession::Options{});
  serving->signals = std::make_unique<SignalWatcher>(
      std::initializer_list<int>{SIGTERM, SIGINT, SIGHUP}, mainQueue,
      [weak = std::weak_ptr<Serving>(serving), end](int) {
        auto state = weak.lock();
        if (!state) return;
        if (state->stopping) {
          end();
          return;
        }
        state->stopping = true;
        state->session->drain();
      });
  serving->session->start();
  // After the session answers: the slow choice of the secrets store.
  serving->assembly->chooseSecretsStore(mainQueue);
}

}  // namespace pelorin::LinuxAgentApp
