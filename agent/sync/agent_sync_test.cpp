// Settings sync between computers of one account: each computer is a whole
// agent model (its own profiles.json, vault, daemon and device key) behind
// its dispatcher on a real queue, and they meet at the fake sync site on
// 127.0.0.1.

#include "agent/sync/agent_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "agent/model/agent_model.h"
#include "core/crypto/base64.h"
#include "core/dispatch/asio_work_queue.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/http/http_client.h"
#include "core/json/json_text.h"
#include "core/protocol/daemon_socket_transport.h"
#include "core/store/local_file_store.h"
#include "core/store/profile_store.h"
#include "core/sync/sync_envelope.h"
#include "core/sync/sync_http_transport.h"
#include "core/text/l10n.h"
#include "testlab/agent/fake_agent_platform.h"
#include "testlab/daemon/client_fakes.h"
#include "testlab/daemon/fake_daemon.h"
#include "testlab/site/fake_sync_site.h"
#include "testlab/site/test_device_key.h"
#include "testlab/temp_directory.h"
#include "testlab/wait_until.h"

namespace pelorin::agent_sync_test {
namespace {

using namespace std::chrono_literals;
using testlab::FakeSyncSite;

// How long a reply or a save may take before the test calls it lost. A save
// with sync on answers only after its whole pass; with the largest direct
// list here that pass alone is over half a minute of work under
// ThreadSanitizer on two busy cores. Only a hang comes near this bound.
constexpr auto kLostAfter = 300s;

// Compared whole with the posted notices, so it holds only while the fixture keeps the language at
// Russian.
const std::string kErasedText =
    "Данные синхронизации на сайте удалены с другого устройства или в кабинете. Синхронизация "
    "на этом компьютере выключена, профили остались. Включите её снова, чтобы выгрузить их.";

// Host and user are the same for every profile made here; tests tell profiles apart by name, and
// by the id from makeNew(), which also keys the secrets.
InternalProfile profileNamed(const std::string& name) {
  InternalProfile profile = InternalProfile::makeNew();
  profile.name = name;
  profile.host = "vpn.example.com";
  profile.username = "ivan";
  return profile;
}

// One computer of the user: a model over a daemon client whose service is
// its own fake daemon, with site sync when a site is given.
class Computer {
 public:
  // Everything the model needs is built here in order: stored files first, then the client over
  // them, then the model and dispatcher on the queue, and last a hello exchange. The device key is
  // shared with the caller, who can register its public half with the site.
  Computer(const std::string& name, FakeSyncSite* site,
           std::shared_ptr<testlab::TestDeviceKey> deviceKey,
           const PelorinConfiguration& configuration = {}, const SecretsBundle& secrets = {})
      : key(std::move(deviceKey)) {
    store = std::make_shared<ProfileStore>(folder.file("config/profiles.json"),
                                           std::make_shared<LocalFileStore>());
    // Profiles and secrets are in place before the client is made, so it starts from the state the
    // test asked for.
    store->save(configuration);
    vault->store(secrets);
    std::shared_ptr<ServerSyncFiles> files;
    // Without a site `files` stays null and the client gets no site sync at all, the case that
    // AgentSyncWithoutSite checks.
    if (site) {
      auto transport = std::make_shared<SyncHTTPTransport>(
          site->address(), key, [name] { return std::optional<std::string>(name); },
          [] { return now(); }, std::make_shared<CurlHTTPClient>("Pelorin/test (linux)"));
      files = std::make_shared<ServerSyncFiles>(transport, keys);
    }
    client = PelorinClient::make(
        queue,
        PelorinClient::Parts{DaemonSocketTransport::fromSocketPath(daemon.socketPath(), nullptr),
                             vault, store, files, [name] { return name; }, [] { return now(); }});
    // The model and dispatcher are made on the queue where they will be used. runSync() returns
    // only when this is done, so the hello below finds a dispatcher.
    queue.runSync([&] {
      model = std::make_shared<AgentModel>(client, std::make_shared<testlab::FakeAgentPlatform>());
      dispatcher = std::make_shared<AgentDispatcher>(
          agentCommandTable(model),
          AgentHelloContext{"2.3.28", "linux", [this] { return model->capabilities(); }, nullptr});
    });
    // An ordinary command line through the same path as the tests' own commands; the capabilities
    // it returns are kept for the tests to look at.
    const JSONValue hello = ok("hello", parseJSON(R"({"client":"ui","clientVersion":"1",)"
                                                  R"("protocol":{"major":1,"minor":7}})"));
    for (const JSONValue& word : hello.value("capabilities", JSONValue::array())) {
      capabilities.push_back(word);
    }
  }
  // Users go before what they use: the dispatcher calls the model and the model holds the client.
  // They are dropped on the queue, so no command is half way through at that moment, and the queue
  // is shut down only afterwards.
  ~Computer() {
    queue.runSync([&] {
      dispatcher.reset();
      model.reset();
      client.reset();
    });
    queue.shutdown(Seconds(5));
  }

  // Sends a command line; the reply comes later.
  std::future<JSONValue> start(const std::string& command,
                               const JSONValue& args = JSONValue::object()) {
    // The id is raised before use, so hello goes out with 2 and each later command with the next
    // number.
    const std::string line = JSONValue{{"cmd", command}, {"id", ++lastID}, {"args", args}}.dump();
    auto reply = std::make_shared<std::promise<JSONValue>>();
    // The dispatcher is touched only on the queue, while the caller keeps the future and may wait
    // on its own thread. A test can thus start a command and do other things before the reply.
    queue.post([this, line, reply] {
      dispatcher->handleLine(line,
                             [reply](std::string text) { reply->set_value(parseJSON(text)); });
    });
    return reply->get_future();
  }
  // Blocks the test thread until the reply comes. A lost reply is recorded as a failure and gives
  // a null value, so the test is not left hanging.
  JSONValue send(const std::string& command, const JSONValue& args = JSONValue::object()) {
    std::future<JSONValue> reply = start(command, args);
    if (reply.wait_for(kLostAfter) != std::future_status::ready) {
      ADD_FAILURE() << command << " got no reply";
      return JSONValue();
    }
    return reply.get();
  }
  // EXPECT is used because googletest allows ASSERT only in functions that return void. The whole
  // reply goes into the message, so an error answer can be read from the test log.
  JSONValue ok(const std::string& command, const JSONValue& args = JSONValue::object()) {
    const JSONValue reply = send(command, args);
    EXPECT_TRUE(reply.contains("ok")) << command << " " << reply.dump();
    return reply.value("ok", JSONValue());
  }
  JSONValue syncState() { return ok("state")["sync"]; }
  std::vector<std::string> noticeTexts() {
    std::vector<std::string> texts;
    const JSONValue notices = ok("state")["notices"];
    for (const JSONValue& notice : notices) texts.push_back(notice["text"]);
    return texts;
  }
  // Copied on the queue, so the read cannot overlap with a pass that changes the configuration.
  // The result is a snapshot and does not follow later changes.
  PelorinConfiguration configuration() {
    PelorinConfiguration copy;
    queue.runSync([&] { copy = client->configuration(); });
    return copy;
  }
  // Sorted, so that checks do not depend on the order in which profiles were merged. The order is
  // by UTF-8 bytes, which puts "Офис" before "Склад".
  std::vector<std::string> profileNames() {
    std::vector<std::string> names;
    for (const InternalProfile& profile : configuration().profiles) names.push_back(profile.name);
    std::ranges::sort(names);
    return names;
  }
  // Changes the configuration as a saved edit does (which asks for a pass);
  // the future is ready when that is over. The promise is shared with the
  // callback, so a caller that gave up waiting leaves nothing dangling.
  std::future<void> startChange(std::function<void(PelorinConfiguration&)> edit) {
    auto finished = std::make_shared<std::promise<void>>();
    queue.post([this, edit = std::move(edit), finished] {
      client->updateConfiguration(edit, [finished] { finished->set_value(); });
    });
    return finished->get_future();
  }
  // Returns when the edit and the pass it asked for are over, so the caller can check the status
  // at once. A timeout ends only this function; the test itself goes on.
  void change(std::function<void(PelorinConfiguration&)> edit) {
    ASSERT_EQ(startChange(std::move(edit)).wait_for(kLostAfter), std::future_status::ready);
  }

  // First, so that it outlives everything that posts to it: a daemon
  // request still open when a test gave up on it fails when the daemon
  // goes, and its answer is posted here.
  AsioWorkQueue queue{AsioWorkQueue::Options{.label = "pelorin.agent.sync.test"}};
  testlab::TempDirectory folder;
  testlab::FakeDaemon daemon;
  std::shared_ptr<testlab::TestDeviceKey> key;
  // Each computer has its own sync key store, so one cannot open the other's data until it is
  // given the recovery code.
  std::shared_ptr<testlab::MemorySyncKeyStore> keys =
      std::make_shared<testlab::MemorySyncKeyStore>();
  std::shared_ptr<testlab::MemoryVault> vault = std::make_shared<testlab::MemoryVault>();
  std::shared_ptr<ProfileStore> store;
  std::shared_ptr<PelorinClient> client;
  std::shared_ptr<AgentModel> model;
  std::shared_ptr<AgentDispatcher> dispatcher;
  int lastID = 1;
  std::vector<std::string> capabilities;  // as hello told them
};

// The requests the site saw, by method, from the `from`-th on.
std::vector<JSONValue> siteRequests(FakeSyncSite& site, const std::string& method,
                                    std::size_t from = 0) {
  // `from` counts entries of the whole log, not matches. With the log's size taken earlier as
  // `from`, only requests made since then are found.
  std::vector<JSONValue> found;
  const JSONValue log = site.log();
  for (std::size_t i = from; i < log.size(); ++i) {
    if (log[i]["method"] == method) found.push_back(log[i]);
  }
  return found;
}

// Alpha starts with two profiles and their passwords, beta with nothing, and the site knows the
// device keys of both. Whatever beta holds later has therefore come through the site.
class AgentSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare Russian texts, so the language is set before anything can produce one.
    L10n::setLanguage(AppLanguage::ru);
    // The site comes before the computers, since each takes its address when it is made.
    site = std::make_unique<FakeSyncSite>(std::vector<std::pair<std::string, Bytes>>{
        {"alpha", alphaKey->publicKey()}, {"beta", betaKey->publicKey()}});
    PelorinConfiguration configuration;
    configuration.profiles = {office, depot};
    SecretsBundle secrets;
    secrets.internals[office.id] = InternalSecrets{"office-pass"};
    secrets.internals[depot.id] = InternalSecrets{"depot-pass"};
    alpha = std::make_unique<Computer>("alpha", site.get(), alphaKey, configuration, secrets);
    beta = std::make_unique<Computer>("beta", site.get(), betaKey);
  }
  // The computers go while the site still runs, so requests they may have open still have a server
  // to talk to.
  void TearDown() override {
    alpha.reset();
    beta.reset();
  }

  // Alpha turns sync on with a new key, beta joins with alpha's code: both
  // agree with the site.
  std::string joinBoth() {
    // Alpha must be first: its upload is what makes beta's own enable ask for a code instead of
    // creating a key.
    const JSONValue enabled = alpha->ok("sync.enable");
    EXPECT_EQ(enabled["status"], "enabled") << enabled.dump();
    const std::string code = enabled.value("recoveryCode", "");
    EXPECT_EQ(beta->ok("sync.enable"), JSONValue({{"status", "needsRecoveryCode"}}));
    EXPECT_EQ(beta->ok("sync.acceptCode", {{"code", code}}), JSONValue({{"status", "enabled"}}));
    return code;
  }

  // Made with the fixture, before SetUp(), so the configuration, the secrets and the checks all
  // use the same ids.
  InternalProfile office = profileNamed("Офис");
  InternalProfile depot = profileNamed("Склад");
  std::shared_ptr<testlab::TestDeviceKey> alphaKey = std::make_shared<testlab::TestDeviceKey>();
  std::shared_ptr<testlab::TestDeviceKey> betaKey = std::make_shared<testlab::TestDeviceKey>();
  std::unique_ptr<FakeSyncSite> site;
  std::unique_ptr<Computer> alpha;
  std::unique_ptr<Computer> beta;
};

TEST_F(AgentSyncTest, TwoComputersShareConnectionsPasswordsAndDeletionsThroughOneAccount) {
  // Counted instead of searched for, so a capability told twice fails as well.
  EXPECT_EQ(std::ranges::count(alpha->capabilities, "sync"), 1);
  EXPECT_EQ(alpha->syncState(), JSONValue({{"enabled", false},
                                           {"phase", "off"},
                                           {"line", ""},
                                           {"hasKey", false},
                                           {"conflicts", JSONValue::object()}}));
  const JSONValue target{{"kind", "profile"}, {"id", office.id.text()}};
  // A missing mark counts as not synced. The form stays open from here on, which lets the check on
  // `edits` below see its mark change when sync is turned on.
  EXPECT_NE(alpha->ok("edit.open", {{"target", target}})["profile"].value("synced", false), true);
  const JSONValue enabled = alpha->ok("sync.enable");
  ASSERT_EQ(enabled["status"], "enabled") << enabled.dump();
  const std::string code = enabled["recoveryCode"];
  // The code can be asked for again after setup and must be the same one.
  EXPECT_EQ(alpha->ok("sync.recoveryCode"), JSONValue({{"code", code}}));
  EXPECT_EQ(alpha->syncState()["phase"], "agreed");
  const JSONValue edits = alpha->ok("state")["edits"];
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0]["profile"]["synced"], true) << "the open form shows the new mark";
  const std::vector<JSONValue> puts = siteRequests(*site, "PUT");
  ASSERT_EQ(puts.size(), 1u) << "the first pass uploads alpha's connections";
  EXPECT_TRUE(puts[0]["verified"].get<bool>());
  // The upload is conditional: it names revision 0, the one it expects to replace on a site that
  // has no data yet.
  EXPECT_EQ(puts[0]["headers"]["If-Match"], "\"0\"");

  EXPECT_EQ(beta->ok("sync.enable"), JSONValue({{"status", "needsRecoveryCode"}}));
  EXPECT_TRUE(beta->profileNames().empty()) << "nothing changes without the code";

  // Made from another random key, so the code is well formed and can be refused only because it
  // does not open the site's data. Beta must still accept the right code afterwards.
  const std::string wrong = SyncRecoveryCode::make(SyncKey::random());
  EXPECT_EQ(beta->ok("sync.acceptCode", {{"code", wrong}}),
            JSONValue({{"status", "failed"},
                       {"message", "Код восстановления не подходит к данным на сайте"}}));

  // Typed by hand: lower case, groups split by spaces.
  std::string typed = code;
  std::ranges::replace(typed, '-', ' ');
  std::ranges::transform(typed, typed.begin(), [](char c) { return std::tolower(c); });
  EXPECT_EQ(beta->ok("sync.acceptCode", {{"code", typed}}), JSONValue({{"status", "enabled"}}));
  EXPECT_EQ(beta->ok("sync.now"), JSONValue::object());
  EXPECT_EQ(beta->profileNames(), (std::vector<std::string>{"Офис", "Склад"}));
  // Beta began with an empty vault, so this password can only have come with the synced data.
  EXPECT_EQ(beta->vault->stored().internals.at(office.id).password, "office-pass");
  EXPECT_EQ(beta->syncState()["phase"], "agreed");
  const std::vector<std::string> staged = beta->daemon.requestNames();
  EXPECT_NE(std::ranges::find(staged, "stageRemote"), staged.end())
      << "the service hears of the connections that came from the site";

  alpha->ok("connection.delete", {{"id", depot.id.text()}});
  EXPECT_EQ(alpha->profileNames(), std::vector<std::string>{"Офис"});
  // Beta has no running sync tick here, so it picks the deletion up only when a pass is asked for.
  beta->ok("sync.now");
  EXPECT_EQ(beta->profileNames(), std::vector<std::string>{"Офис"})
      << "a deletion reaches the other computer";
  EXPECT_EQ(beta->syncState()["enabled"], true);
}

TEST_F(AgentSyncTest, SiteFailuresShowInTheStatusLineNotAsWaiting) {
  joinBoth();
  // The name is captured by value, so the returned edit stays valid when it runs later on the
  // queue.
  const auto renameOffice = [](const std::string& name) {
    return [name](PelorinConfiguration& configuration) { configuration.profiles[0].name = name; };
  };

  // The upload is refused with 429: the read before it goes through.
  site->next("{}");
  site->next(R"({"status": 429})");
  alpha->change(renameOffice("Офис 2"));
  EXPECT_EQ(alpha->syncState()["line"], "Слишком много запросов к сайту, синхронизация подождёт");

  // A configuration larger than the site takes never leaves the computer.
  const std::size_t putsBefore = siteRequests(*site, "PUT").size();
  alpha->change([](PelorinConfiguration& configuration) {
    // The names alone are enough to pass the limit: 17 fixed characters in each of 60000 make
    // 1,020,000, the digits add 288,890, and the sum of 1,308,890 bytes is above the 1,048,576 of
    // 1 MiB.
    for (int i = 0; i < 60000; ++i) {
      configuration.directList.domains.push_back("host-" + std::to_string(i) + ".example.com");
    }
  });
  const JSONValue tooLarge = alpha->syncState();
  EXPECT_EQ(tooLarge["line"], "Данные синхронизации больше допустимого размера на сайте (1 МиБ)");
  // Waiting would suggest that time helps, but this configuration stays too large until the user
  // shortens it.
  EXPECT_NE(tooLarge["phase"], "waitingUpload");
  // An unchanged count shows that the refusal came before any request was sent.
  EXPECT_EQ(siteRequests(*site, "PUT").size(), putsBefore);

  // A blob whose tag does not verify: the wrong-key status.
  const std::vector<JSONValue> puts = siteRequests(*site, "PUT");
  // Stops the test here, since back() on an empty vector is undefined.
  ASSERT_FALSE(puts.empty());
  // A real upload is reused, so apart from the one bit changed below the blob is what beta's key
  // would open.
  const JSONValue body = parseJSON(puts.back()["body"].get<std::string>());
  Bytes blob = *base64Decode(body["ciphertext"].get<std::string>());
  blob[blob.size() - 1] ^= 0x01;
  // The site's answer carries its body as text, so the inner JSON is dumped to a string before the
  // outer one is.
  site->next(
      JSONValue{{"status", 200},
                {"body", JSONValue{{"revision", 99}, {"ciphertext", base64Encode(blob)}}.dump()}}
          .dump());
  beta->ok("sync.now");
  EXPECT_EQ(beta->syncState()["phase"], "wrongKey");

  // A deletion the site refuses changes nothing here: sync stays on and
  // an open form keeps its mark.
  const JSONValue target{{"kind", "profile"}, {"id", office.id.text()}};
  EXPECT_EQ(alpha->ok("edit.open", {{"target", target}})["profile"]["synced"], true);
  site->next(R"({"status": 500, "body": "{\"message\": \"Сайт на обслуживании\"}"})");
  // There are two levels of "ok": the command was answered, which ok() checks, while the result
  // inside says that the deletion failed. The message is the site's own text.
  EXPECT_EQ(alpha->ok("sync.deleteData"),
            JSONValue({{"ok", false}, {"message", "Сайт на обслуживании"}}));
  EXPECT_TRUE(alpha->configuration().iCloud.enabled);
  EXPECT_EQ(alpha->ok("state")["edits"][0]["profile"]["synced"], true);

  // The site answers 429 to the read: the line says so.
  site->next(R"({"status": 429})");
  // Forced by the user's command, so the pass reaches the site and meets the queued 429. The text
  // is searched for in the line, which leaves room for other words around it.
  beta->ok("sync.now");
  EXPECT_NE(beta->syncState()["line"].get<std::string>().find(
                "Слишком много запросов к сайту, синхронизация подождёт"),
            std::string::npos);
}

TEST_F(AgentSyncTest, ADeviceTheSiteDoesNotKnowIsToldToSignIn) {
  PelorinConfiguration configuration;
  configuration.profiles = {office};
  // Its key pair is new and was not given to the site in SetUp(). As a local it is destroyed
  // before TearDown(), while the site is still there.
  Computer stranger("stranger", site.get(), std::make_shared<testlab::TestDeviceKey>(),
                    configuration);
  const JSONValue reply = stranger.ok("sync.enable");
  EXPECT_EQ(reply["status"], "signedOut");
  EXPECT_FALSE(reply.value("message", "").empty());
  // A refused setup must leave sync off, not half turned on.
  EXPECT_FALSE(stranger.configuration().iCloud.enabled);

  // A book that was turned on before the site forgot the device.
  PelorinConfiguration on = configuration;
  // These fields describe a sync already under way: `transport` selects the site and `profiles`
  // lists what is synced. The pass therefore runs without a new setup.
  on.iCloud.enabled = true;
  on.iCloud.started = true;
  on.iCloud.transport = SyncTransportKind::server;
  on.iCloud.profiles = {office.id};
  Computer forgotten("forgotten", site.get(), std::make_shared<testlab::TestDeviceKey>(), on,
                     SecretsBundle{});
  // No sync key was put in this computer's store either, yet the status must name the sign-in,
  // which the user has to do first.
  forgotten.ok("sync.now");
  const JSONValue state = forgotten.syncState();
  EXPECT_EQ(state["phase"], "signedOut");
  EXPECT_EQ(state["line"], SyncTexts::signedOutText());
}

TEST_F(AgentSyncTest, DeletingTheSiteDataWhileAnUploadIsHeldKeepsTheSiteErased) {
  joinBoth();
  // Alpha's next pass reads normally and its upload is held at the site.
  site->next("{}");
  site->next(R"({"holdSeconds": 2})");
  // Taken before the edit, so uploads from joinBoth() do not satisfy the wait below.
  const std::size_t seen = site->log().size();
  // change() would block until the upload had ended, and the deletion would come too late to
  // overlap with it.
  std::future<void> changed = alpha->startChange(
      [](PelorinConfiguration& configuration) { configuration.profiles[0].name = "Офис 3"; });
  // Once the PUT is in the log, the site is holding it, so the deletion is sent while the upload
  // is still open.
  ASSERT_TRUE(testlab::waitUntil([&] { return !siteRequests(*site, "PUT", seen).empty(); }));
  EXPECT_EQ(alpha->ok("sync.deleteData"), JSONValue({{"ok", true}}));
  // The edit's callback must come even though the deletion overtook its pass; otherwise whoever
  // saved would wait for ever.
  ASSERT_EQ(changed.wait_for(kLostAfter), std::future_status::ready);
  EXPECT_FALSE(alpha->configuration().iCloud.enabled);
  EXPECT_EQ(alpha->syncState()["phase"], "off");

  // Beta had agreed with the site: it finds the copy erased and turns off.
  beta->ok("sync.now");
  EXPECT_FALSE(beta->configuration().iCloud.enabled);
  // A second store reads the file itself, so the check covers what was saved and not just beta's
  // memory.
  const ConfigurationLoad stored =
      ProfileStore(beta->folder.file("config/profiles.json"), std::make_shared<LocalFileStore>())
          .load();
  ASSERT_TRUE(stored.asLoaded());
  EXPECT_FALSE(stored.asLoaded()->configuration.iCloud.enabled) << "profiles.json says so too";
  EXPECT_EQ(beta->profileNames(), (std::vector<std::string>{"Офис", "Склад"}))
      << "the connections stay";
  const std::vector<std::string> notices = beta->noticeTexts();
  // The user is told once, in exactly these words.
  EXPECT_EQ(std::ranges::count(notices, kErasedText), 1);
  // Counted over the whole log. If either computer still synced, its pass would find the site
  // empty and could upload again.
  const std::size_t puts = siteRequests(*site, "PUT").size();
  beta->ok("sync.now");
  alpha->ok("sync.now");
  EXPECT_EQ(siteRequests(*site, "PUT").size(), puts) << "sync is off on both";
}

TEST(AgentSyncWithoutSite, CommandsAnswerWithoutChangingAnything) {
  // This test has no fixture, so it sets the language itself.
  L10n::setLanguage(AppLanguage::ru);
  PelorinConfiguration configuration;
  configuration.profiles = {profileNamed("Офис")};
  Computer computer("solo", nullptr, std::make_shared<testlab::TestDeviceKey>(), configuration);
  EXPECT_EQ(computer.ok("sync.enable"),
            JSONValue({{"status", "failed"},
                       {"message", "Синхронизация через сайт недоступна в этой сборке"}}));
  EXPECT_EQ(computer.ok("sync.recoveryCode"), JSONValue::object());
  EXPECT_EQ(computer.ok("sync.now"), JSONValue::object());
  // With no site there is nothing to erase, and that counts as success.
  EXPECT_EQ(computer.ok("sync.deleteData"), JSONValue({{"ok", true}}));
  EXPECT_EQ(computer.ok("sync.disable"), JSONValue::object());
  // send() is used because an error is expected. The number stands where a text belongs, so the
  // command is refused for its arguments before sync comes into it.
  EXPECT_EQ(computer.send("sync.acceptCode", {{"code", 1}})["error"]["code"], "invalidArguments");
  EXPECT_FALSE(computer.configuration().iCloud.enabled);
  EXPECT_FALSE(computer.ok("state").contains("sync")) << "no site sync, nothing to show";
  EXPECT_EQ(std::ranges::count(computer.capabilities, "sync"), 0);
}

// --- Passes on virtual time, against a site in memory -----------------

// The account's one blob in memory: counts the requests, and refuses
// uploads with a conflict while `conflicts` is above zero.
class MemorySite final : public SyncServerTransport {
 public:
  // Revision and blob together tell the state: revision 0 without a blob was never written, a
  // higher revision without one was erased.
  SyncServerBlob download() override {
    std::lock_guard guard(lock);
    ++downloads;
    return SyncServerBlob{revision, blob, std::nullopt, std::nullopt};
  }
  std::int64_t upload(const Bytes& ciphertext, std::int64_t over) override {
    std::lock_guard guard(lock);
    // Refused uploads count too, which lets a test count attempts.
    ++uploads;
    // A forced conflict uses up one of `conflicts` and leaves the stored data alone, whatever
    // revision the caller named.
    if (conflicts > 0) {
      --conflicts;
      throw SyncServerError::conflict(revision);
    }
    // An upload must name the revision it replaces. On a new site one over 0 is stored as revision
    // 1; a second one over 0 is then refused and told that 1 is current.
    if (over != revision) throw SyncServerError::conflict(revision);
    blob = ciphertext;
    return ++revision;
  }
  std::int64_t erase() override {
    std::lock_guard guard(lock);
    // The revision still goes up, so a computer that agreed on 3 sees 4 without a blob and can
    // tell that the data was erased.
    blob.reset();
    return ++revision;
  }

  std::mutex lock;
  std::int64_t revision = 0;
  std::optional<Bytes> blob;
  int downloads = 0;
  int uploads = 0;
  int conflicts = 0;
};

// A daemon client with the agent's sync over the memory site; its service
// answers every request, or is away.
struct VirtualComputer {
  // There is no model here, so no tick runs: passes come only from what a test does. The vault is
  // filled before the client is made.
  VirtualComputer(VirtualWorkQueue& queue, std::shared_ptr<MemorySite> site,
                  const PelorinConfiguration& configuration, const SecretsBundle& secrets) {
    vault->store(secrets);
    // The flag is read at each request, so a test can take the service away at any time. The
    // lambda holds `this`, so the object must stay where it was made.
    service->setAnswer([this](const HelperRequest&) -> std::optional<HelperTransportResult> {
      if (serviceAway) return testlab::ScriptedTransport::unreachable();
      return HelperResponse::ok();
    });
    auto store = std::make_shared<testlab::MemoryConfigurationStore>(
        ConfigurationLoad::loaded(configuration));
    // The client's clock is the virtual queue's, so queue.advance() moves the time by which passes
    // are limited.
    client = PelorinClient::make(
        queue, PelorinClient::Parts{service, vault, store,
                                    std::make_shared<ServerSyncFiles>(std::move(site), keys),
                                    [] { return "pc"; }, queue.wallClock()});
    sync = AgentSync::install(client);
  }
  std::vector<std::string> noticeTexts() const {
    std::vector<std::string> texts;
    for (const ClientNotice& notice : client->notices()) texts.push_back(notice.text);
    return texts;
  }

  std::shared_ptr<testlab::ScriptedTransport> service =
      std::make_shared<testlab::ScriptedTransport>();
  std::shared_ptr<testlab::MemoryVault> vault = std::make_shared<testlab::MemoryVault>();
  std::shared_ptr<testlab::MemorySyncKeyStore> keys =
      std::make_shared<testlab::MemorySyncKeyStore>();
  std::shared_ptr<PelorinClient> client;
  std::shared_ptr<AgentSync> sync;
  bool serviceAway = false;
};

class AgentSyncPass : public ::testing::Test {
 protected:
  void SetUp() override {
    L10n::setLanguage(AppLanguage::ru);
    configuration.profiles = {profileNamed("Офис")};
    secrets.internals[configuration.profiles[0].id] = InternalSecrets{"pass"};
  }
  // Runs the queue dry before returning, because the callback writes to a local. If no answer
  // came, the test fails and a default setup is returned.
  ServerSyncSetup enable(VirtualComputer& computer) {
    std::optional<ServerSyncSetup> setup;
    queue.runSync([&] { computer.sync->enableServerSync([&](ServerSyncSetup s) { setup = s; }); });
    queue.runUntilIdle();
    EXPECT_TRUE(setup.has_value());
    return setup.value_or(ServerSyncSetup{});
  }
  // Returns only when the pass has ended, or was skipped, and reported so. `force` is what sets
  // the user's request apart from a periodic one.
  void syncNow(VirtualComputer& computer, bool force) {
    bool finished = false;
    queue.runSync([&] { computer.client->syncNow(false, force, [&] { finished = true; }); });
    queue.runUntilIdle();
    EXPECT_TRUE(finished);
  }
  // Waits for no callback; running the queue until idle also runs the pass that the edit asks for
  // and any re-runs.
  void rename(VirtualComputer& computer, const std::string& name) {
    queue.runSync([&] {
      computer.client->updateConfiguration(
          [name](PelorinConfiguration& changed) { changed.profiles[0].name = name; });
    });
    queue.runUntilIdle();
  }

  VirtualWorkQueue queue;
  std::shared_ptr<MemorySite> site = std::make_shared<MemorySite>();
  PelorinConfiguration configuration;
  SecretsBundle secrets;
};

TEST_F(AgentSyncPass, UnforcedSitePassesRunAtMostOnceAMinuteAndForcedOnesAtOnce) {
  VirtualComputer computer(queue, site, configuration, secrets);
  ASSERT_EQ(enable(computer).kind, ServerSyncSetup::Kind::enabled);
  const int afterEnable = site->downloads;
  for (int i = 0; i < 10; ++i) {
    // Ten steps of 5 s end at 50 s, still inside the minute, so none of these passes may read the
    // site.
    queue.advance(Seconds(5));
    syncNow(computer, false);
  }
  EXPECT_EQ(site->downloads, afterEnable) << "within 60 s of the last site pass";
  syncNow(computer, true);
  EXPECT_EQ(site->downloads, afterEnable + 1);
  // The forced pass started a new minute at 50 s, so the time is moved past 60 s from there, not
  // from the setup.
  queue.advance(Seconds(61));
  syncNow(computer, false);
  EXPECT_EQ(site->downloads, afterEnable + 2);
}

TEST_F(AgentSyncPass, UploadConflictsRunThePassAgainThreeTimesInARowAtMost) {
  VirtualComputer computer(queue, site, configuration, secrets);
  ASSERT_EQ(enable(computer).kind, ServerSyncSetup::Kind::enabled);
  const int uploads = site->uploads;
  // More than the attempts expected, so the run ends by its own limit and not by a success: four
  // are used and six remain.
  site->conflicts = 10;
  rename(computer, "Офис 2");
  EXPECT_EQ(site->uploads, uploads + 4) << "the pass and three re-runs";
  // The counter is back at zero after giving up, so the next pass has its full number of re-runs.
  EXPECT_EQ(computer.client->syncBookkeeping().serverConflictRetries, 0);
  EXPECT_EQ(computer.client->syncStatus().phase.kind, SyncPhase::Kind::waitingUpload);
  site->conflicts = 0;
  syncNow(computer, true);
  EXPECT_EQ(computer.client->syncStatus().phase.kind, SyncPhase::Kind::agreed);
}

TEST_F(AgentSyncPass, ACopyErasedBeforeThisComputerAgreedIsWrittenAgainNotTurnedOff) {
  // A revision above zero with no blob looks the same as a copy that was erased.
  site->revision = 5;  // some device deleted the data earlier
  VirtualComputer computer(queue, site, configuration, secrets);
  ASSERT_EQ(enable(computer).kind, ServerSyncSetup::Kind::enabled);
  // One upload is enough, and it must have named revision 5, since the memory site refuses any
  // other.
  EXPECT_EQ(site->uploads, 1);
  EXPECT_TRUE(site->blob.has_value());
  EXPECT_TRUE(computer.client->configuration().iCloud.enabled);
  // Having agreed once is what matters: beta in the deletion test above had agreed, so there an
  // erased copy turned sync off.
  EXPECT_TRUE(computer.client->configuration().iCloud.serverAgreed);
}

TEST_F(AgentSyncPass, AConnectionFromTheSiteStaysWhenTheServiceIsAwayWithAWarning) {
  VirtualComputer alpha(queue, site, configuration, secrets);
  const ServerSyncSetup enabled = enable(alpha);
  // The code is dereferenced below, so a setup without one must stop the test.
  ASSERT_TRUE(enabled.recoveryCode.has_value());
  VirtualComputer beta(queue, site, PelorinConfiguration{}, SecretsBundle{});
  // Set before the code is accepted, so the service is already away when the connection arrives.
  beta.serviceAway = true;
  std::optional<ServerSyncSetup> accepted;
  queue.runSync([&] {
    beta.sync->acceptRecoveryCode(*enabled.recoveryCode,
                                  [&](ServerSyncSetup setup) { accepted = setup; });
  });
  queue.runUntilIdle();
  ASSERT_TRUE(accepted && accepted->kind == ServerSyncSetup::Kind::enabled);
  ASSERT_EQ(beta.client->configuration().profiles.size(), 1u);
  EXPECT_EQ(beta.client->configuration().profiles[0].name, "Офис");
  const std::vector<std::string> notices = beta.noticeTexts();
  EXPECT_EQ(std::ranges::count(notices,
                               "Профиль из синхронизации сохранён. Помощник сейчас не "
                               "отвечает и получит его, когда появится."),
            1);
}

TEST_F(AgentSyncPass, AnUnreadableVaultLeavesThePassWaitingAndIsNotAskedAgainForFiveMinutes) {
  VirtualComputer computer(queue, site, configuration, secrets);
  ASSERT_EQ(enable(computer).kind, ServerSyncSetup::Kind::enabled);
  // A fresh client has no secrets cached yet.
  VirtualComputer later(queue, site, computer.client->configuration(), secrets);
  // The shared sync key lets this client work with the site's data without going through the
  // recovery code.
  later.keys->key = computer.keys->key;
  later.vault->failLoad("заперто");
  syncNow(later, true);
  EXPECT_EQ(later.client->syncStatus().line, "Ждёт выгрузки");
  // Both counts are taken after the first failed load, so the checks below see only what the next
  // pass adds.
  const int loads = later.vault->loads();
  const int downloads = site->downloads;
  // Even a forced pass does not ask the vault again at 100 s, inside the five minutes.
  queue.advance(Seconds(100));
  syncNow(later, true);
  EXPECT_EQ(later.vault->loads(), loads);
  EXPECT_EQ(site->downloads, downloads) << "nothing is read without the secrets";
  later.vault->failLoad(std::nullopt);
  // Together with the earlier 100 s this makes 301 s, just past the 300 s pause. The vault was
  // already readable before that, but only this pass finds out.
  queue.advance(Seconds(201));
  syncNow(later, true);
  EXPECT_EQ(later.vault->loads(), loads + 1);
  EXPECT_EQ(later.client->syncStatus().phase.kind, SyncPhase::Kind::agreed);
}

TEST_F(AgentSyncPass, TheModelsTickAsksForUnforcedPassesUntilItsTasksStop) {
  PelorinConfiguration on = configuration;
  on.iCloud.enabled = true;
  on.iCloud.started = true;
  on.iCloud.transport = SyncTransportKind::server;
  on.iCloud.profiles = {on.profiles[0].id};
  VirtualComputer computer(queue, site, on, secrets);
  // The configuration says sync is on, so the key is supplied here in place of a setup.
  computer.keys->key = SyncKey::random();
  auto model = std::make_shared<AgentModel>(
      computer.client, std::make_shared<testlab::FakeAgentPlatform>(), queue.wallClock());
  queue.runSync([&] { model->sync().refreshKey(); });
  queue.runUntilIdle();
  EXPECT_TRUE(model->sync().hasKey()) << "a stored key shows before any pass";
  queue.runSync([&] { model->startTasks(); });
  queue.runUntilIdle();
  // Starting the tasks does not sync by itself; the first pass waits for the first tick.
  EXPECT_EQ(site->downloads, 0);
  queue.advance(Seconds(AgentModel::kSyncTickFirstSeconds));
  EXPECT_EQ(site->downloads, 1);
  queue.advance(Seconds(30));
  EXPECT_EQ(site->downloads, 1) << "ticks within a minute of a site pass read nothing";
  // 30 s and 32 s make 62 s since the first site pass, so a tick may read the site again, and only
  // one does.
  queue.advance(Seconds(32));
  EXPECT_EQ(site->downloads, 2);
  queue.runSync([&] { model->cancelTasks(); });
  // Two minutes would have allowed another site pass, so an unchanged count shows that the ticks
  // have stopped.
  queue.advance(Seconds(120));
  EXPECT_EQ(site->downloads, 2);
  // Released on the queue its work ran on, while the client it uses is still alive.
  queue.runSync([&] { model.reset(); });
}

}  // namespace
}  // namespace pelorin::agent_sync_test
