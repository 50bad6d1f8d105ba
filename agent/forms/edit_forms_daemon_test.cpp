// Exit forms saved through the daemon client to a daemon on a real socket,
// with profiles.json in a temporary folder.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/model/agent_model.h"
#include "core/crypto/wireguard_key.h"
#include "core/crypto/wireguard_keys.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/json/json_text.h"
#include "core/protocol/daemon_socket_transport.h"
#include "core/store/local_file_store.h"
#include "core/store/profile_store.h"
#include "core/text/l10n.h"
#include "testlab/agent/fake_agent_platform.h"
#include "testlab/daemon/client_fakes.h"
#include "testlab/daemon/fake_daemon.h"
#include "testlab/temp_directory.h"
#include "testlab/wait_until.h"

namespace pelorin::edit_forms_daemon_test {
namespace {

using namespace std::chrono_literals;
using testlab::FakeDaemon;

// Runs the agent's dispatcher, model and client on one virtual work queue, while the daemon
// answers over a socket from its own threads. Each test gets its own folder, vault and daemon, so
// what one test saves cannot reach another.
class EditFormsAtTheDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    // One test compares a refusal message with its Russian text, so the language is fixed before
    // anything is built.
    L10n::setLanguage(AppLanguage::ru);
    store = std::make_shared<ProfileStore>(profilesPath(), std::make_shared<LocalFileStore>());
    client = PelorinClient::make(
        queue,
        PelorinClient::Parts{DaemonSocketTransport::fromSocketPath(daemon.socketPath(), nullptr),
                             vault, store, nullptr, [] { return "pc"; }, queue.wallClock()});
    model = std::make_shared<AgentModel>(client, std::make_shared<testlab::FakeAgentPlatform>(),
                                         queue.wallClock());
    dispatcher = std::make_shared<AgentDispatcher>(
        agentCommandTable(model),
        AgentHelloContext{"2.3.28", "linux", [this] { return model->capabilities(); }, nullptr});
    EXPECT_TRUE(send("hello", parseJSON(R"({"client":"ui","clientVersion":"1",)"
                                        R"("protocol":{"major":1,"minor":7}})"))
                    .contains("ok"));
  }
  // The shared owners are let go first and the queue is drained last, so work they leave queued
  // runs while the queue, vault and daemon still exist.
  void TearDown() override {
    model.reset();
    dispatcher.reset();
    client.reset();
    queue.runUntilIdle();
  }
  std::string profilesPath() const { return folder.file("config/profiles.json"); }

  // Runs the queue until `finished`; the daemon answers from its own threads.
  bool drive(const std::function<bool()>& finished) {
    // A real clock is needed because the socket threads do not follow the queue's virtual time.
    // The 30 seconds bound only a wait that fails; a condition that is met ends the loop early.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < limit) {
      // The queue runs before the check, since a daemon answer may have queued the very work that
      // meets the condition.
      queue.runUntilIdle();
      if (finished()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // Passes one command line to the dispatcher on the queue and drives until the reply comes. With
  // no reply in time it records a failure and returns a default JSONValue, so the caller carries
  // on.
  JSONValue send(const std::string& command, const JSONValue& args = JSONValue::object()) {
    // The counter is raised before use, so the greeting from SetUp goes out with id 2 and the next
    // command with 3.
    JSONValue line{{"cmd", command}, {"id", ++lastID}, {"args", args}};
    std::optional<std::string> reply;
    queue.runSync(
        [&] { dispatcher->handleLine(line.dump(), [&](std::string text) { reply = text; }); });
    EXPECT_TRUE(drive([&] { return reply.has_value(); })) << command;
    return reply ? parseJSON(*reply) : JSONValue();
  }
  JSONValue ok(const std::string& command, const JSONValue& args) {
    const JSONValue reply = send(command, args);
    EXPECT_TRUE(reply.contains("ok")) << command << " " << reply.dump();
    return reply.value("ok", JSONValue());
  }
  // A new exit, filled in so that it can be saved.
  JSONValue filledExit() {
    const JSONValue state = ok("edit.new", {{"kind", "exit"}});
    // The draft is edited as a whole copy, so the keys and DNS text the agent put in go back
    // unchanged with the three filled fields.
    JSONValue exit = state["exit"];
    exit["profile"]["name"] = "Нидерланды";
    exit["profile"]["endpointHost"] = "203.0.113.7";
    exit["profile"]["serverPublicKey"] = WireGuardKeys::generate().publicKey;
    return ok("edit.update", {{"target", state["target"]}, {"exit", exit}});
  }

  testlab::TempDirectory folder;
  FakeDaemon daemon;
  VirtualWorkQueue queue;
  std::shared_ptr<testlab::MemoryVault> vault = std::make_shared<testlab::MemoryVault>();
  std::shared_ptr<ProfileStore> store;
  std::shared_ptr<PelorinClient> client;
  std::shared_ptr<AgentModel> model;
  std::shared_ptr<AgentDispatcher> dispatcher;
  int lastID = 1;
};

TEST_F(EditFormsAtTheDaemon, ANewExitIsSavedToProfilesJSONTheSecretsAndTheService) {
  const JSONValue filled = filledExit();
  const JSONValue target = filled["target"];
  const UUID id = *UUID::parse(target["id"].get<std::string>());
  EXPECT_EQ(ok("edit.validate", {{"target", target}})["issues"], JSONValue::array());
  const JSONValue saved = ok("edit.save", {{"target", target}});
  ASSERT_EQ(saved["outcome"], "saved") << saved.dump();

  // A second store on the same path reads what is in the file, so the check does not lean on
  // anything the client's store holds in memory.
  const ConfigurationLoad load =
      ProfileStore(profilesPath(), std::make_shared<LocalFileStore>()).load();
  ASSERT_TRUE(load.asLoaded());
  const ExitProfile* stored = load.asLoaded()->configuration.exit(id);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->name, "Нидерланды");
  // The test never set DNS: these are the two addresses the new form came with, saved as a list.
  EXPECT_EQ(stored->dnsServers, (std::vector<std::string>{"1.1.1.1", "1.0.0.1"}));
  const SecretsBundle bundle = vault->stored();
  EXPECT_EQ(bundle.exits.at(id).privateKey, filled["exit"]["privateKey"].get<std::string>());
  const std::vector<SecretsChange> sent = daemon.secretsTaken();
  ASSERT_EQ(sent.size(), 1u);
  const auto* keys = std::get_if<SecretsChange::Exit>(&sent[0].value);
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->secrets.presharedKey, filled["exit"]["presharedKey"].get<std::string>());
  const auto names = daemon.requestNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "applyConfiguration"), names.end());

  const JSONValue edits = ok("state", JSONValue::object())["edits"];
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0]["justSaved"], true);
  EXPECT_EQ(edits[0]["isDirty"], false);
  EXPECT_EQ(edits[0]["exit"]["isNew"], false);
  EXPECT_EQ(edits[0]["exit"]["publicKey"],
            WireGuardKey::publicKey(filled["exit"]["privateKey"].get<std::string>()));
}

TEST_F(EditFormsAtTheDaemon, ASecondSaveWhileTheDaemonHoldsTheFirstIsRefused) {
  const JSONValue filled = filledExit();
  const EditTarget target = JSONReader(filled["target"], AgentFraming::kDates).decode<EditTarget>();
  // Only the configuration request is held; the others get the standard answer, so the save gets
  // as far as that request and stays there.
  daemon.setScript([](const HelperRequest& request) {
    return request.as<HelperRequest::ApplyConfiguration>() ? FakeDaemon::Action::hold()
                                                           : FakeDaemon::Action::standard();
  });
  std::optional<SaveReply> first;
  // `send` would keep driving for a reply that is being held back, so the form is saved through
  // the model directly.
  queue.runSync([&] { model->forms().saveForm(target, [&](SaveReply reply) { first = reply; }); });
  ASSERT_TRUE(drive([&] { return daemon.heldCount() == 1; }));
  EXPECT_FALSE(first);

  std::optional<SaveReply> second;
  queue.runSync([&] { model->forms().saveForm(target, [&](SaveReply reply) { second = reply; }); });
  // No drive comes before this check: the refusal must arrive within the runSync call that asked
  // for it.
  ASSERT_TRUE(second);
  EXPECT_EQ(second->outcome, "failed");
  EXPECT_EQ(second->message, "Сохранение уже идёт");
  EXPECT_TRUE(second->edit && second->edit->saving);

  // Index 0 is the one held request; answering it lets the first save finish.
  daemon.release(0, HelperResponse::ok());
  ASSERT_TRUE(drive([&] { return first.has_value(); }));
  EXPECT_EQ(first->outcome, "saved");
  EXPECT_TRUE(first->edit && first->edit->justSaved);
}

}  // namespace
}  // namespace pelorin::edit_forms_daemon_test
