// The client and its transport against a daemon on a real socket: the
// product's daemon sessions behind a scripted handler.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/client/pelorin_client.h"
#include "core/dispatch/asio_work_queue.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/json/json_text.h"
#include "core/protocol/configuration_digest.h"
#include "core/protocol/daemon_framing.h"
#include "core/protocol/daemon_socket_transport.h"
#include "core/protocol/helper_coding.h"
#include "testlab/daemon/client_fakes.h"
#include "testlab/daemon/fake_daemon.h"
#include "testlab/daemon/service_process.h"
#include "testlab/network_namespace.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"
#include "testlab/validation/validation_samples.h"
#include "testlab/wait_until.h"

namespace pelorin::client_daemon_test {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;
using testlab::FakeDaemon;

// Turns the callback into a future. The callback shares ownership of the promise, so it outlives
// this function until the answer comes. A second answer to the same request would make set_value
// throw.
std::future<HelperTransportResult> sendAsync(HelperTransport& transport, HelperRequest request) {
  auto promise = std::make_shared<std::promise<HelperTransportResult>>();
  auto result = promise->get_future();
  transport.send(std::move(request),
                 [promise](HelperTransportResult outcome) { promise->set_value(outcome); });
  return result;
}

// The limit turns a lost answer into a test failure instead of a hang. get() empties the future,
// so each one can be awaited only once.
HelperTransportResult await(std::future<HelperTransportResult>& result) {
  if (result.wait_for(10s) != std::future_status::ready) throw std::runtime_error("no result");
  return result.get();
}

// A response where a failure was expected gives a plain text, so the comparison fails readably.
std::string failureText(const HelperTransportResult& result) {
  const auto* failure = std::get_if<HelperTransportFailure>(&result);
  return failure ? failure->description : "a response";
}

HelperRequest probeRequest(const UUID& id) {
  return HelperRequest{HelperRequest::Probe{id}};
}

TEST(ClientTransportAtTheDaemon, RepliesInAnyOrderClosedConnectionsGarbledRepliesAndErrorFrames) {
  FakeDaemon daemon;
  const UUID first = UUID::random();
  // Only the probe with this id is held back; other requests are answered at once.
  daemon.setScript([&](const HelperRequest& request) {
    const auto* probe = request.as<HelperRequest::Probe>();
    return probe && probe->id == first ? FakeDaemon::Action::hold()
                                       : FakeDaemon::Action::standard();
  });
  auto transport = DaemonSocketTransport::fromSocketPath(daemon.socketPath(), nullptr);

  // The first request is answered after the second.
  auto slow = sendAsync(*transport, probeRequest(first));
  // Waiting until the daemon holds the first request makes sure the second one really arrives
  // after it.
  ASSERT_TRUE(testlab::waitUntil([&] { return daemon.heldCount() == 1; }));
  auto fast = sendAsync(*transport, HelperRequest{HelperRequest::Snapshot{}});
  EXPECT_TRUE(std::get<HelperResponse>(await(fast)).as<HelperResponse::Snapshot>());
  daemon.release(0, HelperResponse::failure("нет такого подключения"));
  EXPECT_EQ(std::get<HelperResponse>(await(slow)),
            HelperResponse::failure("нет такого подключения"));

  // The daemon closes the connection: the waiting request fails, and the
  // next one connects again with the next id.
  auto waiting = sendAsync(*transport, probeRequest(first));
  ASSERT_TRUE(testlab::waitUntil([&] { return daemon.heldCount() == 1; }));
  daemon.dropConnections();
  EXPECT_EQ(failureText(await(waiting)), "служба Пелорина перезапустилась или закрыла соединение");
  auto again = sendAsync(*transport, HelperRequest{HelperRequest::Snapshot{}});
  EXPECT_TRUE(std::holds_alternative<HelperResponse>(await(again)));
  // The two requests before the drop had ids 1 and 2, the failed one 3 and the one after
  // reconnecting 4: a new connection does not start the count again.
  EXPECT_EQ(daemon.requestIDs(), (std::vector<std::uint64_t>{1, 2, 3, 4}));

  // A reply that does not decode fails only the request it names.
  const UUID garbled = UUID::random();
  // The new script treats probes by id: one gets a garbled reply, the others are held, so a
  // waiting request is there to be harmed by the bad reply.
  daemon.setScript([&](const HelperRequest& request) {
    const auto* probe = request.as<HelperRequest::Probe>();
    if (probe && probe->id == garbled) return FakeDaemon::Action::garbled();
    if (probe) return FakeDaemon::Action::hold();
    return FakeDaemon::Action::standard();
  });
  auto held = sendAsync(*transport, probeRequest(first));
  ASSERT_TRUE(testlab::waitUntil([&] { return daemon.heldCount() == 1; }));
  auto bad = sendAsync(*transport, probeRequest(garbled));
  EXPECT_EQ(failureText(await(bad)), "служба Пелорина ответила непонятно: обновите Пелорин");
  // The held probe must still be waiting, which shows that the connection survived the garbled
  // reply.
  EXPECT_EQ(held.wait_for(100ms), std::future_status::timeout);

  // An error frame without id fails every waiting request with its code.
  auto other = sendAsync(*transport, probeRequest(UUID::random()));
  // Both probes have to be held before the broadcast, otherwise the second might be sent only
  // after the error frame.
  ASSERT_TRUE(testlab::waitUntil([&] { return daemon.heldCount() == 2; }));
  daemon.broadcast(DaemonFraming::encode(
      DaemonFrame::errorFrame(std::nullopt, "shuttingDown", "Служба Пелорина останавливается")));
  const HelperTransportFailure stopping{"Служба Пелорина останавливается", "shuttingDown"};
  EXPECT_EQ(std::get<HelperTransportFailure>(await(held)), stopping);
  EXPECT_EQ(std::get<HelperTransportFailure>(await(other)), stopping);
}

// A daemon the client's scenarios run against: the fake one, whose frames
// the test reads, or the real program.
class DaemonUnderTest {
 public:
  // The fixture deletes through this base class, and the real daemon's destructor has a process to
  // stop.
  virtual ~DaemonUnderTest() = default;
  virtual std::string socketPath() const = 0;
  virtual void stop() = 0;
  virtual void start() = 0;
  // The password the daemon holds for a connection, when it can be known.
  virtual std::optional<std::string> passwordHeld(const UUID& id) const = 0;
  // The request names it received since the last call; none when the
  // daemon does not tell.
  virtual std::optional<Names> takeRequests() = 0;
};

// Runs the scenarios against the daemon inside the test process, where both the requests and the
// secrets it took can be read back.
class FakeDaemonUnderTest final : public DaemonUnderTest {
 public:
  std::string socketPath() const override { return daemon_.socketPath(); }
  void stop() override { daemon_.stop(); }
  void start() override { daemon_.start(); }
  std::optional<std::string> passwordHeld(const UUID& id) const override {
    std::optional<std::string> password;
    // The whole list is scanned without stopping, so the last change for this connection decides,
    // not the first.
    for (const SecretsChange& change : daemon_.secretsTaken()) {
      const auto* internal = std::get_if<SecretsChange::Internal>(&change.value);
      if (internal && internal->id == id) password = internal->secrets.password;
    }
    return password;
  }
  std::optional<Names> takeRequests() override {
    // Reading clears the log, so each call covers only the requests since the one before.
    Names names = daemon_.requestNames();
    daemon_.clearLog();
    return names;
  }

 private:
  FakeDaemon daemon_;
};

// pelorin-daemon in a network namespace of its own, every path under a
// temporary root.
class RealDaemonUnderTest final : public DaemonUnderTest {
 public:
  RealDaemonUnderTest() {
    // The service directory must exist before start() passes it to the program as its root.
    std::filesystem::create_directories(root_.file("service"));
    start();
  }
  // Stops the process while its directory and namespace still exist, since members are destroyed
  // after this body. Nothing happens if a test has already stopped it.
  ~RealDaemonUnderTest() override { stop(); }
  std::string socketPath() const override { return root_.file("d.sock"); }
  void stop() override {
    if (!daemon_) return;
    // Waiting after the signal means the process has ended when stop() returns, so a later start()
    // does not run beside the old one.
    daemon_->signal(SIGTERM);
    daemon_->wait();
    daemon_.reset();
  }
  void start() override {
    // Each start writes a log of its own, daemon-1.log, then daemon-2.log, so a restart keeps the
    // output of the run before.
    daemon_ = std::make_unique<testlab::ProgramRun>(
        std::vector<std::string>{"ip", "netns", "exec", namespace_.name(), PELORIN_DAEMON_PROGRAM,
                                 "--root", root_.file("service"), "--socket", socketPath(),
                                 "--group", ""},
        root_.file("daemon-" + std::to_string(++starts_) + ".log"));
    // The socket file is the sign that the program is up. If it does not appear, the program's
    // output goes into the error.
    if (!testlab::waitUntil([&] { return std::filesystem::exists(socketPath()); }))
      throw std::runtime_error("pelorin-daemon did not open its socket: " + daemon_->output());
  }
  // Reads what the daemon wrote to disk, as the process cannot be asked. It looks through the
  // files named "secrets" under the service root and takes the first that has this connection. A
  // file that cannot be decoded ends the search with no password.
  std::optional<std::string> passwordHeld(const UUID& id) const override {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.file("service"))) {
      if (entry.path().filename() != "secrets" || !entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      const std::string text{std::istreambuf_iterator<char>(in), {}};
      try {
        const SecretsBundle bundle = HelperCoding::decode<SecretsBundle>(parseJSON(text));
        const auto found = bundle.internals.find(id);
        if (found != bundle.internals.end()) return found->second.password;
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
  // The real program does not report its requests, so expectRequests has nothing to compare in
  // that case.
  std::optional<Names> takeRequests() override { return std::nullopt; }

 private:
  // The directory and the namespace are declared before the process, so they are destroyed after
  // it, even when start() throws in the constructor.
  testlab::TempDirectory root_;
  testlab::NetworkNamespace namespace_;
  std::unique_ptr<testlab::ProgramRun> daemon_;
  int starts_ = 0;
};

// Runs each scenario twice, with the parameter choosing the real daemon (true) or the fake one
// (false). The client works on a virtual queue that the test runs itself, while the transport
// answers from real threads; drive() brings the two together.
class ClientAtTheDaemon : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      // Creating a network namespace takes root rights, so this is checked before the real daemon
      // is made.
      PELORIN_REQUIRE_ROOT();
      daemon = std::make_unique<RealDaemonUnderTest>();
    } else {
      daemon = std::make_unique<FakeDaemonUnderTest>();
    }
  }
  // Builds the client over a store that already holds this configuration. A test that needs
  // secrets in the vault from the beginning puts them there before calling this.
  void start(PelorinConfiguration configuration) {
    store = std::make_shared<testlab::MemoryConfigurationStore>(
        ConfigurationLoad::loaded(std::move(configuration)));
    client = PelorinClient::make(
        queue,
        PelorinClient::Parts{DaemonSocketTransport::fromSocketPath(daemon->socketPath(), nullptr),
                             vault, store, nullptr, [] { return "pc"; }, queue.wallClock()});
  }
  void TearDown() override {
    // The client goes first; the queue then runs what it left behind while the daemon and the
    // vault still exist.
    client.reset();
    queue.runUntilIdle();
  }
  // Runs the queue until the operation called back; the transport answers
  // from its own threads.
  void drive(const std::function<void(PelorinClient::Done)>& operation) {
    bool finished = false;
    operation([&] { finished = true; });
    // The limit is measured on the real clock, because the answers come from real threads and the
    // queue's own time moves only when a test advances it.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!finished && std::chrono::steady_clock::now() < limit) {
      queue.runUntilIdle();
      // The short sleep gives the transport's threads time to post an answer before the queue is
      // run again.
      if (!finished) std::this_thread::sleep_for(1ms);
    }
    // A fatal assertion needs a function that returns void, which is why save() hands its result
    // out through a variable.
    ASSERT_TRUE(finished);
  }
  void refresh() {
    drive([&](PelorinClient::Done done) { client->refresh(done); });
  }
  SaveOutcome save(const InternalProfile& profile, const std::string& password) {
    SaveOutcome outcome;
    drive([&](PelorinClient::Done done) {
      client->saveProfile(ProfileDraft::init(profile, password, false, false),
                          [&, done](SaveOutcome result) {
                            // The outcome is stored before done() is called, since done() is what
                            // lets drive() return.
                            outcome = std::move(result);
                            done();
                          });
    });
    return outcome;
  }
  void expectRequests(const Names& names) {
    // Taking the names also clears them, so each check covers only what was sent since the last
    // one.
    if (auto taken = daemon->takeRequests()) {
      EXPECT_EQ(*taken, names);
    }
  }
  bool digestsAgree() const {
    // False until a first snapshot has come, so a client that never reached its daemon does not
    // count as agreeing.
    return client->snapshot() &&
           client->snapshot()->configurationDigest == digest(client->configuration());
  }

  std::unique_ptr<DaemonUnderTest> daemon;
  VirtualWorkQueue queue;
  std::shared_ptr<testlab::MemoryVault> vault = std::make_shared<testlab::MemoryVault>();
  std::shared_ptr<testlab::MemoryConfigurationStore> store;
  std::shared_ptr<PelorinClient> client;
};

// Follows one client through its life with a daemon: the first contact, saves with and without a
// new password, a quiet minute, a save while the daemon is away, and its return.
TEST_P(ClientAtTheDaemon, SavesSendWhatChangedAndADaemonThatWasGoneGetsTheNewPassword) {
  const InternalProfile office = testlab::sampleProfile("Офис");
  PelorinConfiguration configuration;
  configuration.profiles = {office};
  // The vault starts with the password "old", so the first save below changes nothing in it.
  vault->store(SecretsBundle{{{office.id, {"old"}}}, {}});
  start(configuration);
  refresh();
  ASSERT_TRUE(client->isReady()) << client->link().text;
  // The daemon ran another configuration: it gets this one after hello.
  expectRequests({"hello", "applyConfiguration", "snapshot"});
  refresh();
  EXPECT_TRUE(digestsAgree());

  // Drops the requests of the refresh above, so that the next check sees those of the save alone.
  daemon->takeRequests();
  // With the same password only the configuration is sent. The next save changes it, and then the
  // secrets go ahead of the configuration.
  EXPECT_EQ(save(office, "old"), SaveOutcome::saved());
  expectRequests({"applyConfiguration"});
  EXPECT_EQ(save(office, "new"), SaveOutcome::saved());
  expectRequests({"updateSecrets", "applyConfiguration"});
  EXPECT_EQ(daemon->passwordHeld(office.id), "new");

  // The digests agree: a minute of refreshes sends no configuration.
  for (int round = 0; round < 30; ++round) {
    // Thirty steps of two seconds make the minute in virtual time, without waiting for it; each
    // refresh should add exactly one snapshot request.
    queue.advance(Seconds(2));
    refresh();
  }
  EXPECT_TRUE(digestsAgree());
  expectRequests(Names(30, "snapshot"));

  // The daemon is gone: the save still counts.
  daemon->stop();
  // The save succeeds because it is kept on the client's side; the notice tells the user that the
  // daemon will get it later.
  EXPECT_EQ(save(office, "newer"), SaveOutcome::saved());
  ASSERT_FALSE(client->notices().empty());
  EXPECT_EQ(client->notices().back().text,
            "Сохранено. Служба сейчас не отвечает: настройки уйдут к ней, когда она появится.");
  refresh();
  EXPECT_FALSE(client->isReady());

  // Back, still with the password before: the new one reaches it.
  daemon->start();
  // Clears the log so that the count at the end covers only the two refreshes that follow.
  daemon->takeRequests();
  refresh();
  refresh();
  EXPECT_TRUE(client->isReady()) << client->link().text;
  EXPECT_EQ(daemon->passwordHeld(office.id), "newer");
  if (auto names = daemon->takeRequests()) {
    // Once and not twice: the second refresh must not send secrets the daemon already has.
    EXPECT_EQ(std::ranges::count(*names, "updateSecrets"), 1);
  }
}

// The same work on a queue with real worker threads. The client is made, used, read and released
// only in tasks on its queue, while the transport answers from threads of its own.
TEST(ClientOnItsMainQueue, RefreshesAndSavesWhileTheTransportAnswersFromItsThreads) {
  FakeDaemon daemon;
  AsioWorkQueue queue(AsioWorkQueue::Options{.label = "pelorin.agent-main", .workerThreads = 2});
  auto vault = std::make_shared<testlab::MemoryVault>();
  const InternalProfile office = testlab::sampleProfile("Офис");
  PelorinConfiguration configuration;
  configuration.profiles = {office};
  std::shared_ptr<PelorinClient> client;
  // runSync waits for the task, so the client exists when the next line runs and the references to
  // locals are still valid.
  queue.runSync([&] {
    client = PelorinClient::make(
        queue, PelorinClient::Parts{
                   DaemonSocketTransport::fromSocketPath(daemon.socketPath(), nullptr), vault,
                   std::make_shared<testlab::MemoryConfigurationStore>(
                       ConfigurationLoad::loaded(configuration)),
                   nullptr, nullptr, nullptr});
  });
  // These are declared outside the posted task because post returns at once, and the callbacks use
  // them long after that task has ended.
  std::promise<SaveOutcome> saved;
  CancellationToken loop;
  std::promise<void> loopEnded;
  queue.post([&] {
    // The loop and the save start in one task, so the save has to succeed with refreshes going on
    // around it.
    client->runRefreshLoop(0.05, loop, [&] { loopEnded.set_value(); });
    client->saveProfile(ProfileDraft::init(office, "p", false, false),
                        [&](SaveOutcome outcome) { saved.set_value(outcome); });
  });
  // The save may already have finished here; the promise keeps its value until the future is
  // taken.
  auto outcome = saved.get_future();
  ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(outcome.get(), SaveOutcome::saved());
  // The daemon's digest catches up only with a later refresh, so this is polled, and each look at
  // the client is made on its queue.
  EXPECT_TRUE(testlab::waitUntil([&] {
    bool agreed = false;
    queue.runSync([&] {
      agreed = client->isReady() && client->snapshot() &&
               client->snapshot()->configurationDigest == digest(client->configuration());
    });
    return agreed;
  }));
  // The password must also have reached the vault, not only the daemon.
  EXPECT_EQ(vault->stored().internals.at(office.id).password, "p");
  // The order matters: the loop uses the client, so it is cancelled and its end awaited before the
  // client is released on the queue, and the queue is shut down last.
  loop.cancel();
  EXPECT_EQ(loopEnded.get_future().wait_for(20s), std::future_status::ready);
  queue.runSync([&] { client.reset(); });
  queue.shutdown(Seconds(5));
}

// The suffix puts "Fake" or "Real" in the test name in place of a bare index, so either kind can
// be picked by a filter.
INSTANTIATE_TEST_SUITE_P(FakeAndReal, ClientAtTheDaemon, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Real" : "Fake"; });

}  // namespace
}  // namespace pelorin::client_daemon_test
