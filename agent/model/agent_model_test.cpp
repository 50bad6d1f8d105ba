#include "agent/model/agent_model.h"

#include <gtest/gtest.h>

#include "core/dispatch/virtual_work_queue.h"
#include "core/json/json_text.h"
#include "core/platform/file_storing.h"
#include "core/text/l10n.h"
#include "core/validation/wireguard_key.h"
#include "testlab/daemon/client_fakes.h"

namespace pelorin::agent_model_test {
namespace {

using testlab::ScriptedTransport;

class FakePlatform final : public AgentPlatform {
 public:
  std::string name() const override { return "linux"; }
  std::string appVersion() const override { return "2.3.28"; }
  std::string siteHost() const override { return ""; }
  std::string logDirectory() const override { return "/var/log/pelorin"; }
  bool launchAtLoginSupported() const override { return true; }
  bool launchAtLogin() const override { return autostart; }
  void setLaunchAtLogin(bool on) override {
    if (refuse) throw FileStoreError("/home/u/.config/autostart/pelorin.desktop", "write", EACCES);
    autostart = on;
  }
  void open(const std::string& url, std::function<void(bool)> done) override {
    opened.push_back(url);
    done(browserWorks);
  }
  std::optional<ProtectionNoticeInfo> protectionNotice() const override { return std::nullopt; }
  std::optional<std::string> secretsStorageNote() const override { return std::nullopt; }

  bool autostart = false;
  bool refuse = false;
  bool browserWorks = true;
  std::vector<std::string> opened;
};

// The model behind a dispatcher, over a client whose service the test
// scripts: every reply is read as the interface would read it.
class AgentModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L10n::setLanguage(AppLanguage::ru);
    transport->setAnswer([this](
                             const HelperRequest& request) -> std::optional<HelperTransportResult> {
      if (serviceGone) return ScriptedTransport::unreachable();
      if (request.as<HelperRequest::Hello>()) {
        return HelperResponse{HelperResponse::Hello{HelperInfo{"2.3.28", serviceProtocol, "d"}}};
      }
      if (request.as<HelperRequest::Snapshot>()) {
        return HelperResponse{HelperResponse::Snapshot{EngineSnapshot{}}};
      }
      if (holdSwitches && request.as<HelperRequest::SetEnabled>()) return std::nullopt;
      return HelperResponse::ok();
    });
    PelorinConfiguration configuration;
    InternalProfile profile = InternalProfile::makeNew();
    profile.name = "Офис";
    profile.host = "vpn.example.com";
    profileID = profile.id;
    configuration.profiles.push_back(profile);
    store = std::make_shared<testlab::MemoryConfigurationStore>(
        ConfigurationLoad::loaded(configuration));
    client =
        PelorinClient::make(queue, PelorinClient::Parts{transport, vault, store, nullptr,
                                                        [] { return "pc"; }, queue.wallClock()});
    model = std::make_shared<AgentModel>(client, platform, queue.wallClock());
    dispatcher = std::make_shared<AgentDispatcher>(
        agentCommandTable(model),
        AgentHelloContext{"2.3.28", "linux", [this] { return model->capabilities(); }, nullptr});
  }
  void TearDown() override {
    model->cancelTasks();
    queue.runUntilIdle();
  }

  void greet(int minor = 7) {
    ASSERT_TRUE(
        send(
            R"({"cmd":"hello","id":1,"args":{"client":"ui","clientVersion":"1","protocol":{"major":1,"minor":)" +
            std::to_string(minor) + "}}}")
            .contains("ok"));
  }
  // The reply, once the queue has run everything it can.
  JSONValue send(const std::string& line) {
    std::optional<std::string> reply;
    queue.runSync([&] { dispatcher->handleLine(line, [&](std::string text) { reply = text; }); });
    queue.runUntilIdle();
    if (!reply) return JSONValue();
    return parseJSON(*reply);
  }
  std::string idArgs(const UUID& id) { return R"({"id":")" + id.text() + R"("})"; }

  VirtualWorkQueue queue;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<testlab::MemoryVault> vault = std::make_shared<testlab::MemoryVault>();
  std::shared_ptr<testlab::MemoryConfigurationStore> store;
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  std::shared_ptr<PelorinClient> client;
  std::shared_ptr<AgentModel> model;
  std::shared_ptr<AgentDispatcher> dispatcher;
  UUID profileID;
  bool serviceGone = false;
  bool holdSwitches = false;
  std::int64_t serviceProtocol = 3;
};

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
  EXPECT_TRUE(transport->names().empty());
}

TEST_F(AgentModelTest, SwitchingAnswersByTheInterfacesProtocolAndReachesTheService) {
  greet(6);
  const std::string on = R"({"cmd":"connection.setEnabled","id":2,"args":{"id":")" +
                         profileID.text() + R"(","on":true}})";
  EXPECT_EQ(send(on)["ok"], JSONValue::object());
  const auto names = transport->names();
  EXPECT_NE(std::find(names.begin(), names.end(), "setEnabled"), names.end());
  greet(7);
  EXPECT_EQ(send(on)["ok"], JSONValue::object());
  EXPECT_EQ(
      send(R"({"cmd":"connection.connectGateway","id":3,"args":{"id":")" + profileID.text() +
           R"(","choice":"TenMinutes"}})")["error"],
      JSONValue({{"code", "invalidArguments"}, {"message", "Неизвестный срок паузы: TenMinutes"}}));
}

TEST_F(AgentModelTest, TheStateShowsTheLinkAndTheRowsInTheConfigurationsOrder) {
  greet();
  serviceGone = true;
  model->startTasks();
  queue.runUntilIdle();
  JSONValue state = send(R"({"cmd":"state","id":2})")["ok"];
  EXPECT_EQ(state["link"]["kind"], "unreachable");
  EXPECT_EQ(state["blocker"]["kind"], "noService");
  EXPECT_EQ(state["badge"], "!");
  ASSERT_EQ(state["rows"].size(), 1u);
  EXPECT_EQ(state["rows"][0]["id"], profileID.text());
  EXPECT_EQ(state["app"]["logDirectory"], "/var/log/pelorin");

  serviceGone = false;
  queue.advance(Seconds(AgentModel::kRefreshSeconds + 0.1));
  queue.runUntilIdle();
  state = send(R"({"cmd":"state","id":3})")["ok"];
  EXPECT_EQ(state["link"], JSONValue({{"kind", "ready"}, {"serviceVersion", "2.3.28"}}));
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
  platform->refuse = true;
  EXPECT_EQ(
      send(R"({"cmd":"settings.launchAtLogin","id":3,"args":{"on":false}})")["error"]["message"],
      "Вход в систему не изменён: " +
          FileStoreError("/home/u/.config/autostart/pelorin.desktop", "write", EACCES).userText());

  EXPECT_EQ(send(R"({"cmd":"system.open","id":4,"args":{"url":" HTTPS://example.org/a\n"}})")["ok"],
            JSONValue({{"ok", true}}));
  platform->browserWorks = false;
  EXPECT_EQ(send(R"({"cmd":"system.open","id":5,"args":{"url":"http://example.org"}})")["ok"],
            JSONValue({{"ok", false}, {"message", "Браузер не открылся"}}));
  for (const char* refused : {"ftp://example.org", "file:///etc/passwd", "example.org"}) {
    JSONValue request{{"cmd", "system.open"}, {"id", 6}, {"args", {{"url", refused}}}};
    EXPECT_EQ(send(request.dump())["error"]["code"], "invalidArguments") << refused;
  }
  EXPECT_EQ(platform->opened,
            (std::vector<std::string>{"HTTPS://example.org/a", "http://example.org"}));
}

TEST_F(AgentModelTest, QuitAndSmallCommands) {
  greet();
  EXPECT_EQ(send(R"({"cmd":"transfer.importCancel","id":2})")["ok"], JSONValue::object());
  EXPECT_EQ(
      send(R"({"cmd":"exit.cancelServerScript","id":3,"args":)" + idArgs(profileID) + "}")["ok"],
      JSONValue({{"ok", false}}));
  EXPECT_EQ(send(R"({"cmd":"logs.clear","id":4})")["ok"], JSONValue({{"cleared", true}}));
  // Every call draws new keys; the public key belongs to the private one.
  const JSONValue keys = send(R"({"cmd":"exit.generateKeys","id":6})")["ok"];
  EXPECT_EQ(keys["publicKey"],
            WireGuardKey::publicKey(keys["privateKey"].get<std::string>()).value_or("-"));
  EXPECT_NE(keys["presharedKey"], keys["privateKey"]);
  EXPECT_NE(send(R"({"cmd":"exit.generateKeys","id":7})")["ok"]["privateKey"], keys["privateKey"]);
  transport->clear();
  // Tear-down on quit is off: nothing is turned off.
  EXPECT_EQ(send(R"({"cmd":"app.quit","id":5})")["ok"], JSONValue::object());
  EXPECT_TRUE(dispatcher->quitRequested());
  for (const std::string& name : transport->names()) EXPECT_NE(name, "disableAll");
}

TEST_F(AgentModelTest, StateIsAnsweredWhileASwitchWaitsForTheService) {
  greet();
  holdSwitches = true;
  std::optional<std::string> switched;
  const std::string on = R"({"cmd":"connection.setEnabled","id":2,"args":{"id":")" +
                         profileID.text() + R"(","on":true}})";
  queue.runSync([&] { dispatcher->handleLine(on, [&](std::string text) { switched = text; }); });
  queue.runUntilIdle();
  EXPECT_FALSE(switched);
  EXPECT_EQ(send(R"({"cmd":"state","id":3})")["id"], 3);
  ASSERT_GE(transport->heldCount(), 1u);
  transport->reply(transport->heldCount() - 1, HelperResponse::ok());
  queue.runUntilIdle();
  ASSERT_TRUE(switched);
  EXPECT_EQ(parseJSON(*switched), JSONValue({{"id", 2}, {"ok", JSONValue::object()}}));
}

TEST_F(AgentModelTest, AServiceOfAnotherProtocolIsShownAsIncompatible) {
  greet();
  serviceProtocol = 4;
  model->startTasks();
  queue.runUntilIdle();
  const JSONValue state = send(R"({"cmd":"state","id":2})")["ok"];
  EXPECT_EQ(state["link"]["kind"], "incompatible");
  EXPECT_EQ(state["blocker"]["kind"], "incompatible");
  EXPECT_EQ(state["blocker"]["title"], "Служба Пелорина другой версии");
  EXPECT_EQ(state["blocker"]["guidance"], state["link"]["message"]);
  EXPECT_EQ(state["badge"], "!");
}

}  // namespace
}  // namespace pelorin::agent_model_test
