// The engine object: what it does and does not do when made, started, shut
// down and cleaned up, and how it keeps its state in its files.
#include "core/engine/tunnel_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include "core/dispatch/asio_work_queue.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/json/json_text.h"
#include "core/text/language_scope.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/tunnel_engine_test_access.h"
#include "testlab/thread_count.h"

namespace pelorin::tunnel_engine_test {
namespace {

using testlab::directoryEntries;
using testlab::fileMode;
using testlab::readWholeFile;
using testlab::writeWholeFile;
using Access = TunnelEngineTestAccess;

// Ids that the fixture state file and the tests share. The expected results depend on their order
// in the fixture's configuration: kOffice before kBranch among the profiles, kExitNL before
// kExitOther among the exits. Each parse result is dereferenced unchecked while the statics are
// set up, so every literal must stay a well-formed id.
const UUID kOffice = *UUID::parse("0F1E2D3C-4B5A-4978-8877-665544332211");     // singleDevice
const UUID kBranch = *UUID::parse("A0B1C2D3-E4F5-4607-8899-AABBCCDDEEFF");     // not singleDevice
const UUID kExitNL = *UUID::parse("11111111-2222-4333-8444-555555555555");     // first exit
const UUID kExitOther = *UUID::parse("22222222-3333-4444-8555-666666666666");  // second exit
const UUID kNowhere = *UUID::parse("99999999-9999-4999-8999-999999999999");    // no connection

// The path is relative, so the tests have to run from the directory that holds testdata.
std::string fixture(const std::string& name) {
  return readWholeFile("testdata/" + name);
}

// The fixture's configuration with the given enabled ids and pauses.
std::string stateText(const std::vector<std::string>& enabled, const std::string& paused = "{}") {
  // Starting from the fixture keeps its configuration intact. Only the two overwritten members
  // differ from test to test, so a difference in the loaded ids or pauses comes from the
  // arguments.
  JSONValue state = parseJSON(fixture("state.json"));
  state["enabled"] = enabled;
  state["paused"] = parseJSON(paused);
  return writeCompactJSON(state);
}

// Common ground for the TEST_F cases: one engine over the lab's substitutes for the system, on a
// queue with virtual time. Member order matters, because the engine's initializer uses the lab and
// the queue, and destruction runs in reverse, so the engine member is released before both.
struct EngineTest : ::testing::Test {
  testlab::EngineLab lab;
  std::shared_ptr<VirtualWorkQueue> queue = std::make_shared<VirtualWorkQueue>();
  // The clock is the queue's own virtual wall time, which lets a test compare a timestamp for
  // equality instead of allowing a tolerance.
  std::shared_ptr<TunnelEngine> engine = lab.makeEngine(queue, [this] { return queue->wallNow(); });
  LanguageScope language{AppLanguage::ru};

  // The support and log directories exist before each test body so that files can be placed there
  // ahead of the bootstrap. The run directory is left out on purpose: tests check that it is
  // absent before the start and what mode it has after.
  void SetUp() override {
    lab.files->createDirectory(lab.paths.supportDirectory, 0700);
    lab.files->createDirectory(lab.paths.logDirectory, 0750);
  }

  // Runs `work` on the engine's queue, as every engine operation must.
  template <typename Work>
  auto onQueue(Work work) {
    // The optional carries the result out of the block without needing a default constructor. The
    // work must return a value, since there is no optional of void; blocks run only for their
    // effect therefore return 0. A lambda with no declared return type returns by value, so
    // callers get a copy of the engine's state and not a reference to use off the queue.
    std::optional<decltype(work(*engine))> result;
    queue->runSync([&] { result.emplace(work(*engine)); });
    return std::move(*result);
  }

  // Waiting is part of the helper, so what follows sees the state files already loaded. It may be
  // called twice in one test, which is how the second start is checked.
  void bootstrap() {
    engine->start();
    engine->waitUntilBootstrapped();
  }
};

TEST_F(EngineTest, MakingTheEngineStartsNothing) {
  EXPECT_TRUE(directoryEntries(lab.paths.supportDirectory).empty());
  EXPECT_FALSE(std::filesystem::exists(lab.paths.runDirectory));
  EXPECT_TRUE(lab.commands->calls().empty());
  EXPECT_EQ(lab.network->calls(), 0);
  EXPECT_EQ(lab.routes->changeCount(), 0);
  EXPECT_FALSE(lab.power->started());
  // Checked before the first onQueue call below, so that only work posted by the constructor could
  // show up here.
  EXPECT_EQ(queue->pendingCount(), 0u);
  // The one thing construction does set up. Direct answers can therefore arrive at an engine that
  // was never started.
  EXPECT_TRUE(lab.dns->hasHandler());

  // The snapshot is read off the queue and before any bootstrap, so the constructor must have put
  // a complete, empty one in place.
  EngineSnapshot snapshot = engine->publishedSnapshot();
  EXPECT_EQ(snapshot.helperVersion, "1.2.3");
  EXPECT_EQ(snapshot.configurationDigest, "");
  EXPECT_EQ(snapshot.generatedAt, queue->wallNow());
  EXPECT_TRUE(snapshot.sessions.empty() && snapshot.directDomains.empty() &&
              snapshot.missingSecrets.empty() && snapshot.staleProfiles.empty() &&
              snapshot.foreignFullTunnel.empty());
  EXPECT_FALSE(snapshot.physical || snapshot.proxyWarning);
  EXPECT_FALSE(onQueue([](TunnelEngine& e) { return Access::bootstrapped(e); }));
}

TEST_F(EngineTest, StartReadsTheLanguageEachTimeAndBootstrapsOnce) {
  // The fixture starts in Russian, so reading back English proves that the file was used. The line
  // feed at the end also shows that the content is trimmed before it is compared.
  writeWholeFile(lab.stateFile("language"), "en\n");
  bootstrap();
  EXPECT_EQ(L10n::language(), AppLanguage::en);
  EXPECT_TRUE(onQueue([](TunnelEngine& e) { return Access::bootstrapped(e); }));
  EXPECT_EQ(fileMode(lab.paths.runDirectory), 0755u);

  // A second start reloads the language but bootstraps nothing: a state
  // file that appears in between is not read.
  writeWholeFile(lab.stateFile("language"), "ru");
  writeWholeFile(lab.stateFile("state.json"), stateText({kOffice.text()}));
  bootstrap();
  EXPECT_EQ(L10n::language(), AppLanguage::ru);
  // The state file written above enables kOffice, so an empty set here means that the second start
  // did not load it.
  EXPECT_TRUE(onQueue([](TunnelEngine& e) { return Access::enabledIDs(e).empty(); }));
}

TEST_F(EngineTest, LanguageFileWithOtherContentKeepsTheLanguage) {
  // Three near misses: the right letters in the wrong case, a longer word that begins with a valid
  // code, and an empty file. None may fall back to a default, so the Russian set by the fixture
  // has to remain.
  for (const char* text : {"EN", "english", ""}) {
    writeWholeFile(lab.stateFile("language"), text);
    engine->loadLanguage();
    EXPECT_EQ(L10n::language(), AppLanguage::ru) << text;
  }
}

TEST_F(EngineTest, BootstrapCreatesMissingDirectoriesInTheirModes) {
  // A lab of its own is needed because SetUp has already created the directories of the shared
  // one.
  testlab::EngineLab fresh;  // its state directory does not exist yet
  auto freshQueue = std::make_shared<VirtualWorkQueue>();
  auto freshEngine = fresh.makeEngine(freshQueue);
  freshEngine->start();
  freshEngine->waitUntilBootstrapped();
  EXPECT_EQ(fileMode(fresh.paths.supportDirectory), 0700u);
  EXPECT_EQ(fileMode(fresh.paths.runDirectory), 0755u);
  // Nothing changed, so nothing is written.
  EXPECT_TRUE(directoryEntries(fresh.paths.supportDirectory).empty());
}

TEST_F(EngineTest, ExistingDirectoriesKeepTheirModes) {
  // Both modes differ from those given to missing directories, 0751 against 0700 here and 0700
  // against 0755 below, so a bootstrap that reset modes would be noticed in either place.
  std::filesystem::permissions(lab.paths.supportDirectory, std::filesystem::perms(0751));
  lab.files->createDirectory(lab.paths.runDirectory, 0700);
  bootstrap();
  EXPECT_EQ(fileMode(lab.paths.supportDirectory), 0751u);
  EXPECT_EQ(fileMode(lab.paths.runDirectory), 0700u);
}

TEST_F(EngineTest, LoadStateKeepsWhatTheConfigurationStillHas) {
  const std::string pauses = R"({"0F1E2D3C-4B5A-4978-8877-665544332211":{"manual":true},)"
                             R"("A0B1C2D3-E4F5-4607-8899-AABBCCDDEEFF":{"manual":true}})";
  // Lower-case ids are accepted; two exits leave the first in configuration
  // order; an id of no connection is dropped.
  writeWholeFile(lab.stateFile("state.json"),
                 stateText({"a0b1c2d3-e4f5-4607-8899-aabbccddeeff", kExitOther.text(),
                            kExitNL.text(), kOffice.text(), kNowhere.text()},
                           pauses));
  writeWholeFile(lab.stateFile("secrets"), fixture("secrets"));
  bootstrap();

  // Five ids go in and three come out. kNowhere matches no connection, and kExitOther loses to
  // kExitNL although the file lists it first, because the configuration's order decides and not
  // the order of the enabled list.
  EXPECT_EQ(onQueue([](TunnelEngine& e) { return Access::enabledIDs(e); }),
            (std::set<UUID>{kOffice, kBranch, kExitNL}));
  // Only the pause of the profile that allows one device survives.
  auto kept = onQueue([](TunnelEngine& e) { return Access::gatewayPauses(e); });
  // Both paused profiles are enabled, so the pause of kBranch was dropped for lacking singleDevice
  // and not for being disabled.
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept.contains(kOffice));
  EXPECT_EQ(onQueue([](TunnelEngine& e) { return Access::secrets(e); }),
            EngineStateFiles::decodeSecrets(fixture("secrets")));
  // The secrets reach the log redaction.
  std::vector<std::string> redactions = lab.logs->redactions();
  // The value is looked for in its decoded form, with plain quotes. Redaction has to match the
  // text as it would appear in a log line, not its JSON escape.
  EXPECT_NE(std::find(redactions.begin(), redactions.end(), "p@ss/w0rd \"q\""), redactions.end());
  EXPECT_NE(std::find(redactions.begin(), redactions.end(),
                      "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="),
            redactions.end());
}

TEST_F(EngineTest, BrokenStateDoesNotKeepTheSecretsFromLoading) {
  // The configuration lacks its usual content and the id cannot be parsed, so loading the state
  // fails as a whole and the engine keeps its empty configuration.
  writeWholeFile(lab.stateFile("state.json"), R"({"configuration":{},"enabled":["not-an-id"]})");
  writeWholeFile(lab.stateFile("secrets"), fixture("secrets"));
  bootstrap();
  EXPECT_TRUE(onQueue([](TunnelEngine& e) { return Access::configuration(e).profiles.empty(); }));
  // One loaded entry shows that the two files are read independently: the failure in the first
  // does not end the bootstrap before the second.
  EXPECT_EQ(onQueue([](TunnelEngine& e) { return Access::secrets(e).internals.size(); }), 1u);
  // The broken file stays until the next write replaces it.
  EXPECT_EQ(readWholeFile(lab.stateFile("state.json")),
            R"({"configuration":{},"enabled":["not-an-id"]})");
  onQueue([](TunnelEngine& e) {
    e.stateStore().saveState();
    return 0;
  });
  EXPECT_EQ(readWholeFile(lab.stateFile("state.json")).find("not-an-id"), std::string::npos);
}

TEST_F(EngineTest, DamagedSecretsAreSetAsideAndLogged) {
  lab.files->createDirectory(lab.paths.logDirectory, 0750);
  writeWholeFile(lab.stateFile("state.json"), stateText({kOffice.text()}));
  // This is valid JSON of the wrong shape, a number where an object belongs. The damage is found
  // in decoding and not in parsing.
  writeWholeFile(lab.stateFile("secrets"), "{\"internals\": 5}");
  bootstrap();
  // The enabled id survives, so damaged secrets do not cost the engine its state.
  EXPECT_EQ(onQueue([](TunnelEngine& e) { return Access::enabledIDs(e); }),
            std::set<UUID>{kOffice});
  EXPECT_TRUE(onQueue([](TunnelEngine& e) { return Access::secrets(e).internals.empty(); }));
  EXPECT_FALSE(std::filesystem::exists(lab.stateFile("secrets")));
  std::vector<std::string> entries = directoryEntries(lab.paths.supportDirectory);
  // Exactly the renamed secrets and state.json. The index below relies on a sorted listing, in
  // which "secrets…" comes before "state…".
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].rfind("secrets.broken-", 0), 0u);
  EXPECT_EQ(readWholeFile(lab.stateFile(entries[0])), "{\"internals\": 5}");
  const std::string log = readWholeFile(lab.paths.logDirectory + "/watchdog.log");
  // The log text is Russian because of the fixture's language scope. The next check wants the new
  // file name in the log too, so that the set-aside copy can be found.
  EXPECT_NE(log.find("Восстановление"), std::string::npos);
  EXPECT_NE(log.find(entries[0]), std::string::npos);
}

// A secrets file the engine cannot read now (here: longer than any secrets
// file) is no damaged file: it stays, the log says so, and no save of the
// secrets the engine runs with replaces it.
TEST_F(EngineTest, SecretsThatCannotBeReadStayInPlaceAndAreLogged) {
  lab.files->createDirectory(lab.paths.logDirectory, 0750);
  // The content is acceptable by itself, so the size set on the next line is the only reason for
  // the refusal.
  writeWholeFile(lab.stateFile("secrets"), "{}");
  // The file grows to 200,000,000 bytes, well above the 16 MiB limit of 16,777,216 bytes, without
  // the test having to write that much data.
  std::filesystem::resize_file(lab.stateFile("secrets"), 200'000'000);
  bootstrap();
  EXPECT_TRUE(onQueue([](TunnelEngine& e) { return Access::secrets(e).internals.empty(); }));
  const std::string log = readWholeFile(lab.paths.logDirectory + "/watchdog.log");
  EXPECT_NE(log.find("файл " + lab.stateFile("secrets") + " не прочитан: файл больше 16 МиБ"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("не отложен: служба не будет его перезаписывать"), std::string::npos) << log;
  // saveSecrets returns no value on success and a message on failure. Here the engine holds empty
  // secrets, and writing them would destroy the unread ones, so the save has to be refused with
  // the reason from the load.
  std::optional<std::string> refusal =
      onQueue([](TunnelEngine& e) { return e.stateStore().saveSecrets(); });
  EXPECT_EQ(refusal, "Секреты не сохранены: файл " + lab.stateFile("secrets") +
                         " не прочитан: файл больше 16 МиБ");
  // The single name rules out a renamed copy or a leftover temporary file, and the unchanged size
  // below rules out a rewrite in place.
  EXPECT_EQ(directoryEntries(lab.paths.supportDirectory), std::vector<std::string>{"secrets"});
  EXPECT_EQ(testlab::fileSize(lab.stateFile("secrets")), 200'000'000);
}

TEST_F(EngineTest, SaveStateWritesEnabledInConfigurationOrderAndThePausesOfEnabledProfiles) {
  writeWholeFile(lab.stateFile("state.json"), stateText({kExitNL.text(), kOffice.text()}));
  bootstrap();
  onQueue([](TunnelEngine& e) {
    // The ids go straight into the engine's set, past the checks made on loading, so saveState
    // itself has to filter out kNowhere.
    Access::enabledIDs(e).insert({kBranch, kNowhere});
    GatewayPause pause;
    pause.manual = true;
    Access::gatewayPauses(e)[kBranch] = pause;   // enabled, not singleDevice: written
    Access::gatewayPauses(e)[kNowhere] = pause;  // no profile: not written
    e.stateStore().saveState();
    return 0;
  });
  JSONValue written = parseJSON(readWholeFile(lab.stateFile("state.json")));
  // The order tells the configuration apart from a sort: by text, the exit 1111… would come before
  // the branch A0B1…, yet the branch is written first.
  EXPECT_EQ(written["enabled"], JSONValue({kOffice.text(), kBranch.text(), kExitNL.text()}));
  EXPECT_EQ(written["paused"].size(), 1u);
  EXPECT_TRUE(written["paused"].contains(kBranch.text()));
  EXPECT_EQ(fileMode(lab.stateFile("state.json")), 0600u);

  // ... and the next load drops the pause of the profile without singleDevice.
  onQueue([](TunnelEngine& e) {
    // Saving filters pauses by enabled profile, loading also by singleDevice. The pause of kBranch
    // thus passes the first filter and is stopped by the second.
    e.stateStore().loadState();
    return 0;
  });
  EXPECT_TRUE(onQueue([](TunnelEngine& e) { return Access::gatewayPauses(e).empty(); }));
}

TEST_F(EngineTest, KeepSingleExitKeepsTheFirstExitInConfigurationOrder) {
  std::set<UUID> enabled = onQueue([](TunnelEngine& e) {
    // Only the ids matter here. The names do not give the order: the list below begins with
    // `second`, so kExitOther is the first exit of the configuration.
    ExitProfile first = ExitProfile::makeNew();
    ExitProfile second = ExitProfile::makeNew();
    second.id = kExitOther;
    first.id = kExitNL;
    // An id listed twice is still the one first exit.
    Access::configuration(e).exits = {second, first, second};
    Access::enabledIDs(e) = {kExitNL, kExitOther, kOffice};
    e.stateStore().keepSingleExit();
    return Access::enabledIDs(e);
  });
  // kOffice stays although this configuration has no profile for it, so keepSingleExit removes
  // surplus exits and leaves other ids alone.
  EXPECT_EQ(enabled, (std::set<UUID>{kExitOther, kOffice}));
}

TEST_F(EngineTest, AStartWithoutFilesWritesNone) {
  bootstrap();
  EXPECT_TRUE(directoryEntries(lab.paths.supportDirectory).empty());
  EXPECT_TRUE(
      onQueue([](TunnelEngine& e) { return Access::configuration(e) == PelorinConfiguration{}; }));
}

TEST_F(EngineTest, SaveSecretsWritesTheWholeBundlePrivately) {
  bootstrap();
  std::optional<std::string> failure = onQueue([](TunnelEngine& e) {
    // The slash is deliberate: the expected file shows it escaped as \/. The comparison covers the
    // exact bytes, including the empty exits object, which is written and not left out.
    Access::secrets(e).internals[kOffice].password = "secret/1";
    return e.stateStore().saveSecrets();
  });
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_EQ(
      readWholeFile(lab.stateFile("secrets")),
      R"({"exits":{},"internals":{"0F1E2D3C-4B5A-4978-8877-665544332211":{"password":"secret\/1"}}})");
  EXPECT_EQ(fileMode(lab.stateFile("secrets")), 0600u);
}

TEST_F(EngineTest, CleanupCreatesTheStateDirectoryAndCompletesOnceOnTheQueue) {
  testlab::EngineLab fresh;
  auto freshQueue = std::make_shared<VirtualWorkQueue>();
  auto freshEngine = fresh.makeEngine(freshQueue);
  int completions = 0;
  // Cleanup is called on an engine that was never started, so it cannot rely on the bootstrap for
  // its directory.
  freshEngine->cleanup([&] {
    EXPECT_TRUE(freshQueue->isCurrent());
    ++completions;
  });
  freshQueue->runUntilIdle();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(fileMode(fresh.paths.supportDirectory), 0700u);
  // Cleanup made the directory by itself and did not bootstrap the engine on the way.
  EXPECT_FALSE(TunnelEngineTestAccess::bootstrapped(*freshEngine));

  // Below a regular file the directory cannot be made; cleanup completes all the same.
  testlab::EngineLab blocked;
  // A regular file takes the place of a parent directory in the state path, so creating the
  // directory fails whatever rights the test runs with.
  writeWholeFile(blocked.root.file("var"), "");
  auto blockedQueue = std::make_shared<VirtualWorkQueue>();
  auto blockedEngine = blocked.makeEngine(blockedQueue);
  blockedEngine->cleanup([&] { ++completions; });
  blockedQueue->runUntilIdle();
  // The counter is shared with the first half: one completion from there and one from the blocked
  // engine.
  EXPECT_EQ(completions, 2);
}

TEST_F(EngineTest, EventsBeforeBootstrapChangeNothing) {
  engine->powerEvent();
  engine->networkChanged();
  // Both events are raised off the queue. Running it dry gives whatever they posted its chance to
  // act before the checks.
  queue->runUntilIdle();
  EXPECT_FALSE(TunnelEngineTestAccess::bootstrapped(*engine));
  EXPECT_EQ(lab.routes->changeCount(), 0);
  EXPECT_TRUE(directoryEntries(lab.paths.supportDirectory).empty());
}

TEST_F(EngineTest, DirectAnswersReachTheEngineOnlyWhileItExists) {
  DNSDirectAnswer answer{*DomainName::parse("example.com"),
                         "www.example.com",
                         {IPv4Address::fromOctets(192, 0, 2, 9)},
                         300};
  // No bootstrap comes first, because the handler is registered when the engine is made.
  lab.dns->deliver(answer);
  // Handed over under the box's lock; the queue takes them afterwards.
  EXPECT_EQ(engine->directDomains().pendingAnswers().size(), 1u);
  queue->runUntilIdle();
  EXPECT_TRUE(engine->directDomains().pendingAnswers().empty());

  // The queue was run dry above, so no block is left that could keep the engine alive. The lab's
  // DNS object outlives it and can still call the handler, which must then post nothing.
  engine.reset();
  lab.dns->deliver(answer);  // the engine is gone: nothing happens
  EXPECT_EQ(queue->pendingCount(), 0u);
}

TEST_F(EngineTest, WhatABlockAsksOfTheSystemIsAppliedAtItsEndAndBeforeItsReply) {
  int publishes = 0;
  bool askAgain = false;
  engine->setSnapshotObserver([&](const EngineSnapshot&) {
    ++publishes;
    // The exchange clears the flag before asking, so the observer requests one extra publish.
    // Leaving it set would make each publish ask for the next without end.
    if (std::exchange(askAgain, false)) engine->changes().requestPublish();
  });
  bootstrap();
  // The bootstrap may publish too, so later counts are measured from here.
  const int afterBootstrap = publishes;
  queue->runSync([&] {
    engine->changes().requestPublish();
    EXPECT_EQ(publishes, afterBootstrap) << "asked, not yet applied";
  });
  // The request made inside the block is applied when the block ends, before runSync returns to
  // the caller.
  EXPECT_EQ(publishes, afterBootstrap + 1);
  EXPECT_FALSE(onQueue([](TunnelEngine& e) { return e.changes().pending(); }));

  // A request publishes by itself; when its publish asks for one more
  // (through the observer), the reply leaves after that one too.
  auto publishesOfARequest = [&] {
    const int before = publishes;
    // An optional, so that a reply that never comes fails the comparison below instead of passing
    // as some count.
    std::optional<int> atReply;
    engine->submit(HelperRequest{HelperRequest::DisableAll{}},
                   [&](const HelperResponse&) { atReply = publishes; });
    // The reply callback refers to locals of this lambda, so the queue has to run dry before it
    // returns.
    queue->runUntilIdle();
    EXPECT_EQ(atReply, publishes) << "nothing is published after the reply";
    return publishes - before;
  };
  // Measured with the flag off, so the second call is compared with the request's own number of
  // publishes and not with a fixed one.
  const int byItself = publishesOfARequest();
  askAgain = true;
  EXPECT_EQ(publishesOfARequest(), byItself + 1);
}

// The daemon waits for the completion of shutdown and cleanup: it must come
// exactly once, whether the queue runs the block, never takes it, or drops it
// at its drain limit.
TEST(TunnelEngineCompletions, RunExactlyOnceWhateverTheQueueDoesWithTheBlock) {
  LanguageScope language(AppLanguage::ru);
  // The three fates of a posted block: it runs, it is never accepted, or it is accepted and then
  // discarded. In the last two the completion has to come from somewhere other than the block's
  // normal run.
  enum class Queue { running, stoppedBefore, dropsAtTheLimit };
  struct Case {
    const char* name;
    bool cleanup;
    Queue queueState;
  };
  const std::vector<Case> cases{
      {"shutdown on a running queue", false, Queue::running},
      {"cleanup on a running queue", true, Queue::running},
      {"shutdown after the queue stopped", false, Queue::stoppedBefore},
      {"cleanup after the queue stopped", true, Queue::stoppedBefore},
      {"shutdown dropped at the drain limit", false, Queue::dropsAtTheLimit},
      {"cleanup dropped at the drain limit", true, Queue::dropsAtTheLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testlab::EngineLab lab;
    auto queue = std::make_shared<VirtualWorkQueue>();
    auto engine = lab.makeEngine(queue);
    if (c.queueState == Queue::stoppedBefore) queue->shutdown(Seconds(1));
    // A slow block ahead of the engine's outlasts the drain limit.
    if (c.queueState == Queue::dropsAtTheLimit) queue->post([&] { queue->elapse(Seconds(10)); });
    int completions = 0;
    auto completion = [&] { ++completions; };
    if (c.cleanup) {
      engine->cleanup(completion);
    } else {
      engine->shutdown(completion);
    }
    // The stop comes after the engine has posted its block, which is what separates this case from
    // the one stopped beforehand.
    if (c.queueState == Queue::dropsAtTheLimit) queue->shutdown(Seconds(1));
    queue->runUntilIdle();
    // Engine and queue are released before the count is checked, so a completion that fires when a
    // discarded block is destroyed is included, and so is a second one that would make the count
    // 2.
    engine.reset();
    queue.reset();
    EXPECT_EQ(completions, 1);
  }
}

TEST(TunnelEngineShutdown, FinishesQueuedWorkWithinTheStopLimitAndLeavesNoThread) {
  LanguageScope language(AppLanguage::ru);
  testlab::EngineLab lab;
  // Taken before the queue exists, so its worker threads count as new ones.
  const testlab::ThreadsSince started;
  {
    // A real queue with threads, unlike the virtual one elsewhere, because the subject here is
    // real time and threads coming to an end.
    auto queue = std::make_shared<AsioWorkQueue>(AsioWorkQueue::Options{
        .label = "com.pelorin.engine", .delayScale = 1.0, .workerThreads = 2});
    auto engine = lab.makeEngine(queue);
    engine->start();
    engine->waitUntilBootstrapped();

    std::atomic<int> ran{0};
    std::atomic<int> replies{0};
    // Slow blocks and requests alternate, so the stop finds both kinds waiting. Run one after
    // another, the sleeps add up to about 200 ms, far below the 25 s allowed.
    for (int index = 0; index < 20; ++index) {
      queue->post([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ++ran;
      });
      HelperRequest request{HelperRequest::ClearLogs{}};
      engine->submit(request, [&](HelperResponse) { ++replies; });
    }
    std::promise<int> done;
    const auto started = std::chrono::steady_clock::now();
    // The count is read at the moment of completion, so 20 means that every slow block had
    // finished by then and not merely by the end of the test.
    engine->shutdown([&] { done.set_value(ran.load()); });
    std::future<int> completion = done.get_future();
    // The daemon forces its exit 25 s after a stop begins.
    ASSERT_EQ(completion.wait_for(std::chrono::seconds(25)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
    EXPECT_EQ(completion.get(), 20) << "the work queued before the stop ran first";
    EXPECT_EQ(replies.load(), 20);

    // The queue is stopped and the engine released inside this scope, so that both are gone before
    // the threads are counted.
    queue->shutdown(Seconds(5));
    engine.reset();
  }
  // The outer `started`, the thread count, and not the time point of the same name inside the
  // block. No thread may be left over from the work above.
  EXPECT_EQ(started.settledCount(0), 0);
}

}  // namespace
}  // namespace pelorin::tunnel_engine_test
