// The edit commands as the interface meets them: through the command
// table over a model whose daemon client talks to a scripted service.

#include <gtest/gtest.h>

#include "agent/model/agent_model.h"
#include "core/crypto/base64.h"
#include "core/crypto/wireguard_key.h"
#include "core/crypto/wireguard_keys.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/json/json_text.h"
#include "core/text/l10n.h"
#include "core/validation/direct_entry_check.h"
#include "testlab/agent/fake_agent_platform.h"
#include "testlab/daemon/client_fakes.h"
#include "testlab/lab_process.h"
#include "testlab/requirements.h"

namespace pelorin::edit_commands_test {
namespace {

using testlab::ScriptedTransport;

// Each test picks a configuration and secrets, calls start(), and then sends commands as JSON
// lines or calls model->forms() directly. All work runs on one virtual queue, so nothing moves
// until a test runs that queue, and a request the transport holds stays pending until the test
// answers it. This makes it possible to revert, delete or save again in the middle of a save.
// After each step a test compares the reply, the open forms, and what the memory store and vault
// were given.
class EditCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L10n::setLanguage(AppLanguage::ru);
    // The service takes whatever it is sent: it greets, gives an empty snapshot and answers other
    // requests with ok. Failures in these tests therefore come from the agent's own checks, the
    // store or the vault.
    transport->setAnswer(
        [this](const HelperRequest& request) -> std::optional<HelperTransportResult> {
          if (request.as<HelperRequest::Hello>()) {
            return HelperResponse{HelperResponse::Hello{HelperInfo{"2.3.28", 3, "d"}}};
          }
          if (request.as<HelperRequest::Snapshot>()) {
            return HelperResponse{HelperResponse::Snapshot{EngineSnapshot{}}};
          }
          // Giving no answer leaves the request among the transport's held ones until a test
          // replies to it. The flag is read anew at each request, so a test can start the agent
          // normally and hold only later configurations.
          if (holdApply && request.as<HelperRequest::ApplyConfiguration>()) return std::nullopt;
          return HelperResponse::ok();
        });
  }
  // Cancelling first and then draining the queue lets leftover work end while the fixture's
  // members still exist. The model is null if start() was not called. One test also calls this by
  // hand between its rounds.
  void TearDown() override {
    if (model) model->cancelTasks();
    queue.runUntilIdle();
  }

  // Starts the agent over this configuration and these stored secrets.
  void start(PelorinConfiguration configuration = {}, SecretsBundle secrets = {}) {
    // The vault and the store are filled before the client is built over them. A test that needs
    // an unreadable vault calls failLoad before start().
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
    // The greeting goes first, so the commands of a test run on an already greeted dispatcher. A
    // failed ASSERT here leaves start() only; the test body that called it goes on.
    ASSERT_TRUE(
        send("hello",
             parseJSON(R"({"client":"ui","clientVersion":"1","protocol":{"major":1,"minor":7}})"))
            .contains("ok"));
  }

  // The whole reply once the queue has run everything it can; null when
  // none came.
  JSONValue send(const std::string& command, const JSONValue& args = JSONValue::object()) {
    // The reply is caught in a local of this call, so use this only for commands that finish by
    // the time the queue is idle. A save whose configuration is held answers later, and the tests
    // that hold one keep their own reply variable instead.
    JSONValue line{{"cmd", command}, {"id", ++lastID}, {"args", args}};
    std::optional<std::string> reply;
    queue.runSync(
        [&] { dispatcher->handleLine(line.dump(), [&](std::string text) { reply = text; }); });
    queue.runUntilIdle();
    return reply ? parseJSON(*reply) : JSONValue();
  }
  // A refusal is recorded as a test failure but does not stop the test; the caller then gets a
  // null value in place of the result.
  JSONValue ok(const std::string& command, const JSONValue& args) {
    const JSONValue reply = send(command, args);
    EXPECT_TRUE(reply.contains("ok")) << command << " " << reply.dump();
    return reply.value("ok", JSONValue());
  }
  static JSONValue targetArgs(const JSONValue& target) { return JSONValue{{"target", target}}; }

  // A new exit form filled in so that it can be saved.
  JSONValue filledExit() {
    // A new form already has keys, addresses and port, so only the name, the host and the server's
    // public key are added. The result is the state after the update, which is dirty and not yet
    // validated.
    JSONValue state = ok("edit.new", {{"kind", "exit"}});
    JSONValue exit = state["exit"];
    exit["profile"]["name"] = "Нидерланды";
    exit["profile"]["endpointHost"] = "203.0.113.7";
    exit["profile"]["serverPublicKey"] = WireGuardKeys::generate().publicKey;
    return ok("edit.update", {{"target", state["target"]}, {"exit", exit}});
  }

  // Turns the target of a JSON reply into the typed one that model->forms() takes, with the same
  // date format the agent's framing uses.
  EditTarget targetOf(const JSONValue& state) {
    return JSONReader(state["target"], AgentFraming::kDates).decode<EditTarget>();
  }
  // Gives positions in the transport's list of held requests, in the order of that list. Ask for
  // them again right before each reply, since answering a request changes the list.
  std::vector<std::size_t> heldApplies() const {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < transport->heldCount(); ++i) {
      if (transport->held(i).as<HelperRequest::ApplyConfiguration>()) found.push_back(i);
    }
    return found;
  }

  // Members are destroyed in reverse order, so the queue, declared first, outlives the client,
  // model and dispatcher built on it.
  VirtualWorkQueue queue;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<testlab::MemoryVault> vault = std::make_shared<testlab::MemoryVault>();
  std::shared_ptr<testlab::MemoryConfigurationStore> store;
  std::shared_ptr<testlab::FakeAgentPlatform> platform =
      std::make_shared<testlab::FakeAgentPlatform>();
  // This and the two members below are null until start() makes them, and a second start()
  // replaces them. The transport and the vault stay the same throughout a test.
  std::shared_ptr<PelorinClient> client;
  std::shared_ptr<AgentModel> model;
  std::shared_ptr<AgentDispatcher> dispatcher;
  int lastID = 1;
  bool holdApply = false;
};

// A key of 32 bytes takes 11 groups of 4 base64 characters, which is 44 with the padding. Text
// that does not decode gives no bytes, so the size checks of the caller fail instead of the
// decoding crashing.
Bytes keyBytes(const JSONValue& text) {
  EXPECT_EQ(text.get<std::string>().size(), 44u);
  return base64Decode(text.get<std::string>()).value_or(Bytes{});
}

// Two forms are made one after the other, since only a comparison shows that ids and keys are made
// afresh for each form rather than shared.
TEST_F(EditCommandsTest, NewExitFormsHaveTheirOwnIDsKeysAndDefaults) {
  start();
  const JSONValue first = ok("edit.new", {{"kind", "exit"}});
  const JSONValue second = ok("edit.new", {{"kind", "exit"}});
  const JSONValue& exit = first["exit"];
  EXPECT_EQ(first["target"]["kind"], "exit");
  EXPECT_EQ(first["target"]["id"], exit["profile"]["id"]);
  EXPECT_EQ(first["isDirty"], false);
  // Issues stay empty until validation is asked for, so a form just opened does not greet the user
  // with complaints about fields not yet filled in.
  EXPECT_EQ(first["issues"], JSONValue::array());
  EXPECT_EQ(exit["isNew"], true);
  EXPECT_EQ(exit["dnsText"], "1.1.1.1, 1.0.0.1");
  EXPECT_EQ(exit["profile"]["endpointPort"], 51820);
  EXPECT_EQ(exit["profile"]["tunnelAddress"], "10.66.66.2/32");
  EXPECT_EQ(exit["profile"]["mtu"], 1420);
  EXPECT_EQ(exit["profile"]["persistentKeepalive"], 25);
  EXPECT_FALSE(exit["profile"].contains("mask"));  // masking on is the default
  EXPECT_FALSE(exit["lacksOwnKey"].get<bool>());

  const Bytes privateKey = keyBytes(exit["privateKey"]);
  ASSERT_EQ(privateKey.size(), 32u);
  // A Curve25519 private key is clamped: the three lowest bits of the first byte are cleared,
  // which makes it a multiple of 8, and in the last byte the top bit is cleared and the next one
  // set, which leaves 64 to 127.
  EXPECT_EQ(privateKey[0] % 8, 0);
  EXPECT_GE(privateKey[31], 64);
  EXPECT_LE(privateKey[31], 127);
  EXPECT_EQ(keyBytes(exit["presharedKey"]).size(), 32u);
  // The public key is worked out from the private one, so it must match what the key code gives
  // for the private key in the same reply.
  EXPECT_EQ(exit["publicKey"], WireGuardKey::publicKey(exit["privateKey"].get<std::string>()));

  EXPECT_NE(first["target"]["id"], second["target"]["id"]);
  EXPECT_NE(exit["privateKey"], second["exit"]["privateKey"]);
  EXPECT_NE(exit["presharedKey"], second["exit"]["presharedKey"]);
  EXPECT_EQ(ok("state", JSONValue::object())["edits"].size(), 2u);
}

// Compares the agent's key derivation with an independent implementation, which the in-process
// check of the test above cannot do.
TEST_F(EditCommandsTest, NewExitPublicKeyIsWhatWireGuardToolsGive) {
  PELORIN_REQUIRE_TOOL("wg");
  start();
  const JSONValue exit = ok("edit.new", {{"kind", "exit"}})["exit"];
  auto theirs = testlab::shellOutput("printf '%s' '" + exit["privateKey"].get<std::string>() +
                                     "' | wg pubkey");
  ASSERT_TRUE(theirs);
  // The tool ends its output with a newline, which would make the comparison fail. The key goes in
  // through printf without one, and the single quotes are enough because base64 text has no
  // quotes.
  std::erase(*theirs, '\n');
  EXPECT_EQ(exit["publicKey"], *theirs);
}

// Follows one form from filling in to saving and looks at the outcome in four places: the save's
// reply, the stored configuration, the vault and the list of open forms.
TEST_F(EditCommandsTest, AnExitFormSavesItsExitAndKeysAndThenShowsSavedAndClean) {
  start();
  const JSONValue filled = filledExit();
  EXPECT_EQ(filled["isDirty"], true);
  // Validation marks the form as attempted even when it finds nothing wrong; from then on updates
  // check the draft again.
  const JSONValue checked = ok("edit.validate", targetArgs(filled["target"]));
  EXPECT_EQ(checked["attempted"], true);
  EXPECT_EQ(checked["issues"], JSONValue::array()) << checked["issues"].dump();

  const JSONValue saved = ok("edit.save", targetArgs(filled["target"]));
  EXPECT_EQ(saved["outcome"], "saved");
  EXPECT_FALSE(saved.contains("message"));
  EXPECT_EQ(saved["edit"]["justSaved"], true);
  EXPECT_EQ(saved["edit"]["isDirty"], false);
  EXPECT_EQ(saved["edit"]["exit"]["isNew"], false);

  const UUID id = *UUID::parse(filled["target"]["id"].get<std::string>());
  ASSERT_TRUE(store->saved());
  const ExitProfile* stored = store->saved()->exit(id);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->name, "Нидерланды");
  // A copy is kept in a local so that the iterator found in it below stays valid through the
  // checks.
  const SecretsBundle secrets = vault->stored();
  const auto keys = secrets.exits.find(id);
  ASSERT_NE(keys, secrets.exits.end());
  EXPECT_EQ(keys->second.privateKey, filled["exit"]["privateKey"].get<std::string>());
  EXPECT_EQ(keys->second.presharedKey, filled["exit"]["presharedKey"].get<std::string>());

  const JSONValue edits = ok("state", JSONValue::object())["edits"];
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0]["justSaved"], true);
  EXPECT_EQ(edits[0]["isDirty"], false);
  EXPECT_EQ(edits[0]["saving"], false);
}

// Covers the refusals of the edit commands in a table, with one form of each kind open. Both the
// code and the text are compared, since the interface shows the text to the user.
TEST_F(EditCommandsTest, RefusalsNameTheProblemAndLeaveTheFormsAsTheyWere) {
  start();
  const JSONValue profile = ok("edit.new", {{"kind", "profile"}});
  const JSONValue exit = ok("edit.new", {{"kind", "exit"}});
  const JSONValue list = ok("edit.open", targetArgs({{"kind", "directList"}}));
  // Taken once all three forms are open and compared at the very end, so a refusal that changes,
  // opens or closes a form makes the test fail.
  const JSONValue before = ok("state", JSONValue::object())["edits"];
  const JSONValue unknownProfile{{"kind", "profile"}, {"id", UUID::random().text()}};
  const JSONValue unknownExit{{"kind", "exit"}, {"id", UUID::random().text()}};
  // The profile form's id sent as an exit's.
  const JSONValue profileAsExit{{"kind", "exit"}, {"id", profile["target"]["id"]}};

  // One refused request: the command and its arguments, then the error code and message expected
  // in the reply.
  struct Case {
    std::string command;
    JSONValue args;
    std::string code;
    std::string message;
  };
  const std::string notOpen = "Форма не открыта";
  const std::vector<Case> cases{
      {"edit.update",
       {{"target", unknownProfile}, {"profile", profile["profile"]}},
       "notFound",
       "Форма не открыта: откройте её командой edit.open или edit.new"},
      {"edit.update",
       {{"target", profileAsExit}, {"exit", exit["exit"]}},
       "invalidArguments",
       "Вид формы не совпадает с открытой"},
      {"edit.update",
       {{"target", profile["target"]}, {"exit", exit["exit"]}},
       "invalidArguments",
       "Нет поля profile"},
      {"edit.update",
       {{"target", exit["target"]}, {"profile", profile["profile"]}},
       "invalidArguments",
       "Нет поля exit"},
      {"edit.update", {{"target", list["target"]}}, "invalidArguments", "Нет поля directList"},
      {"edit.new",
       {{"kind", "directList"}},
       "invalidArguments",
       "Общий список один: откройте его командой edit.open"},
      {"edit.validate", targetArgs(unknownExit), "notFound", notOpen},
      {"edit.save", targetArgs(unknownExit), "notFound", notOpen},
      {"edit.revert", targetArgs(unknownExit), "notFound", notOpen},
      {"edit.retrySecrets", targetArgs(unknownExit), "notFound", notOpen},
      {"edit.open", targetArgs({{"kind", "profile"}}), "notFound", "Подключение не найдено"},
      {"edit.open", targetArgs(unknownProfile), "notFound", "Подключение не найдено"},
      {"edit.open", targetArgs(unknownExit), "notFound", "Выход не найден"},
  };
  // Goes through send rather than ok, because ok would count each expected refusal as a failure.
  for (const Case& c : cases) {
    const JSONValue reply = send(c.command, c.args);
    EXPECT_EQ(reply["error"]["code"], c.code) << c.command << " " << c.args.dump();
    EXPECT_EQ(reply["error"]["message"], c.message) << c.command << " " << c.args.dump();
  }
  // A draft that cannot be read refuses the whole request.
  JSONValue broken = profile["profile"];
  // A draft has to come whole: one missing field makes the update fail instead of being filled
  // from the open form.
  broken.erase("password");
  EXPECT_EQ(
      send("edit.update", {{"target", profile["target"]}, {"profile", broken}})["error"]["code"],
      "invalidArguments");
  EXPECT_EQ(ok("state", JSONValue::object())["edits"], before);
}

// Separates two kinds of bad number. A whole number out of range is accepted by the update and
// becomes an issue on its field, so the user can see and correct it; a value of the wrong type
// refuses the update itself.
TEST_F(EditCommandsTest, IntegersOutsideTheirRangesAreIssuesAndNothingIsStored) {
  start();
  const JSONValue state = filledExit();
  JSONValue exit = state["exit"];
  exit["profile"]["endpointPort"] = 70000;
  // This does not fit in 32 bits, where the largest unsigned value is 4294967295. The draft must
  // carry it unchanged up to validation, since a cut-down value might fall inside the allowed
  // range and go unnoticed.
  exit["profile"]["mtu"] = 99999999999LL;
  exit["profile"]["persistentKeepalive"] = -5;
  ok("edit.update", {{"target", state["target"]}, {"exit", exit}});
  const JSONValue checked = ok("edit.validate", targetArgs(state["target"]));
  std::set<std::string> fields;
  for (const JSONValue& issue : checked["issues"]) fields.insert(issue["field"]);
  EXPECT_EQ(fields, (std::set<std::string>{"endpointPort", "mtu", "keepalive"}));
  // A save checks the draft first. With issues left the outcome is "invalid" without a message,
  // because the issues in the returned form tell the reason, and nothing reaches the store.
  const JSONValue saved = ok("edit.save", targetArgs(state["target"]));
  EXPECT_EQ(saved["outcome"], "invalid");
  EXPECT_FALSE(saved.contains("message"));
  EXPECT_EQ(saved["edit"]["attempted"], true);
  EXPECT_FALSE(store->saved());

  // Numbers that are no 64-bit integers never reach the form.
  for (const JSONValue& number : {JSONValue(1e40), JSONValue(1.5), JSONValue("443")}) {
    // One number is far above the 64-bit range, one has a fraction and one is a string; the string
    // is refused although its digits would make a valid port.
    exit["profile"]["endpointPort"] = number;
    EXPECT_EQ(send("edit.update", {{"target", state["target"]}, {"exit", exit}})["error"]["code"],
              "invalidArguments")
        << number.dump();
  }
}

// A form has one save at a time. The second request must be answered at once from the form's
// saving flag, without touching the first one, which still gets its own reply later.
TEST_F(EditCommandsTest, ASecondSaveWhileTheFirstWaitsIsRefusedAndChangesNothing) {
  start();
  const EditTarget target = targetOf(filledExit());
  // Switched on only after the form is filled, so the first save stops at the point where the
  // service has its configuration but has not answered.
  holdApply = true;
  std::optional<SaveReply> first;
  queue.runSync([&] { model->forms().saveForm(target, [&](SaveReply reply) { first = reply; }); });
  queue.runUntilIdle();
  ASSERT_FALSE(first);
  ASSERT_EQ(heldApplies().size(), 1u);
  EXPECT_TRUE(model->forms().session(target)->saving);

  std::optional<SaveReply> second;
  // The queue is not drained after this call: the refusal has to arrive within the call itself.
  queue.runSync([&] { model->forms().saveForm(target, [&](SaveReply reply) { second = reply; }); });
  ASSERT_TRUE(second);
  EXPECT_EQ(second->outcome, "failed");
  EXPECT_EQ(second->message, "Сохранение уже идёт");
  ASSERT_TRUE(second->edit);
  EXPECT_TRUE(second->edit->saving);
  EXPECT_EQ(heldApplies().size(), 1u);  // nothing more was sent

  // Answering the held request lets the first save finish, which shows that the refused second one
  // neither cancelled it nor took over its callback.
  transport->reply(heldApplies().front(), HelperResponse::ok());
  queue.runUntilIdle();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->outcome, "saved");
  ASSERT_TRUE(first->edit);
  EXPECT_TRUE(first->edit->justSaved);
  EXPECT_FALSE(first->edit->saving);
}

// An exit stored with its keys, valid as it is.
struct StoredExit {
  // The id is kept beside the configuration so that tests can build targets and look the exit up
  // without searching the list.
  PelorinConfiguration configuration;
  SecretsBundle secrets;
  UUID id;
};
StoredExit storedExit() {
  StoredExit stored;
  ExitProfile exit = ExitProfile::makeNew();
  exit.name = "Финляндия";
  exit.endpointHost = "203.0.113.9";
  exit.serverPublicKey = WireGuardKeys::generate().publicKey;
  stored.id = exit.id;
  stored.configuration.exits.push_back(exit);
  // The secrets are filed under the exit's own id, which is how opening the form finds them.
  stored.secrets.exits[exit.id] = ExitSecrets{WireGuardKeys::privateKey(), ""};
  return stored;
}

// A form can vanish while its save waits, either by deletion or because a sync merge drops the
// item. The save that ends afterwards must not bring back the form, or a later save from it would
// restore an exit the user got rid of.
TEST_F(EditCommandsTest, AnExitFormClosedWhileItsSaveWaitsIsNotStoredBack) {
  enum class Closer { deletion, syncMerge };
  for (const Closer closer : {Closer::deletion, Closer::syncMerge}) {
    SCOPED_TRACE(closer == Closer::deletion ? "deleted" : "removed by sync");
    // Ends the previous round before start() builds a new client and model; in the first round
    // there is no model yet and only the queue is drained. The hold is lifted next so that the new
    // start is not left waiting.
    TearDown();
    holdApply = false;
    const StoredExit stored = storedExit();
    start(stored.configuration, stored.secrets);
    const EditTarget target{EditKind::exit, stored.id};
    const JSONValue opened = ok("edit.open", targetArgs(target.toJSON(AgentFraming::kDates)));
    // The form is saved without any edit, and a save of a clean form still sends a configuration,
    // as the held request below shows.
    ASSERT_EQ(opened["isDirty"], false);

    holdApply = true;
    std::optional<SaveReply> saved;
    queue.runSync(
        [&] { model->forms().saveForm(target, [&](SaveReply reply) { saved = reply; }); });
    queue.runUntilIdle();
    ASSERT_EQ(heldApplies().size(), 1u);

    if (closer == Closer::deletion) {
      bool deleted = false;
      queue.runSync([&] {
        model->deleteConnection(
            stored.id, [&] { deleted = true; }, [](AgentFailure) {});
      });
      queue.runUntilIdle();
      // Let everything but the save's own request through.
      while (!deleted && transport->heldCount() > 1) {
        // Only configurations are held, and the save's came first, so answering from the end keeps
        // it pending. With two held, the one at index 1 is answered. Stopping at one left means a
        // deletion that never ends fails the check below instead of looping forever.
        transport->reply(transport->heldCount() - 1, HelperResponse::ok());
        queue.runUntilIdle();
      }
      ASSERT_TRUE(deleted);
    } else {
      // Plays a sync merge that removed the exit. The reconcile handler is given only a
      // completion, so the merged configuration has to be set on the client before it is called.
      PelorinConfiguration merged = client->configuration();
      merged.removeProfile(stored.id);
      bool reconciled = false;
      queue.runSync([&] {
        client->setConfiguration(merged);
        client->onCloudReconcile()([&] { reconciled = true; });
      });
      queue.runUntilIdle();
      ASSERT_TRUE(reconciled);
    }
    EXPECT_EQ(model->forms().session(target), nullptr);

    transport->reply(heldApplies().front(), HelperResponse::ok());
    queue.runUntilIdle();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->outcome, "saved");
    // The save itself succeeded, so the outcome is "saved", but there is no form left to show and
    // the reply carries none.
    EXPECT_FALSE(saved->edit);
    EXPECT_EQ(model->forms().session(target), nullptr);
    EXPECT_EQ(ok("state", JSONValue::object())["edits"], JSONValue::array());
    // No later save can bring the exit back.
    EXPECT_EQ(send("edit.save", targetArgs(target.toJSON(AgentFraming::kDates)))["error"]["code"],
              "notFound");
    queue.runUntilIdle();
    EXPECT_EQ(client->configuration().exit(stored.id), nullptr);
    if (closer == Closer::deletion) {
      EXPECT_EQ(store->saved()->exit(stored.id), nullptr);
    }
  }
}

// Looks the set up by its fixed id and not by its name, because another set may have the same
// name. The pointer leads into the configuration passed in, so that must outlive it; null means
// there is no such set.
const OwnDirectSet* myEntries(const PelorinConfiguration& configuration) {
  for (const OwnDirectSet& set : configuration.direct.ownSets) {
    if (set.id == DirectSettings::defaultOwnSetID) return &set;
  }
  return nullptr;
}

// Keeps the stored order, which the comparisons rely on: the form writes the addresses first and
// the domains after them.
std::vector<std::string> valuesOf(const OwnDirectSet& set) {
  std::vector<std::string> values;
  for (const DirectEntry& entry : set.entries) values.push_back(entry.value);
  return values;
}

// The form shows one list made from two places: the default own set and the older address list,
// whose comments sit in a map of their own. Saving puts everything into the own set and empties
// the older list.
TEST_F(EditCommandsTest, TheDirectListFormEditsMyEntriesAndTakesTheLegacyListAlong) {
  PelorinConfiguration configuration;
  configuration.direct.ownSets.push_back(
      OwnDirectSet{DirectSettings::defaultOwnSetID,
                   "Мои записи",
                   true,
                   {{"10.1.0.0/16", "офис"}, {"corp.example", ""}}});
  configuration.directList.addresses = {"192.0.2.0/24"};
  configuration.direct.comments = {{"192.0.2.0/24", "склад"}};
  start(configuration);

  const JSONValue target{{"kind", "directList"}};
  const JSONValue opened = ok("edit.open", targetArgs(target));
  // Entries are split by type into two texts, and a comment follows its value after a hash sign.
  // The second line comes from the older list, its comment from the map. Joining the two does not
  // count as an edit.
  EXPECT_EQ(opened["directList"]["addressesText"], "10.1.0.0/16  # офис\n192.0.2.0/24  # склад");
  EXPECT_EQ(opened["directList"]["domainsText"], "corp.example");
  EXPECT_EQ(opened["isDirty"], false);

  // An entry the own-set checks refuse keeps everything as it was.
  JSONValue list = opened["directList"];
  list["addressesText"] = list["addressesText"].get<std::string>() + "\n10.0.0.0/7";
  ok("edit.update", {{"target", target}, {"directList", list}});
  const JSONValue refused = ok("edit.save", targetArgs(target));
  EXPECT_EQ(refused["outcome"], "invalid");
  ASSERT_EQ(refused["edit"]["issues"].size(), 1u);
  // The number is the line's position counted from zero: the office range is 0, the store range is
  // 1, and the line just added is 2.
  EXPECT_EQ(refused["edit"]["issues"][0]["field"], "address:2");
  // The expected text is taken from the check itself, so rewording the message there does not
  // break this test.
  EXPECT_EQ(refused["edit"]["issues"][0]["message"],
            DirectEntryCheck::check("10.0.0.0/7").problem()->message);
  EXPECT_FALSE(store->saved());

  list["addressesText"] = "10.1.0.0/16  # офис\n192.0.2.0/24  # склад\n198.51.100.7";
  ok("edit.update", {{"target", target}, {"directList", list}});
  const JSONValue saved = ok("edit.save", targetArgs(target));
  EXPECT_EQ(saved["outcome"], "saved");
  ASSERT_TRUE(store->saved());
  const OwnDirectSet* set = myEntries(*store->saved());
  ASSERT_NE(set, nullptr);
  // Three addresses and then the domain, which came from the same set but moved behind them. The
  // entry at index 1 came over from the older list, and its comment is checked next.
  EXPECT_EQ(valuesOf(*set), (std::vector<std::string>{"10.1.0.0/16", "192.0.2.0/24", "198.51.100.7",
                                                      "corp.example"}));
  EXPECT_EQ(set->entries[1].comment, "склад");
  EXPECT_TRUE(store->saved()->directList.empty());
  // The form shows what was stored, not an emptied legacy list.
  EXPECT_EQ(saved["edit"]["directList"]["addressesText"],
            "10.1.0.0/16  # офис\n192.0.2.0/24  # склад\n198.51.100.7");
  EXPECT_EQ(saved["edit"]["isDirty"], false);
  EXPECT_EQ(saved["edit"]["justSaved"], true);
}

// Without the default set the form opens empty, and the set is created only by the save. A set
// that merely has the same name must not be taken for it.
TEST_F(EditCommandsTest, TheDirectListFormCreatesMyEntriesWhenMissing) {
  PelorinConfiguration configuration;
  // Another set already bears the name.
  configuration.direct.ownSets.push_back(OwnDirectSet{UUID::random(), "Мои записи", true, {}});
  start(configuration);
  const JSONValue target{{"kind", "directList"}};
  const JSONValue opened = ok("edit.open", targetArgs(target));
  EXPECT_EQ(opened["directList"]["addressesText"], "");
  EXPECT_EQ(opened["directList"]["domainsText"], "");
  ok("edit.update",
     {{"target", target},
      {"directList", {{"addressesText", "203.0.113.0/24"}, {"domainsText", "Example.ORG"}}}});
  EXPECT_EQ(ok("edit.save", targetArgs(target))["outcome"], "saved");
  const OwnDirectSet* set = myEntries(*store->saved());
  ASSERT_NE(set, nullptr);
  // Names of sets have to differ, so the new one gets a number after its name. The domain was
  // typed in capitals in part and is stored in lower case.
  EXPECT_EQ(set->name, "Мои записи (1)");
  EXPECT_TRUE(set->enabled);
  EXPECT_EQ(valuesOf(*set), (std::vector<std::string>{"203.0.113.0/24", "example.org"}));
}

// Routes that come with an imported exit are entered without the user typing them, so they must
// pass the same checks as typed entries. Refused ones become notes on the form, while the accepted
// ones are stored together with the exit.
TEST_F(EditCommandsTest, AnImportedExitsRoutesGoThroughTheEntryChecksIntoMyEntries) {
  start();
  ExitDraft draft = ExitDraft::blank(WireGuardKeys::privateKey());
  draft.profile.name = "Импорт";
  draft.profile.endpointHost = "203.0.113.20";
  draft.profile.serverPublicKey = WireGuardKeys::generate().publicKey;
  const std::string wide = "10.0.0.0/7";
  EditState opened;
  queue.runSync([&] {
    opened = model->forms().openImported(
        EditForms::ImportedForm{
            draft, std::nullopt, std::nullopt, {}, {wide, "198.51.100.0/24", wide}},
        queue.wallClock()());
  });
  // The same refused route was given twice and yields two notes, one for each time it occurs. Only
  // the route between them is left to be stored.
  ASSERT_EQ(opened.notes.size(), 2u);
  for (const std::string& note : opened.notes) {
    EXPECT_NE(note.find(wide), std::string::npos) << note;
    EXPECT_NE(note.find(DirectEntryCheck::check(wide).problem()->message), std::string::npos)
        << note;
  }
  // An imported form starts clean, since its draft is also its baseline, and yet it can be saved
  // at once.
  EXPECT_EQ(opened.isDirty, false);

  const JSONValue target = opened.target.toJSON(AgentFraming::kDates);
  const JSONValue saved = ok("edit.save", targetArgs(target));
  EXPECT_EQ(saved["outcome"], "saved") << saved.dump();
  ASSERT_TRUE(store->saved());
  const OwnDirectSet* set = myEntries(*store->saved());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(valuesOf(*set), std::vector<std::string>{"198.51.100.0/24"});
  EXPECT_TRUE(store->saved()->directList.empty());
  EXPECT_NE(store->saved()->exit(draft.profile.id), nullptr);
  // The service took every configuration it was sent.
  EXPECT_TRUE(client->notices().empty());
  EXPECT_EQ(saved["edit"]["notes"], JSONValue::array());
}

// Reverting depends on whether there is something stored to return to: a new form has nothing, so
// it closes, while a stored one goes back to its baseline and stays open.
TEST_F(EditCommandsTest, RevertClosesANewFormAndResetsAStoredOne) {
  const StoredExit stored = storedExit();
  start(stored.configuration, stored.secrets);
  const JSONValue fresh = ok("edit.new", {{"kind", "profile"}});
  // The empty object tells the interface that no form remains; a second revert then finds none.
  EXPECT_EQ(ok("edit.revert", targetArgs(fresh["target"])), JSONValue::object());
  EXPECT_EQ(send("edit.revert", targetArgs(fresh["target"]))["error"]["code"], "notFound");

  const JSONValue target{{"kind", "exit"}, {"id", stored.id.text()}};
  JSONValue exit = ok("edit.open", targetArgs(target))["exit"];
  const JSONValue original = exit;
  exit["profile"]["name"] = "Другое имя ";
  EXPECT_EQ(ok("edit.update", {{"target", target}, {"exit", exit}})["isDirty"], true);
  // Validation sets the attempted flag, so that the checks below can show the revert clears it
  // along with the edits.
  ok("edit.validate", targetArgs(target));
  const JSONValue reverted = ok("edit.revert", targetArgs(target));
  EXPECT_EQ(reverted["isDirty"], false);
  EXPECT_EQ(reverted["attempted"], false);
  EXPECT_EQ(reverted["exit"], original);
  EXPECT_EQ(ok("state", JSONValue::object())["edits"].size(), 1u);
}

// The interface sends whole drafts back, including fields it has no right to change. This sends
// altered values for the id, the newness and the private key, which must be ignored, and for the
// DNS text and the sync flag, which must be taken.
TEST_F(EditCommandsTest, UpdatesKeepTheFormsIDNewnessAndMissingSecrets) {
  const StoredExit stored = storedExit();
  // Set before the start, so the secrets cannot be read when the form opens and its draft says so.
  vault->failLoad("хранилище заперто");
  start(stored.configuration, stored.secrets);
  const JSONValue target{{"kind", "exit"}, {"id", stored.id.text()}};
  const JSONValue opened = ok("edit.open", targetArgs(target));
  EXPECT_EQ(opened["exit"]["secretsUnavailable"], true);
  EXPECT_EQ(opened["exit"]["privateKey"], "");

  JSONValue exit = opened["exit"];
  exit["profile"]["id"] = UUID::random().text();
  // A key sent for a form that was opened without its secrets is dropped. Otherwise a save could
  // replace stored keys that the user never saw.
  exit["privateKey"] = WireGuardKeys::privateKey();
  exit["isNew"] = true;
  exit["dnsText"] = "9.9.9.9;  1.1.1.1";
  exit["synced"] = true;
  const JSONValue updated = ok("edit.update", {{"target", target}, {"exit", exit}});
  EXPECT_EQ(updated["exit"]["profile"]["id"], stored.id.text());
  EXPECT_EQ(updated["exit"]["isNew"], false);
  EXPECT_EQ(updated["exit"]["privateKey"], "");
  EXPECT_EQ(updated["exit"]["secretsUnavailable"], true);
  EXPECT_EQ(updated["exit"]["dnsText"], "9.9.9.9;  1.1.1.1");
  EXPECT_EQ(updated["exit"]["synced"], true);
  // An update without the flag keeps the value from the update before, which is why true is
  // expected again.
  exit.erase("synced");
  EXPECT_EQ(ok("edit.update", {{"target", target}, {"exit", exit}})["exit"]["synced"], true);
  // An update clears justSaved and revalidates only once validation was asked for.
  EXPECT_EQ(updated["issues"], JSONValue::array());
}

// The secrets read late go into both the draft and the baseline. The user's new name survives, and
// it alone is why the form is still dirty afterwards.
TEST_F(EditCommandsTest, RetrySecretsCompletesAFormOpenedWithoutThemKeepingTheEdits) {
  const StoredExit stored = storedExit();
  vault->failLoad("хранилище заперто");
  start(stored.configuration, stored.secrets);
  const JSONValue target{{"kind", "exit"}, {"id", stored.id.text()}};
  JSONValue exit = ok("edit.open", targetArgs(target))["exit"];
  exit["profile"]["name"] = "Правка";
  ok("edit.update", {{"target", target}, {"exit", exit}});

  const JSONValue stillLocked = send("edit.retrySecrets", targetArgs(target));
  EXPECT_EQ(stillLocked["error"]["code"], "failed");
  EXPECT_NE(stillLocked["error"]["message"].get<std::string>().find("хранилище заперто"),
            std::string::npos);

  vault->failLoad(std::nullopt);
  const JSONValue completed = ok("edit.retrySecrets", targetArgs(target));
  EXPECT_EQ(completed["exit"]["secretsUnavailable"], false);
  EXPECT_EQ(completed["exit"]["privateKey"], stored.secrets.exits.at(stored.id).privateKey);
  EXPECT_EQ(completed["exit"]["profile"]["name"], "Правка");
  EXPECT_EQ(completed["isDirty"], true);

  // The direct list has no secrets to read again, so this command answers for it as for a form
  // that is not open, even though it is.
  const JSONValue list = ok("edit.open", targetArgs({{"kind", "directList"}}));
  EXPECT_EQ(send("edit.retrySecrets", targetArgs(list["target"]))["error"]["message"],
            "Форма не открыта");
}

// Four forms meet one sync merge: an untouched one takes the new values, an edited one keeps its
// draft, one whose item was removed closes, and a new one that was never stored stays open.
TEST_F(EditCommandsTest, SyncChangesRefreshCleanFormsOnly) {
  PelorinConfiguration configuration;
  std::vector<UUID> ids;
  for (const char* name : {"Чистая", "Правленая", "Удалённая"}) {
    InternalProfile profile = InternalProfile::makeNew();
    profile.name = name;
    profile.host = "vpn.example.com";
    profile.username = "u";
    ids.push_back(profile.id);
    configuration.profiles.push_back(profile);
  }
  start(configuration);
  auto targetOfID = [](const UUID& id) {
    return JSONValue{{"kind", "profile"}, {"id", id.text()}};
  };
  for (const UUID& id : ids) ok("edit.open", targetArgs(targetOfID(id)));
  // Opening an open form returns its present state, which serves here to get the draft to edit.
  JSONValue edited = model->forms().session(EditTarget{EditKind::profile, ids[1]}) != nullptr
                         ? ok("edit.open", targetArgs(targetOfID(ids[1])))["profile"]
                         : JSONValue();
  edited["profile"]["name"] = "Моя правка";
  ok("edit.update", {{"target", targetOfID(ids[1])}, {"profile", edited}});
  const JSONValue fresh = ok("edit.new", {{"kind", "profile"}});

  PelorinConfiguration merged = client->configuration();
  // The host changes in every profile, so the edited form still showing the old one proves that
  // its draft was left whole and not merged field by field.
  for (InternalProfile& profile : merged.profiles) profile.host = "vpn2.example.com";
  merged.removeProfile(ids[2]);
  bool reconciled = false;
  queue.runSync([&] {
    client->setConfiguration(merged);
    client->onCloudReconcile()([&] { reconciled = true; });
  });
  queue.runUntilIdle();
  ASSERT_TRUE(reconciled);

  const EditSession* clean = model->forms().session(EditTarget{EditKind::profile, ids[0]});
  ASSERT_NE(clean, nullptr);
  EXPECT_EQ(std::get<ProfileDraft>(clean->draft).profile.host, "vpn2.example.com");
  EXPECT_FALSE(clean->isDirty());
  const EditSession* dirty = model->forms().session(EditTarget{EditKind::profile, ids[1]});
  ASSERT_NE(dirty, nullptr);
  EXPECT_EQ(std::get<ProfileDraft>(dirty->draft).profile.name, "Моя правка");
  EXPECT_EQ(std::get<ProfileDraft>(dirty->draft).profile.host, "vpn.example.com");
  EXPECT_EQ(model->forms().session(EditTarget{EditKind::profile, ids[2]}), nullptr);
  EXPECT_NE(model->forms().session(targetOf(fresh)), nullptr);
  // The clean, the edited and the new form are left.
  EXPECT_EQ(ok("state", JSONValue::object())["edits"].size(), 3u);
}

// The sync flag is part of the draft but changes from outside, so a refresh has to set it in the
// baseline as well. Otherwise switching sync on would make untouched forms look edited.
TEST_F(EditCommandsTest, SyncFlagsFollowTheBookWithoutMakingFormsDirty) {
  const StoredExit stored = storedExit();
  PelorinConfiguration configuration = stored.configuration;
  ExitProfile other = ExitProfile::makeNew();
  configuration.exits.push_back(other);
  start(configuration, stored.secrets);
  const JSONValue listedTarget{{"kind", "exit"}, {"id", stored.id.text()}};
  const JSONValue otherTarget{{"kind", "exit"}, {"id", other.id.text()}};
  ok("edit.open", targetArgs(listedTarget));
  JSONValue typed = ok("edit.open", targetArgs(otherTarget))["exit"];
  typed["profile"]["name"] = "Правка";
  ok("edit.update", {{"target", otherTarget}, {"exit", typed}});
  const JSONValue fresh = ok("edit.new", {{"kind", "exit"}});
  ok("edit.open", targetArgs({{"kind", "directList"}}));

  // Sets sync on or off with only the first exit listed, refreshes the open forms and gives their
  // flags by id. The direct list form has no such flag and is only checked to have stayed clean.
  auto flags = [&](bool syncOn) {
    PelorinConfiguration next = client->configuration();
    next.iCloud.enabled = syncOn;
    next.iCloud.exits = {stored.id};
    queue.runSync([&] {
      client->setConfiguration(next);
      model->forms().refreshDraftSyncFlags();
    });
    std::map<std::string, std::pair<bool, bool>> found;  // id: synced, dirty
    const JSONValue edits = ok("state", JSONValue::object())["edits"];
    for (const JSONValue& edit : edits) {
      if (!edit.contains("exit")) {
        EXPECT_EQ(edit["isDirty"], false);
        continue;
      }
      found[edit["target"]["id"]] = {edit["exit"]["synced"], edit["isDirty"]};
    }
    return found;
  };
  const std::string listed = stored.id.text();
  const std::string unlisted = other.id.text();
  const std::string added = fresh["target"]["id"];
  auto on = flags(true);
  // With sync on, the listed exit is synced and the stored but unlisted one is not, while the new
  // one is synced although no list has its id yet. Only the exit with the typed name is dirty.
  EXPECT_EQ(on[listed], std::make_pair(true, false));
  EXPECT_EQ(on[unlisted], std::make_pair(false, true));
  EXPECT_EQ(on[added], std::make_pair(true, false));
  auto off = flags(false);
  for (const std::string& id : {listed, unlisted, added}) EXPECT_FALSE(off[id].first) << id;
  EXPECT_EQ(off[unlisted].second, true);
  EXPECT_EQ(off[listed].second, false);
}

// An open form must be returned as it is, since building it again from the store would lose the
// user's edits.
TEST_F(EditCommandsTest, OpeningAnOpenFormGivesItAsItIsWithoutReadingSecrets) {
  const StoredExit stored = storedExit();
  start(stored.configuration, stored.secrets);
  const JSONValue target{{"kind", "exit"}, {"id", stored.id.text()}};
  JSONValue exit = ok("edit.open", targetArgs(target))["exit"];
  exit["profile"]["name"] = "Правка";
  const JSONValue dirty = ok("edit.update", {{"target", target}, {"exit", exit}});
  const int loads = vault->loads();
  // With the vault failing, a second read would show up as missing secrets in the reply; the load
  // count below catches a read whose result is thrown away.
  vault->failLoad("хранилище заперто");
  EXPECT_EQ(ok("edit.open", targetArgs(target)), dirty);
  EXPECT_EQ(vault->loads(), loads);
}

// The store refuses the write here, so the save fails after validation has passed. The form must
// keep what was typed and offer the reason, so that the user can simply save again.
TEST_F(EditCommandsTest, AFailedSaveKeepsTheDraftAndTheNextSaveClearsTheFailure) {
  start();
  const JSONValue filled = filledExit();
  store->failSave("диск полон");
  const JSONValue failed = ok("edit.save", targetArgs(filled["target"]));
  EXPECT_EQ(failed["outcome"], "failed");
  ASSERT_TRUE(failed.contains("message"));
  EXPECT_NE(failed["message"].get<std::string>().find("диск полон"), std::string::npos);
  // The form carries the same text as the reply, so the reason can still be shown from the list of
  // open forms later on.
  EXPECT_EQ(failed["edit"]["failure"], failed["message"]);
  EXPECT_EQ(failed["edit"]["exit"], filled["exit"]);
  EXPECT_EQ(failed["edit"]["saving"], false);

  store->failSave(std::nullopt);
  const JSONValue saved = ok("edit.save", targetArgs(filled["target"]));
  EXPECT_EQ(saved["outcome"], "saved");
  EXPECT_FALSE(saved["edit"].contains("failure"));
}

// The list form has no id of its own and is built from several parts of the configuration, so its
// refresh after a merge is checked apart from that of the profiles.
TEST_F(EditCommandsTest, SyncChangesRefreshACleanDirectListForm) {
  PelorinConfiguration configuration;
  configuration.direct.ownSets.push_back(
      OwnDirectSet{DirectSettings::defaultOwnSetID, "Мои записи", true, {{"10.1.0.0/16", ""}}});
  start(configuration);
  const JSONValue target{{"kind", "directList"}};
  ok("edit.open", targetArgs(target));
  PelorinConfiguration merged = client->configuration();
  merged.direct.ownSets[0].entries.push_back({"example.org", "с другого компьютера"});
  bool reconciled = false;
  queue.runSync([&] {
    client->setConfiguration(merged);
    client->onCloudReconcile()([&] { reconciled = true; });
  });
  queue.runUntilIdle();
  ASSERT_TRUE(reconciled);
  const JSONValue shown = ok("edit.open", targetArgs(target));
  EXPECT_EQ(shown["directList"]["domainsText"], "example.org  # с другого компьютера");
  EXPECT_EQ(shown["isDirty"], false);
}

// A save works on the draft as it was when the save began. If the form is reverted meanwhile, the
// finished save still decides what it shows, because the old baseline no longer matches the stored
// item.
TEST_F(EditCommandsTest, ASaveThatEndsAfterARevertShowsWhatWasStored) {
  const StoredExit stored = storedExit();
  start(stored.configuration, stored.secrets);
  const JSONValue target{{"kind", "exit"}, {"id", stored.id.text()}};
  JSONValue exit = ok("edit.open", targetArgs(target))["exit"];
  exit["profile"]["name"] = "Новое имя";
  ok("edit.update", {{"target", target}, {"exit", exit}});
  holdApply = true;
  // Built by hand instead of through send, as the answer comes only after the held request is
  // released and must land in a variable that still exists then.
  const JSONValue line{{"cmd", "edit.save"}, {"id", ++lastID}, {"args", targetArgs(target)}};
  std::optional<std::string> reply;
  queue.runSync(
      [&] { dispatcher->handleLine(line.dump(), [&](std::string text) { reply = text; }); });
  queue.runUntilIdle();
  ASSERT_EQ(heldApplies().size(), 1u);
  // The revert needs no answer from the service, so it completes while the save is waiting and
  // brings back the name from before the edit.
  EXPECT_EQ(ok("edit.revert", targetArgs(target))["exit"]["profile"]["name"], "Финляндия");

  transport->reply(heldApplies().front(), HelperResponse::ok());
  queue.runUntilIdle();
  ASSERT_TRUE(reply);
  const JSONValue saved = parseJSON(*reply)["ok"];
  EXPECT_EQ(saved["outcome"], "saved");
  EXPECT_EQ(saved["edit"]["exit"]["profile"]["name"], "Новое имя");
  EXPECT_EQ(saved["edit"]["justSaved"], true);
  EXPECT_EQ(saved["edit"]["isDirty"], false);
}

}  // namespace
}  // namespace pelorin::edit_commands_test
