// The model of an agent assembled as serve mode does it, with its one-device
// gateways: the daemon client and the slot coordinator as AgentAssembly::make
// joins them, against the fake daemon on a socket and the fake site on
// loopback. (Here rather than beside the assembly: the daemon transport leaves
// a timer thread behind, which the signal tests there must not meet.)

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/app/agent_assembly.h"
#include "agent/app/agent_environment.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/json/json_text.h"
#include "core/protocol/build_version.h"
#include "core/site/device_identifier.h"
#include "core/site/gateway_slots_http.h"
#include "core/store/local_file_store.h"
#include "core/store/profile_store.h"
#include "core/text/language_scope.h"
#include "platform-linux/process/posix_command_runner.h"
#include "testlab/daemon/fake_daemon.h"
#include "testlab/requirements.h"
#include "testlab/site/fake_site.h"
#include "testlab/site/test_device_key.h"
#include "testlab/temp_directory.h"
#include "testlab/wait_until.h"

namespace pelorin::assembled_gateway_slots_test {
namespace {

// An agent assembled as serve mode does it, with every file in a temporary
// folder, the secrets in a file of the user's choice (no secret service)
// and the site at `siteHost` when given. Commands go through the agent's
// dispatcher as the interface sends them.
class AssembledAgent {
 public:
  AssembledAgent(const testlab::TempDirectory& folder, const std::string& daemonSocket,
                 std::optional<std::string> siteHost) {
    AgentAssembly::Inputs inputs;
    inputs.options.profiles = profilesFile(folder);
    inputs.options.secretsFile = folder.file("config/pelorin/secrets.json");
    inputs.options.logDirectory = folder.file("logs");
    inputs.options.daemonSocket = daemonSocket;
    inputs.options.siteHost = std::move(siteHost);
    inputs.environment = {{"HOME", folder.path().string()},
                          {"XDG_CONFIG_HOME", folder.file("config")}};
    inputs.home = folder.path().string();
    inputs.runner = std::make_shared<PosixCommandRunner>(inputs.environment);
    inputs.agentConfigurationFile = folder.file("agent.json");
    inputs.runDirectory = folder.file("run");
    assembly = AgentAssembly::make(queue, inputs);
    assembly->chooseSecretsStore(queue);
    queue.runUntilIdle();
    dispatcher = std::make_shared<AgentDispatcher>(
        agentCommandTable(assembly->model),
        AgentHelloContext{"2.3.28", "linux", [this] { return assembly->model->capabilities(); },
                          nullptr});
    EXPECT_TRUE(send(R"({"cmd":"hello","id":1,"args":{"client":"ui","clientVersion":"1",)"
                     R"("protocol":{"major":1,"minor":7}}})")
                    .contains("ok"));
    refresh();
  }
  // Requests still on their way to the daemon hold the client, and their
  // replies come to the queue: it outlives them all.
  ~AssembledAgent() {
    std::weak_ptr<PelorinClient> client = assembly->client;
    dispatcher.reset();
    assembly.reset();
    EXPECT_TRUE(testlab::waitUntil([&] {
      queue.runUntilIdle();
      return client.expired();
    })) << "the daemon client is still held";
  }

  static std::string profilesFile(const testlab::TempDirectory& folder) {
    return folder.file("config/pelorin/profiles.json");
  }

  // The reply to one line; the daemon and the site answer from threads of
  // their own, so the queue runs until the reply and what it set going are
  // done.
  JSONValue send(const std::string& line) {
    std::optional<std::string> reply;
    queue.runSync([&] { dispatcher->handleLine(line, [&](std::string text) { reply = text; }); });
    EXPECT_TRUE(testlab::waitUntil([&] {
      queue.runUntilIdle();
      return reply.has_value();
    })) << line;
    for (int round = 0; round < 20; ++round) {
      queue.runUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return reply ? parseJSON(*reply) : JSONValue();
  }
  JSONValue command(const std::string& name, const JSONValue& args) {
    return send(JSONValue{{"cmd", name}, {"id", ++lastID_}, {"args", args}}.dump());
  }
  void refresh() {
    bool finished = false;
    queue.runSync([&] { assembly->client->refresh([&] { finished = true; }); });
    EXPECT_TRUE(testlab::waitUntil([&] {
      queue.runUntilIdle();
      return finished;
    }));
  }

  VirtualWorkQueue queue;
  std::shared_ptr<AgentAssembly> assembly;
  std::shared_ptr<AgentDispatcher> dispatcher;

 private:
  std::int64_t lastID_ = 10;
};

// The slot tickets the agent keeps beside its profiles file; none: an
// empty object.
std::filesystem::path ticketsFile(const testlab::TempDirectory& folder) {
  return std::filesystem::path(AssembledAgent::profilesFile(folder)).parent_path() /
         "gateway-slots.json";
}
JSONValue tickets(const testlab::TempDirectory& folder) {
  if (!std::filesystem::exists(ticketsFile(folder))) return JSONValue::object();
  std::ifstream file(ticketsFile(folder));
  return parseJSON(std::string(std::istreambuf_iterator<char>(file), {}));
}

class AssemblyGatewaySlots : public ::testing::Test {
 protected:
  void SetUp() override {
    // The assembled transport talks only to a daemon socket held by root.
    PELORIN_REQUIRE_ROOT();
    office.name = "Office";
    office.host = "vpn.example.com";
    office.singleDevice = true;
    PelorinConfiguration configuration;
    configuration.profiles = {office};
    ProfileStore(AssembledAgent::profilesFile(folder), std::make_shared<LocalFileStore>())
        .save(configuration);
  }

  std::vector<HelperRequest::SetEnabled> switches() const {
    std::vector<HelperRequest::SetEnabled> sent;
    for (const HelperRequest& request : daemon.requests()) {
      if (const auto* each = request.as<HelperRequest::SetEnabled>()) sent.push_back(*each);
    }
    return sent;
  }

  LanguageScope russian{AppLanguage::ru};
  testlab::TempDirectory folder;
  testlab::FakeDaemon daemon;
  InternalProfile office = InternalProfile::makeNew();
};

TEST_F(AssemblyGatewaySlots, AGatewayHeldByAnotherDeviceAsksThenTheChoiceTakesItOver) {
  testlab::FakeSite site;
  AssembledAgent agent(folder, daemon.socketPath(), site.host());
  ASSERT_TRUE(agent.assembly->gatewaySlots);
  const Bytes ourKey = agent.assembly->identity->publicKey();
  ASSERT_EQ(ourKey.size(), 65u);
  const std::string us = site.addDevice(ourKey);

  // The user's other computer holds the gateway.
  auto desk = std::make_shared<testlab::TestDeviceKey>();
  const std::string deskID = site.addDevice(desk->publicKey());
  GatewaySlotsHTTP deskSlots(
      site.address(), desk, [deskID] { return deskID; }, "test", nullptr, [] { return now(); });
  deskSlots.claim(GatewaySlotID::make(office.id), "Рабочий стол", std::nullopt);
  daemon.clearLog();

  const JSONValue asked =
      agent.command("connection.setEnabled", {{"id", office.id.text()}, {"on", true}})["ok"];
  ASSERT_TRUE(asked.contains("ask")) << asked.dump();
  EXPECT_EQ(asked["ask"]["title"], "Шлюз «Office» занят");
  EXPECT_EQ(asked["ask"]["holder"], "Рабочий стол");
  EXPECT_TRUE(switches().empty()) << "the daemon gets nothing while the user decides";

  EXPECT_EQ(agent.command("connection.connectGateway",
                          {{"id", office.id.text()}, {"choice", "oneHour"}})["ok"],
            JSONValue::object());
  const auto on = switches();
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0].id, office.id);
  EXPECT_TRUE(on[0].enabled);

  // This device took the slot under its machine model, signed with its own
  // key, and paused the other one for an hour.
  const std::vector<GatewaySlotState> seen = deskSlots.list();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(seen[0].holder);
  EXPECT_EQ(seen[0].holder->device, us);
  EXPECT_EQ(seen[0].holder->name, AgentEnvironment::machineModel());
  ASSERT_TRUE(seen[0].pause);
  EXPECT_EQ(seen[0].pause->byName, AgentEnvironment::machineModel());
  EXPECT_FALSE(seen[0].pause->manual);
  EXPECT_NEAR(static_cast<double>(seen[0].pause->remaining.value_or(0)), 3600, 10);
  int ourSignedRequests = 0;
  for (const JSONValue& entry : site.log()) {
    if (entry["headers"].value("X-Pelorin-Device", "") != us) continue;
    ++ourSignedRequests;
    EXPECT_TRUE(entry["verified"].get<bool>()) << entry.dump();
    EXPECT_EQ(entry["headers"]["User-Agent"], "Pelorin/" + std::string(kBuildVersion) + " (linux)");
  }
  EXPECT_GE(ourSignedRequests, 2) << "the list and the claim";
  const JSONValue kept = tickets(folder);
  ASSERT_TRUE(kept.contains(office.id.text())) << kept.dump();
  EXPECT_EQ(kept[office.id.text()]["slot"], GatewaySlotID::make(office.id));

  // Off: the daemon first, then the slot goes back and the ticket is gone.
  daemon.clearLog();
  EXPECT_EQ(agent.command("connection.setEnabled", {{"id", office.id.text()}, {"on", false}})["ok"],
            JSONValue::object());
  ASSERT_EQ(switches().size(), 1u);
  EXPECT_FALSE(switches()[0].enabled);
  EXPECT_EQ(tickets(folder), JSONValue::object());
  ASSERT_TRUE(testlab::waitUntil([&] {
    agent.queue.runUntilIdle();
    const std::vector<GatewaySlotState> after = deskSlots.list();
    return after.size() == 1 && !after[0].holder;
  }));
}

TEST_F(AssemblyGatewaySlots, AFreeGatewayIsClaimedAndASiteThatIsDownDoesNotStopTheSwitch) {
  struct Case {
    std::string what;
    bool siteUp;
    std::size_t tickets;
  };
  const std::vector<Case> cases{{"free slot", true, 1}, {"site down", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testlab::TempDirectory own;
    PelorinConfiguration configuration;
    configuration.profiles = {office};
    ProfileStore(AssembledAgent::profilesFile(own), std::make_shared<LocalFileStore>())
        .save(configuration);
    std::optional<testlab::FakeSite> site;
    if (c.siteUp) site.emplace();
    AssembledAgent agent(own, daemon.socketPath(), site ? site->host() : "127.0.0.1:9");
    if (site) site->addDevice(agent.assembly->identity->publicKey());
    daemon.clearLog();

    // Twice: the site's silence is told once.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(
          agent.command("connection.setEnabled", {{"id", office.id.text()}, {"on", true}})["ok"],
          JSONValue::object());
    }
    ASSERT_EQ(switches().size(), 2u);
    EXPECT_TRUE(switches()[0].enabled);
    EXPECT_EQ(tickets(own).size(), c.tickets);
    const JSONValue notices = agent.send(R"({"cmd":"state","id":99})")["ok"]["notices"];
    const auto warnings = std::ranges::count_if(notices, [](const JSONValue& notice) {
      return notice["text"].get<std::string>().starts_with(
          "Сайт Пелорина не ответил, шлюз подключается без договорённости с другими "
          "устройствами: ");
    });
    EXPECT_EQ(warnings, c.siteUp ? 0 : 1) << notices.dump();
  }
}

TEST_F(AssemblyGatewaySlots, ASessionThrownOutByAnotherDeviceIsPausedForIt) {
  testlab::FakeSite site;
  AssembledAgent agent(folder, daemon.socketPath(), site.host());
  site.addDevice(agent.assembly->identity->publicKey());
  auto desk = std::make_shared<testlab::TestDeviceKey>();
  const std::string deskID = site.addDevice(desk->publicKey());
  GatewaySlotsHTTP deskSlots(
      site.address(), desk, [deskID] { return deskID; }, "test", nullptr, [] { return now(); });

  ASSERT_EQ(agent.command("connection.setEnabled", {{"id", office.id.text()}, {"on", true}})["ok"],
            JSONValue::object());
  ASSERT_EQ(tickets(folder).size(), 1u) << "this device holds the gateway";
  deskSlots.claim(GatewaySlotID::make(office.id), "Рабочий стол", GatewayPauseChoice::tenMinutes);

  // The gateway threw this device's session out; the daemon reports it.
  SessionSnapshot kicked;
  kicked.id = office.id;
  kicked.enabled = true;
  kicked.status = ConnectionStatus::reconnecting;
  kicked.kickedAt = now();
  daemon.setSessions({kicked});
  daemon.clearLog();
  agent.refresh();
  std::optional<HelperRequest::Pause> paused;
  ASSERT_TRUE(testlab::waitUntil([&] {
    agent.queue.runUntilIdle();
    for (const HelperRequest& request : daemon.requests()) {
      if (const auto* each = request.as<HelperRequest::Pause>()) paused = *each;
    }
    return paused.has_value();
  }));
  EXPECT_EQ(paused->id, office.id);
  ASSERT_TRUE(paused->pause);
  EXPECT_EQ(paused->pause->holder, "Рабочий стол");
  EXPECT_FALSE(paused->pause->manual);
  ASSERT_TRUE(paused->pause->until);
  EXPECT_NEAR(secondsSince1970(*paused->pause->until) - secondsSince1970(now()), 600, 10);
}

TEST_F(AssemblyGatewaySlots, WithoutASiteNothingIsCoordinated) {
  AssembledAgent agent(folder, daemon.socketPath(), std::nullopt);
  EXPECT_FALSE(agent.assembly->siteAddress);
  EXPECT_FALSE(agent.assembly->gatewaySlots);
  EXPECT_EQ(agent.command("connection.setEnabled", {{"id", office.id.text()}, {"on", true}})["ok"],
            JSONValue::object());
  ASSERT_EQ(switches().size(), 1u);
  EXPECT_TRUE(switches()[0].enabled);
  EXPECT_FALSE(std::filesystem::exists(ticketsFile(folder)));
}

}  // namespace
}  // namespace pelorin::assembled_gateway_slots_test
