/*
 * Sends JSON command lines to the agent's dispatcher and checks the replies, the files on disk,
 * the requests that reached a fake daemon and what the in-memory store and vault were given. Work
 * runs on a virtual queue while the daemon answers over a socket in real time, so the helpers keep
 * pumping the queue until a reply is there. An import test usually goes through connect(),
 * transfer.importOpen and transfer.importConfirm; without connect() the link is not ready and the
 * confirmation is refused. The tests share one fixture, which is built anew for each of them, so
 * saves and requests count from zero.
 */
#include "agent/transfer/settings_transfer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/model/agent_model.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/json/json_text.h"
#include "core/protocol/daemon_socket_transport.h"
#include "core/store/local_file_store.h"
#include "core/sync/sync_merger.h"
#include "core/text/l10n.h"
#include "testlab/agent/fake_agent_platform.h"
#include "testlab/daemon/client_fakes.h"
#include "testlab/daemon/fake_daemon.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"
#include "testlab/validation/validation_samples.h"

namespace pelorin::settings_transfer_test {
namespace {

// One text for three link states: ImportWithTheLinkNotReadySendsNothing expects it while
// connecting, with an incompatible daemon and with an unreachable one.
constexpr const char* kNoService =
    "Служба не отвечает, а без неё импорт не выключит подключения. Повторите, когда служба "
    "заработает.";

// The model over a client that talks to the fake daemon on a real socket;
// every reply is read as the interface reads it. The office has its
// password in the vault; the Helsinki exit came through sync from another
// computer and has no private key here.
class SettingsTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare messages word for word in Russian, so the language is fixed before
    // anything can produce a text.
    L10n::setLanguage(AppLanguage::ru);
    configuration.profiles = {office};
    configuration.exits = {helsinki};
    // Both connections are in the sync book from the start; the import tests check which of these
    // ids remain there afterwards.
    configuration.iCloud.enabled = true;
    configuration.iCloud.profiles = {office.id};
    configuration.iCloud.exits = {helsinki.id};
    vault->store(SecretsBundle{{{office.id, InternalSecrets{"секрет"}}}, {}});
    store = std::make_shared<testlab::MemoryConfigurationStore>(
        ConfigurationLoad::loaded(configuration));
    // Client and model get the same queue clock, which lets the export test compare exportedAt
    // with queue.wallNow() for exact equality.
    client = PelorinClient::make(
        queue,
        PelorinClient::Parts{DaemonSocketTransport::fromSocketPath(daemon.socketPath(), nullptr),
                             vault, store, nullptr, [] { return "pc"; }, queue.wallClock()});
    model = std::make_shared<AgentModel>(client, std::make_shared<testlab::FakeAgentPlatform>(),
                                         queue.wallClock());
    // The capabilities callback captures the fixture and reads `model` when it is called, so the
    // dispatcher must not outlive the model; TearDown releases them in that order.
    dispatcher = std::make_shared<AgentDispatcher>(
        agentCommandTable(model),
        AgentHelloContext{"2.3.28", "linux", [this] { return model->capabilities(); }, nullptr});
    send(R"({"cmd":"hello","id":1,"args":{"client":"ui","clientVersion":"1",)"
         R"("protocol":{"major":1,"minor":7}}})");
  }
  // Releases from the outside in: the daemon, then the dispatcher that calls the model, then the
  // model that uses the client. The last run of the queue carries out what these steps posted,
  // while the rest of the fixture still exists.
  void TearDown() override {
    daemon.stop();  // no answer comes after the queue is gone
    dispatcher.reset();
    model.reset();
    client.reset();
    queue.runUntilIdle();
  }

  // Runs the queue until the line is answered; the transport answers from
  // its own threads.
  JSONValue send(const std::string& line) {
    std::optional<std::string> reply;
    // The line is handled on the queue because the settings transfer lives there. A command that
    // talks to the daemon returns from here without a reply, which the loop below then waits for.
    queue.runSync([&] { dispatcher->handleLine(line, [&](std::string text) { reply = text; }); });
    // The limit uses the real clock, since the socket threads do not follow the queue's virtual
    // time. It turns a lost reply into a failed test instead of a hang.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!reply && std::chrono::steady_clock::now() < limit) {
      queue.runUntilIdle();
      if (!reply) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A reply may come before the work it set off has finished. Twenty more rounds with a pause of
    // a millisecond let late socket answers reach the queue, so the checks after a command see a
    // settled state.
    for (int round = 0; round < 20; ++round) {
      queue.runUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!reply) {
      ADD_FAILURE() << "no reply to " << line;
      return JSONValue();
    }
    return parseJSON(*reply);
  }
  JSONValue command(const std::string& name, const JSONValue& args = JSONValue()) {
    JSONValue line{{"cmd", name}, {"id", ++lastID}};
    // A null argument leaves `args` out of the line altogether instead of sending null; this is
    // how transfer.importConfirm and state are sent.
    if (!args.is_null()) line["args"] = args;
    return send(line.dump());
  }
  JSONValue state() { return command("state")["ok"]; }
  // Greets the daemon and takes its first snapshot.
  void connect() {
    bool finished = false;
    // The callback says that the refresh ended, not that it succeeded: the link test also calls
    // this with an incompatible daemon and with a stopped one, and reads the outcome from the
    // state. A failed assertion here ends only this helper, not the test that called it.
    queue.runSync([&] { client->refresh([&] { finished = true; }); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!finished && std::chrono::steady_clock::now() < limit) {
      queue.runUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(finished);
  }
  // Copies the ReplaceAll requests in the order the daemon recorded them. The record covers the
  // whole test, so a loop of two imports is expected to give two.
  std::vector<HelperRequest::ReplaceAll> replacements() const {
    std::vector<HelperRequest::ReplaceAll> sent;
    for (const HelperRequest& request : daemon.requests()) {
      if (const auto* each = request.as<HelperRequest::ReplaceAll>()) sent.push_back(*each);
    }
    return sent;
  }
  // A settings file of this configuration and these secrets.
  std::string writeSettings(const std::string& name, const PelorinConfiguration& settings,
                            const SecretsBundle& secrets) {
    const std::string path = folder.file(name);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is handed to an import.
    std::ofstream(path) << SettingsDocument{settings, secrets, std::nullopt}.encode();
    return path;
  }
  // One profile with a password and no exits. It shares nothing by name with the office and the
  // Helsinki exit, so an adopted import shows at once in the configuration.
  std::string anotherComputersFile() {
    PelorinConfiguration settings;
    settings.profiles = {testlab::sampleProfile("Склад")};
    return writeSettings("other.pelorin", settings,
                         SecretsBundle{{{settings.profiles[0].id, InternalSecrets{"p"}}}, {}});
  }
  // Gives an empty string when there are no notices, so a comparison fails plainly instead of
  // reading the last element of an empty list.
  std::string lastNotice() {
    JSONValue notices = state()["notices"];
    return notices.empty() ? std::string() : notices.back()["text"].get<std::string>();
  }

  testlab::FakeDaemon daemon;
  testlab::TempDirectory folder;
  VirtualWorkQueue queue;
  InternalProfile office = testlab::sampleProfile("Офис");
  ExitProfile helsinki = testlab::sampleExit("Хельсинки");
  PelorinConfiguration configuration;
  std::shared_ptr<testlab::MemoryVault> vault = std::make_shared<testlab::MemoryVault>();
  std::shared_ptr<testlab::MemoryConfigurationStore> store;
  std::shared_ptr<PelorinClient> client;
  std::shared_ptr<AgentModel> model;
  std::shared_ptr<AgentDispatcher> dispatcher;
  // Id of the last line sent. The hello in SetUp takes 1, so the first command() goes out with 2.
  int lastID = 1;
};

// Restores the process's file creation mask.
class UmaskScope {
 public:
  // umask() sets the new mask and returns the old one in a single call. The mask belongs to the
  // whole process, so files created by other threads in this scope are affected too.
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }
  // A copy would put the old mask back a second time, possibly after someone else had changed it.
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t previous_;
};

// Exports twice over an existing file: first in a child process that is killed while writing, to
// look at the temporary file it leaves, then normally in the parent.
TEST_F(SettingsTransferTest, ExportIsForTheOwnerOnlyEvenUnderAnOpenUmask) {
  const std::string path = folder.file("settings.pelorin");
  // The old file starts out readable by others, so the later check for 0600 also shows that an
  // export does not inherit the mode of the file it replaces.
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0644);
  // A mask of 0 removes no permission bits, so a mode of 0600 can only come from the writer. A
  // file created with 0666 would show up here as 0666, while a mask of 0077 would hide the
  // difference.
  UmaskScope open(0);

  // A writer killed in the middle of the file leaves its temporary file
  // behind, as it was while being written.
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    // Writing past 64 bytes raises SIGXFSZ, whose default action kills the process. The default is
    // restored first because with the signal ignored the write would merely fail. The limit is set
    // after the fork and so binds the child alone.
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    command("transfer.export", {{"path", path}});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that got through the export ends with _exit(0) and not by a signal. That would mean
  // the limit was never hit and there is no torn file to examine.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the export did not reach the file";
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  // The temporary name is a dot, the target's name, the writer's process id and .tmp: child 4242
  // would leave .settings.pelorin.4242.tmp. It lies in the same folder as the target.
  const std::string torn = folder.file(".settings.pelorin." + std::to_string(child) + ".tmp");
  ASSERT_TRUE(std::filesystem::exists(torn));
  EXPECT_EQ(testlab::fileMode(torn), 0600u);
  // The target keeps its old content because the new one is collected in the temporary file first;
  // a writer that dies halfway costs nothing.
  EXPECT_EQ(testlab::readWholeFile(path), "old");
  // Removed by hand: the parent's export has another process id and would not reuse this name, and
  // the count below expects one entry in the folder.
  std::filesystem::remove(torn);

  JSONValue reply = command("transfer.export", {{"path", path}});
  EXPECT_EQ(reply["ok"], JSONValue({{"path", path}})) << reply.dump();
  EXPECT_EQ(testlab::fileMode(path), 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file stays";
  auto parsed = SettingsDocument::parse(testlab::readWholeFile(path));
  ASSERT_TRUE(std::holds_alternative<SettingsDocument>(parsed));
  const SettingsDocument& written = std::get<SettingsDocument>(parsed);
  EXPECT_EQ(written.secrets.internals.at(office.id).password, "секрет");
  EXPECT_EQ(written.exportedAt, queue.wallNow());
  EXPECT_EQ(lastNotice(),
            "Настройки сохранены в «settings.pelorin». Внутри пароли и ключи: храните файл как "
            "пароль.");
}

TEST_F(SettingsTransferTest, RefusedRequestsChangeNothing) {
  const std::string existing = folder.file("kept.pelorin");
  std::ofstream(existing) << "old";
  // Makes the export with a valid path fail at the secrets, before the target is touched. The
  // checks after the loop read `existing` to confirm that.
  vault->failLoad("связка ключей заперта");
  std::filesystem::create_directories(folder.file("folder"));
  std::ofstream(folder.file("array.json")) << "[]";
  struct Case {
    const char* name;
    JSONValue args;
    const char* code;
    // Empty when only the code is compared, as for the path given as a number.
    std::string message;
  };
  // The confirmation comes last on purpose: had one of the refused opens before it left a pending
  // import, it would not answer notFound.
  const Case cases[] = {
      {"transfer.export",
       {{"path", "settings.pelorin"}},
       "invalidArguments",
       "Нужен полный путь к файлу"},
      {"transfer.importOpen",
       {{"path", "~/settings.pelorin"}},
       "invalidArguments",
       "Нужен полный путь к файлу"},
      {"transfer.export", {{"path", 3}}, "invalidArguments", ""},
      {"transfer.export",
       {{"path", existing}},
       "failed",
       "Хранилище секретов не отдало пароли и ключи: связка ключей заперта"},
      {"transfer.importOpen",
       {{"path", folder.file("folder")}},
       "failed",
       "Файл не прочитан: это каталог, а нужен файл"},
      {"transfer.importOpen",
       {{"path", folder.file("array.json")}},
       "failed",
       "Файл повреждён: это не JSON-объект.\n\nТекущие настройки не изменились."},
      {"transfer.importConfirm", JSONValue(), "notFound",
       "Нет файла для импорта: откройте его командой transfer.importOpen"},
  };
  for (const Case& c : cases) {
    JSONValue reply = command(c.name, c.args);
    EXPECT_EQ(reply["error"]["code"], c.code) << c.name << " " << c.args.dump();
    if (!c.message.empty()) {
      EXPECT_EQ(reply["error"]["message"], c.message) << c.name;
    }
  }
  EXPECT_EQ(testlab::readWholeFile(existing), "old") << "an export without secrets writes nothing";
  // A relative path taken at its word would have landed in the test's working directory.
  EXPECT_FALSE(std::filesystem::exists("settings.pelorin")) << "nothing beside the test";
  EXPECT_FALSE(state().contains("pendingImport"));
  EXPECT_TRUE(replacements().empty());
}

TEST_F(SettingsTransferTest, ImportWithTheLinkNotReadySendsNothing) {
  const std::string path = anotherComputersFile();
  // Opening needs only the file, so it succeeds whatever the link is. The confirmation then fails
  // on the link and has already used up the pending import, which is why each call opens the file
  // again.
  const auto confirmWithLink = [&](const char* link) {
    ASSERT_TRUE(command("transfer.importOpen", {{"path", path}}).contains("ok"));
    EXPECT_EQ(state()["link"]["kind"], link);
    JSONValue reply = command("transfer.importConfirm");
    EXPECT_EQ(reply["error"]["code"], "failed") << link;
    EXPECT_EQ(reply["error"]["message"], kNoService) << link;
    EXPECT_FALSE(state().contains("pendingImport")) << "a failed confirmation needs a new open";
    EXPECT_EQ(command("transfer.importConfirm")["error"]["code"], "notFound");
  };
  // The three states are reached in order: no connect() yet, then a daemon that reports protocol
  // version 4, then a stopped daemon. Each later connect() is what lets the client notice the
  // change.
  confirmWithLink("connecting");
  daemon.setProtocolVersion(4);
  connect();
  confirmWithLink("incompatible");
  daemon.stop();
  connect();
  confirmWithLink("unreachable");

  EXPECT_TRUE(replacements().empty());
  EXPECT_EQ(store->saves(), 0);
  EXPECT_EQ(client->configuration(), configuration);
  EXPECT_EQ(vault->saves(), 0);
}

TEST_F(SettingsTransferTest, AServiceThatDoesNotTakeTheFileLeavesEverythingAsItWas) {
  connect();
  const std::string path = anotherComputersFile();
  // Refused with the service's own text, or no answer the client can read.
  const std::pair<testlab::FakeDaemon::Action, std::string> cases[] = {
      {testlab::FakeDaemon::Action::respond(HelperResponse::failure("на диске нет места")),
       "Служба не приняла файл, текущие настройки не изменились:\nна диске нет места"},
      {testlab::FakeDaemon::Action::garbled(),
       "Служба не ответила, текущие настройки не изменились: "},
  };
  for (const auto& [action, message] : cases) {
    // The script stays with the daemon after this iteration, so it holds its own copy of the
    // action. Only ReplaceAll gets it; other requests are answered normally and the link itself
    // keeps working.
    daemon.setScript([action](const HelperRequest& request) {
      return request.as<HelperRequest::ReplaceAll>() ? action
                                                     : testlab::FakeDaemon::Action::standard();
    });
    // One form is opened in each of the two rounds, and neither failed import may close it, hence
    // the two edits expected at the end.
    ASSERT_TRUE(command("edit.new", {{"kind", "profile"}}).contains("ok"));
    ASSERT_TRUE(command("transfer.importOpen", {{"path", path}}).contains("ok"));
    JSONValue reply = command("transfer.importConfirm");
    EXPECT_EQ(reply["error"]["code"], "failed");
    // Only the beginning is compared, because the text for an unreadable answer goes on with a
    // detail after the colon.
    EXPECT_TRUE(reply["error"]["message"].get<std::string>().starts_with(message)) << reply.dump();
    // Brings the link up again after the bad answer. Otherwise the next round could be refused for
    // the link and never send its ReplaceAll.
    connect();
  }
  EXPECT_EQ(replacements().size(), 2u);
  EXPECT_EQ(store->saves(), 0) << "profiles.json untouched";
  EXPECT_EQ(client->configuration(), configuration);
  EXPECT_EQ(vault->saves(), 0);
  // The file's secrets must not linger in the client's cache either, or a later step could use
  // passwords of settings that were never adopted.
  EXPECT_EQ(client->secretsCache(), std::nullopt);
  EXPECT_EQ(state()["edits"].size(), 2u) << "open forms stay";
}

TEST_F(SettingsTransferTest, AKeylessSyncedExitSurvivesExportAndImportAndIsNamed) {
  connect();
  const std::string path = folder.file("settings.pelorin");
  ASSERT_TRUE(command("transfer.export", {{"path", path}}).contains("ok"));
  // Opened only to be seen closed after the confirmation.
  ASSERT_TRUE(command("edit.new", {{"kind", "exit"}}).contains("ok"));
  // Another file opened first is replaced by the second open.
  ASSERT_TRUE(command("transfer.importOpen", {{"path", anotherComputersFile()}}).contains("ok"));

  // The summary names Helsinki alone: its private key is missing from the exported file, while the
  // office's password came along from the vault.
  JSONValue preview = command("transfer.importOpen", {{"path", path}});
  EXPECT_EQ(preview["ok"],
            JSONValue({{"fileName", "settings.pelorin"},
                       {"summary",
                        "1 подключение, 1 выход\nБез пароля или закрытого ключа, введите их "
                        "после импорта: «Хельсинки»"},
                       {"profiles", 1},
                       {"exits", 1}}))
      << preview.dump();
  EXPECT_EQ(state()["pendingImport"], preview["ok"]);
  // A file that is not a settings file keeps the pending import.
  std::ofstream(folder.file("broken.json")) << "[]";
  EXPECT_EQ(command("transfer.importOpen", {{"path", folder.file("broken.json")}})["error"]["code"],
            "failed");
  EXPECT_EQ(state()["pendingImport"]["fileName"], "settings.pelorin");

  JSONValue reply = command("transfer.importConfirm");
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const auto sent = replacements();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].configuration.exits, configuration.exits);
  // Both forms of a missing key are accepted: no entry for the exit at all, or an entry whose
  // private key is empty.
  const auto helsinkiKeys = sent[0].secrets.exits.find(helsinki.id);
  EXPECT_TRUE(helsinkiKeys == sent[0].secrets.exits.end() ||
              helsinkiKeys->second.privateKey.empty())
      << "no key made up";
  EXPECT_EQ(sent[0].secrets.internals.at(office.id).password, "секрет");
  ASSERT_TRUE(store->saved());
  EXPECT_EQ(store->saved()->exits, configuration.exits);
  EXPECT_EQ(store->saved()->iCloud.exits, std::vector<UUID>{helsinki.id}) << "still synced";
  EXPECT_EQ(client->configuration(), *store->saved());
  // Sync is on in this fixture, so the import leaves a mark for the next sync pass to put these
  // settings in place of the shared copy.
  EXPECT_TRUE(client->syncBookkeeping().replacePending);
  EXPECT_EQ(vault->stored().internals.at(office.id).password, "секрет");
  JSONValue after = state();
  EXPECT_TRUE(after["edits"].empty()) << "every form is closed";
  EXPECT_FALSE(after.contains("pendingImport"));
  EXPECT_EQ(lastNotice(), "Настройки заменены из «settings.pelorin». Все подключения выключены.");
  EXPECT_EQ(command("transfer.importConfirm")["error"]["code"], "notFound");
}

// Nothing is adopted while the service has not answered, and a second
// confirmation meanwhile finds no file instead of importing twice.
TEST_F(SettingsTransferTest, TheFileIsAdoptedOnlyOnceTheServiceTookIt) {
  connect();
  // Holds back the answer to ReplaceAll alone, which freezes the import between sending the file
  // and adopting it.
  daemon.setScript([](const HelperRequest& request) {
    return request.as<HelperRequest::ReplaceAll>() ? testlab::FakeDaemon::Action::hold()
                                                   : testlab::FakeDaemon::Action::standard();
  });
  ASSERT_TRUE(command("transfer.importOpen", {{"path", anotherComputersFile()}}).contains("ok"));
  std::optional<std::string> first;
  // Handed to the dispatcher directly because send() would wait for a reply that cannot come until
  // the release below. Id 500 keeps clear of the ids command() goes on counting.
  queue.runSync([&] {
    dispatcher->handleLine(R"({"cmd":"transfer.importConfirm","id":500})",
                           [&](std::string text) { first = std::move(text); });
  });
  // One limit serves both waits, so reaching the daemon and getting the reply after the release
  // have 30 seconds together.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (daemon.heldCount() == 0 && std::chrono::steady_clock::now() < limit) {
    queue.runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(daemon.heldCount(), 1u);
  // This command runs completely while the first is still held. It finds nothing because the first
  // took the pending import before it began to wait.
  EXPECT_EQ(command("transfer.importConfirm")["error"]["code"], "notFound");
  EXPECT_FALSE(first);
  EXPECT_EQ(store->saves(), 0);
  EXPECT_EQ(client->configuration(), configuration);

  daemon.release(0, HelperResponse::ok());
  while (!first && std::chrono::steady_clock::now() < limit) {
    queue.runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(first);
  EXPECT_TRUE(parseJSON(*first).contains("ok")) << *first;
  EXPECT_EQ(store->saves(), 1);
  EXPECT_EQ(replacements().size(), 1u);
  ASSERT_EQ(client->configuration().profiles.size(), 1u);
  EXPECT_EQ(client->configuration().profiles[0].name, "Склад");
}

// What the sync book keeps of an import, with sync on and off.
TEST_F(SettingsTransferTest, TheSyncBookFollowsTheImportedConnections) {
  connect();
  const InternalProfile kept = testlab::sampleProfile("Склад");
  const ExitProfile added = testlab::sampleExit("Рига");
  PelorinConfiguration file;
  // The file keeps the office, adds a profile and an exit, and lacks Helsinki, so each case shows
  // an id that stays, one that is new and one that is gone.
  file.profiles = {kept, office};
  file.exits = {added};
  const std::string path = writeSettings("file.pelorin", file, {});
  const SyncStamp stamp{3, queue.wallNow(), "pc", "f"};
  struct Case {
    bool enabled;
    std::vector<UUID> profiles, exits;
    std::vector<UUID> stamped;
  };
  // With sync on, the imported ids make up the book, and Helsinki's stamp stays although the exit
  // is gone. With sync off, the book keeps only ids it already had and the file still contains:
  // the office remains, the new profile and exit are not added, and Helsinki goes together with
  // its stamp.
  const Case cases[] = {
      {true, {kept.id, office.id}, {added.id}, {office.id, helsinki.id}},
      {false, {office.id}, {}, {office.id}},
  };
  for (const Case& c : cases) {
    PelorinConfiguration before = configuration;
    before.iCloud.enabled = c.enabled;
    before.iCloud.stamps = {{office.id, stamp}, {helsinki.id, stamp}};
    before.iCloud.conflicts = {{office.id, "изменено на двух компьютерах"}};
    before.iCloud.directConflict = "список";
    // Each round starts from the same configuration and a freshly filled book, since the import of
    // the round before has replaced both.
    queue.runSync([&] { client->setConfiguration(before); });
    ASSERT_TRUE(command("transfer.importOpen", {{"path", path}}).contains("ok"));
    ASSERT_TRUE(command("transfer.importConfirm").contains("ok"));
    const ICloudSyncBook& book = client->configuration().iCloud;
    EXPECT_EQ(book.enabled, c.enabled);
    EXPECT_EQ(book.profiles, c.profiles) << c.enabled;
    EXPECT_EQ(book.exits, c.exits) << c.enabled;
    std::vector<UUID> stamped;
    for (const auto& [id, each] : book.stamps) stamped.push_back(id);
    // Both lists are sorted because the order of the stamps says nothing about the order in which
    // the case names them.
    std::ranges::sort(stamped);
    std::vector<UUID> expected = c.stamped;
    std::ranges::sort(expected);
    EXPECT_EQ(stamped, expected) << c.enabled;
    EXPECT_TRUE(book.conflicts.empty());
    EXPECT_EQ(book.directConflict, std::nullopt);
    // The first round leaves the mark set, so the false expected in the second cannot be a
    // leftover.
    EXPECT_EQ(client->syncBookkeeping().replacePending, c.enabled);
  }
}

// The own sets and catalogue choices go into the file and come back from
// it; with sync on, the shared copy then carries them to the other
// computers instead of an empty record.
TEST_F(SettingsTransferTest, OwnSetsAndCatalogueChoicesComeBackAndAreShared) {
  connect();
  CatalogSet banks;
  banks.id = "ru-banks";
  banks.name = "Банки";
  banks.entries = {{"bank.example", ""}};
  PelorinConfiguration chosen = configuration;
  // Two own sets, one on and one off: both must survive the file, but only the first may reach the
  // service.
  chosen.direct.ownSets = {OwnDirectSet{DirectSettings::defaultOwnSetID,
                                        "Мои записи",
                                        true,
                                        {{"192.0.2.0/24", "офис"}, {"dacha.example", ""}}},
                           OwnDirectSet{UUID::random(), "Отпуск", false, {{"trip.example", ""}}}};
  chosen.direct.enabledCatalogSets = {"ru-banks"};
  chosen.direct.catalog = CachedCatalog{"RU", std::nullopt, queue.wallNow(), {banks}};
  queue.runSync([&] { client->setConfiguration(chosen); });
  const std::string path = folder.file("settings.pelorin");
  ASSERT_TRUE(command("transfer.export", {{"path", path}}).contains("ok"));

  // Another computer's shared copy holds an older record of its own.
  SyncDocument shared;
  shared.directList.revision = 7;
  shared.directList.computer = "other";
  shared.directList.ownSets = {OwnDirectSet{UUID::random(), "Чужое", true, {{"x.example", ""}}}};
  std::optional<SyncDocument> uploaded;
  // A sync pass run by hand: it merges the client's configuration with `shared` through the real
  // SyncMerger and keeps the document that would be uploaded.
  client->setSyncPass([&](PelorinClient& each, PelorinClient::Done done) {
    SyncMergeRequest request;
    request.configuration = each.configuration();
    request.secrets = each.secretsCache().value_or(SecretsBundle{});
    request.file = SyncFileState{SyncFileState::Kind::document, shared, {}};
    request.computer = "pc";
    request.now = each.wallNow();
    // Reads the mark and clears it in one step, so only the first pass after an import replaces
    // the shared copy and later ones merge as usual.
    request.replace = std::exchange(each.syncBookkeeping().replacePending, false);
    SyncMergeResult result = SyncMerger::merge(request);
    // A pass with nothing to upload keeps the earlier document, so `uploaded` ends as the last one
    // produced.
    if (result.document) uploaded = result.document;
    done();
  });

  // Clears the sets and choices but not the cached catalogue, so the first two can only come back
  // from the file, while the catalogue has merely to be left in place.
  PelorinConfiguration emptied = chosen;
  emptied.direct.ownSets.clear();
  emptied.direct.enabledCatalogSets.clear();
  queue.runSync([&] { client->setConfiguration(emptied); });
  ASSERT_TRUE(command("transfer.importOpen", {{"path", path}}).contains("ok"));
  JSONValue reply = command("transfer.importConfirm");
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();

  const DirectSettings& direct = client->configuration().direct;
  EXPECT_EQ(direct.ownSets, chosen.direct.ownSets);
  EXPECT_EQ(direct.enabledCatalogSets, chosen.direct.enabledCatalogSets);
  EXPECT_EQ(direct.catalog, chosen.direct.catalog) << "the cached catalogue stays";
  const auto sent = replacements();
  ASSERT_EQ(sent.size(), 1u);
  // The subnet of the first own set goes to the addresses, its dacha.example to the domains,
  // followed by bank.example from the chosen catalogue set. trip.example is absent because its set
  // is off.
  EXPECT_EQ(sent[0].configuration.directList.addresses, std::vector<std::string>{"192.0.2.0/24"});
  EXPECT_EQ(sent[0].configuration.directList.domains,
            (std::vector<std::string>{"dacha.example", "bank.example"}))
      << "the service takes what the sets send direct";
  ASSERT_TRUE(uploaded) << "the import is shared";
  EXPECT_EQ(uploaded->directList.ownSets, chosen.direct.ownSets);
  EXPECT_EQ(uploaded->directList.enabledCatalogSets, chosen.direct.enabledCatalogSets);
}

// A file of an older writer holds the flat list only: its entries go into
// the own set "Мои записи", as the client keeps them.
TEST_F(SettingsTransferTest, AnOlderFilesFlatListGoesIntoMyEntries) {
  connect();
  const std::string path = folder.file("old.pelorin");
  std::ofstream(path) << R"({"format": "pelorin-settings", "version": 1,
    "directList": {"addresses": ["192.0.2.0/24"], "domains": ["dacha.example"]}})";
  ASSERT_TRUE(command("transfer.importOpen", {{"path", path}}).contains("ok"));
  JSONValue reply = command("transfer.importConfirm");
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const PelorinConfiguration& imported = client->configuration();
  // The client keeps the entries in the set and leaves its own flat list empty, while the request
  // below still carries them as a flat list, built from the set.
  EXPECT_TRUE(imported.directList.empty());
  ASSERT_EQ(imported.direct.ownSets.size(), 1u);
  EXPECT_EQ(imported.direct.ownSets[0].id, DirectSettings::defaultOwnSetID);
  EXPECT_EQ(imported.direct.ownSets[0].name, "Мои записи");
  EXPECT_EQ(imported.direct.ownSets[0].entries,
            (std::vector<DirectEntry>{{"192.0.2.0/24", ""}, {"dacha.example", ""}}));
  ASSERT_EQ(replacements().size(), 1u);
  EXPECT_EQ(replacements()[0].configuration.directList,
            (DirectList{{"192.0.2.0/24"}, {"dacha.example"}}));
}

TEST_F(SettingsTransferTest, AnImportTheServiceTookIsFollowedEvenWhenSavingHereFails) {
  connect();
  // Both places fail at once, so the reply has to list both errors and not stop at the first.
  store->failSave("диск только для чтения");
  vault->failSave("связка ключей заперта");
  ASSERT_TRUE(command("edit.new", {{"kind", "profile"}}).contains("ok"));
  const std::string path = anotherComputersFile();
  ASSERT_TRUE(command("transfer.importOpen", {{"path", path}}).contains("ok"));
  JSONValue reply = command("transfer.importConfirm");
  // The code is the same as for an import the service refused, but here the new settings are in
  // force: only saving them on this computer failed. The text and the checks below tell the two
  // apart.
  EXPECT_EQ(reply["error"]["code"], "failed");
  EXPECT_EQ(reply["error"]["message"],
            "Служба приняла настройки, но:\nНе удалось записать profiles.json: диск только для "
            "чтения\nХранилище секретов не сохранило пароли и ключи: связка ключей заперта");
  ASSERT_EQ(client->configuration().profiles.size(), 1u);
  EXPECT_EQ(client->configuration().profiles[0].name, "Склад");
  EXPECT_TRUE(state()["edits"].empty()) << "the forms of the replaced settings are closed";
}

}  // namespace
}  // namespace pelorin::settings_transfer_test
