// The runner against a real OpenSSH server on the stand-in VPS: the client
// side runs in a namespace of its own, linked to the VPS by a veth pair.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "agent/model/agent_model.h"
#include "agent/session/agent_session.h"
#include "agent/ssh/script_run.h"
#include "agent/ssh/ssh_server_script_runner.h"
#include "core/backends/exit-server/wireguard_server_script.h"
#include "core/crypto/wireguard_keys.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/json/json_text.h"
#include "core/process/child_environment.h"
#include "core/text/l10n.h"
#include "testlab/daemon/client_fakes.h"
#include "testlab/lab_process.h"
#include "testlab/network_namespace.h"
#include "testlab/process/child_checks.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"
#include "testlab/vps/ssh_server_sandbox.h"
#include "testlab/wait_until.h"

namespace pelorin::ssh_vps_sandbox_test {
namespace {

namespace Script = WireGuardServerScript;

const std::string kAccount = "pelorintest";
const std::string kPassword = "Sandbox pass 'word' $(x)";
const std::string kClientKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// The VPS with sshd on 10.200.0.2:22 and a uid-0 account with a password,
// and a client namespace at 10.200.0.1; runs start from the client side.
class SSHSandbox : public testlab::SSHServerSandbox {
 public:
  SSHSandbox() : SSHServerSandbox(kAccount, kPassword) {}

  // Starts a run from a thread of the client namespace (the runner's
  // threads and ssh stay in it).
  std::shared_ptr<ServerScriptTask> start(SSHServerScriptRunner& runner, std::string host,
                                          std::string password, std::string script,
                                          ServerScriptOutputHandler onOutput = {}) {
    std::shared_ptr<ServerScriptTask> task;
    client().run([&] {
      task = runner.start({host, kAccount, password, script, knownHosts()}, onOutput);
    });
    return task;
  }

  SSHServerScriptRunner::Settings settings() const {
    SSHServerScriptRunner::Settings settings;
    settings.environment = ChildEnvironment::standard();
    settings.scratchBase = scratch();
    std::filesystem::create_directories(*settings.scratchBase);
    return settings;
  }
};

#define PELORIN_REQUIRE_SSH_SANDBOX() PELORIN_REQUIRE(testlab::SSHServerSandbox::shortfall())

TEST(SSHVPSSandboxTest, RenderedScriptSetsTheServerUpOverSSH) {
  PELORIN_REQUIRE_SSH_SANDBOX();
  SSHSandbox sandbox;
  SSHServerScriptRunner runner(sandbox.settings());
  ASSERT_TRUE(runner.isAvailable());
  ExitProfile exit = ExitProfile::makeNew();
  exit.name = "VPS";
  exit.endpointHost = "10.200.0.2";
  exit.mask = true;
  const std::string script = Script::render(exit, kClientKey, "", PlatformTexts::Flavor::linux);

  ScriptRun run(1);
  std::vector<std::optional<Script::Stage>> stages;
  std::atomic<bool> passwordSeen = false;
  sandbox.client().run([&] {
    ASSERT_TRUE(
        run.start(runner, {"10.200.0.2", kAccount, kPassword, script, sandbox.knownHosts()}));
  });
  while (!run.task()->finished()) {
    const auto stage = run.tail()->snapshot().stage;
    if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    if (testlab::anyProcessShows(kPassword)) passwordSeen = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto result = run.task()->result();
  ASSERT_TRUE(result.ok) << result.output << "\n" << result.message.value_or("");
  EXPECT_FALSE(passwordSeen) << "no command line or environment ever held the password";
  EXPECT_EQ(run.tail()->snapshot().stage, Script::Stage::done);
  EXPECT_TRUE(std::is_sorted(stages.begin(), stages.end())) << "stages only move forward";

  const auto values = Script::parseResult(result.output);
  const auto conf = sandbox.vps().file("/etc/wireguard/wg0.conf");
  ASSERT_TRUE(conf.has_value());
  ASSERT_TRUE(values.tunnelAddress.has_value());
  EXPECT_NE(conf->find("AllowedIPs = " + *values.tunnelAddress + "\n"), std::string::npos);
  EXPECT_EQ(sandbox.inside("wg show wg0 public-key"), values.serverPublicKey.value_or("") + "\n");
  EXPECT_EQ(values.mask, true);
  // The server's key as first recorded, shown after the script's own output.
  const auto fingerprint = SSHServerScriptRunner::knownHostFingerprint(sandbox.knownHosts());
  ASSERT_TRUE(fingerprint.has_value());
  EXPECT_TRUE(result.output.ends_with(tr("Отпечаток ключа сервера: %@", *fingerprint)));
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.scratch()));

  // A second run changes nothing and restarts nothing.
  sandbox.vps().takeSystemctlCalls();
  const auto again = sandbox.start(runner, "10.200.0.2", kPassword, script)->result();
  ASSERT_TRUE(again.ok) << again.output;
  EXPECT_EQ(sandbox.vps().file("/etc/wireguard/wg0.conf"), conf);
  for (const auto& call : sandbox.vps().takeSystemctlCalls()) {
    EXPECT_FALSE(call.starts_with("restart") || call.starts_with("start") ||
                 call.find("--now") != std::string::npos)
        << call;
  }
}

TEST(SSHVPSSandboxTest, ConnectionFailuresSayWhatToDo) {
  PELORIN_REQUIRE_SSH_SANDBOX();
  SSHSandbox sandbox;
  sandbox.inside("ip addr add 10.200.0.3/24 dev plv0");
  SSHServerScriptRunner runner(sandbox.settings());

  auto result = sandbox.start(runner, "10.200.0.2", "wrong", "true")->result();
  EXPECT_EQ(result.message, tr("Сервер не принял пароль или пользователя")) << result.output;

  result = sandbox.start(runner, "10.200.0.2", kPassword, "echo hello")->result();
  EXPECT_TRUE(result.ok) << result.output;

  result = sandbox.start(runner, "10.200.0.3", kPassword, "true")->result();
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(result.message,
            tr("Сервер отказал в соединении: проверьте адрес и что на порту 22 работает SSH"))
      << result.output;

  sandbox.newHostKey();
  result = sandbox.start(runner, "10.200.0.2", kPassword, "touch /etc/reached")->result();
  EXPECT_EQ(result.message, tr("Ключ сервера изменился: удалите его старую запись командой "
                               "ssh-keygen -R <адрес> и повторите"))
      << result.output;
  EXPECT_FALSE(sandbox.vps().file("/etc/reached").has_value());
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.scratch()));
}

TEST(SSHVPSSandboxTest, CancelLeavesNoSSHProcessAndNoScratchFolder) {
  PELORIN_REQUIRE_SSH_SANDBOX();
  SSHSandbox sandbox;
  SSHServerScriptRunner runner(sandbox.settings());
  std::atomic<bool> started = false;
  const auto task = sandbox.start(runner, "10.200.0.2", kPassword, "echo started; sleep 60",
                                  [&](const std::string& piece) {
                                    if (piece.find("started") != std::string::npos) started = true;
                                  });
  for (int i = 0; i < 600 && !started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(started);
  EXPECT_FALSE(testlab::anyProcessShows(kPassword));
  task->cancel();
  const auto result = task->result();
  EXPECT_TRUE(result.canceled);
  EXPECT_EQ(result.message, tr("Выполнение остановлено"));
  EXPECT_EQ(testlab::runProgram({"ip", "netns", "pids", sandbox.client().name()}).output, "")
      << "nothing runs in the client namespace any more";
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.scratch()));
}

// ssh run from the client namespace; results go back to the test's queue,
// as the Linux platform hands them to the main queue.
class SandboxRunner final : public ServerScriptRunning {
 public:
  SandboxRunner(SSHSandbox& sandbox, WorkQueue& queue)
      : sandbox_(sandbox), queue_(queue), runner_(sandbox.settings()) {}
  bool isAvailable() const override { return runner_.isAvailable(); }
  std::shared_ptr<ServerScriptTask> start(
      ServerScriptRequest request, ServerScriptOutputHandler onOutput,
      std::function<void(const ServerScriptResult&)> onFinished) override {
    std::shared_ptr<ServerScriptTask> task;
    WorkQueue* queue = &queue_;
    sandbox_.client().run([&] {
      task = runner_.start(std::move(request), std::move(onOutput),
                           [queue, onFinished](const ServerScriptResult& result) {
                             queue->post([onFinished, result] { onFinished(result); });
                           });
    });
    return task;
  }

 private:
  SSHSandbox& sandbox_;
  WorkQueue& queue_;
  SSHServerScriptRunner runner_;
};

class SandboxPlatform final : public AgentPlatform {
 public:
  SandboxPlatform(SSHSandbox& sandbox, WorkQueue& queue)
      : sandbox_(sandbox), runner_(std::make_shared<SandboxRunner>(sandbox, queue)) {}
  std::string name() const override { return "linux"; }
  std::string appVersion() const override { return "2.3.28"; }
  std::string siteHost() const override { return ""; }
  std::string logDirectory() const override { return ""; }
  bool launchAtLoginSupported() const override { return false; }
  bool launchAtLogin() const override { return false; }
  void setLaunchAtLogin(bool) override {}
  void open(const std::string&, std::function<void(bool)> done) override { done(false); }
  std::optional<ProtectionNoticeInfo> protectionNotice() const override { return std::nullopt; }
  std::optional<std::string> secretsStorageNote() const override { return std::nullopt; }
  std::shared_ptr<ServerScriptRunning> serverScriptRunner() override { return runner_; }
  std::optional<std::string> serverKnownHostsFile(const UUID&) const override {
    return sandbox_.knownHosts();
  }

 private:
  SSHSandbox& sandbox_;
  std::shared_ptr<SandboxRunner> runner_;
};

// The agent's model and command table over the sandbox, holding the given
// exits with keys; commands go in as protocol lines, replies come back by id.
class AgentOverSSH {
 public:
  AgentOverSSH(SSHSandbox& sandbox, const std::vector<ExitProfile>& exits)
      : platform_(std::make_shared<SandboxPlatform>(sandbox, queue_)) {
    L10n::setLanguage(AppLanguage::ru);
    PelorinConfiguration configuration;
    configuration.exits = exits;
    auto vault = std::make_shared<testlab::MemoryVault>();
    SecretsBundle secrets;
    for (const ExitProfile& exit : exits) {
      secrets.exits[exit.id] = ExitSecrets{WireGuardKeys::generate().privateKey, ""};
    }
    vault->store(secrets);
    auto transport = std::make_shared<testlab::ScriptedTransport>();
    transport->setAnswer([](const HelperRequest&) -> std::optional<HelperTransportResult> {
      return HelperResponse::ok();
    });
    auto client = PelorinClient::make(
        queue_, PelorinClient::Parts{transport, vault,
                                     std::make_shared<testlab::MemoryConfigurationStore>(
                                         ConfigurationLoad::loaded(configuration)),
                                     nullptr, [] { return "pc"; }, queue_.wallClock()});
    model_ = std::make_shared<AgentModel>(client, platform_, queue_.wallClock());
    dispatcher_ = std::make_shared<AgentDispatcher>(
        agentCommandTable(model_), AgentHelloContext{"2.3.28", "linux", nullptr, nullptr});
    send(
        R"({"cmd":"hello","id":1,"args":{"client":"ui","clientVersion":"1","protocol":{"major":1,"minor":7}}})");
  }

  // Sends a command; its reply, once there, is reply(id).
  void send(const std::string& cmd, int id, const JSONValue& args) {
    send(JSONValue{{"cmd", cmd}, {"id", id}, {"args", args}}.dump());
  }
  void runScript(int id, const ExitProfile& exit) {
    send("exit.runServerScript", id,
         JSONValue{{"id", exit.id.text()}, {"user", kAccount}, {"password", kPassword}});
  }

  // Drives the agent until `condition` holds (or the limit passes), watching
  // every process for the password meanwhile.
  bool driveUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::minutes(5)) {
    return testlab::waitUntil(
        [&] {
          queue_.runUntilIdle();
          if (testlab::anyProcessShows(kPassword)) passwordSeen_ = true;
          return condition();
        },
        limit);
  }
  // The reply's "ok" part, once it has come.
  std::optional<JSONValue> reply(int id) {
    if (!driveUntil([&] { return replies_.count(id) > 0; })) return std::nullopt;
    const JSONValue& line = replies_.at(id);
    if (!line.contains("ok")) {
      ADD_FAILURE() << line.dump();
      return std::nullopt;
    }
    return line["ok"];
  }

  AgentModel& model() { return *model_; }
  const std::shared_ptr<AgentModel>& sharedModel() const { return model_; }
  VirtualWorkQueue& queue() { return queue_; }
  bool passwordSeen() const { return passwordSeen_; }

 private:
  void send(const std::string& line) {
    queue_.runSync([&] {
      dispatcher_->handleLine(line, [this](std::string text) {
        JSONValue parsed = parseJSON(text);
        if (parsed.contains("id") && parsed["id"].is_number_integer()) {
          const int id = parsed["id"].get<int>();
          replies_[id] = std::move(parsed);
        }
      });
    });
  }

  VirtualWorkQueue queue_;
  std::shared_ptr<SandboxPlatform> platform_;
  std::shared_ptr<AgentModel> model_;
  std::shared_ptr<AgentDispatcher> dispatcher_;
  std::map<int, JSONValue> replies_;
  bool passwordSeen_ = false;
};

// One more client of the same agent: a session of its own over pipes, on
// the agent's queue, with a dispatcher of its own over the agent's model.
// The model's own tasks belong to the agent, not to a client, so the
// session's end leaves them alone. Replies are read back by id.
class ClientSession {
 public:
  explicit ClientSession(AgentOverSSH& agent) : agent_(agent) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    inputRead_ = in[0];
    inputWrite_ = in[1];
    outputRead_ = out[0];
    outputWrite_ = out[1];
    reader_ = std::thread([this] { readOutput(); });
    auto dispatcher =
        std::make_shared<AgentDispatcher>(agentCommandTable(agent.sharedModel()),
                                          AgentHelloContext{"2.3.28", "linux", nullptr, nullptr});
    AgentSession::Hooks hooks;
    hooks.onExit = [this] { exited_ = true; };
    agent.queue().runSync([&] {
      session_ = std::make_shared<AgentSession>(
          agent.queue(), dispatcher, hooks,
          AgentSession::Options{inputRead_, outputWrite_, Seconds(3600), Seconds(5)});
      session_->start();
    });
    send(R"({"cmd":"hello","id":1,"args":{"client":"ui","clientVersion":"1",)"
         R"("protocol":{"major":1,"minor":7}}})");
  }
  ~ClientSession() {
    hangUp();
    EXPECT_TRUE(agent_.driveUntil([&] { return session_->inputReaderStopped(); }));
    agent_.queue().runSync([&] { session_.reset(); });
    ::close(outputWrite_);
    reader_.join();
    ::close(outputRead_);
    ::close(inputRead_);
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(inputWrite_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void runScript(int id, const ExitProfile& exit) {
    send(JSONValue{{"cmd", "exit.runServerScript"},
                   {"id", id},
                   {"args", {{"id", exit.id.text()}, {"user", kAccount}, {"password", kPassword}}}}
             .dump());
  }
  // Closes this client's end: its session ends as at the end of its input.
  void hangUp() {
    if (inputWrite_ >= 0) ::close(inputWrite_);
    inputWrite_ = -1;
  }
  bool exited() const { return exited_; }
  // The reply's "ok" part, once it has come.
  std::optional<JSONValue> reply(int id) {
    std::optional<JSONValue> line;
    if (!agent_.driveUntil([&] { return (line = replyLine(id)).has_value(); })) return std::nullopt;
    if (!line->contains("ok")) {
      ADD_FAILURE() << line->dump();
      return std::nullopt;
    }
    return (*line)["ok"];
  }
  bool hasReply(int id) { return replyLine(id).has_value(); }

 private:
  std::optional<JSONValue> replyLine(int id) {
    std::lock_guard guard(lock_);
    for (const std::string& text : lines_) {
      JSONValue line = parseJSON(text);
      if (line.contains("id") && line["id"] == id) return line;
    }
    return std::nullopt;
  }
  void readOutput() {
    std::string pending;
    char buffer[65536];
    while (true) {
      const ssize_t count = ::read(outputRead_, buffer, sizeof buffer);
      if (count <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(count));
      std::size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::lock_guard guard(lock_);
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
  }

  AgentOverSSH& agent_;
  std::shared_ptr<AgentSession> session_;
  int inputRead_ = -1, inputWrite_ = -1, outputRead_ = -1, outputWrite_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::vector<std::string> lines_;
  bool exited_ = false;
};

ExitProfile exitAt(const std::string& host, const std::string& name, bool mask) {
  ExitProfile exit = ExitProfile::makeNew();
  exit.name = name;
  exit.endpointHost = host;
  exit.mask = mask;
  return exit;
}

TEST(SSHVPSSandboxTest, AgentCommandRunsTheExitScriptAndShowsItsProgress) {
  PELORIN_REQUIRE_SSH_SANDBOX();
  SSHSandbox sandbox;
  const ExitProfile exit = exitAt("10.200.0.2", "VPS \"$(touch /tmp/pelorin-x)\" `id`", true);
  AgentOverSSH agent(sandbox, {exit});

  agent.runScript(2, exit);
  std::vector<std::string> stages;
  ASSERT_TRUE(agent.driveUntil([&] {
    for (const ServerScriptProgress& each : agent.model().state().serverScripts) {
      if (each.stage && (stages.empty() || stages.back() != *each.stage)) {
        stages.push_back(*each.stage);
      }
    }
    return agent.model().state().serverScripts.empty() && !stages.empty();
  }));
  const auto reply = agent.reply(2);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["ok"], true) << reply->dump();
  EXPECT_EQ((*reply)["stage"], "done");
  EXPECT_FALSE(agent.passwordSeen());
  EXPECT_TRUE(agent.model().state().serverScripts.empty());
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), "connect");
  std::vector<std::optional<Script::Stage>> order;
  for (const std::string& stage : stages) order.push_back(Script::stageFromRaw(stage));
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "stages only move forward";
  EXPECT_GE(stages.size(), 3u) << "the state showed the run's progress";
  // The server's key goes into the form, as the server has it.
  EXPECT_EQ((*reply)["fields"]["serverPublicKey"].get<std::string>() + "\n",
            sandbox.inside("wg show wg0 public-key"));
  EXPECT_EQ((*reply)["mask"], true);
  EXPECT_FALSE(std::filesystem::exists("/tmp/pelorin-x"));
  EXPECT_FALSE(sandbox.vps().file("/tmp/pelorin-x").has_value());
}

// The agent's command tells a refused connection and a changed server key
// apart, in the words the form shows, and never reaches the server's shell.
TEST(SSHVPSSandboxTest, AgentCommandSaysWhyTheServerWasNotReached) {
  PELORIN_REQUIRE_SSH_SANDBOX();
  SSHSandbox sandbox;
  sandbox.inside("ip addr add 10.200.0.3/24 dev plv0");
  const ExitProfile refusing = exitAt("10.200.0.3", "Nobody listens", false);
  const ExitProfile changed = exitAt("10.200.0.2", "New key", false);
  AgentOverSSH agent(sandbox, {refusing, changed});

  agent.runScript(2, refusing);
  auto reply = agent.reply(2);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["ok"], false);
  EXPECT_EQ((*reply)["message"],
            tr("Сервер отказал в соединении: проверьте адрес и что на порту 22 работает SSH"))
      << reply->dump();

  // The server's key as first seen, then a new one.
  SSHServerScriptRunner runner(sandbox.settings());
  ASSERT_TRUE(sandbox.start(runner, "10.200.0.2", kPassword, "true")->result().ok);
  sandbox.newHostKey();
  agent.runScript(3, changed);
  reply = agent.reply(3);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["ok"], false);
  EXPECT_EQ((*reply)["message"], tr("Ключ сервера изменился: удалите его старую запись командой "
                                    "ssh-keygen -R <адрес> и повторите"))
      << reply->dump();
  EXPECT_FALSE(sandbox.vps().file("/etc/wireguard/wg0.conf").has_value());
  EXPECT_FALSE(agent.passwordSeen());
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.scratch()));
  EXPECT_TRUE(agent.model().state().serverScripts.empty());
}

// An untested system makes the script say so before it waits for the lock,
// so the progress shows when it is waiting. The lock is taken before its
// holder starts; the holder is stopped with the sandbox.
void holdTheLockOnASlowSystem(SSHSandbox& sandbox) {
  sandbox.inside(
      "rm -f /etc/os-release && printf 'PRETTY_NAME=\"Slow OS\"\\nID=slow\\n' > /etc/os-release && "
      "exec 9>/run/lock/pelorin-exit.lock && flock 9 && "
      "{ setsid sleep infinity </dev/null >/dev/null 2>&1 & }");
}

// Runs the script (request `id`) until its progress shows the slow system,
// the run then waiting for the lock; whether it got there.
bool runUntilTheScriptWaits(AgentOverSSH& agent, int id, const ExitProfile& exit) {
  agent.runScript(id, exit);
  return agent.driveUntil([&] {
    const auto scripts = agent.model().state().serverScripts;
    return !scripts.empty() && scripts.front().output.find("Slow OS") != std::string::npos;
  });
}

// A run that waits on the server (another run holds its lock) is stopped by
// exit.cancelServerScript: ssh is gone from this side, and so is the run's
// scratch folder.
TEST(SSHVPSSandboxTest, AgentCommandCancelsASlowRun) {
  PELORIN_REQUIRE_SSH_SANDBOX();
  SSHSandbox sandbox;
  holdTheLockOnASlowSystem(sandbox);
  const ExitProfile exit = exitAt("10.200.0.2", "Slow", false);
  AgentOverSSH agent(sandbox, {exit});
  ASSERT_TRUE(runUntilTheScriptWaits(agent, 2, exit)) << "the script reached the server";
  agent.send("exit.cancelServerScript", 3, JSONValue{{"id", exit.id.text()}});
  const auto canceled = agent.reply(3);
  ASSERT_TRUE(canceled.has_value());
  EXPECT_EQ(*canceled, JSONValue({{"ok", true}}));

  const auto reply = agent.reply(2);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["ok"], false);
  EXPECT_EQ((*reply)["canceled"], true) << reply->dump();
  EXPECT_EQ((*reply)["message"], tr("Выполнение остановлено"));
  EXPECT_EQ(testlab::runProgram({"ip", "netns", "pids", sandbox.client().name()}).output, "")
      << "no ssh left in the client namespace";
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.scratch()));
  EXPECT_FALSE(agent.passwordSeen());
  EXPECT_TRUE(agent.model().state().serverScripts.empty());
  EXPECT_FALSE(sandbox.vps().file("/etc/wireguard/wg0.conf").has_value());
}

// Quitting (input closed, a signal, app.quit: each ends in the model's
// tasks being cancelled) while a script runs stops it as a cancel does:
// no ssh left running the script, no scratch folder with the askpass
// script behind, and the quit goes on once the run has ended.
TEST(SSHVPSSandboxTest, QuittingWhileAScriptRunsStopsItAndLeavesNothing) {
  PELORIN_REQUIRE_SSH_SANDBOX();
  SSHSandbox sandbox;
  holdTheLockOnASlowSystem(sandbox);
  const ExitProfile exit = exitAt("10.200.0.2", "Slow", false);
  AgentOverSSH agent(sandbox, {exit});
  ASSERT_TRUE(runUntilTheScriptWaits(agent, 2, exit)) << "the script reached the server";
  // Held by the waiter too: it may outlive this scope when the run never ends.
  auto ended = std::make_shared<bool>(false);
  agent.model().cancelTasks();
  agent.model().whenScriptsEnded([ended] { *ended = true; });
  ASSERT_TRUE(agent.driveUntil([&] { return *ended; }));
  EXPECT_EQ(testlab::runProgram({"ip", "netns", "pids", sandbox.client().name()}).output, "")
      << "no ssh left in the client namespace";
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.scratch()));
  EXPECT_TRUE(agent.model().state().serverScripts.empty());
  const auto reply = agent.reply(2);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["canceled"], true) << reply->dump();
}

// A client that hangs up while its script waits on the server stops that
// run as a cancel does (its ssh gone, its scratch folder gone); another
// client's run on the same agent goes on until that client hangs up too.
TEST(SSHVPSSandboxTest, AClientThatHangsUpStopsItsOwnRunAndNoOtherClients) {
  PELORIN_REQUIRE_SSH_SANDBOX();
  SSHSandbox sandbox;
  sandbox.inside(
      "rm -f /etc/os-release && printf 'PRETTY_NAME=\"Slow OS\"\\nID=slow\\n' > /etc/os-release && "
      "exec 9>/run/lock/pelorin-exit.lock && flock 9 && "
      "{ setsid sleep infinity </dev/null >/dev/null 2>&1 & }");
  const ExitProfile first = exitAt("10.200.0.2", "First", false);
  const ExitProfile second = exitAt("10.200.0.2", "Second", false);
  AgentOverSSH agent(sandbox, {first, second});
  ClientSession leaving(agent);
  ClientSession staying(agent);

  leaving.runScript(2, first);
  staying.runScript(2, second);
  const auto waitingOnTheServer = [&] {
    const auto scripts = agent.model().state().serverScripts;
    return scripts.size() == 2 &&
           std::all_of(scripts.begin(), scripts.end(), [](const ServerScriptProgress& each) {
             return each.output.find("Slow OS") != std::string::npos;
           });
  };
  ASSERT_TRUE(agent.driveUntil(waitingOnTheServer)) << "both scripts reached the server";
  const auto scratchFolders = [&] {
    return std::distance(std::filesystem::directory_iterator(sandbox.scratch()),
                         std::filesystem::directory_iterator());
  };
  ASSERT_EQ(scratchFolders(), 2);

  leaving.hangUp();
  const auto canceled = leaving.reply(2);
  ASSERT_TRUE(canceled.has_value());
  EXPECT_EQ((*canceled)["canceled"], true) << canceled->dump();
  EXPECT_TRUE(leaving.exited());
  const auto scripts = agent.model().state().serverScripts;
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts.front().id, second.id) << "the other client's run goes on";
  EXPECT_EQ(scratchFolders(), 1) << "the stopped run's scratch folder is gone";
  EXPECT_FALSE(staying.hasReply(2));
  EXPECT_NE(testlab::runProgram({"ip", "netns", "pids", sandbox.client().name()}).output, "")
      << "the other run's ssh still runs";

  staying.hangUp();
  const auto stopped = staying.reply(2);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ((*stopped)["canceled"], true) << stopped->dump();
  EXPECT_EQ(testlab::runProgram({"ip", "netns", "pids", sandbox.client().name()}).output, "")
      << "no ssh left in the client namespace";
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.scratch()));
  EXPECT_TRUE(agent.model().state().serverScripts.empty());
  EXPECT_FALSE(agent.passwordSeen());
}

}  // namespace
}  // namespace pelorin::ssh_vps_sandbox_test
