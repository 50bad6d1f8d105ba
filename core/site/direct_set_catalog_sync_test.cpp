/*
 * Drives the catalogue refresh with controllable parts: a virtual work queue supplies both the
 * clock and the running of queued work, a memory store holds the settings, and a scripted
 * transport returns whatever the test has set. Fixture tests arrange the country, the store or the
 * answer, call start(), then run the queue until idle before they look at status, saves and
 * recorded requests. A separate test checks how the HTTP transport builds its requests. The last
 * one joins that transport to a fake site, so caching, revalidation and rejected catalogues are
 * followed end to end.
 */
#include "core/site/direct_set_catalog_sync.h"

#include <gtest/gtest.h>

#include "core/crypto/base64.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/text/language_scope.h"
#include "testlab/site/catalog_signer.h"
#include "testlab/site/fake_site.h"

namespace pelorin::direct_set_catalog_sync_test {
namespace {

using StatusKind = DirectSetCatalogStatus::Kind;

// The user's settings in memory, counting saves that changed something.
class MemoryDirectStore : public DirectSetStoring {
 public:
  DirectSettings directSettings() const override { return direct; }
  // The step works on a copy, so one that changes nothing leaves both direct and saves untouched.
  // Tests read saves to tell a real write from an idle one; done runs before this returns in
  // either case.
  void saveDirectSettings(std::function<void(DirectSettings&)> step,
                          std::function<void()> done) override {
    DirectSettings copy = direct;
    step(copy);
    if (copy != direct) {
      direct = copy;
      ++saves;
    }
    done();
  }
  DirectSettings direct;
  int saves = 0;
};

using testlab::CatalogSigner;

// The text is put between the quotes unescaped, so it must hold no quotes or backslashes of its
// own.
std::string replyBody(const std::string& text) {
  return R"({"catalog":")" + text + R"("})";
}

// Answers from a list the test fills, recording each request.
class ScriptedCatalogs : public DirectSetCatalogTransport {
 public:
  struct Request {
    std::string country;
    std::optional<std::string> etag;
    friend bool operator==(const Request&, const Request&) = default;
  };
  // The request is recorded before failWith is looked at, so a failed attempt still shows in
  // requests. failWith wins over answer; an empty answer plays the part of "not modified", as the
  // HTTP transport returns for a 304.
  std::optional<DirectSetCatalogReply> fetch(const std::string& country,
                                             const std::optional<std::string>& etag) override {
    requests.push_back({country, etag});
    if (failWith) throw DirectSetCatalogFailure(*failWith);
    return answer;
  }
  std::vector<Request> requests;
  std::optional<DirectSetCatalogReply> answer;
  std::optional<std::string> failWith;
};

class CatalogRefresh : public ::testing::Test {
 protected:
  // Call this after arranging the store. The country is read through the lambda, so a test may
  // still change it later.
  void start() {
    sync = DirectSetCatalogSync::make(
        queue, transport, store, signer.keyring(), [this] { return country; }, queue.wallClock());
  }
  // The callback writes to a local by reference, so the queue has to be drained before returning.
  // An empty result means the callback never ran, which is different from a refresh that reported
  // false.
  std::optional<bool> refresh() {
    std::optional<bool> result;
    sync->refresh([&](bool ok) { result = ok; });
    queue.runUntilIdle();
    return result;
  }
  // Detects work by its traces: a new request, a save or a moved status time. The status time
  // matters because a refresh without a country sends no request and may have nothing to save. The
  // callback must arrive even when nothing was due.
  bool refreshIfDue() {
    const std::size_t before = transport->requests.size() + static_cast<std::size_t>(store->saves);
    const TimePoint lastStatus = sync->status().time.value_or(TimePoint{});
    bool finished = false;
    sync->refreshIfDue([&] { finished = true; });
    queue.runUntilIdle();
    EXPECT_TRUE(finished);
    return transport->requests.size() + static_cast<std::size_t>(store->saves) != before ||
           sync->status().time.value_or(TimePoint{}) != lastStatus;
  }

  VirtualWorkQueue queue;
  CatalogSigner signer;
  std::shared_ptr<ScriptedCatalogs> transport = std::make_shared<ScriptedCatalogs>();
  // The gone-store test resets this pointer, which has an effect only while no other shared_ptr
  // keeps the store alive.
  std::shared_ptr<MemoryDirectStore> store = std::make_shared<MemoryDirectStore>();
  std::shared_ptr<DirectSetCatalogSync> sync;
  std::string country = "RU";
};

TEST_F(CatalogRefresh, DueAfterADayOrHalfAnHourAfterAFailureOrAtOnceForANewCountry) {
  transport->answer = DirectSetCatalogReply{toBytes(replyBody(signer.catalog("RU"))), "\"e\""};
  start();
  EXPECT_TRUE(refreshIfDue()) << "the first call after start";
  EXPECT_EQ(sync->status().kind, StatusKind::ok);
  queue.advance(Seconds(60));
  EXPECT_FALSE(refreshIfDue());
  // Only 60 seconds have passed since a good refresh, so nothing but the new country can make the
  // next call due.
  country = "KZ";
  transport->answer = DirectSetCatalogReply{toBytes(replyBody(signer.catalog("KZ"))), "\"k\""};
  EXPECT_TRUE(refreshIfDue()) << "the country changed";
  // The day is counted from the KZ refresh: at 86399 seconds nothing is due, and one second later,
  // at 86400, it is.
  queue.advance(Seconds(86399));
  EXPECT_FALSE(refreshIfDue());
  queue.advance(Seconds(1));
  transport->failWith = "Сайт ответил ошибкой 500";
  EXPECT_TRUE(refreshIfDue());
  EXPECT_EQ(sync->status(), DirectSetCatalogStatus::failed("Сайт ответил ошибкой 500"));
  // A failure shortens the wait to 1800 seconds, tested on both sides of the limit. failWith stays
  // set, so the last attempt fails too; what counts is that it was made.
  queue.advance(Seconds(1799));
  EXPECT_FALSE(refreshIfDue());
  queue.advance(Seconds(1));
  EXPECT_TRUE(refreshIfDue()) << "half an hour after a failure";
}

TEST_F(CatalogRefresh, WithoutARegionTheCatalogueGoes) {
  store->direct.catalog = CachedCatalog{"RU", "\"e\"", {}, {}};
  store->direct.enabledCatalogSets = {"banks"};
  country = "";
  start();
  std::vector<DirectSetCatalogStatus> seen;
  sync->setStatusObserver([&](const DirectSetCatalogStatus& status) { seen.push_back(status); });
  EXPECT_EQ(refresh(), true);
  EXPECT_TRUE(transport->requests.empty());
  EXPECT_EQ(store->direct.catalog, std::nullopt);
  // Dropping the cached catalogue must leave the user's own choice of sets alone.
  EXPECT_EQ(store->direct.enabledCatalogSets, std::vector<std::string>{"banks"});
  EXPECT_EQ(seen, std::vector<DirectSetCatalogStatus>{DirectSetCatalogStatus::ok(queue.wallNow())})
      << "no checking without a country";
  // An hour is longer than the wait after a failure, so finding nothing due shows that a refresh
  // without a country counts as a success.
  queue.advance(Seconds(3600));
  EXPECT_FALSE(refreshIfDue());
}

TEST_F(CatalogRefresh, AnotherCountrySendsNoETagAndReplaces) {
  store->direct.catalog = CachedCatalog{"RU", "\"ru\"", {}, {}};
  country = "KZ";
  transport->answer = DirectSetCatalogReply{toBytes(replyBody(signer.catalog("KZ"))), "\"kz\""};
  start();
  EXPECT_EQ(refresh(), true);
  // The stored ETag belongs to the RU catalogue. Sent along with KZ, it could bring a "not
  // modified" answer and leave the wrong country's sets in the cache.
  EXPECT_EQ(transport->requests, (std::vector<ScriptedCatalogs::Request>{{"KZ", std::nullopt}}));
  ASSERT_TRUE(store->direct.catalog);
  EXPECT_EQ(store->direct.catalog->country, "KZ");
  EXPECT_EQ(store->direct.catalog->etag, "\"kz\"");
}

TEST_F(CatalogRefresh, IdenticalAnswerIsNotSaved) {
  transport->answer = DirectSetCatalogReply{toBytes(replyBody(signer.catalog("RU"))), "\"e\""};
  start();
  EXPECT_EQ(refresh(), true);
  EXPECT_EQ(store->saves, 1);
  const TimePoint firstFetch = store->direct.catalog->fetchedAt;
  // The clock moves so that a rewritten fetchedAt would differ from the first one.
  queue.advance(Seconds(10));
  EXPECT_EQ(refresh(), true);
  EXPECT_EQ(store->saves, 1);
  EXPECT_EQ(store->direct.catalog->fetchedAt, firstFetch);
  // The catalogue text is the same, but the stored ETag is what the next request sends, so this
  // change has to reach the store.
  transport->answer->etag = "\"f\"";
  EXPECT_EQ(refresh(), true);
  EXPECT_EQ(store->saves, 2) << "a new ETag is saved";
}

TEST_F(CatalogRefresh, OnlyOneRefreshRunsAndAGoneStoreStopsIt) {
  transport->answer = DirectSetCatalogReply{toBytes(replyBody(signer.catalog("RU"))), {}};
  start();
  std::vector<bool> results;
  // The queue has not run yet, so the first refresh is still pending when the second call finds it
  // and reports false.
  sync->refresh([&](bool ok) { results.push_back(ok); });
  sync->refresh([&](bool ok) { results.push_back(ok); });
  EXPECT_EQ(results, std::vector<bool>{false}) << "the second returns at once";
  EXPECT_EQ(sync->status().kind, StatusKind::checking);
  queue.runUntilIdle();
  EXPECT_EQ(results, (std::vector<bool>{false, true}));
  EXPECT_EQ(transport->requests.size(), 1u);

  // With its last owner gone the store cannot be read, so refresh reports false and the request
  // count stays at 1.
  store.reset();
  EXPECT_EQ(refresh(), false);
  EXPECT_EQ(transport->requests.size(), 1u);
}

TEST(DirectSetCatalogHTTP, AsksForTheCountryWithTheStoredETag) {
  // Answers 304 to everything, which makes fetch return nullopt and leaves only the request to
  // check.
  class Recording : public HTTPClient {
   public:
    HTTPResponse send(const HTTPRequest& request) override {
      requests.push_back(request);
      return {304, {}, {}};
    }
    std::vector<HTTPRequest> requests;
  };
  auto http = std::make_shared<Recording>();
  DirectSetCatalogHTTP catalogs("https://site.example/", "Pelorin/test (linux)", http);
  // The country must be percent-encoded: a bare "&" would begin another query parameter. The slash
  // ending the base address must not be doubled either.
  EXPECT_EQ(catalogs.fetch("R U&x", std::string("W/\"a b\"")), std::nullopt);
  // A line break inside the ETag would end the header and turn the rest into another one, so the
  // whole tag is left out and the request goes unconditionally.
  EXPECT_EQ(catalogs.fetch("RU", std::string("\"e\"\r\nX-Evil: 1")), std::nullopt);
  ASSERT_EQ(http->requests.size(), 2u);
  EXPECT_EQ(http->requests[0].url, "https://site.example/api/v1/direct-sets?country=R%20U%26x");
  EXPECT_EQ(http->requests[0].method, "GET");
  EXPECT_EQ(http->requests[0].headers,
            (std::vector<std::pair<std::string, std::string>>{{"If-None-Match", "W/\"a b\""}}));
  EXPECT_TRUE(http->requests[1].headers.empty()) << "a stored ETag never adds header lines";
}

// The whole refresh against the fake site over loopback.
TEST(CatalogRefreshOnTheFakeSite, CachesRevalidatesAndKeepsTheCacheOnBadCatalogues) {
  // The status messages below are compared as Russian text, so the language is fixed for the whole
  // test.
  LanguageScope russian(AppLanguage::ru);
  testlab::FakeSite site;
  CatalogSigner signer;
  VirtualWorkQueue queue;
  auto store = std::make_shared<MemoryDirectStore>();
  auto sync = DirectSetCatalogSync::make(
      queue, std::make_shared<DirectSetCatalogHTTP>(site.address(), "Pelorin/test (linux)"), store,
      signer.keyring(), [] { return std::string("RU"); }, queue.wallClock());
  const auto refresh = [&] {
    std::optional<bool> result;
    sync->refresh([&](bool ok) { result = ok; });
    queue.runUntilIdle();
    return result.value_or(false);
  };

  site.setCatalog(signer.catalog("RU"), "\"e1\"");
  EXPECT_TRUE(refresh());
  ASSERT_TRUE(store->direct.catalog);
  EXPECT_EQ(store->direct.catalog->etag, "\"e1\"");
  EXPECT_EQ(store->direct.catalog->sets.at(0).name, "Банки");
  // A copy of the cache after the first good refresh. Later checks compare the whole value, so a
  // change to the sets, the ETag or fetchedAt would show.
  const CachedCatalog first = *store->direct.catalog;

  queue.advance(Seconds(100));
  EXPECT_TRUE(refresh());
  // The 304 moves the status time to now, 100 seconds on, while the cache keeps its first fetch
  // time.
  EXPECT_EQ(sync->status(), DirectSetCatalogStatus::ok(queue.wallNow()));
  EXPECT_EQ(store->direct.catalog, first) << "304 keeps fetchedAt";
  const JSONValue log = site.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["query"], "country=RU");
  EXPECT_FALSE(log[0]["headers"].contains("If-None-Match"));
  EXPECT_EQ(log[1]["headers"]["If-None-Match"], "\"e1\"");
  EXPECT_FALSE(log[1]["headers"].contains("X-Pelorin-Signature"));
  EXPECT_EQ(log[1]["headers"]["User-Agent"], "Pelorin/test (linux)");

  const std::string flipped = signer.flippedCatalog("RU", "Другие банки");
  struct Case {
    std::string text;
    std::string status;
  };
  const std::vector<Case> cases{
      {signer.catalog("RU", "k2"), "Каталог наборов подписан неизвестным ключом"},
      {flipped, "Подпись каталога наборов не сходится"},
  };
  // Both answers carry the new ETag "e2". Keeping it beside the old sets would let the site answer
  // 304 for a catalogue that was never accepted, and comparing with first rules that out.
  for (const Case& c : cases) {
    site.setCatalog(c.text, "\"e2\"");
    EXPECT_FALSE(refresh());
    EXPECT_EQ(sync->status(), DirectSetCatalogStatus::failed(c.status));
    EXPECT_EQ(store->direct.catalog, first) << "the old cache stays";
  }
  site.answerNext(500, "");
  EXPECT_FALSE(refresh());
  EXPECT_EQ(sync->status(), DirectSetCatalogStatus::failed("Сайт ответил ошибкой 500"));
  site.answerNext(200, "{\"catalog\": 5}");
  EXPECT_FALSE(refresh());
  EXPECT_EQ(sync->status(), DirectSetCatalogStatus::failed("Каталог наборов повреждён"));
  EXPECT_EQ(store->direct.catalog, first);

  // A second synchroniser on the same store, pointed at a loopback port where no site is expected
  // to answer. Only the fixed start of the message is compared.
  auto away = DirectSetCatalogSync::make(
      queue, std::make_shared<DirectSetCatalogHTTP>("http://127.0.0.1:9", "test"), store,
      signer.keyring(), [] { return std::string("RU"); }, queue.wallClock());
  std::optional<bool> result;
  away->refresh([&](bool ok) { result = ok; });
  queue.runUntilIdle();
  EXPECT_EQ(result, false);
  EXPECT_TRUE(away->status().message.starts_with("Сайт недоступен: ")) << away->status().message;
}

}  // namespace
}  // namespace pelorin::direct_set_catalog_sync_test
