/*
 * Checks the slot client in two ways: against a recording HTTP client, where exact bytes, headers
 * and decoded values can be pinned, and over loopback against a fake site that verifies
 * signatures. Static helpers for mapping failures, building the claim body and parsing the list
 * are called directly, without any exchange. The recording client keeps each request and returns a
 * canned reply, which a test must set before the call it is meant for. The last tests follow two
 * devices through claim, takeover and release, then try an address where nothing answers.
 */
#include "core/site/gateway_slots_http.h"

#include <gtest/gtest.h>

#include "core/crypto/base64.h"
#include "core/http/request_signing.h"
#include "core/site/device_identifier.h"
#include "core/text/language_scope.h"
#include "testlab/site/fake_site.h"
#include "testlab/site/test_device_key.h"

namespace pelorin::gateway_slots_http_test {
namespace {

using Kind = GatewaySlotError::Kind;
using testlab::TestDeviceKey;

// The fraction is just below the next second, so truncation and rounding differ: a truncated
// header reads 1750000000, a rounded one would read 1750000001.
const TimePoint kSlotClock = fromSecondsSince1970(1750000000.999);

// An HTTP client that records requests and answers with `next`.
class RecordingSlotHTTP : public HTTPClient {
 public:
  // The request is copied, so it can be examined after the call. `next` is not used up: the same
  // reply serves each later call until a test replaces it.
  HTTPResponse send(const HTTPRequest& request) override {
    requests.push_back(request);
    return next;
  }
  std::vector<HTTPRequest> requests;
  // An empty but valid list, enough for list(). Tests of claim and hold put in a reply with a slot
  // object first.
  HTTPResponse next{200, toBytes(R"({"you":"me","slots":[]})"), {}};
};

// Compares names exactly, including case, and returns the first match. The marker for a missing
// header keeps "not sent" apart from "sent empty".
std::string headerValue(const HTTPRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.headers)
    if (key == name) return value;
  return "<none>";
}

// Passing nullopt as the device stands for a device without an identifier. The caller keeps its
// own pointer to the HTTP client to read the requests afterwards.
GatewaySlotsHTTP recordingSlots(std::shared_ptr<const DeviceKey> key,
                                std::shared_ptr<RecordingSlotHTTP> http,
                                std::optional<std::string> device = "device one") {
  // The base address ends with a slash on purpose: the expected URLs have a single slash before
  // "api", so joining must not double it.
  return GatewaySlotsHTTP(
      "http://127.0.0.1:9/", std::move(key), [device] { return device; }, "test", std::move(http),
      [] { return kSlotClock; });
}

TEST(GatewaySlotsHTTP, FailuresMapByStatusAndCode) {
  // Messages are looked up when message() is called, so this scope has to last until the final
  // expectations, which compare English texts.
  LanguageScope english(AppLanguage::en);
  const std::string problem = R"({"error":"%s","message":"site says"})";
  const auto withCode = [&](const std::string& code) {
    std::string body = problem;
    // Replaces the two characters of the placeholder by hand: "boom" gives
    // {"error":"boom","message":"site says"}.
    body.replace(body.find("%s"), 2, code);
    return body;
  };
  struct Case {
    int status;
    std::string body;
    GatewaySlotError expected;
  };
  // An error code counts only together with its status. unknown_device means signed out at 404 but
  // plain rejection at 403, no_account the other way round, and 429 wins over whatever the body
  // says. Without a readable message in the body the text falls back to the status number, and a
  // status outside 4xx, even 201 or 0, becomes a server error.
  const std::vector<Case> cases{
      {429, "not json", GatewaySlotError::of(Kind::rateLimited)},
      {429, withCode("unknown_token"), GatewaySlotError::of(Kind::rateLimited)},
      {404, withCode("unknown_token"), GatewaySlotError::of(Kind::unknownToken)},
      {404, withCode("unknown_device"), {Kind::signedOut, "site says"}},
      {403, withCode("no_account"), {Kind::signedOut, "site says"}},
      {403, withCode("unknown_device"), {Kind::rejected, "site says"}},
      {404, withCode("no_account"), {Kind::rejected, "site says"}},
      {404, "", {Kind::rejected, "The website answered with error 404"}},
      {400, R"({"error":"bad"})", {Kind::rejected, "The website answered with error 400"}},
      {500, withCode("boom"), {Kind::server, "site says"}},
      {500, "<html>", {Kind::server, "The website answered with error 500"}},
      {201, "{}", {Kind::server, "The website answered with error 201"}},
      {204, "", {Kind::server, "The website answered with error 204"}},
      {0, "", {Kind::server, "The website answered with error 0"}},
      {503, R"(["message"])", {Kind::server, "The website answered with error 503"}},
  };
  for (const Case& c : cases) {
    // Equality covers kind and text but not what(), so a wrong fallback text fails here as surely
    // as a wrong kind.
    EXPECT_EQ(GatewaySlotsHTTP::mapFailure(c.status, toBytes(c.body)), c.expected)
        << c.status << " " << c.body;
  }
  // These two kinds carry an empty text; the words come from the kind alone.
  EXPECT_EQ(GatewaySlotError::of(Kind::unknownToken).message(),
            "The slot key was not found: connect to the gateway again");
  EXPECT_EQ(GatewaySlotError::of(Kind::rateLimited).message(),
            "Too many requests to the website, the gateway check will wait");
}

TEST(GatewaySlotsHTTP, ClaimBodyCarriesTheChoice) {
  struct Case {
    std::optional<GatewayPauseChoice> choice;
    std::string body;
  };
  // The bodies are compared as strings, so key order matters: name, pause, slot. No choice leaves
  // the pause key out altogether, whereas whileConnected sends a pause whose seconds are null.
  // Timed choices are in seconds, so five hours is 5 * 3600 = 18000.
  const std::vector<Case> cases{
      {std::nullopt, R"({"name":"Ноутбук","slot":"s1"})"},
      {GatewayPauseChoice::whileConnected,
       R"({"name":"Ноутбук","pause":{"manual":false,"seconds":null},"slot":"s1"})"},
      {GatewayPauseChoice::tenMinutes,
       R"({"name":"Ноутбук","pause":{"manual":false,"seconds":600},"slot":"s1"})"},
      {GatewayPauseChoice::oneHour,
       R"({"name":"Ноутбук","pause":{"manual":false,"seconds":3600},"slot":"s1"})"},
      {GatewayPauseChoice::fiveHours,
       R"({"name":"Ноутбук","pause":{"manual":false,"seconds":18000},"slot":"s1"})"},
      {GatewayPauseChoice::manual,
       R"({"name":"Ноутбук","pause":{"manual":true,"seconds":null},"slot":"s1"})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GatewaySlotsHTTP::claimBody("s1", "Ноутбук", c.choice), c.body);
}

TEST(GatewaySlotsHTTP, RepliesDecode) {
  EXPECT_TRUE(GatewaySlotsHTTP::parseList(toBytes(R"({"you":"a","slots":[]})")).empty());

  // The slots go from bare to full: missing optional fields, then all fields, then nulls with a
  // fractional time, then an unreadable date. The unknown key "extra" must not upset the parser.
  const auto list = GatewaySlotsHTTP::parseList(toBytes(R"({"you":"a","extra":1,"slots":[
      {"slot":"s1","holder":{"device":"b"}},
      {"slot":"s2","holder":{"device":"b","name":"Desk","since":"2025-06-15T12:00:00Z",
                             "seenAgo":-3,"alive":true},
       "pause":{"by":"a","byName":"Lap","remaining":600,"manual":false}},
      {"slot":"s3","holder":{"device":"b","since":"2025-06-15T15:00:00.250+03:00"},
       "pause":{"remaining":null,"by":null}},
      {"slot":"s4","holder":{"device":"b","since":"yesterday"},"pause":null}]})"));
  ASSERT_EQ(list.size(), 4u);
  // The reply names the asking device once, at the top, and the parser copies it into the state of
  // the slot, hence "a" here.
  GatewaySlotState first{"s1", "a", GatewaySlotState::Holder{"b", "", {}, {}, false}, {}};
  EXPECT_EQ(list[0], first) << "no name and no alive: empty and false";
  ASSERT_TRUE(list[1].holder && list[1].pause);
  // 12:00:00Z on that day is 1749988800. The third slot gives 15:00:00.250 at +03:00, the same
  // moment plus a quarter of a second.
  EXPECT_EQ(list[1].holder->since, fromSecondsSince1970(1749988800));
  // A negative age is kept as the site sent it, neither clamped to zero nor refused.
  EXPECT_EQ(list[1].holder->seenAgo, -3);
  EXPECT_TRUE(list[1].holder->alive);
  EXPECT_EQ(list[1].pause, (GatewaySlotState::Pause{"a", "Lap", 600, false}));
  EXPECT_EQ(list[2].holder->since, fromSecondsSince1970(1749988800.25)) << "fraction and offset";
  // An explicit null and an absent key decode alike: "by" is null and "byName" is missing, giving
  // no device and an empty name.
  EXPECT_EQ(list[2].pause, (GatewaySlotState::Pause{std::nullopt, "", std::nullopt, false}));
  EXPECT_EQ(list[3].holder->since, std::nullopt) << "no date, no error";
  EXPECT_EQ(list[3].pause, std::nullopt);

  // Unlike a bad date, these make the whole reply unreadable: a missing required field, a wrong
  // type, or a remaining time that does not fit a 64-bit integer. 1.5 is not whole, and 1e30 is
  // far beyond the limit of about 9.2e18.
  for (const std::string bad : {"", "[]", R"({"slots":[]})", R"({"you":"a"})",
                                R"({"you":"a","slots":[{"holder":{"device":"b"}}]})",
                                R"({"you":"a","slots":[{"slot":"s","holder":{}}]})",
                                R"({"you":"a","slots":[{"slot":"s","holder":{"device":1}}]})",
                                R"({"you":"a","slots":[{"slot":"s","pause":{"remaining":1.5}}]})",
                                R"({"you":"a","slots":[{"slot":"s","pause":{"remaining":1e30}}]})",
                                R"({"you":"a","slots":{}})"}) {
    try {
      GatewaySlotsHTTP::parseList(toBytes(bad));
      ADD_FAILURE() << bad;
    } catch (const GatewaySlotError& error) {
      EXPECT_EQ(error.kind(), Kind::server) << bad;
    }
  }
}

TEST(GatewaySlotsHTTP, ClaimNeedsAToken) {
  // The error text is compared whole below, so the language is fixed to Russian, the language of
  // the source strings.
  LanguageScope russian(AppLanguage::ru);
  auto http = std::make_shared<RecordingSlotHTTP>();
  GatewaySlotsHTTP slots = recordingSlots(std::make_shared<TestDeviceKey>(), http);
  // A missing, an empty and a null token are refused alike, although the status is 200 and the
  // slot itself is readable. Without a token the device could not beat or release what it had
  // claimed.
  for (const std::string body :
       {R"({"you":"a","slot":{"slot":"s"}})", R"({"you":"a","slot":{"slot":"s"},"token":""})",
        R"({"you":"a","slot":{"slot":"s"},"token":null})"}) {
    http->next = HTTPResponse{200, toBytes(body), {}};
    try {
      slots.claim("s", "me", std::nullopt);
      ADD_FAILURE() << body;
    } catch (const GatewaySlotError& error) {
      EXPECT_EQ(error, GatewaySlotError(Kind::server, "Ответ сайта не разобрался")) << body;
    }
  }
  // The same reply with a token passes, which shows that the token alone caused the failures
  // above. A slot without a holder is accepted.
  http->next = HTTPResponse{200, toBytes(R"({"you":"a","slot":{"slot":"s"},"token":"t"})"), {}};
  EXPECT_EQ(slots.claim("s", "me", std::nullopt),
            (GatewaySlotClaim{GatewaySlotState{"s", "a", {}, {}}, "t"}));
}

TEST(GatewaySlotsHTTP, RequestsCarryTheirHeaders) {
  LanguageScope english(AppLanguage::en);
  auto key = std::make_shared<TestDeviceKey>();
  auto http = std::make_shared<RecordingSlotHTTP>();
  GatewaySlotsHTTP slots = recordingSlots(key, http, "device with spaces");
  slots.list();
  // A reference into the client's vector, which the next request may reallocate. The checks on it
  // must therefore stay above the call to hold().
  const HTTPRequest& list = http->requests.at(0);
  EXPECT_EQ(list.method, "GET");
  EXPECT_EQ(list.url, "http://127.0.0.1:9/api/v1/slots");
  EXPECT_TRUE(list.body.empty());
  EXPECT_EQ(headerValue(list, "Content-Type"), "<none>");
  EXPECT_EQ(headerValue(list, "X-Pelorin-Device"), "device with spaces");
  EXPECT_EQ(headerValue(list, "X-Pelorin-Time"), "1750000000") << "the fraction is dropped";
  EXPECT_EQ(headerValue(list, "X-Pelorin-Language"), "en");
  const auto signature = base64Decode(headerValue(list, "X-Pelorin-Signature"));
  ASSERT_TRUE(signature);
  // Verified with the public key instead of being compared with fixed bytes. The payload holds the
  // method, the path without host, the whole seconds and an empty body, so the time signed must
  // equal the time in the header.
  EXPECT_TRUE(verifyP256Signature(
      key->publicKey(), SiteSigning::signingPayload("GET", "/api/v1/slots", 1750000000, {}),
      *signature));

  http->next = HTTPResponse{200, toBytes(R"({"you":"a","slot":{"slot":"s"},"token":"x"})"), {}};
  // The quote inside the token proves that the body is built with JSON escaping: it must arrive as
  // a backslash and a quote.
  slots.hold("tok\"en", GatewaySlotOp::reclaim);
  const HTTPRequest& hold = http->requests.at(1);
  EXPECT_EQ(hold.url, "http://127.0.0.1:9/api/v1/slots/hold");
  EXPECT_EQ(toString(hold.body), R"({"op":"reclaim","token":"tok\"en"})");
  EXPECT_EQ(headerValue(hold, "Content-Type"), "application/json");
  EXPECT_EQ(headerValue(hold, "X-Pelorin-Language"), "en");
  // A hold is authorised by the token in its body, so it goes out without identifying or signing
  // the device.
  for (const char* unsigned_ : {"X-Pelorin-Device", "X-Pelorin-Time", "X-Pelorin-Signature"})
    EXPECT_EQ(headerValue(hold, unsigned_), "<none>") << unsigned_;
}

TEST(GatewaySlotsHTTP, SignedOutSendsNothing) {
  LanguageScope russian(AppLanguage::ru);
  auto key = std::make_shared<TestDeviceKey>();
  auto http = std::make_shared<RecordingSlotHTTP>();
  bool asked = false;
  bool clockRead = false;
  // With a null key the request must fail before the device provider or the clock is consulted;
  // the two flags record whether either was called.
  GatewaySlotsHTTP withoutKey(
      "http://127.0.0.1:9", nullptr,
      [&] {
        asked = true;
        return std::optional<std::string>("x");
      },
      "test", http,
      [&] {
        clockRead = true;
        return kSlotClock;
      });
  EXPECT_THROW(withoutKey.list(), GatewaySlotError);
  EXPECT_FALSE(asked) << "without a key the provider is not asked";
  EXPECT_FALSE(clockRead);
  // Here the key exists but the identifier does not. This client shares the recording HTTP client
  // with the one above, so the final check for no requests covers both.
  GatewaySlotsHTTP withoutID = recordingSlots(key, http, std::nullopt);
  try {
    withoutID.claim("s", "me", std::nullopt);
    ADD_FAILURE();
  } catch (const GatewaySlotError& error) {
    EXPECT_EQ(error.kind(), Kind::signedOut);
    EXPECT_FALSE(error.text().empty());
  }
  EXPECT_TRUE(http->requests.empty());
  // The missing identifier is noticed before signing, so the key is not used for a request that
  // cannot be sent.
  EXPECT_EQ(key->signatures, 0);
}

TEST(GatewaySlotState, PauseWhileHeld) {
  const TimePoint now = fromSecondsSince1970(1000);
  using Holder = GatewaySlotState::Holder;
  using Pause = GatewaySlotState::Pause;
  struct Case {
    std::string what;
    std::optional<Holder> holder;
    std::optional<Pause> pause;
    std::optional<GatewayPause> expected;
  };
  const Holder other{"b", "Desk", {}, {}, true};
  // The first three rows give no pause because no other live device holds the slot. In the others
  // the holder's name is reported even without a pause. Manual beats a remaining time, 0 seconds
  // gives no end, and 600 seconds from 1000 gives 1600.
  const std::vector<Case> cases{
      {"free", {}, {}, {}},
      {"held by me", Holder{"me", "Lap", {}, {}, true}, {}, {}},
      {"holder not alive", Holder{"b", "Desk", {}, {}, false}, {}, {}},
      {"no pause", other, {}, GatewayPause{"Desk", {}, false}},
      {"manual", other, Pause{"b", "", 600, true}, GatewayPause{"Desk", {}, true}},
      {"remaining 0", other, Pause{"b", "", 0, false}, GatewayPause{"Desk", {}, false}},
      {"remaining 600", other, Pause{"b", "", 600, false},
       GatewayPause{"Desk", fromSecondsSince1970(1600), false}},
      {"no remaining", other, Pause{"b", "", {}, false}, GatewayPause{"Desk", {}, false}},
  };
  for (const Case& c : cases)
    EXPECT_EQ((GatewaySlotState{"s", "me", c.holder, c.pause}.pauseWhileHeld(now)), c.expected)
        << c.what;
}

// The tampering HTTP client: changes the body after it was signed.
class TamperingHTTP : public HTTPClient {
 public:
  HTTPResponse send(const HTTPRequest& request) override {
    // The request arrives const and already signed, so a copy is changed. Overwriting the last
    // byte keeps the length, and a request without a body passes unaltered.
    HTTPRequest changed = request;
    if (!changed.body.empty()) changed.body.back() = ' ';
    return inner.send(changed);
  }
  CurlHTTPClient inner{"test"};
};

TEST(GatewaySlotsHTTP, FakeSiteVerifiesEverySignedRequest) {
  LanguageScope russian(AppLanguage::ru);
  auto alpha = std::make_shared<TestDeviceKey>();
  auto beta = std::make_shared<TestDeviceKey>();
  // The site is given both public keys, so that it can verify either device.
  testlab::FakeSite site({alpha->publicKey(), beta->publicKey()});
  const auto connect = [&](std::shared_ptr<TestDeviceKey> key, std::shared_ptr<HTTPClient> http) {
    // The identifier is derived once and captured by value, because the provider lambda outlives
    // this helper's locals.
    const auto id = deviceIdentifier(*key);
    return GatewaySlotsHTTP(
        site.address(), key, [id] { return id; }, "Pelorin/test (linux)", std::move(http),
        [] { return now(); });
  };
  // No HTTP client is passed, yet the calls below reach the site: GatewaySlotsHTTP then uses one
  // of its own.
  GatewaySlotsHTTP a = connect(alpha, nullptr);
  GatewaySlotsHTTP b = connect(beta, nullptr);

  EXPECT_TRUE(a.list().empty());
  const GatewaySlotClaim claimed = a.claim("slot-1", "Ноутбук", std::nullopt);
  EXPECT_EQ(claimed.state.you, deviceIdentifier(*alpha));
  ASSERT_TRUE(claimed.state.holder);
  EXPECT_EQ(claimed.state.holder->name, "Ноутбук");
  EXPECT_FALSE(claimed.token.empty());

  const auto seen = b.list();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(seen[0].holder);
  EXPECT_EQ(seen[0].holder->device, deviceIdentifier(*alpha));
  EXPECT_TRUE(seen[0].holder->alive);
  EXPECT_TRUE(seen[0].holder->since);
  EXPECT_EQ(seen[0].pauseWhileHeld(now())->holder, "Ноутбук");

  // Beta takes the slot while alpha still holds a token for it. Alpha's check below still succeeds
  // with that older token, and this is how the displaced device learns who took over and for how
  // long.
  const GatewaySlotClaim taken = b.claim("slot-1", "Стол", GatewayPauseChoice::tenMinutes);
  const GatewaySlotState atAlpha = a.hold(claimed.token, GatewaySlotOp::check);
  const auto pause = atAlpha.pauseWhileHeld(now());
  ASSERT_TRUE(pause);
  EXPECT_EQ(pause->holder, "Стол");
  ASSERT_TRUE(pause->until);
  // Ten minutes are 600 seconds. The end is computed from one reading of the clock and compared
  // with a later one, so a few seconds of difference are allowed.
  EXPECT_NEAR(secondsSince1970(*pause->until) - secondsSince1970(now()), 600, 3);

  // Release answers with the slot already free; the same token is then unknown to the site, as the
  // beat shows.
  EXPECT_EQ(b.hold(taken.token, GatewaySlotOp::release).holder, std::nullopt);
  try {
    b.hold(taken.token, GatewaySlotOp::beat);
    ADD_FAILURE() << "a released token is gone";
  } catch (const GatewaySlotError& error) {
    EXPECT_EQ(error.kind(), Kind::unknownToken);
  }

  // Uses alpha's real key, so the refusal can come only from the body no longer matching its
  // signature.
  GatewaySlotsHTTP tampered = connect(alpha, std::make_shared<TamperingHTTP>());
  try {
    tampered.claim("slot-1", "Ноутбук", std::nullopt);
    ADD_FAILURE() << "a body changed after signing is refused";
  } catch (const GatewaySlotError& error) {
    EXPECT_EQ(error, GatewaySlotError(Kind::rejected, "Подпись не сходится"));
  }

  // The body is not JSON, so the client falls back to its own text with the status.
  site.answerNext(500, "oops");
  try {
    a.list();
    ADD_FAILURE();
  } catch (const GatewaySlotError& error) {
    EXPECT_EQ(error, GatewaySlotError(Kind::server, "Сайт ответил ошибкой 500"));
  }

  // Six signed requests: alpha's list and claim, beta's list and claim, the altered claim, and the
  // list answered with 500. The check, release and beat go to the hold path and must carry no
  // signature.
  int signedCount = 0;
  for (const JSONValue& entry : site.log()) {
    const bool isSigned = entry["path"] != "/api/v1/slots/hold";
    if (!isSigned) {
      EXPECT_FALSE(entry["headers"].contains("X-Pelorin-Signature"));
      continue;
    }
    ++signedCount;
    // A JSON object ends with a brace, so a trailing space marks the altered claim. A list request
    // has an empty body and counts as unaltered.
    const bool tamperedEntry = entry["body"].get<std::string>().ends_with(' ');
    EXPECT_EQ(entry["verified"].get<bool>(), !tamperedEntry) << entry.dump();
  }
  EXPECT_EQ(signedCount, 6);
}

TEST(GatewaySlotsHTTP, UnreachableSiteIsANetworkError) {
  auto key = std::make_shared<TestDeviceKey>();
  const auto id = deviceIdentifier(*key);
  GatewaySlotsHTTP slots(
      "http://127.0.0.1:9", key, [id] { return id; }, "test", nullptr, [] { return now(); });
  std::vector<std::string> texts;
  // Repeats the failure because connection errors from libcurl can include the elapsed
  // milliseconds. Such a text would differ between attempts, and callers could not recognise the
  // same failure again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      slots.list();
      ADD_FAILURE();
    } catch (const GatewaySlotError& error) {
      EXPECT_EQ(error.kind(), Kind::network);
      texts.push_back(error.text());
    }
  }
  // Stops here when an attempt did not throw, before the texts are indexed.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], texts[1]) << "one failure, one text, however long it took";
  EXPECT_EQ(texts[0], texts[2]);
  EXPECT_EQ(texts[0].find(" ms"), std::string::npos) << texts[0];
}

}  // namespace
}  // namespace pelorin::gateway_slots_http_test
