/*
 * Drives the agent's model the way an interface does, by handing JSON command lines to the
 * dispatcher and comparing the JSON replies. Two fixtures do this: one puts the client over a
 * scripted in-process transport, the other over a fake daemon on a real socket. In both, a line is
 * handled on the virtual work queue, the queue is run until the reply arrives, and the test then
 * looks at the reply, the saved configuration and the log of requests that reached the service. A
 * hello goes first, because its minor version decides whether a switch may be answered with a
 * question. One plain test calls the model's fingerprint merging directly, with no client or
 * queue.
 */
#include "agent/model/agent_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include "agent/imports/connection_imports.h"
#include "core/crypto/wireguard_key.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/json/json_text.h"
#include "core/platform/file_storing.h"
#include "core/protocol/daemon_socket_transport.h"
#include "core/site/client_site_links.h"
#include "core/site/gateway_slots_coordinator.h"
#include "core/text/l10n.h"
#include "core/validation/configuration_validator.h"
#include "core/validation/direct_entry_check.h"
#include "testlab/agent/fake_agent_platform.h"
#include "testlab/daemon/client_fakes.h"
#include "testlab/daemon/fake_daemon.h"
#include "testlab/site/slot_fakes.h"
#include "testlab/temp_directory.h"
#include "testlab/validation/validation_samples.h"
#include "testlab/wait_until.h"

namespace pelorin::agent_model_test {
namespace {

using testlab::ScriptedTransport;

// A desktop where launch at login and the browser work.
std::shared_ptr<testlab::FakeAgentPlatform> desktopPlatform() {
  // Both flags are on here so that a test can turn one off later to play a desktop without that
  // feature; the model keeps the same platform object and sees the change.
  auto platform = std::make_shared<testlab::FakeAgentPlatform>();
  platform->launchAtLoginWorks = true;
  platform->browserWorks = true;
  return platform;
}

// The model behind a dispatcher, over a client whose service the test
// scripts: every reply is read as the interface would read it.
class AgentModelTest : public ::testing::Test {
 protected:
  // The parts are built from the inside out: the client takes the store and transport, the model
  // takes the client, and the dispatcher takes the model's command table. The language is pinned
  // first because many tests compare whole Russian messages.
  void SetUp() override {
    L10n::setLanguage(AppLanguage::ru);
    // The answer reads the fixture's fields at the moment of each request, so a test can change
    // the service halfway through by setting serviceGone, serviceProtocol or serviceSnapshot.
    transport->setAnswer([this](
                             const HelperRequest& request) -> std::optional<HelperTransportResult> {
      // Tested before anything else, so that an absent service does not answer hello either.
      if (serviceGone) return ScriptedTransport::unreachable();
      if (request.as<HelperRequest::Hello>()) {
        return HelperResponse{HelperResponse::Hello{HelperInfo{"2.3.28", serviceProtocol, "d"}}};
      }
      if (request.as<HelperRequest::Snapshot>()) {
        return HelperResponse{HelperResponse::Snapshot{serviceSnapshot}};
      }
      // No value means no answer yet: the transport holds the request until the test calls
      // transport->reply with its index.
      if (holdSwitches && request.as<HelperRequest::SetEnabled>()) return std::nullopt;
      return HelperResponse::ok();
    });
    PelorinConfiguration configuration;
    InternalProfile profile = InternalProfile::makeNew();
    profile.name = "Офис";
    profile.host = "vpn.example.com";
    // The id is drawn anew for each test, so commands have to be built from profileID and cannot
    // carry a literal.
    profileID = profile.id;
    configuration.profiles.push_back(profile);
    store = std::make_shared<testlab::MemoryConfigurationStore>(
        ConfigurationLoad::loaded(configuration));
    client =
        PelorinClient::make(queue, PelorinClient::Parts{transport, vault, store, nullptr,
                                                        [] { return "pc"; }, queue.wallClock()});
    model = std::make_shared<AgentModel>(client, platform, queue.wallClock());
    // Capabilities are passed as a function, not as a list, so each hello asks the model again.
    // HelloListsWhatThisComputerCanDo depends on this when it changes the platform between hellos.
    dispatcher = std::make_shared<AgentDispatcher>(
        agentCommandTable(model),
        AgentHelloContext{"2.3.28", "linux", [this] { return model->capabilities(); }, nullptr});
  }
  // The model's periodic work is cancelled and the queue drained while the fixture's members still
  // exist, so that nothing left on the queue has to run during their destruction.
  void TearDown() override {
    model->cancelTasks();
    queue.runUntilIdle();
  }

  // A later greet replaces the version of the earlier one, which lets one test act as both an old
  // and a new interface. A failed ASSERT here leaves only this helper; the calling test goes on.
  void greet(int minor = 7) {
    ASSERT_TRUE(
        send(
            R"({"cmd":"hello","id":1,"args":{"client":"ui","clientVersion":"1","protocol":{"major":1,"minor":)" +
            std::to_string(minor) + "}}}")
            .contains("ok"));
  }
  // The reply, once the queue has run everything it can.
  JSONValue send(const std::string& line) {
    // The callback writes into this local, so a command sent this way must be answered by the time
    // the queue is idle. A test that holds the reply back calls the dispatcher itself and keeps
    // its own variable.
    std::optional<std::string> reply;
    queue.runSync([&] { dispatcher->handleLine(line, [&](std::string text) { reply = text; }); });
    queue.runUntilIdle();
    // A missing reply becomes a null value, which has neither "ok" nor "error", so the caller's
    // expectation fails on it.
    if (!reply) return JSONValue();
    return parseJSON(*reply);
  }
  std::string idArgs(const UUID& id) { return R"({"id":")" + id.text() + R"("})"; }
  JSONValue command(const std::string& name, const JSONValue& args) {
    // Counting starts after 100, so the first id is 101 and stays clear of the ids from 1 to 99
    // that tests write by hand.
    return send(JSONValue{{"cmd", name}, {"id", ++lastID}, {"args", args}}.dump());
  }
  std::vector<JSONValue> notices() {
    // Notices are read through the state command, as the interface gets them, and copied into a
    // vector so that tests can count and index them.
    const JSONValue list = send(R"({"cmd":"state","id":99})")["ok"]["notices"];
    return std::vector<JSONValue>(list.begin(), list.end());
  }
  // Whether a request of that name reached the service.
  bool sent(const std::string& name) const {
    // Looks at everything logged since the last transport->clear(); a test that cares about one
    // command has to clear the log just before it.
    const std::vector<std::string> names = transport->names();
    return std::ranges::find(names, name) != names.end();
  }

  // Declared first and therefore destroyed last, after the client, model and dispatcher that were
  // built on it.
  VirtualWorkQueue queue;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<testlab::MemoryVault> vault = std::make_shared<testlab::MemoryVault>();
  std::shared_ptr<testlab::MemoryConfigurationStore> store;
  std::shared_ptr<testlab::FakeAgentPlatform> platform = desktopPlatform();
  std::shared_ptr<PelorinClient> client;
  std::shared_ptr<AgentModel> model;
  std::shared_ptr<AgentDispatcher> dispatcher;
  UUID profileID;
  bool serviceGone = false;
  bool holdSwitches = false;
  // With 3 the client reports the link as ready; with 4 it reports an incompatible service.
  std::int64_t serviceProtocol = 3;
  // Handed out on each snapshot request. A change here becomes visible to the model only after the
  // client refreshes.
  EngineSnapshot serviceSnapshot;
  std::int64_t lastID = 100;
};

// Each line is well formed apart from its id, so notFound can only come from the lookup of the
// connection.
TEST_F(AgentModelTest, ConnectionCommandsRefuseAnUnknownID) {
  greet();
  const std::string unknown = UUID::random().text();
  for (const std::string& line : {
           R"({"cmd":"connection.setEnabled","id":2,"args":{"id":")" + unknown + R"(","on":true}})",
           R"({"cmd":"connection.connectGateway","id":2,"args":{"id":")" + unknown + R"("}})",
           R"({"cmd":"connection.probe","id":2,"args":{"id":")" + unknown + R"("}})",
           R"({"cmd":"connection.delete","id":2,"args":{"id":")" + unknown + R"("}})",
       }) {
    EXPECT_EQ(send(line)["error"],
              JSONValue({{"code", "notFound"}, {"message", "Подключение не найдено"}}))
        << line;
  }
  // The log has not been cleared since the fixture was built, so this also shows that the
  // interface's hello is answered by the agent alone and not passed on to the service.
  EXPECT_TRUE(transport->names().empty());
}

// Without gateway slots attached there is nobody to ask about, so minor versions 6 and 7 get the
// same empty success.
TEST_F(AgentModelTest, SwitchingAnswersByTheInterfacesProtocolAndReachesTheService) {
  greet(6);
  const std::string on = R"({"cmd":"connection.setEnabled","id":2,"args":{"id":")" +
                         profileID.text() + R"(","on":true}})";
  EXPECT_EQ(send(on)["ok"], JSONValue::object());
  const auto names = transport->names();
  EXPECT_NE(std::find(names.begin(), names.end(), "setEnabled"), names.end());
  greet(7);
  EXPECT_EQ(send(on)["ok"], JSONValue::object());
  // Pause names are matched by exact case: "tenMinutes" is a valid choice, "TenMinutes" is
  // refused, and the message repeats the text as it was sent.
  EXPECT_EQ(
      send(R"({"cmd":"connection.connectGateway","id":3,"args":{"id":")" + profileID.text() +
           R"(","choice":"TenMinutes"}})")["error"],
      JSONValue({{"code", "invalidArguments"}, {"message", "Неизвестный срок паузы: TenMinutes"}}));
}

TEST_F(AgentModelTest, TheStateShowsTheLinkAndTheRowsInTheConfigurationsOrder) {
  greet();
  // Set before the tasks start, so that the very first contact with the service fails.
  serviceGone = true;
  model->startTasks();
  queue.runUntilIdle();
  JSONValue state = send(R"({"cmd":"state","id":2})")["ok"];
  EXPECT_EQ(state["link"]["kind"], "unreachable");
  EXPECT_EQ(state["blocker"]["kind"], "noService");
  EXPECT_EQ(state["badge"], "!");
  // The row is there although the service never answered, because rows come from the configuration
  // and not from the snapshot.
  ASSERT_EQ(state["rows"].size(), 1u);
  EXPECT_EQ(state["rows"][0]["id"], profileID.text());
  EXPECT_EQ(state["app"]["logDirectory"], "/var/log/pelorin");

  serviceGone = false;
  // The virtual clock moves a tenth of a second past the refresh period, so the periodic refresh
  // falls due without real waiting. At exactly the period the result would hang on how the timer
  // treats equality.
  queue.advance(Seconds(AgentModel::kRefreshSeconds + 0.1));
  queue.runUntilIdle();
  state = send(R"({"cmd":"state","id":3})")["ok"];
  EXPECT_EQ(state["link"], JSONValue({{"kind", "ready"}, {"serviceVersion", "2.3.28"}}));
  // Once the link is ready the blocker key is left out altogether, not sent as null.
  EXPECT_FALSE(state.contains("blocker"));
  EXPECT_EQ(state["badge"], "0");
  EXPECT_TRUE(state.contains("snapshot"));
}

TEST_F(AgentModelTest, SettingsGoThroughTheClientsSavePath) {
  greet();
  EXPECT_EQ(send(R"({"cmd":"settings.tearDownOnQuit","id":2,"args":{"on":true}})")["ok"],
            JSONValue::object());
  ASSERT_TRUE(store->saved());
  EXPECT_TRUE(store->saved()->tearDownOnQuit);

  // From here the store refuses to save. The command still answers with an empty success: the
  // failure is told through an error notice, and the stored value stays true from the step before.
  store->failSave("Настройки открыты другим агентом");
  EXPECT_EQ(send(R"({"cmd":"settings.tearDownOnQuit","id":3,"args":{"on":false}})")["ok"],
            JSONValue::object());
  EXPECT_TRUE(store->saved()->tearDownOnQuit);
  const JSONValue notices = send(R"({"cmd":"state","id":4})")["ok"]["notices"];
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back()["kind"], "error");
}

TEST_F(AgentModelTest, LaunchAtLoginAndLinks) {
  greet();
  EXPECT_EQ(send(R"({"cmd":"settings.launchAtLogin","id":2,"args":{"on":true}})")["ok"],
            JSONValue::object());
  EXPECT_TRUE(platform->autostart);
  // The platform still supports launch at login but the write fails. The expected text is built
  // from the same kind of error, so the test pins the prefix and the cause without copying the
  // wording of FileStoreError.
  platform->refuseLaunchAtLogin = true;
  EXPECT_EQ(
      send(R"({"cmd":"settings.launchAtLogin","id":3,"args":{"on":false}})")["error"]["message"],
      "Вход в систему не изменён: " +
          FileStoreError("/home/u/.config/autostart/pelorin.desktop", "write", EACCES).userText());

  // The \n is a JSON escape, so the model receives a leading space and a trailing line break. Both
  // are trimmed and the scheme is accepted in upper case, yet the address goes to the platform
  // with its case kept, as the list of opened addresses shows below.
  EXPECT_EQ(send(R"({"cmd":"system.open","id":4,"args":{"url":" HTTPS://example.org/a\n"}})")["ok"],
            JSONValue({{"ok", true}}));
  // A browser that fails to open is a normal reply with "ok": false inside it; an address the
  // agent refuses is a command error, as in the loop below.
  platform->browserWorks = false;
  EXPECT_EQ(send(R"({"cmd":"system.open","id":5,"args":{"url":"http://example.org"}})")["ok"],
            JSONValue({{"ok", false}, {"message", "Браузер не открылся"}}));
  // Two schemes other than http and https, and one address with no scheme at all.
  for (const char* refused : {"ftp://example.org", "file:///etc/passwd", "example.org"}) {
    JSONValue request{{"cmd", "system.open"}, {"id", 6}, {"args", {{"url", refused}}}};
    EXPECT_EQ(send(request.dump())["error"]["code"], "invalidArguments") << refused;
  }
  // The second address is listed although the browser failed, since the attempt did reach the
  // platform. None of the three refused addresses got that far.
  EXPECT_EQ(platform->opened,
            (std::vector<std::string>{"HTTPS://example.org/a", "http://example.org"}));
}

TEST_F(AgentModelTest, QuitAndSmallCommands) {
  greet();
  // Cancelling when no import is under way is a success, so the interface need not track whether
  // there is one. Cancelling a server script that is not running is answered too, but with "ok":
  // false.
  EXPECT_EQ(send(R"({"cmd":"transfer.importCancel","id":2})")["ok"], JSONValue::object());
  EXPECT_EQ(
      send(R"({"cmd":"exit.cancelServerScript","id":3,"args":)" + idArgs(profileID) + "}")["ok"],
      JSONValue({{"ok", false}}));
  EXPECT_EQ(send(R"({"cmd":"logs.clear","id":4})")["ok"], JSONValue({{"cleared", true}}));
  // Every call draws new keys; the public key belongs to the private one.
  const JSONValue keys = send(R"({"cmd":"exit.generateKeys","id":6})")["ok"];
  // The public key is derived again from the private one. If the private key could not be read,
  // "-" takes its place and the comparison fails instead of reading an empty optional.
  EXPECT_EQ(keys["publicKey"],
            WireGuardKey::publicKey(keys["privateKey"].get<std::string>()).value_or("-"));
  EXPECT_NE(keys["presharedKey"], keys["privateKey"]);
  EXPECT_NE(send(R"({"cmd":"exit.generateKeys","id":7})")["ok"]["privateKey"], keys["privateKey"]);
  // Clears the log so that the check for disableAll sees just what quitting sends.
  transport->clear();
  // Tear-down on quit is off: nothing is turned off.
  EXPECT_EQ(send(R"({"cmd":"app.quit","id":5})")["ok"], JSONValue::object());
  EXPECT_TRUE(dispatcher->quitRequested());
  for (const std::string& name : transport->names()) EXPECT_NE(name, "disableAll");
}

// A slow service must not block the interface: a command waiting for its reply leaves the
// dispatcher free to answer others, and replies may go out in a different order from the requests.
TEST_F(AgentModelTest, StateIsAnsweredWhileASwitchWaitsForTheService) {
  greet();
  holdSwitches = true;
  std::optional<std::string> switched;
  const std::string on = R"({"cmd":"connection.setEnabled","id":2,"args":{"id":")" +
                         profileID.text() + R"(","on":true}})";
  // Goes to the dispatcher directly, because send would return before this reply exists and its
  // local variable would be gone when the reply came.
  queue.runSync([&] { dispatcher->handleLine(on, [&](std::string text) { switched = text; }); });
  queue.runUntilIdle();
  EXPECT_FALSE(switched);
  EXPECT_EQ(send(R"({"cmd":"state","id":3})")["id"], 3);
  ASSERT_GE(transport->heldCount(), 1u);
  // The last held request is the switch, hence the index heldCount() - 1. The assertion above
  // keeps that unsigned subtraction from wrapping round at zero.
  transport->reply(transport->heldCount() - 1, HelperResponse::ok());
  queue.runUntilIdle();
  ASSERT_TRUE(switched);
  // The late reply carries its own id 2, although the state request with id 3 was answered in
  // between. That id is how the interface matches replies to requests.
  EXPECT_EQ(parseJSON(*switched), JSONValue({{"id", 2}, {"ok", JSONValue::object()}}));
}

TEST_F(AgentModelTest, AServiceOfAnotherProtocolIsShownAsIncompatible) {
  greet();
  // Set before the tasks start, so the first hello to the service already reports the other
  // protocol.
  serviceProtocol = 4;
  model->startTasks();
  queue.runUntilIdle();
  const JSONValue state = send(R"({"cmd":"state","id":2})")["ok"];
  EXPECT_EQ(state["link"]["kind"], "incompatible");
  EXPECT_EQ(state["blocker"]["kind"], "incompatible");
  EXPECT_EQ(state["blocker"]["title"], "Служба Пелорина другой версии");
  // The blocker's guidance repeats the link's message word for word, so the two places in the
  // interface cannot disagree.
  EXPECT_EQ(state["blocker"]["guidance"], state["link"]["message"]);
  EXPECT_EQ(state["badge"], "!");
}

// A runner that only says whether ssh is there.
class SSHPresence final : public ServerScriptRunning {
 public:
  explicit SSHPresence(bool present) : present_(present) {}
  bool isAvailable() const override { return present_; }
  // Hello only asks isAvailable, so no script is started and there is no task to return.
  std::shared_ptr<ServerScriptTask> start(ServerScriptRequest, ServerScriptOutputHandler,
                                          std::function<void(const ServerScriptResult&)>) override {
    return nullptr;
  }

 private:
  bool present_;
};

// The interface offers a feature only when hello lists it: the VPS script
// where ssh is, starting at login where the desktop has it, one-device
// gateways where the site's slots are set up, in their fixed order.
TEST_F(AgentModelTest, HelloListsWhatThisComputerCanDo) {
  struct Case {
    const char* name;
    std::optional<bool> ssh;  // none: the platform has no runner
    bool launchAtLogin;
    bool slots;
    std::vector<std::string> capabilities;
  };
  // The first two rows differ only in how ssh is missing, no runner at all against a runner that
  // reports none, and must give the same list. The last row shows that optional features are
  // slotted in at fixed places: serverScript and launchAtLogin stand before directSets, not at the
  // end.
  const std::vector<Case> cases = {
      {"bare",
       std::nullopt,
       false,
       false,
       {"edit", "logs", "transfer", "importForti", "directSets", "wizard"}},
      {"no ssh installed",
       false,
       false,
       false,
       {"edit", "logs", "transfer", "importForti", "directSets", "wizard"}},
      {"everything",
       true,
       true,
       true,
       {"edit", "logs", "transfer", "importForti", "serverScript", "launchAtLogin", "directSets",
        "wizard", "gatewaySlots"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform->scriptRunner = c.ssh ? std::make_shared<SSHPresence>(*c.ssh) : nullptr;
    platform->launchAtLoginWorks = c.launchAtLogin;
    std::shared_ptr<GatewaySlotsCoordinator> coordinator;
    if (c.slots) {
      coordinator = GatewaySlotsCoordinator::make(
          queue, std::make_shared<testlab::ScriptedSlots>(),
          std::make_shared<testlab::MemoryTicketStore>(), true, [] { return std::string("pc"); },
          queue.wallClock());
    }
    // In the first two cases the coordinator is null, which leaves the model without slots and
    // gatewaySlots out of the list.
    model->attachGatewaySlots(coordinator);
    const JSONValue reply = send(
        R"({"cmd":"hello","id":1,"args":{"client":"ui","clientVersion":"1","protocol":{"major":1,"minor":7}}})");
    // Compared as an array, so the order counts as well as the contents.
    EXPECT_EQ(reply["ok"]["capabilities"], JSONValue(c.capabilities)) << reply.dump();
  }
}

TEST_F(AgentModelTest, AOneDeviceGatewayHeldElsewhereAsksAndStaysOff) {
  greet();
  auto site = std::make_shared<testlab::ScriptedSlots>();
  auto coordinator = GatewaySlotsCoordinator::make(
      queue, site, std::make_shared<testlab::MemoryTicketStore>(), true,
      [] { return std::string("Ноутбук"); }, queue.wallClock());
  // The coordinator is attached twice, to the client and to the model; the rest of the test runs
  // with both in place.
  ClientGatewaySlots::attach(client, coordinator);
  model->attachGatewaySlots(coordinator);
  // The configuration is changed on the queue, like the other direct calls to the client here, and
  // the queue is then drained so that the save and what follows it are over.
  queue.runSync([&] {
    client->updateConfiguration([&](PelorinConfiguration& configuration) {
      configuration.profile(profileID)->singleDevice = true;
    });
  });
  queue.runUntilIdle();
  // The site knows this device as "me" while the holder is "other", so the gateway is taken by a
  // different device.
  site->slots = {GatewaySlotState{
      GatewaySlotID::make(profileID),
      "me",
      GatewaySlotState::Holder{"other", "Рабочий стол", fromSecondsSince1970(1000), {}, true},
      {}}};
  // Saving the configuration may have sent requests of its own; from here the log shows only what
  // the switch causes.
  transport->clear();

  const std::string on = R"({"cmd":"connection.setEnabled","id":2,"args":{"id":")" +
                         profileID.text() + R"(","on":true}})";
  const JSONValue reply = send(on);
  // The question arrives inside "ok" and not as an error: the command succeeded, but its result is
  // a question for the user.
  ASSERT_TRUE(reply["ok"].contains("ask")) << reply.dump();
  const JSONValue ask = reply["ok"]["ask"];
  EXPECT_EQ(ask["id"], profileID.text());
  EXPECT_EQ(ask["title"], "Шлюз «Офис» занят");
  EXPECT_EQ(ask["holder"], "Рабочий стол");
  EXPECT_TRUE(ask["message"].get<std::string>().find("Рабочий стол") != std::string::npos);
  std::vector<std::string> choices;
  for (const JSONValue& choice : ask["choices"]) choices.push_back(choice["choice"]);
  EXPECT_EQ(choices, (std::vector<std::string>{"whileConnected", "tenMinutes", "oneHour",
                                               "fiveHours", "manual"}));
  // Until the user answers, nothing is sent to the service, so the other device keeps its
  // connection.
  EXPECT_FALSE(sent("setEnabled"));

  // An interface of protocol 1.6 is never asked: its switch goes through.
  greet(6);
  EXPECT_EQ(send(on)["ok"], JSONValue::object());
  EXPECT_TRUE(sent("setEnabled"));
  // Back to 1.7, because the trust command further down has to come back with a question again.
  greet(7);

  // The answer claims the slot with the chosen pause, or with none.
  for (const auto& [args, claim] :
       {std::pair{JSONValue{{"id", profileID.text()}, {"choice", "oneHour"}},
                  "claim Ноутбук oneHour"},
        std::pair{JSONValue{{"id", profileID.text()}}, "claim Ноутбук none"}}) {
    // Both logs are cleared in each round; otherwise the claim or switch of the first round could
    // satisfy the second.
    site->calls.clear();
    transport->clear();
    EXPECT_EQ(command("connection.connectGateway", args)["ok"], JSONValue::object());
    EXPECT_NE(std::ranges::find(site->calls, claim), site->calls.end()) << claim;
    EXPECT_TRUE(sent("setEnabled"));
  }

  // Trusting a changed certificate turns the connection on the same way: the
  // other device is asked about, not thrown out.
  const std::string fingerprint(64, 'f');
  // The client must know which certificate the service reports before a fingerprint can be
  // trusted, so the session goes into the scripted snapshot and the client is refreshed.
  SessionSnapshot session;
  session.id = profileID;
  session.status = ConnectionStatus::certificateUntrusted;
  session.certificateSHA256 = fingerprint;
  serviceSnapshot.sessions = {session};
  bool refreshed = false;
  queue.runSync([&] { client->refresh([&] { refreshed = true; }); });
  queue.runUntilIdle();
  ASSERT_TRUE(refreshed);
  transport->clear();
  const JSONValue trusted =
      command("connection.trustCertificate", {{"id", profileID.text()}, {"sha256", fingerprint}});
  // One reply carries both results: the certificate is saved at once, and only the switching on
  // waits for the answer about the other device.
  EXPECT_EQ(trusted["ok"]["outcome"], "saved") << trusted.dump();
  EXPECT_EQ(trusted["ok"]["ask"]["holder"], "Рабочий стол");
  EXPECT_EQ(store->saved()->profile(profileID)->trustedCertificates,
            std::vector<std::string>{fingerprint});
  EXPECT_FALSE(sent("setEnabled"));

  // Turning off never asks.
  EXPECT_EQ(send(R"({"cmd":"connection.setEnabled","id":3,"args":{"id":")" + profileID.text() +
                 R"(","on":false}})")["ok"],
            JSONValue::object());
}

// Refused values come first and accepted ones after, over a configuration with one profile and one
// exit, so that both kinds of connection are covered.
TEST_F(AgentModelTest, CheckOverridesAreCheckedInOrderAndStoredOnEitherKind) {
  greet();
  const ExitProfile helsinki = testlab::sampleExit("Хельсинки");
  queue.runSync([&] {
    client->updateConfiguration(
        [&](PelorinConfiguration& configuration) { configuration.exits.push_back(helsinki); });
  });
  queue.runUntilIdle();
  const std::string unknown = UUID::random().text();
  struct Refused {
    std::string id, check, value;
    JSONValue error;
  };
  // The rows fix the order of the checks: name of the check, then value, then id. The third row
  // has both a bad value and an unknown id and must report the value; the fourth has only the id
  // wrong and gets notFound.
  const std::vector<Refused> refused{
      // The check's name is tested first, even before the id.
      {unknown,
       "tcpprobe",
       "on",
       {{"code", "invalidArguments"}, {"message", "Неизвестная проверка «tcpprobe»"}}},
      {profileID.text(),
       "TcpProbe",
       "on",
       {{"code", "invalidArguments"}, {"message", "Неизвестная проверка «TcpProbe»"}}},
      {unknown,
       "tcpProbe",
       "On",
       {{"code", "invalidArguments"},
        {"message", "Неизвестное значение «On»: inherit, on или off"}}},
      {unknown, "tcpProbe", "on", {{"code", "notFound"}, {"message", "Подключение не найдено"}}},
  };
  // Adding the exit may already have saved, so the test compares counts and does not ask whether
  // anything was saved.
  const int savesBefore = store->saves();
  for (const Refused& c : refused) {
    EXPECT_EQ(command("settings.checkOverride",
                      {{"id", c.id}, {"check", c.check}, {"value", c.value}})["error"],
              c.error)
        << c.check << " " << c.value;
  }
  EXPECT_EQ(store->saves(), savesBefore);

  // Each step lists the complete overrides of both connections, so a value written to the wrong
  // one shows up too.
  struct Step {
    UUID id;
    std::string check, value;
    std::map<CheckKind, CheckOverride> profileAfter, exitAfter;
  };
  // The steps build on each other and cannot be reordered. The first stores tcpProbe as off for
  // the profile, the second leaves that in place while the exit gains its own entry, and the third
  // sets inherit, which removes the entry and leaves an empty map: inherit is stored as absence.
  const std::vector<Step> steps{
      {profileID, "tcpProbe", "off", {{CheckKind::tcpProbe, CheckOverride::off}}, {}},
      // An exit takes a check that never runs for it all the same.
      {helsinki.id,
       "profileRoutes",
       "on",
       {{CheckKind::tcpProbe, CheckOverride::off}},
       {{CheckKind::profileRoutes, CheckOverride::on}}},
      {profileID, "tcpProbe", "inherit", {}, {{CheckKind::profileRoutes, CheckOverride::on}}},
      // Inherit where nothing is set changes nothing.
      {profileID, "blackhole", "inherit", {}, {{CheckKind::profileRoutes, CheckOverride::on}}},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(command("settings.checkOverride",
                      {{"id", step.id.text()}, {"check", step.check}, {"value", step.value}})["ok"],
              JSONValue::object());
    ASSERT_TRUE(store->saved());
    EXPECT_EQ(store->saved()->profile(profileID)->checkOverrides.values(), step.profileAfter)
        << step.check << " " << step.value;
    EXPECT_EQ(store->saved()->exit(helsinki.id)->checkOverrides.values(), step.exitAfter)
        << step.check << " " << step.value;
  }
}

TEST_F(AgentModelTest, WatchdogPeriodsOutOfRangeAreStoredClamped) {
  greet();
  // The arguments go through the settings' own toJSON, so the field names and format follow the
  // type. The recovery action rides along to show that clamping the periods leaves the other
  // settings alone.
  auto settings = [](std::int64_t period, std::int64_t ping) {
    WatchdogSettings watchdog;
    watchdog.periodSeconds = period;
    watchdog.pingPeriodSeconds = ping;
    watchdog.recoveryAction = RecoveryAction::hard;
    return JSONValue{{"settings", watchdog.toJSON(JSONDates::secondsSince1970)}};
  };
  struct Case {
    std::int64_t period, ping;
    std::int64_t storedPeriod, storedPing;
  };
  // The period is kept within 5 to 300 seconds and the ping period within 1 to 60, each on its
  // own: 1 and 600 become 5 and 60. The extreme 64-bit values must land on the limits without
  // overflowing, and the last two rows show that the limits themselves pass unchanged.
  const std::vector<Case> cases{
      {1, 600, 5, 60},
      {4, 5, 5, 5},
      {301, 5, 300, 5},
      {std::numeric_limits<std::int64_t>::min(), 5, 5, 5},
      {15, 0, 15, 1},
      {15, 61, 15, 60},
      {15, std::numeric_limits<std::int64_t>::max(), 15, 60},
      {5, 60, 5, 60},
      {300, 1, 300, 1},
  };
  for (const Case& c : cases) {
    const JSONValue reply = command("settings.watchdog", settings(c.period, c.ping));
    // A value out of range is not an error: the command succeeds and the reply does not say that
    // the value was changed.
    ASSERT_TRUE(reply.contains("ok")) << c.period << " " << c.ping << ": " << reply.dump();
    EXPECT_EQ(reply["ok"], JSONValue::object());
    ASSERT_TRUE(store->saved());
    EXPECT_EQ(store->saved()->watchdog.periodSeconds, c.storedPeriod) << c.period;
    EXPECT_EQ(store->saved()->watchdog.pingPeriodSeconds, c.storedPing) << c.ping;
    EXPECT_EQ(store->saved()->watchdog.recoveryAction, RecoveryAction::hard);
  }
}

TEST_F(AgentModelTest, LaunchAtLoginFailuresAreShownOnceAsANotice) {
  greet();
  platform->launchAtLoginWorks = false;
  // On a system without the feature the command fails, but no notice is added.
  EXPECT_EQ(
      command("settings.launchAtLogin", {{"on", true}})["error"],
      JSONValue({{"code", "failed"}, {"message", "Автозапуск в этой системе не поддерживается"}}));
  EXPECT_TRUE(notices().empty());

  platform->launchAtLoginWorks = true;
  platform->refuseLaunchAtLogin = true;
  const std::string text =
      "Вход в систему не изменён: " +
      FileStoreError("/home/u/.config/autostart/pelorin.desktop", "write", EACCES).userText();
  // The same failure twice gives two error replies but a single notice, so repeated clicks do not
  // fill the list with copies.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(command("settings.launchAtLogin", {{"on", true}})["error"],
              JSONValue({{"code", "failed"}, {"message", text}}));
  }
  const std::vector<JSONValue> shown = notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["kind"], "error");
  EXPECT_EQ(shown[0]["text"], text);
  EXPECT_FALSE(platform->autostart);
}

TEST(TrustedFingerprintText, TheFormKeepsItsTextAndGainsTheMissingOnes) {
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  struct Case {
    std::string text;
    std::vector<std::string> trusted;
    std::string merged;
  };
  // Trusted fingerprints that the text lacks are appended one per line. Outer blanks are trimmed
  // only when something is appended: the first row turns "  a\n" into "a\nb", while the fourth
  // keeps its blanks. Colons and letter case do not matter when comparing, the comment line in the
  // last row survives, and b, listed twice there, is added once.
  const std::vector<Case> cases{
      {"  " + a + "\n", {a, b}, a + "\n" + b},
      {"", {b}, b},
      {"   \n", {b}, b},
      // Nothing missing: the text stays exactly as typed.
      {"  " + a + "\n", {a}, "  " + a + "\n"},
      // Written another way, it is still the same fingerprint.
      {"AA:" + std::string(62, 'A'), {a}, "AA:" + std::string(62, 'A')},
      {"# офис\n" + a, {b, c, b}, "# офис\n" + a + "\n" + b + "\n" + c},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(AgentModel::mergeTrustedText(each.text, each.trusted), each.merged) << each.text;
  }

  // The form of a profile the user is editing keeps every other edit, and a
  // clean form (draft equal to baseline) stays clean.
  ProfileDraft draft = ProfileDraft::init(testlab::sampleProfile("Офис"), "p", false, false);
  draft.trustedCertificatesText = a;
  draft.domainsText = "corp.example";
  ProfileDraft baseline = draft;
  // Both the draft and its baseline take the certificates. Given to the draft alone, the two would
  // differ and the form would look edited though the user typed nothing.
  for (ProfileDraft* form : {&draft, &baseline}) AgentModel::takeTrustedCertificates(*form, {a, b});
  EXPECT_EQ(draft, baseline);
  // The list in the profile and the text shown in the form are separate fields and have to change
  // together.
  EXPECT_EQ(draft.profile.trustedCertificates, (std::vector<std::string>{a, b}));
  EXPECT_EQ(draft.trustedCertificatesText, a + "\n" + b);
  EXPECT_EQ(draft.domainsText, "corp.example");
  EXPECT_EQ(draft.password, "p");
}

// The model over a client that talks to the fake daemon on a real socket.
class ModelAtTheDaemon : public ::testing::Test {
 protected:
  // Much as in the other fixture, but requests cross a socket and are answered on other threads.
  // It greets with minor version 7 itself, so a test calls greet only to change the version.
  void SetUp() override {
    L10n::setLanguage(AppLanguage::ru);
    PelorinConfiguration configuration;
    configuration.profiles = {office};
    configuration.exits = {helsinki};
    store = std::make_shared<testlab::MemoryConfigurationStore>(
        ConfigurationLoad::loaded(configuration));
    client = PelorinClient::make(
        queue,
        PelorinClient::Parts{DaemonSocketTransport::fromSocketPath(daemon.socketPath(), nullptr),
                             vault, store, nullptr, [] { return "pc"; }, queue.wallClock()});
    model = std::make_shared<AgentModel>(client, platform, queue.wallClock());
    dispatcher = std::make_shared<AgentDispatcher>(
        agentCommandTable(model),
        AgentHelloContext{"2.3.28", "linux", [this] { return model->capabilities(); }, nullptr});
    greet(7);
  }
  // Requests still on their way to the daemon hold the client, and their
  // replies come to the queue: it outlives them all.
  void TearDown() override {
    // The weak pointer keeps nothing alive; it tells when the last request in flight has let go of
    // the client. The queue is run inside the wait because the replies that release the client are
    // delivered there.
    std::weak_ptr<PelorinClient> held = client;
    dispatcher.reset();
    model.reset();
    client.reset();
    EXPECT_TRUE(testlab::waitUntil([&] {
      queue.runUntilIdle();
      return held.expired();
    })) << "the daemon client is still held";
  }

  // Runs the queue until the line is answered; the transport answers from
  // its own threads.
  JSONValue send(const std::string& line) {
    std::optional<std::string> reply;
    queue.runSync([&] { dispatcher->handleLine(line, [&](std::string text) { reply = text; }); });
    // The limit is in real time, since the virtual clock has no hold over the socket's threads.
    // Thirty seconds is the patience for a hang, not an expected duration; the loop ends as soon
    // as the reply is in.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!reply && std::chrono::steady_clock::now() < limit) {
      queue.runUntilIdle();
      if (!reply) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Whatever the command set going (a refresh after a switch) settles.
    for (int round = 0; round < 20; ++round) {
      // One idle queue proves little here, as a reply may still be on another thread. Twenty
      // rounds with a pause of at least 1 ms give such replies about 20 ms to reach the queue.
      queue.runUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!reply) {
      ADD_FAILURE() << "no reply to " << line;
      return JSONValue();
    }
    return parseJSON(*reply);
  }
  JSONValue command(const std::string& name, const JSONValue& args) {
    return send(JSONValue{{"cmd", name}, {"id", ++lastID}, {"args", args}}.dump());
  }
  void greet(int minor) {
    ASSERT_TRUE(
        send(
            R"({"cmd":"hello","id":1,"args":{"client":"ui","clientVersion":"1","protocol":{"major":1,"minor":)" +
            std::to_string(minor) + "}}}")
            .contains("ok"));
  }
  // Waits for the client's own completion callback, so what the daemon reports is known to the
  // model when this returns.
  void refresh() {
    bool finished = false;
    queue.runSync([&] { client->refresh([&] { finished = true; }); });
    ASSERT_TRUE(testlab::waitUntil([&] {
      queue.runUntilIdle();
      return finished;
    }));
  }
  // The daemon reports this certificate for the office's session.
  void reportCertificate(const std::string& sha256) {
    // setSessions replaces the daemon's list, so the office's session is then the only one. The
    // refresh is part of the step: a trust command is judged by the fingerprint the client last
    // received.
    SessionSnapshot session;
    session.id = office.id;
    session.status = ConnectionStatus::certificateUntrusted;
    session.certificateSHA256 = sha256;
    daemon.setSessions({session});
    refresh();
  }
  // Collects the switch requests in the order logged since the last daemon.clearLog(), which lets
  // a test check both their number and their contents.
  std::vector<HelperRequest::SetEnabled> switches() {
    std::vector<HelperRequest::SetEnabled> sent;
    for (const HelperRequest& request : daemon.requests()) {
      if (const auto* each = request.as<HelperRequest::SetEnabled>()) sent.push_back(*each);
    }
    return sent;
  }
  std::vector<JSONValue> notices() {
    const JSONValue list = send(R"({"cmd":"state","id":99})")["ok"]["notices"];
    return std::vector<JSONValue>(list.begin(), list.end());
  }

  // Declared before the queue and the client, so the socket's other end is still there while they
  // are destroyed.
  testlab::FakeDaemon daemon;
  VirtualWorkQueue queue;
  const InternalProfile office = testlab::sampleProfile("Офис");
  const ExitProfile helsinki = testlab::sampleExit("Рига");
  std::shared_ptr<testlab::MemoryVault> vault = std::make_shared<testlab::MemoryVault>();
  std::shared_ptr<testlab::MemoryConfigurationStore> store;
  std::shared_ptr<testlab::FakeAgentPlatform> platform = desktopPlatform();
  std::shared_ptr<PelorinClient> client;
  std::shared_ptr<AgentModel> model;
  std::shared_ptr<AgentDispatcher> dispatcher;
  std::int64_t lastID = 10;
};

// No slots coordinator is attached here, so even an interface of version 1.7 gets a plain success,
// for a profile and an exit alike.
TEST_F(ModelAtTheDaemon, SwitchesReachTheDaemonWithoutAQuestion) {
  struct Case {
    int minor;
    UUID id;
    bool on;
  };
  const std::vector<Case> cases{
      {7, office.id, true}, {7, office.id, false}, {7, helsinki.id, true}, {6, office.id, true}};
  for (const Case& c : cases) {
    greet(c.minor);
    // Greeting again and earlier rounds leave traces in the log; clearing it makes the count of
    // exactly one switch belong to this command.
    daemon.clearLog();
    EXPECT_EQ(command("connection.setEnabled", {{"id", c.id.text()}, {"on", c.on}})["ok"],
              JSONValue::object())
        << c.minor << " " << c.on;
    const auto sent = switches();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, c.id);
    EXPECT_EQ(sent[0].enabled, c.on);
  }
  // The user's answer to a gateway question switches on as well.
  daemon.clearLog();
  EXPECT_EQ(
      command("connection.connectGateway", {{"id", office.id.text()}, {"choice", "oneHour"}})["ok"],
      JSONValue::object());
  ASSERT_EQ(switches().size(), 1u);
  EXPECT_TRUE(switches()[0].enabled);
}

TEST_F(ModelAtTheDaemon, TrustStoresTheReportedFingerprintAndSwitchesOn) {
  // Letters and digits together make 64 hex characters; the digits stay as they are when the text
  // is put in upper case below.
  const std::string reported = std::string(32, 'a') + std::string(32, '0');
  reportCertificate(reported);
  daemon.clearLog();
  // As the interface may show it: upper case, byte pairs apart.
  std::string shown;
  // Builds "AA:AA:…:00", 32 pairs joined by 31 colons. What gets stored must be the 64 lower-case
  // characters the daemon reported, not this spelling.
  for (std::size_t at = 0; at < reported.size(); at += 2) {
    if (at) shown += ":";
    shown += static_cast<char>(std::toupper(reported[at]));
    shown += static_cast<char>(std::toupper(reported[at + 1]));
  }
  EXPECT_EQ(
      command("connection.trustCertificate", {{"id", office.id.text()}, {"sha256", shown}})["ok"],
      JSONValue({{"outcome", "saved"}}));
  ASSERT_TRUE(store->saved());
  EXPECT_EQ(store->saved()->profile(office.id)->trustedCertificates,
            std::vector<std::string>{reported});
  const auto sent = switches();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, office.id);
  EXPECT_TRUE(sent[0].enabled);
  // The daemon got the configuration with the trusted certificate first.
  const auto names = daemon.requestNames();
  const auto applied = std::ranges::find(names, "applyConfiguration");
  // If the configuration was never applied, the first search gives the end of the list, which is
  // not less than anything in it, so a missing request fails here as well as a late one.
  EXPECT_LT(applied, std::ranges::find(names, "setEnabled"));
  EXPECT_TRUE(notices().empty());
}

TEST_F(ModelAtTheDaemon, AnUntrustedAnswerChangesNothingAndIsShownOnce) {
  const std::string reported(64, 'b');
  struct Case {
    std::string label;
    std::string id;
    std::optional<std::string> sha256;
    std::string message;
    bool noticed;  // also shown as an error notice
  };
  // The order of rows matters: the second repeats the first and must not add a second notice. One
  // digit short counts as no fingerprint at all. The last row lacks a fingerprint too but reports
  // the deleted connection, so the id is looked up first.
  const std::vector<Case> cases{
      {"another certificate", office.id.text(), std::string(64, 'c'),
       "Сертификат изменился, проверьте ещё раз", true},
      {"the same again", office.id.text(), std::string(64, 'c'),
       "Сертификат изменился, проверьте ещё раз", true},
      {"63 digits count as none", office.id.text(), std::string(63, 'b'),
       "Интерфейс не прислал отпечаток сертификата: обновите Пелорин", false},
      {"no fingerprint", office.id.text(), std::nullopt,
       "Интерфейс не прислал отпечаток сертификата: обновите Пелорин", false},
      {"a deleted connection", UUID::random().text(), std::nullopt, "Подключение уже удалено",
       true},
  };
  reportCertificate(reported);
  for (const Case& c : cases) {
    daemon.clearLog();
    JSONValue args{{"id", c.id}};
    // Without a value the key is left out of the arguments, not sent as null.
    if (c.sha256) args["sha256"] = *c.sha256;
    EXPECT_EQ(command("connection.trustCertificate", args)["ok"],
              JSONValue({{"outcome", "failed"}, {"message", c.message}}))
        << c.label;
    EXPECT_TRUE(switches().empty()) << c.label;
    // Nothing has been saved since the fixture was built, so an empty store proves that no row
    // wrote a configuration.
    EXPECT_FALSE(store->saved()) << c.label;
    const std::vector<JSONValue> shown = notices();
    // Notices pile up from row to row, so the test counts those with this text and not the whole
    // list.
    EXPECT_EQ(std::ranges::count_if(shown,
                                    [&](const JSONValue& notice) {
                                      return notice["text"] == c.message &&
                                             notice["kind"] == "error";
                                    }),
              c.noticed ? 1 : 0)
        << c.label;
  }

  // A session the daemon reports no certificate for.
  daemon.setSessions({});
  refresh();
  // The fingerprint is the one that was right a moment ago, but with no certificate reported there
  // is nothing to compare it with, and the trust is refused.
  EXPECT_EQ(command("connection.trustCertificate",
                    {{"id", office.id.text()}, {"sha256", reported}})["ok"],
            JSONValue({{"outcome", "failed"},
                       {"message", "Служба не прислала отпечаток: включите подключение ещё раз"}}));
  EXPECT_FALSE(store->saved());
}

TEST_F(ModelAtTheDaemon, ATrustReachesTheOpenFormWithoutMakingItDirty) {
  const std::string first(64, 'd'), reported(64, 'e');
  // One fingerprint is in place before the form opens, to show that the new one is added after it
  // and does not replace it.
  queue.runSync([&] {
    PelorinConfiguration configuration = client->configuration();
    configuration.profile(office.id)->trustedCertificates = {first};
    client->setConfiguration(configuration);
  });
  const JSONValue target{{"kind", "profile"}, {"id", office.id.text()}};
  const JSONValue opened = command("edit.open", {{"target", target}})["ok"];
  ASSERT_EQ(opened["profile"]["trustedCertificatesText"], first) << opened.dump();
  reportCertificate(reported);
  const JSONValue reply = command("connection.trustCertificate",
                                  {{"id", office.id.text()}, {"sha256", reported}})["ok"];
  EXPECT_EQ(reply["outcome"], "saved");
  // The trust reply brings the open form along, already updated, so the interface need not ask for
  // it separately. Text and list both hold the old fingerprint and then the new one.
  EXPECT_EQ(reply["edit"]["profile"]["trustedCertificatesText"], first + "\n" + reported);
  EXPECT_EQ(reply["edit"]["profile"]["profile"]["trustedCertificates"],
            JSONValue::array({first, reported}));
  // The form stays clean because its baseline received the fingerprint as well as its draft.
  EXPECT_EQ(reply["edit"]["isDirty"], false);
}

TEST_F(ModelAtTheDaemon, AnImportedExitBringsOnlyCheckedRoutesIntoTheOwnSet) {
  // The path is resolved against the working directory, so the test has to be run from a directory
  // that sits beside imports.
  const std::string path =
      std::filesystem::absolute("../imports/testdata/exit_code_excluded.json").string();
  const JSONValue reply = command("edit.importExit", {{"path", path}})["ok"];
  ASSERT_TRUE(reply.contains("created")) << reply.dump();
  EXPECT_EQ(reply["created"]["kind"], "exit");
  EXPECT_EQ(reply["importedWithoutKey"], true);
  // Of the routes in the file only this one passed the check. The refused ones are not dropped
  // silently; they come back as notes on the form, checked next.
  EXPECT_EQ(reply["directAdditions"], JSONValue::array({"198.51.100.0/24"}));

  const JSONValue edits = send(R"({"cmd":"state","id":98})")["ok"]["edits"];
  ASSERT_EQ(edits.size(), 1u);
  const JSONValue notes = edits[0]["notes"];
  ASSERT_EQ(notes.size(), 2u) << notes.dump();
  // The index moves along with the routes, so the notes must keep this order. Each note has to
  // name its route and give the checker's own reason, taken from DirectEntryCheck so that a change
  // of wording does not break the test.
  for (std::size_t index = 0; const char* route : {"10.0.0.0/7", "127.0.0.0/8"}) {
    const DirectEntryCheck::Outcome checked = DirectEntryCheck::check(route);
    ASSERT_TRUE(checked.problem()) << route;
    const std::string note = notes[index++];
    EXPECT_NE(note.find(route), std::string::npos) << note;
    EXPECT_NE(note.find(checked.problem()->message), std::string::npos) << note;
  }

  daemon.clearLog();
  const JSONValue saveReply = command("edit.save", {{"target", reply["created"]}})["ok"];
  EXPECT_EQ(saveReply["outcome"], "saved") << saveReply.dump();
  ASSERT_TRUE(store->saved());
  const PelorinConfiguration& saved = *store->saved();
  // Flattened to "set: entry" lines, so one comparison shows the set the route landed in and that
  // nothing else was added.
  std::vector<std::string> direct;
  for (const OwnDirectSet& set : saved.direct.ownSets) {
    for (const DirectEntry& entry : set.entries) direct.push_back(set.name + ": " + entry.value);
  }
  EXPECT_EQ(direct, std::vector<std::string>{"Мои записи: 198.51.100.0/24"});
  // The exit the fixture started with and the imported one.
  EXPECT_EQ(saved.exits.size(), 2u);
  // What the service is sent passes the service's own checks.
  for (const auto& problem : ConfigurationValidator::problems(saved, std::nullopt, false))
    ADD_FAILURE() << problem.text();
  const auto names = daemon.requestNames();
  EXPECT_NE(std::ranges::find(names, "applyConfiguration"), names.end());
  EXPECT_TRUE(notices().empty());
}

// Opening a named pipe for reading normally waits for a writer, and /dev/zero never ends. The kind
// of file therefore has to be checked before reading, or the agent would hang.
TEST_F(ModelAtTheDaemon, ImportsRefuseFilesThatAreNotRegularAtOnce) {
  testlab::TempDirectory folder;
  const std::string fifo = folder.file("exit.conf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(command("edit.importExit", {{"path", path}})["ok"],
              JSONValue({{"problem", "Файл не прочитан: это не обычный файл"},
                         {"importedWithoutKey", false},
                         {"directAdditions", JSONValue::array()}}))
        << path;
    // Five seconds is far more than a refusal takes, yet far less than the limit in send, so a
    // blocked read is caught here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << path;
  }
  // With several files the problems are listed per file, in the order of the paths and by file
  // name alone, without the folder.
  EXPECT_EQ(command("edit.importForti", {{"paths", {fifo, "/dev/zero"}}})["ok"],
            JSONValue({{"created", JSONValue::array()},
                       {"problems",
                        {"«exit.conf»: это не обычный файл", "«zero»: это не обычный файл"}}}));
  EXPECT_TRUE(send(R"({"cmd":"state","id":98})")["ok"]["edits"].empty());
  // Arguments of the wrong JSON type, a number for a path and a single string for a list, are a
  // command error and not a problem with a file.
  for (const auto& [name, args] : {std::pair{"edit.importExit", JSONValue{{"path", 7}}},
                                   std::pair{"edit.importForti", JSONValue{{"paths", "/a"}}}}) {
    EXPECT_EQ(command(name, args)["error"]["code"], "invalidArguments") << name;
  }
}

TEST_F(ModelAtTheDaemon, AnOpenfortivpnListOverTheCapOpensNothing) {
  const std::string readable =
      std::filesystem::absolute("../../core/importing/testdata/openfortivpn-every-key.conf")
          .lexically_normal()
          .string();
  // The same readable file 101 times, one over the limit of 100, so the count is the only possible
  // reason for refusal. The whole list is turned down; the first 100 are not opened.
  const JSONValue paths(std::vector<std::string>(ConnectionImports::kMaxFortiFiles + 1, readable));
  EXPECT_EQ(
      command("edit.importForti", {{"paths", paths}})["ok"],
      JSONValue({{"created", JSONValue::array()},
                 {"problems", {"Слишком много файлов за один раз: 101. Выберите не больше 100"}}}));
  EXPECT_TRUE(send(R"({"cmd":"state","id":98})")["ok"]["edits"].empty());
}

// The missing file stands between two good ones on purpose: it is reported as a problem, and the
// file after it is still opened.
TEST_F(ModelAtTheDaemon, OpenfortivpnFilesOpenOneFormEachInPathOrder) {
  const auto fixture = [](const std::string& name) {
    return std::filesystem::absolute("../../core/importing/testdata/" + name)
        .lexically_normal()
        .string();
  };
  testlab::TempDirectory folder;
  const JSONValue reply =
      command("edit.importForti", {{"paths",
                                    {fixture("windows-bom-crlf.conf"), folder.file("missing.conf"),
                                     fixture("openfortivpn-every-key.conf")}}})["ok"];
  ASSERT_EQ(reply["created"].size(), 2u) << reply.dump();
  EXPECT_EQ(reply["problems"], JSONValue::array({"«missing.conf»: файл не найден"}));
  const JSONValue edits = send(R"({"cmd":"state","id":98})")["ok"]["edits"];
  ASSERT_EQ(edits.size(), 2u);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"windows-bom-crlf.conf", "gw.corp.test"}, {"openfortivpn-every-key.conf", "vpn-gateway"}};
  for (std::size_t index = 0; index < expected.size(); ++index) {
    // Entries of created and the open forms match index by index, so the interface can go from the
    // reply straight to the right form.
    EXPECT_EQ(edits[index]["target"], reply["created"][index]);
    EXPECT_EQ(edits[index]["importedFrom"], expected[index].first);
    EXPECT_EQ(edits[index]["profile"]["profile"]["host"], expected[index].second);
    EXPECT_EQ(edits[index]["profile"]["isNew"], true);
  }
  EXPECT_FALSE(edits[1]["notes"].empty());
}

// A form left open for a deleted connection could be saved later and refer to something that is
// gone, so the forms of both kinds must close with their connection.
TEST_F(ModelAtTheDaemon, DeletingAConnectionClosesItsOpenForms) {
  for (const auto& [kind, id] : {std::pair{"profile", office.id}, std::pair{"exit", helsinki.id}}) {
    const JSONValue opened =
        command("edit.open", {{"target", {{"kind", kind}, {"id", id.text()}}}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  }
  ASSERT_EQ(send(R"({"cmd":"state","id":98})")["ok"]["edits"].size(), 2u);
  for (const UUID& id : {office.id, helsinki.id}) {
    EXPECT_EQ(command("connection.delete", {{"id", id.text()}})["ok"], JSONValue::object());
  }
  EXPECT_TRUE(send(R"({"cmd":"state","id":98})")["ok"]["edits"].empty());
  ASSERT_TRUE(store->saved());
  EXPECT_TRUE(store->saved()->profiles.empty());
  EXPECT_TRUE(store->saved()->exits.empty());
  // A second delete of the same id gets notFound, like an id that never existed.
  EXPECT_EQ(command("connection.delete", {{"id", office.id.text()}})["error"]["code"], "notFound");
}

}  // namespace
}  // namespace pelorin::agent_model_test
