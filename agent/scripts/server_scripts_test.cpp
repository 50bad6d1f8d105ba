// The exit-server script commands as the interface meets them: through the
// command table over a model whose daemon client talks to a scripted
// service, with a runner that the test drives instead of ssh.

#include "agent/scripts/server_scripts.h"

#include <gtest/gtest.h>

#include "agent/model/agent_model.h"
#include "core/crypto/wireguard_key.h"
#include "core/crypto/wireguard_keys.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/json/json_text.h"
#include "core/text/l10n.h"
#include "testlab/agent/fake_agent_platform.h"
#include "testlab/daemon/client_fakes.h"

namespace pelorin::server_scripts_test {
namespace {

using testlab::ScriptedTransport;

// One run the fake runner started: what it was given, and the test's hands
// on its output and its end.
struct FakeRun : ServerScriptTask {
  ServerScriptRequest request;
  ServerScriptOutputHandler onOutput;
  std::function<void(const ServerScriptResult&)> onFinished;
  // Counts the requests to stop, so a test can tell that a cancel reached the task.
  int cancels = 0;
  bool ended = false;

  // Does not end the run. A test decides when and with which result it ends by calling end(),
  // which leaves room to look at the time between the cancel and the end.
  void cancel() override { ++cancels; }
  // Runs report their end through onFinished, so this and finished() have nothing to tell.
  ServerScriptResult result() override { return {}; }
  std::optional<ServerScriptResult> finished() override { return std::nullopt; }

  // Hands the result to the handler once; a second call fails the test and does not reach the
  // handler. The flag is set first, so that also holds for a call made from within the handler.
  void end(const ServerScriptResult& result) {
    ASSERT_FALSE(ended);
    ended = true;
    onFinished(result);
  }
};

// Records each start and never produces output or an end by itself. The size of `runs` therefore
// tells whether a server would have been contacted.
class FakeRunner final : public ServerScriptRunning {
 public:
  bool isAvailable() const override { return available; }
  std::shared_ptr<ServerScriptTask> start(
      ServerScriptRequest request, ServerScriptOutputHandler onOutput,
      std::function<void(const ServerScriptResult&)> onFinished) override {
    auto run = std::make_shared<FakeRun>();
    run->request = std::move(request);
    run->onOutput = std::move(onOutput);
    run->onFinished = std::move(onFinished);
    // Shared with the test, so a run can still be inspected after the agent has let go of it.
    runs.push_back(run);
    return run;
  }

  bool available = true;
  std::vector<std::shared_ptr<FakeRun>> runs;
};

// The quote is escaped when written as JSON, so a search for the whole password in dumped text
// would miss it. The tests search for the part before it, "s3cret".
const std::string kPassword = "s3cret-pass\"word";

// Wires a model and its dispatcher to fakes on a virtual queue, so nothing moves until a test runs
// the queue. A test calls start() first; the commands then go in as JSON lines and come back as
// JSON replies.
class ServerScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Messages are compared word for word in Russian, so the language is fixed here.
    L10n::setLanguage(AppLanguage::ru);
    // The service introduces itself and gives an empty snapshot; whatever else the client asks is
    // answered with a plain ok.
    transport->setAnswer([](const HelperRequest& request) -> std::optional<HelperTransportResult> {
      if (request.as<HelperRequest::Hello>()) {
        return HelperResponse{HelperResponse::Hello{HelperInfo{"2.3.28", 3, "d"}}};
      }
      if (request.as<HelperRequest::Snapshot>()) {
        return HelperResponse{HelperResponse::Snapshot{EngineSnapshot{}}};
      }
      return HelperResponse::ok();
    });
  }
  void TearDown() override {
    // A test that did not call start() has no model. The queue is drained while the fixture's
    // members still exist, because queued work may refer to them.
    if (model) model->cancelTasks();
    queue.runUntilIdle();
  }

  // Starts the agent with one stored exit (and its keys in the vault).
  void start() {
    // The exit and its keys are in the store and the vault before the client is made from them, so
    // the model meets them as data saved earlier.
    stored.name = "Нидерланды";
    stored.endpointHost = "203.0.113.7";
    stored.serverPublicKey = WireGuardKeys::generate().publicKey;
    PelorinConfiguration configuration;
    configuration.exits.push_back(stored);
    SecretsBundle secrets;
    secrets.exits[stored.id] = ExitSecrets{storedKeys.privateKey, storedKeys.presharedKey};
    vault->store(std::move(secrets));
    store = std::make_shared<testlab::MemoryConfigurationStore>(
        ConfigurationLoad::loaded(std::move(configuration)));
    client =
        PelorinClient::make(queue, PelorinClient::Parts{transport, vault, store, nullptr,
                                                        [] { return "pc"; }, queue.wallClock()});
    model = std::make_shared<AgentModel>(client, platform, queue.wallClock());
    dispatcher = std::make_shared<AgentDispatcher>(
        agentCommandTable(model),
        AgentHelloContext{"2.3.28", "linux", [this] { return model->capabilities(); }, nullptr});
    // The greeting goes ahead of the test's own commands. It uses up an id, so tests read lastID
    // after posting and do not count on fixed numbers.
    ASSERT_TRUE(
        send("hello",
             parseJSON(R"({"client":"ui","clientVersion":"1","protocol":{"major":1,"minor":7}})"))
            .contains("ok"));
  }

  // Hands the line over; the reply, if any, lands in `replies`.
  void post(const std::string& command, const JSONValue& args) {
    JSONValue line{{"cmd", command}, {"id", ++lastID}, {"args", args}};
    // A copy for the callback, since the reply of a run can arrive after later commands have moved
    // lastID on.
    const int id = lastID;
    // The line is handled on the queue, where ServerScripts expects its calls.
    queue.runSync([&] {
      dispatcher->handleLine(line.dump(),
                             [this, id](std::string text) { replies[id] = parseJSON(text); });
    });
  }
  // The whole reply once the queue has run everything it can; null when
  // none came.
  JSONValue send(const std::string& command, const JSONValue& args = JSONValue::object()) {
    // Suits commands that answer by themselves. The command that starts a script replies when the
    // run ends, so such tests use post() and collect the reply later.
    post(command, args);
    const int id = lastID;
    queue.runUntilIdle();
    // The contains() check keeps a missing reply from being added to the map as a null entry.
    return replies.contains(id) ? replies[id] : JSONValue();
  }
  // Unwraps a successful reply. This outer "ok" says the command was answered; a run's reply has
  // its own "ok" inside, which is false for a failed script.
  JSONValue ok(const std::string& command, const JSONValue& args) {
    const JSONValue reply = send(command, args);
    EXPECT_TRUE(reply.contains("ok")) << command << " " << reply.dump();
    return reply.value("ok", JSONValue());
  }
  // The counterpart for refusals, including those that runServerScript throws before it registers
  // a run.
  JSONValue error(const std::string& command, const JSONValue& args) {
    const JSONValue reply = send(command, args);
    EXPECT_TRUE(reply.contains("error")) << command << " " << reply.dump();
    return reply.value("error", JSONValue());
  }
  static JSONValue idArgs(const UUID& id) { return JSONValue{{"id", id.text()}}; }
  // Names neither host nor user, so both come from the script made for the exit.
  JSONValue runArgs(const UUID& id) {
    return JSONValue{{"id", id.text()}, {"password", kPassword}};
  }

  // A new exit form, unsaved, with the changes given.
  JSONValue newExit(const std::function<void(JSONValue&)>& change = {}) {
    // edit.new supplies the target, the defaults and the keys; the changed exit goes back through
    // edit.update as the interface would send it. `change` is applied last, so it can also
    // override the name and host set here.
    JSONValue state = ok("edit.new", {{"kind", "exit"}});
    JSONValue exit = state["exit"];
    exit["profile"]["name"] = "Финляндия";
    exit["profile"]["endpointHost"] = "198.51.100.20";
    if (change) change(exit);
    return ok("edit.update", {{"target", state["target"]}, {"exit", exit}});
  }
  // Expects a form with a valid id, since the parsed value is dereferenced unchecked.
  static UUID idOf(const JSONValue& form) {
    return *UUID::parse(form["target"]["id"].get<std::string>());
  }
  // Reading the state is a command too, so it runs the queue until idle and lets waiting work go
  // ahead.
  JSONValue scriptsInState() { return ok("state", JSONValue::object())["serverScripts"]; }

  VirtualWorkQueue queue;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<testlab::MemoryVault> vault = std::make_shared<testlab::MemoryVault>();
  std::shared_ptr<testlab::MemoryConfigurationStore> store;
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
  // Uses `runner`, so it has to be declared after it: members are initialized in the order of
  // their declaration.
  std::shared_ptr<testlab::FakeAgentPlatform> platform = [this] {
    auto platform = std::make_shared<testlab::FakeAgentPlatform>();
    platform->scriptRunner = runner;
    return platform;
  }();
  std::shared_ptr<PelorinClient> client;
  std::shared_ptr<AgentModel> model;
  std::shared_ptr<AgentDispatcher> dispatcher;
  std::map<int, JSONValue> replies;
  int lastID = 1;
  ExitProfile stored = ExitProfile::makeNew();
  // The private and preshared keys go into the vault; the public one is what a script made from
  // them has to name.
  WireGuardKeySet storedKeys = WireGuardKeys::generate();
};

TEST_F(ServerScriptsTest, ScriptComesFromTheOpenFormElseFromTheStoredExitAndItsKeys) {
  start();
  // Counted after start(), so reads made while starting do not blur the comparison below.
  const int loadsBefore = vault->loads();
  // A new, unsaved form: its own key, no server key yet (the script gives it).
  const JSONValue form = newExit([](JSONValue& exit) { exit["profile"]["serverPublicKey"] = ""; });
  const UUID formID = idOf(form);
  const JSONValue fromForm = ok("exit.serverScript", idArgs(formID));
  EXPECT_EQ(fromForm["source"], "form");
  EXPECT_EQ(fromForm["title"], "Финляндия");
  EXPECT_EQ(fromForm["host"], "198.51.100.20");
  EXPECT_EQ(fromForm["user"], "root");
  // The expected key is derived from the form's private key: the form has its own pair, unrelated
  // to the stored exit's.
  EXPECT_EQ(fromForm["publicKey"],
            *WireGuardKey::publicKey(form["exit"]["privateKey"].get<std::string>()));
  EXPECT_EQ(fromForm["hasPresharedKey"], true);
  // The client's public key has to be in the script text itself, not just in the reply next to it.
  EXPECT_NE(fromForm["text"].get<std::string>().find(fromForm["publicKey"].get<std::string>()),
            std::string::npos);

  // This exit has no open form, so the script needs the keys from the vault, as the higher load
  // count below confirms.
  const JSONValue fromStore = ok("exit.serverScript", idArgs(stored.id));
  EXPECT_EQ(fromStore["source"], "saved");
  EXPECT_EQ(fromStore["title"], "Нидерланды");
  EXPECT_EQ(fromStore["publicKey"], storedKeys.publicKey);
  EXPECT_GT(vault->loads(), loadsBefore);

  // Once the stored exit's form is open and changed, the form wins.
  JSONValue opened = ok("edit.open", {{"target", {{"kind", "exit"}, {"id", stored.id.text()}}}});
  // The change is sent to the form and not saved, so the new title can come from the draft alone.
  opened["exit"]["profile"]["name"] = "Нидерланды 2";
  ok("edit.update", {{"target", opened["target"]}, {"exit", opened["exit"]}});
  const JSONValue dirty = ok("exit.serverScript", idArgs(stored.id));
  EXPECT_EQ(dirty["source"], "form");
  EXPECT_EQ(dirty["title"], "Нидерланды 2");
}

TEST_F(ServerScriptsTest, RefusesExitsWhoseValuesWouldBeUnsafeOrMissing) {
  start();
  // An empty `message` means the wording is not pinned and any text will do.
  struct Case {
    const char* what;
    std::function<void(JSONValue&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"command in the DNS text", [](JSONValue& e) { e["dnsText"] = "1.1.1.1; $(touch /tmp/x)"; },
       "«$(touch» — не IPv4-адрес"},
      {"line break in the name", [](JSONValue& e) { e["profile"]["name"] = "a\nrm -rf /"; }, ""},
      {"tunnel address", [](JSONValue& e) { e["profile"]["tunnelAddress"] = "10.0.0.1/32;id"; },
       "Адрес в туннеле — IPv4, например 10.66.66.2/32"},
      {"port", [](JSONValue& e) { e["profile"]["endpointPort"] = 70000; }, "Порт от 1 до 65535"},
      {"preshared key", [](JSONValue& e) { e["presharedKey"] = "'; reboot; '"; },
       "Общий ключ — 44 символа base64 или пусто"},
      {"no private key", [](JSONValue& e) { e["privateKey"] = " \n"; },
       "Нет публичного ключа клиента: создайте или вставьте приватный ключ"},
      {"bad private key", [](JSONValue& e) { e["privateKey"] = "abc"; },
       "Нет публичного ключа клиента: приватный ключ неверный (Ключ WireGuard — 44 символа "
       "base64)"},
  };
  for (const Case& c : cases) {
    const JSONValue form = newExit(c.change);
    const JSONValue refused = error("exit.serverScript", idArgs(idOf(form)));
    EXPECT_EQ(refused["code"], "failed") << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(refused["message"], c.message) << c.what;
    } else {
      EXPECT_FALSE(refused["message"].get<std::string>().empty()) << c.what;
    }
    // Nothing starts either.
    EXPECT_EQ(error("exit.runServerScript", runArgs(idOf(form)))["message"], refused["message"]);
  }
  // Each refused run had been registered before its script was tried. The empty list shows that a
  // failed preparation takes the run out again.
  EXPECT_TRUE(runner->runs.empty());
  EXPECT_TRUE(scriptsInState().empty());
}

TEST_F(ServerScriptsTest, UnknownExitAndUnreadableKeys) {
  start();
  // The count is compared after the unknown id was refused: that refusal needs no keys.
  const int loads = vault->loads();
  const JSONValue unknown = error("exit.serverScript", idArgs(UUID::random()));
  EXPECT_EQ(unknown["code"], "notFound");
  EXPECT_EQ(unknown["message"], "Выход не найден");
  EXPECT_EQ(vault->loads(), loads);  // the secrets store was not asked

  // From here the stored exit is known but its keys cannot be read, so the command fails inside
  // the secrets callback and not at the first check.
  vault->failLoad("Хранилище заперто");
  const JSONValue noKeys = error("exit.serverScript", idArgs(stored.id));
  EXPECT_EQ(noKeys["code"], "failed");
  EXPECT_FALSE(noKeys["message"].get<std::string>().empty());
  // Both commands prepare the script the same way, so a run is refused with the same text.
  EXPECT_EQ(error("exit.runServerScript", runArgs(stored.id))["message"], noKeys["message"]);
  EXPECT_TRUE(scriptsInState().empty());
}

TEST_F(ServerScriptsTest, RunShowsProgressAndRepliesWithWhatTheScriptReported) {
  start();
  JSONValue args = runArgs(stored.id);
  args["host"] = "  \n";  // falls back to the exit's server
  // Posted and not sent, because the reply comes when the run ends. The id is kept apart since the
  // commands in between take new ones.
  post("exit.runServerScript", args);
  const int runID = lastID;
  // Lets the stored keys be read, after which the run reaches the runner.
  queue.runUntilIdle();
  ASSERT_EQ(runner->runs.size(), 1u);
  FakeRun& run = *runner->runs[0];
  // The blank host from the arguments was trimmed away and replaced by the stored one; the missing
  // user became the default.
  EXPECT_EQ(run.request.host, "203.0.113.7");
  EXPECT_EQ(run.request.user, "root");
  EXPECT_EQ(run.request.password, kPassword);
  EXPECT_EQ(run.request.knownHostsFile, "/home/u/.config/pelorin/known_hosts/" + stored.id.text());
  // The script handed to the runner is the same text the interface shows for this exit.
  EXPECT_EQ(run.request.script,
            ok("exit.serverScript", idArgs(stored.id))["text"].get<std::string>());

  JSONValue listed = scriptsInState();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], stored.id.text());
  EXPECT_FALSE(listed[0].contains("stage"));  // nothing printed yet

  // The output arrives in pieces that cut a marker in two. "PELORIN_STAGE=pack" has no line end
  // yet, so the stage is still connect; with "ages\r\n" the line is complete and the stage becomes
  // packages.
  run.onOutput("Подключение...\nPELORIN_STAGE=pack");
  EXPECT_EQ(scriptsInState()[0]["stage"], "connect");
  run.onOutput("ages\r\n");
  const JSONValue whole = ok("state", JSONValue::object());
  EXPECT_EQ(whole.dump().find("s3cret"), std::string::npos) << "the state never holds the password";
  // Taken from the state already fetched, so the stage, the output and the password search concern
  // the same moment.
  listed = whole["serverScripts"];
  EXPECT_EQ(listed[0]["stage"], "packages");
  EXPECT_EQ(listed[0]["output"], "Подключение...\nPELORIN_STAGE=packages\r\n");
  // A second run of the same exit is refused while this one lasts.
  EXPECT_EQ(error("exit.runServerScript", runArgs(stored.id))["message"],
            "Скрипт для этого выхода уже выполняется");
  // The refused second call did not get as far as the runner.
  EXPECT_EQ(runner->runs.size(), 1u);

  const std::string serverKey = WireGuardKeys::generate().publicKey;
  ServerScriptResult result;
  result.ok = true;
  result.exitCode = 0;
  // Differs on purpose from what was streamed above: the reply is built from the finished result,
  // not from the progress text.
  result.output =
      "PELORIN_STAGE=done\nPELORIN_TUNNEL_ADDRESS=10.66.66.5/32\nPELORIN_SERVER_PUBLIC_KEY=" +
      serverKey + "\nPELORIN_MASK=1\n";
  run.end(result);
  queue.runUntilIdle();
  // The outer "ok" wraps the reply, and the one inside is the script's own success.
  const JSONValue reply = replies.at(runID)["ok"];
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["exitCode"], 0);
  EXPECT_EQ(reply["stage"], "done");
  EXPECT_EQ(reply["canceled"], false);
  EXPECT_EQ(reply["output"], result.output);
  // The address printed by the script differs from the exit's, so it appears as a value and its
  // flag is set.
  EXPECT_EQ(reply["fields"]["tunnelAddress"], "10.66.66.5/32");
  EXPECT_EQ(reply["applied"]["addressChanged"], true);
  EXPECT_TRUE(scriptsInState().empty());
  // Goes through all replies so far, including the refusal of the second run, since an error must
  // not repeat the arguments either.
  for (const auto& [id, each] : replies) {
    EXPECT_EQ(each.dump().find("s3cret"), std::string::npos) << each.dump();
  }
}

TEST_F(ServerScriptsTest, RunsOfTwoExitsGoSideBySideInTheOrderTheyStarted) {
  start();
  const UUID other = idOf(newExit());
  // An open form has its draft at hand, so this run starts while the command is being handled.
  post("exit.runServerScript", runArgs(other));
  post("exit.runServerScript", runArgs(stored.id));
  queue.runUntilIdle();
  ASSERT_EQ(runner->runs.size(), 2u);
  // The ids are random, so the order in the map would match the order of starting by chance alone;
  // the list follows the sequence numbers.
  JSONValue listed = scriptsInState();
  ASSERT_EQ(listed.size(), 2u);
  // The form's run was started first; the stored exit's waited for its keys.
  EXPECT_EQ(listed[0]["id"], other.text());
  EXPECT_EQ(listed[1]["id"], stored.id.text());
  // The values are, in order, ok, output, exit code, message, timed out and canceled.
  runner->runs[0]->end(
      ServerScriptResult{false, "boom\n", 1, "Скрипт завершился с ошибкой", false, false});
  queue.runUntilIdle();
  listed = scriptsInState();
  // One run's end removes its own entry and leaves the other exit's run going.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], stored.id.text());
}

TEST_F(ServerScriptsTest, CancelStopsTheRunAndTheReplySaysSo) {
  start();
  // Without a run the command still succeeds, and its content says there was nothing to stop.
  EXPECT_EQ(ok("exit.cancelServerScript", idArgs(stored.id)), JSONValue({{"ok", false}}));

  post("exit.runServerScript", runArgs(stored.id));
  const int runID = lastID;
  queue.runUntilIdle();
  ASSERT_EQ(runner->runs.size(), 1u);
  FakeRun& run = *runner->runs[0];
  EXPECT_EQ(ok("exit.cancelServerScript", idArgs(stored.id)), JSONValue({{"ok", true}}));
  // The request went through to the runner's task exactly once.
  EXPECT_EQ(run.cancels, 1);
  // Still listed until the runner has finished.
  EXPECT_EQ(scriptsInState().size(), 1u);
  // The runner reports an ordinary failure with code 143 and does not say canceled. The reply
  // becomes a stopped one because a cancel was asked for, and the runner's message gives way to
  // the stopped text.
  run.end(ServerScriptResult{false, "PELORIN_STAGE=peer\n", 143, "ssh остановлен", false, false});
  queue.runUntilIdle();
  const JSONValue reply = replies.at(runID)["ok"];
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["canceled"], true);
  EXPECT_EQ(reply["message"], "Выполнение остановлено");
  // Being stopped does not hide how far the script got: the stage is still read from the output.
  EXPECT_EQ(reply["stage"], "peer");
  EXPECT_TRUE(scriptsInState().empty());
}

TEST_F(ServerScriptsTest, CancelWhileTheScriptIsPreparedNeverContactsTheServer) {
  start();
  // The stored exit's keys are read off the queue; the cancel is queued
  // before that read, so it comes while the run waits for the keys.
  const int runID = ++lastID;
  std::optional<std::size_t> listedMeanwhile;
  // Queued directly instead of through send(), which would run the queue until idle and so finish
  // the preparation before a cancel could be placed.
  queue.post([&] {
    dispatcher->handleLine(
        JSONValue{{"cmd", "exit.runServerScript"}, {"id", runID}, {"args", runArgs(stored.id)}}
            .dump(),
        [&](std::string text) { replies[runID] = parseJSON(text); });
  });
  queue.post([&] {
    // Listed already although no script exists yet, because the run is registered before it is
    // prepared. That is also what lets the cancel below find it.
    listedMeanwhile = model->state().serverScripts.size();
    EXPECT_TRUE(model->cancelServerScript(stored.id));
  });
  queue.runUntilIdle();
  EXPECT_EQ(listedMeanwhile, 1u);
  // The keys did arrive later, but the canceled run refused to start, so the runner was not
  // called.
  EXPECT_TRUE(runner->runs.empty());
  const JSONValue reply = replies.at(runID)["ok"];
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["canceled"], true);
  // Nothing ran, so there is no output and no exit code, and empty output gives no stage. The
  // command still gets a proper reply and not an error.
  EXPECT_EQ(reply["output"], "");
  EXPECT_FALSE(reply.contains("exitCode"));
  EXPECT_FALSE(reply.contains("stage"));
  EXPECT_EQ(reply["message"], "Выполнение остановлено");
  EXPECT_TRUE(scriptsInState().empty());
}

TEST_F(ServerScriptsTest, WithoutSSHNothingStarts) {
  start();
  runner->available = false;
  // The runner is asked before the run is registered, so the refusal is thrown as an error and
  // leaves nothing to remove.
  const JSONValue refused = error("exit.runServerScript", runArgs(stored.id));
  EXPECT_EQ(refused["message"], "На этом компьютере нет ssh: установите пакет openssh-client");
  EXPECT_TRUE(scriptsInState().empty());
}

TEST_F(ServerScriptsTest, PreviewFollowsTheOpenFormElseTheStoredExit) {
  start();
  const std::string serverKey = WireGuardKeys::generate().publicKey;
  // A report with an address and a server key and no mask, so no mask change can come out of it.
  WireGuardServerScript::Result printed;
  printed.tunnelAddress = "10.66.66.9/32";
  printed.serverPublicKey = serverKey;
  ServerScripts& scripts = model->scripts();

  // An id without a form or a stored exit gives empty values and no flags instead of an error.
  auto [none, noneApplied] = scripts.previewScriptResult(UUID::random(), printed, "h", true);
  EXPECT_EQ(none, ServerScriptFields{});
  EXPECT_EQ(noneApplied, ServerScriptApplied{});

  // No form is open, so the comparison is with the stored exit, whose address and server key both
  // differ from the printed ones.
  auto [saved, savedApplied] = scripts.previewScriptResult(stored.id, printed, "203.0.113.7", true);
  EXPECT_EQ(saved.tunnelAddress, "10.66.66.9/32");
  EXPECT_EQ(saved.serverPublicKey, serverKey);
  EXPECT_EQ(saved.endpointHost, std::nullopt);  // the exit has its host
  EXPECT_TRUE(savedApplied.addressChanged && savedApplied.serverKeyChanged);
  EXPECT_FALSE(savedApplied.hostFilled);

  // A failed run takes over only the address the script chose.
  auto [failed, failedApplied] = scripts.previewScriptResult(stored.id, printed, "x", false);
  // Whole records are compared, so a server key or host taken over from a failed run would show up
  // here.
  ServerScriptFields addressOnly;
  addressOnly.tunnelAddress = "10.66.66.9/32";
  ServerScriptApplied addressApplied;
  addressApplied.addressChanged = true;
  EXPECT_EQ(failed, addressOnly);
  EXPECT_EQ(failedApplied, addressApplied);

  // An open form without a server address, already on the printed address.
  const UUID formID = idOf(newExit([](JSONValue& exit) {
    exit["profile"]["endpointHost"] = "";
    exit["profile"]["tunnelAddress"] = "10.66.66.9/32";
  }));
  auto [form, formApplied] = scripts.previewScriptResult(formID, printed, " 198.51.100.9 ", true);
  EXPECT_FALSE(formApplied.addressChanged);
  EXPECT_TRUE(formApplied.hostFilled);
  // The host the script ran on fills the empty field, without the blanks around it.
  EXPECT_EQ(form.endpointHost, "198.51.100.9");
  EXPECT_EQ(form.tunnelAddress, std::nullopt);
  // The form itself is left as it was.
  EXPECT_EQ(ok("edit.validate",
               {{"target",
                 {{"kind", "exit"}, {"id", formID.text()}}}})["exit"]["profile"]["endpointHost"],
            "");
}

TEST(ServerScriptsSettle, FlagsFollowTheResultAndTheCancelRequest) {
  L10n::setLanguage(AppLanguage::ru);
  const std::string stopped = "Выполнение остановлено";
  // The first three members go in or name the row; the others are what the settled reply must
  // hold.
  struct Case {
    const char* what;
    ServerScriptResult result;
    bool cancelRequested;
    bool ok, timedOut, canceled;
    std::optional<std::string> message;
    std::optional<std::string> stage;
  };
  // "x\n" has no stage marker and reads as connect. In the last row the message equals the output
  // and there is no exit code, which means ssh never ran, so no stage is given. The failure with
  // code 2 differs in both points and keeps its stage. The timeout with a cancel request stays a
  // timeout with its own message.
  const Case cases[] = {
      {"success",
       {true, "PELORIN_STAGE=done\n", 0, std::nullopt, false, false},
       false,
       true,
       false,
       false,
       std::nullopt,
       "done"},
      {"cancel after success changes nothing",
       {true, "PELORIN_STAGE=done\n", 0, std::nullopt, false, false},
       true,
       true,
       false,
       false,
       std::nullopt,
       "done"},
      {"runner says canceled",
       {false, "x\n", std::nullopt, "m", false, true},
       false,
       false,
       false,
       true,
       stopped,
       "connect"},
      {"timed out and asked to stop",
       {false, "x\n", std::nullopt, "Время вышло", true, false},
       true,
       false,
       true,
       false,
       "Время вышло",
       "connect"},
      {"failed after a cancel",
       {false, "x\n", 255, "Ошибка ssh", false, false},
       true,
       false,
       false,
       true,
       stopped,
       "connect"},
      {"failure of its own",
       {false, "x\n", 2, "Ошибка", false, false},
       false,
       false,
       false,
       false,
       "Ошибка",
       "connect"},
      {"ssh never ran: no stage",
       {false, "Нет ssh", std::nullopt, "Нет ssh", false, false},
       false,
       false,
       false,
       false,
       "Нет ssh",
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A static function that needs just the result and the flag, so these cases do without the
    // fixture and a queue.
    const RunServerScriptReply reply = ServerScripts::settledReply(c.result, c.cancelRequested);
    EXPECT_EQ(reply.ok, c.ok) << c.what;
    EXPECT_EQ(reply.timedOut, c.timedOut) << c.what;
    EXPECT_EQ(reply.canceled, c.canceled) << c.what;
    EXPECT_EQ(reply.message, c.message) << c.what;
    EXPECT_EQ(reply.stage, c.stage) << c.what;
    // The output is passed on as it came, whatever happens to the flags and the message.
    EXPECT_EQ(reply.output, c.result.output) << c.what;
  }
}

}  // namespace
}  // namespace pelorin::server_scripts_test
