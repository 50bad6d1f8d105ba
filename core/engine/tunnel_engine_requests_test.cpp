// How requests reach the engine and come back: `hello` and `snapshot` at
// once on the caller's thread, everything else on the queue in order, each
// answered exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatch/asio_work_queue.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/engine/engine_request_handler.h"
#include "core/engine/guarded_answer.h"
#include "core/engine/tunnel_engine.h"
#include "core/json/json_text.h"
#include "core/protocol/helper_coding.h"
#include "core/text/language_scope.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/engine_scenario.h"
#include "testlab/engine/tunnel_engine_test_access.h"

namespace pelorin::tunnel_engine_requests_test {
namespace {

using testlab::directoryEntries;
using testlab::readWholeFile;
using testlab::writeWholeFile;

// Follows requests from `submit` to their replies, mostly on a virtual queue that runs posted
// blocks only when the test drains it. An answer that is there before runUntilIdle was therefore
// given on the caller's thread, and one that comes only after it went through the queue. Two tests
// use a real queue with one worker thread, to show that a busy queue doesn't hold up `hello` and
// `snapshot` and that parallel clients lose no answers. Others check texts after a change of
// language, exceptions turned into failures, and the daemon's JSON frames on their way in and out.
const UUID kOffice = *UUID::parse("0F1E2D3C-4B5A-4978-8877-665544332211");

HelperRequest hello(std::optional<std::string> language) {
  return HelperRequest{HelperRequest::Hello{"client 1.0", std::move(language)}};
}

// The answer of a request that must come back before `submit` returns.
HelperResponse answerAtOnce(TunnelEngine& engine, HelperRequest request) {
  // The reply writes into this local by reference, so the helper suits only requests that `submit`
  // answers itself; a reply left on the queue would come after the local is gone.
  std::optional<HelperResponse> answer;
  engine.submit(std::move(request), [&](HelperResponse response) { answer = std::move(response); });
  EXPECT_TRUE(answer) << "not answered before submit returned";
  // Without an answer the test has already failed at the EXPECT; `ok` only gives the caller a
  // value to go on with.
  return answer.value_or(HelperResponse::ok());
}

// The order of the members matters: the engine is made from the lab and the queue, so both stand
// before it and outlive it. The language is fixed to Russian because the tests compare whole
// Russian texts. SetUp doesn't bootstrap the engine; a test that needs that marks it itself.
struct DispatchTest : ::testing::Test {
  testlab::EngineLab lab;
  std::shared_ptr<VirtualWorkQueue> queue = std::make_shared<VirtualWorkQueue>();
  std::shared_ptr<TunnelEngine> engine = lab.makeEngine(queue);
  LanguageScope language{AppLanguage::ru};

  void SetUp() override {
    lab.files->createDirectory(lab.paths.supportDirectory, 0700);
    lab.files->createDirectory(lab.paths.logDirectory, 0750);
  }
};

TEST_F(DispatchTest, HelloAnswersVersionProtocolAndThePublishedDigest) {
  HelperResponse answer = answerAtOnce(*engine, hello(std::nullopt));
  ASSERT_TRUE(answer.as<HelperResponse::Hello>());
  // The digest is empty because nothing has been published yet.
  EXPECT_EQ(answer.as<HelperResponse::Hello>()->info, (HelperInfo{"1.2.3", 3, ""}));

  EngineSnapshot published;
  published.helperVersion = "1.2.3";
  published.configurationDigest = "00000000000000ab-42";
  // Puts a snapshot in place without a publishing pass, so the digest in the next `hello` can come
  // only from here.
  engine->publisher().storePublished(published);
  EXPECT_EQ(answerAtOnce(*engine, hello(std::nullopt))
                .as<HelperResponse::Hello>()
                ->info.configurationDigest,
            "00000000000000ab-42");
  HelperResponse snapshot = answerAtOnce(*engine, HelperRequest{HelperRequest::Snapshot{}});
  ASSERT_TRUE(snapshot.as<HelperResponse::Snapshot>());
  // `submit` without a user ID asks as root, and root is given the published snapshot in full.
  EXPECT_EQ(snapshot.as<HelperResponse::Snapshot>()->snapshot, published);
  EXPECT_EQ(queue->pendingCount(), 0u) << "hello and snapshot never use the queue";
}

TEST_F(DispatchTest, HelloSwitchesTheLanguageAndWritesTheFileOnlyForTheTwoCodes) {
  // Codes are compared exactly: "EN" and "en-US" are refused just as "de" and the empty text are.
  // The queue is drained after each one, so a language file written later from a block would show
  // up in the directory check below.
  for (const char* ignored : {"EN", "en-US", "", "de"}) {
    answerAtOnce(*engine, hello(std::string(ignored)));
    queue->runUntilIdle();
    EXPECT_EQ(L10n::language(), AppLanguage::ru) << ignored;
  }
  EXPECT_TRUE(directoryEntries(lab.paths.supportDirectory).empty());

  answerAtOnce(*engine, hello("en"));
  EXPECT_EQ(L10n::language(), AppLanguage::en) << "texts switch at once";
  queue->runUntilIdle();
  // Looked for only after the queue has run, while the language itself had to change before that.
  EXPECT_EQ(readWholeFile(lab.stateFile("language")), "en");

  // The same language again changes and writes nothing.
  std::filesystem::remove(lab.stateFile("language"));
  answerAtOnce(*engine, hello("en"));
  queue->runUntilIdle();
  // The file was removed above, so one found here could only have been written by the second "en".
  EXPECT_FALSE(std::filesystem::exists(lab.stateFile("language")));

  answerAtOnce(*engine, hello("ru"));
  queue->runUntilIdle();
  EXPECT_EQ(L10n::language(), AppLanguage::ru);
  EXPECT_EQ(readWholeFile(lab.stateFile("language")), "ru");
}

struct LanguageSwitch : testlab::EngineScenario {
  void SetUp() override {
    bootstrap();
    install();
  }
};

TEST_F(LanguageSwitch, TextsMadeBeforeAChangeOfLanguageArePublishedInTheNewOne) {
  using C = testlab::ScenarioConnections;
  onQueue([](TunnelEngine& e) {
    InternalSession& office =
        TunnelEngineTestAccess::internalSessions(e).ensure(C::officeProfile());
    // The argument is a translated text too, so a change of language has to reach both levels: the
    // English result is "The service did not respond: Connection not found", with no Russian left
    // inside.
    office.detail = tr("Служба не ответила: %@", tr("Подключение не найдено"));
    // The second warning never went through `tr`, so it has no translation and must come out
    // unchanged in both languages.
    office.warnings = {tr("Нет физической сети (Wi-Fi или Ethernet): подключения ждут сеть."),
                       "свой текст"};
    e.publisher().publish();
    return 0;
  });
  struct Case {
    const char* language;
    const char* detail;
    const char* warning;
  };
  // English comes first and Russian second, so the last case also shows that the Russian texts can
  // be had back after an English publication.
  const Case cases[] = {
      {"en", "The service did not respond: Connection not found",
       "No physical network (Wi-Fi or Ethernet): connections are waiting for the network."},
      {"ru", "Служба не ответила: Подключение не найдено",
       "Нет физической сети (Wi-Fi или Ethernet): подключения ждут сеть."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    ASSERT_TRUE(request(hello(c.language)).as<HelperResponse::Hello>());
    const EngineSnapshot snapshot = snapshotAs(TunnelEngine::kRootUID);
    const SessionSnapshot* office = snapshot.session(C::office);
    ASSERT_NE(office, nullptr);
    EXPECT_EQ(office->detail, c.detail);
    EXPECT_EQ(office->warnings, (std::vector<std::string>{c.warning, "свой текст"}));
  }
}

TEST_F(DispatchTest, ASnapshotAskedRightAfterAChangeOfLanguageComesWithTheNewTexts) {
  TunnelEngineTestAccess::markBootstrapped(*engine);
  answerAtOnce(*engine, hello("en"));
  std::optional<HelperResponse> answer;
  engine->submit(HelperRequest{HelperRequest::Snapshot{}},
                 [&](HelperResponse response) { answer = std::move(response); });
  // The `hello` left new texts pending, so `submit` posts the snapshot's block instead of
  // answering. It stands behind the work that publishes those texts and reads the snapshot only
  // when its turn comes.
  EXPECT_FALSE(answer) << "answered before the new texts were published";
  queue->runUntilIdle();
  ASSERT_TRUE(answer && answer->as<HelperResponse::Snapshot>());
  EXPECT_EQ(answer->as<HelperResponse::Snapshot>()->snapshot, engine->publishedSnapshot());
  // A default time would mean the empty snapshot from before the first publication.
  EXPECT_FALSE(answer->as<HelperResponse::Snapshot>()->snapshot.generatedAt == TimePoint{});

  // With nothing on its way the snapshot answers at once again.
  answerAtOnce(*engine, HelperRequest{HelperRequest::Snapshot{}});
}

TEST_F(DispatchTest, OtherRequestsRunOnTheQueueInArrivalOrderAndAnswerOnce) {
  std::vector<std::string> answers;
  auto record = [&](std::string label) {
    // The label is copied because the callback runs long after `record` has returned; `answers`
    // can be held by reference, as it lives until the end of the test.
    return [&answers, label](HelperResponse response) {
      answers.push_back(label + ":" + std::string(response.name()));
    };
  };
  engine->submit(HelperRequest{HelperRequest::ClearLogs{}}, record("clear"));
  engine->submit(HelperRequest{HelperRequest::DisableAll{}}, record("disable"));
  engine->submit(HelperRequest{HelperRequest::ClearLogs{kOffice}}, record("clearOne"));
  EXPECT_TRUE(answers.empty()) << "answered on the queue, not in submit";
  queue->runUntilIdle();
  // One entry for each request, in the order of the calls: a second answer to any of them would
  // make the list longer.
  EXPECT_EQ(answers, (std::vector<std::string>{"clear:ok", "disable:ok", "clearOne:ok"}));
}

TEST_F(DispatchTest, AProbeOfAnUnknownConnectionAnswersAnEmptyReport) {
  std::optional<HelperResponse> answer;
  engine->submit(HelperRequest{HelperRequest::Probe{kOffice}},
                 [&](HelperResponse response) { answer = std::move(response); });
  queue->runUntilIdle();
  ASSERT_TRUE(answer && answer->as<HelperResponse::Probe>());
  const RouteProbeReport& report = answer->as<HelperResponse::Probe>()->report;
  EXPECT_EQ(report.profileID, kOffice);
  // An unknown connection is not a failure here: its ID comes back with no lines, and the summary
  // is the one that reports nothing amiss.
  EXPECT_TRUE(report.lines.empty());
  EXPECT_EQ(report.summary, "Всё идёт туда, куда нужно.");
}

TEST_F(DispatchTest, APauseOfAConnectionNotConfiguredIsRefusedInWords) {
  // Both forms are tried, with a pause given and with none, since each must find out that the
  // connection is missing before it changes any state.
  const std::vector<HelperRequest> requests{
      HelperRequest{HelperRequest::Pause{kOffice, std::nullopt}},
      HelperRequest{HelperRequest::Pause{kOffice, GatewayPause{}}},
  };
  for (const HelperRequest& request : requests) {
    // New for each request, so the answer to the first can't pass for an answer to the second.
    std::optional<HelperResponse> answer;
    engine->submit(request, [&](HelperResponse response) { answer = std::move(response); });
    queue->runUntilIdle();
    ASSERT_TRUE(answer && answer->as<HelperResponse::Failure>()) << request.name();
    EXPECT_EQ(answer->as<HelperResponse::Failure>()->message, "Подключение не найдено")
        << request.name();
  }
  EXPECT_TRUE(directoryEntries(lab.paths.supportDirectory).empty())
      << "nothing was changed on the way";
}

TEST_F(DispatchTest, ClearLogsRemovesOnlyRotatedCopies) {
  lab.files->createDirectory(lab.paths.logDirectory, 0750);
  const std::string watchdog = lab.paths.logDirectory + "/watchdog.log";
  // The empty suffix makes the live watchdog.log and the other three its rotated copies, so of
  // four files only the first may remain.
  for (const char* name : {"", ".1", ".2", ".3"}) writeWholeFile(watchdog + name, "line\n");

  std::optional<HelperResponse> answer;
  engine->submit(HelperRequest{HelperRequest::ClearLogs{}},
                 [&](HelperResponse r) { answer = std::move(r); });
  queue->runUntilIdle();
  EXPECT_TRUE(answer && answer->as<HelperResponse::Ok>());
  EXPECT_EQ(directoryEntries(lab.paths.logDirectory), std::vector<std::string>{"watchdog.log"});

  // A connection that never logged: ok, and no file appears.
  answer.reset();
  engine->submit(HelperRequest{HelperRequest::ClearLogs{kOffice}},
                 [&](HelperResponse r) { answer = std::move(r); });
  queue->runUntilIdle();
  EXPECT_TRUE(answer && answer->as<HelperResponse::Ok>());
  EXPECT_EQ(directoryEntries(lab.paths.logDirectory), std::vector<std::string>{"watchdog.log"});
}

TEST_F(DispatchTest, ARequestTheStoppedQueueDropsIsStillAnsweredOnce) {
  // Stopped before the request is sent: the posted block never runs, and as it goes, the
  // OnceCallback it held gives the failure instead.
  queue->shutdown(Seconds(1));
  int answers = 0;
  std::string message;
  engine->submit(HelperRequest{HelperRequest::ClearLogs{}}, [&](HelperResponse response) {
    ++answers;
    if (auto* failure = response.as<HelperResponse::Failure>()) message = failure->message;
  });
  // Gives a block that was kept after all the chance to run, so that a second answer would be
  // counted.
  queue->runUntilIdle();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(message, "Служба Пелорина останавливается: повторите через несколько секунд");
  // hello and snapshot still answer.
  EXPECT_TRUE(answerAtOnce(*engine, hello(std::nullopt)).as<HelperResponse::Hello>());
}

TEST(GuardedAnswer, WhateverAHandlerThrowsIsAFailureThatSaysSo) {
  struct Case {
    const char* name;
    std::function<HelperResponse()> handler;
    AppLanguage language;
    std::optional<std::string> failure;  // none: the handler's own answer
  };
  // Only something derived from std::exception brings a message to quote, here "disk gone". The
  // thrown 7 and the thrown std::string are not, so both end in the text for an unknown error, and
  // "stopping" is not shown.
  const std::vector<Case> cases{
      {"answers", [] { return HelperResponse::ok(); }, AppLanguage::ru, std::nullopt},
      {"std::exception", []() -> HelperResponse { throw std::runtime_error("disk gone"); },
       AppLanguage::ru, "Служба не смогла выполнить запрос: disk gone"},
      {"an int", []() -> HelperResponse { throw 7; }, AppLanguage::ru,
       "Служба не смогла выполнить запрос: неизвестная ошибка"},
      {"a text", []() -> HelperResponse { throw std::string("stopping"); }, AppLanguage::en,
       "The service could not carry out the request: unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the handler runs, because the failure's text is made inside guardedAnswer; the
    // last case expects it in English.
    LanguageScope language(c.language);
    HelperResponse answer = guardedAnswer(c.handler);
    if (c.failure) {
      ASSERT_TRUE(answer.as<HelperResponse::Failure>());
      EXPECT_EQ(answer.as<HelperResponse::Failure>()->message, *c.failure);
    } else {
      EXPECT_TRUE(answer.as<HelperResponse::Ok>());
    }
  }
}

TEST_F(DispatchTest, TheDaemonsHandlerReadsFramesAndAnswersThroughTheEngine) {
  std::shared_ptr<DaemonRequestHandler> handler = makeEngineRequestHandler(engine);

  std::optional<DaemonRequest> request =
      handler->decode(parseJSON(R"({"hello":{"clientVersion":"pelorinctl 1.0"}})"), 0);
  ASSERT_TRUE(request);
  // `hello` needs no queue, so it can be served while the daemon stops; clearLogs below runs on
  // the queue and is marked the other way.
  EXPECT_TRUE(request->servedWhileStopping);
  std::optional<JSONValue> reply;
  request->start([&](JSONValue response) { reply = std::move(response); });
  ASSERT_TRUE(reply);
  HelperResponse response = HelperCoding::decode<HelperResponse>(*reply);
  ASSERT_TRUE(response.as<HelperResponse::Hello>());
  EXPECT_EQ(response.as<HelperResponse::Hello>()->info.version, "1.2.3");

  std::optional<DaemonRequest> clear = handler->decode(parseJSON(R"({"clearLogs":{}})"), 0);
  ASSERT_TRUE(clear);
  EXPECT_FALSE(clear->servedWhileStopping);
  // Emptied so that the reply to `hello` can't be taken for the one to clearLogs.
  reply.reset();
  clear->start([&](JSONValue response) { reply = std::move(response); });
  EXPECT_FALSE(reply);
  queue->runUntilIdle();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, parseJSON(R"({"ok":{}})"));

  // A request of an unknown name gives no DaemonRequest at all, so there is nothing to start.
  EXPECT_FALSE(handler->decode(parseJSON(R"({"reboot":{}})"), 0));
}

TEST(RequestDispatchThreads, HelloAndSnapshotDoNotWaitForABusyQueue) {
  LanguageScope language(AppLanguage::ru);
  testlab::EngineLab lab;
  // With a single worker, one block that waits holds up everything posted after it, which the test
  // relies on.
  auto queue = std::make_shared<AsioWorkQueue>(
      AsioWorkQueue::Options{.label = "com.pelorin.engine", .delayScale = 1.0, .workerThreads = 1});
  auto engine = lab.makeEngine(queue);
  EngineSnapshot before;
  before.helperVersion = "1.2.3";
  before.configurationDigest = "before";
  // runSync returns once the block has run, so the snapshot is in place before the queue is held.
  queue->runSync([&] { engine->publisher().storePublished(before); });

  // A long block holds the queue.
  std::promise<void> release;
  // A plain std::future can only be moved; the shared one can be copied into the block.
  std::shared_future<void> released = release.get_future().share();
  queue->post([released] { released.wait(); });
  // Atomic because the queue's thread sets it while this thread reads it.
  std::atomic<bool> cleared{false};
  engine->submit(HelperRequest{HelperRequest::ClearLogs{}},
                 [&](HelperResponse) { cleared = true; });

  // Answered on this thread at once, from the snapshot published before.
  HelperResponse snapshot = answerAtOnce(*engine, HelperRequest{HelperRequest::Snapshot{}});
  EXPECT_EQ(snapshot.as<HelperResponse::Snapshot>()->snapshot.configurationDigest, "before");
  EXPECT_EQ(answerAtOnce(*engine, hello(std::nullopt))
                .as<HelperResponse::Hello>()
                ->info.configurationDigest,
            "before");
  EXPECT_FALSE(cleared.load()) << "queued work waits behind the long block";

  // Must come before the wait below: the only worker is still inside the long block and could not
  // get to anything behind it.
  release.set_value();
  engine->waitUntilBootstrapped();  // every block posted before has run
  EXPECT_TRUE(cleared.load());
  queue->shutdown(Seconds(5));
}

TEST(RequestDispatchThreads, ManyClientThreadsEachGetTheirOneAnswer) {
  LanguageScope language(AppLanguage::ru);
  testlab::EngineLab lab;
  auto queue = std::make_shared<AsioWorkQueue>(
      AsioWorkQueue::Options{.label = "com.pelorin.engine", .delayScale = 1.0, .workerThreads = 1});
  auto engine = lab.makeEngine(queue);
  std::atomic<int> answers{0};
  std::vector<std::thread> clients;
  for (int client = 0; client < 8; ++client) {
    // `client` is captured by value, as the loop goes on changing it while the threads run.
    clients.emplace_back([&, client] {
      for (int index = 0; index < 25; ++index) {
        // Adding the client's number shifts the order for each thread: client 0 begins with a
        // snapshot, client 1 with a `hello` and client 2 with clearLogs, so different kinds of
        // request meet at the engine.
        switch ((client + index) % 3) {
          case 0:
            engine->submit(HelperRequest{HelperRequest::Snapshot{}},
                           [&](HelperResponse) { ++answers; });
            break;
          case 1:
            // Odd indexes name Russian, which is already set, and even ones name no language, so
            // no `hello` here asks for a change.
            engine->submit(hello(index % 2 ? "ru" : std::optional<std::string>{}),
                           [&](HelperResponse) { ++answers; });
            break;
          default:
            engine->submit(HelperRequest{HelperRequest::ClearLogs{}},
                           [&](HelperResponse) { ++answers; });
            break;
        }
      }
    });
  }
  // Joined first, so that each request has been submitted before the wait below lets the queue
  // catch up.
  for (std::thread& client : clients) client.join();
  engine->waitUntilBootstrapped();
  // 8 clients with 25 requests each make 200: a lost answer would leave the count lower, an extra
  // one would push it higher.
  EXPECT_EQ(answers.load(), 8 * 25);
  queue->shutdown(Seconds(5));
}

}  // namespace
}  // namespace pelorin::tunnel_engine_requests_test
