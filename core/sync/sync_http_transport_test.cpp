/*
 * Tests the transport, the ServerSyncFiles layer above it and the curl client below it. The first
 * tests use a recording client or the static parsing functions, so no network is involved. The
 * later ones send real HTTP to a FakeSyncSite, which checks signatures, keeps a log and can be
 * told how to answer the next request, or to a loopback port where nothing listens. Tests that
 * compare user texts hold a LanguageScope, since those texts depend on the current language.
 */
#include "core/sync/sync_http_transport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/crypto/base64.h"
#include "core/crypto/hex.h"
#include "core/http/request_signing.h"
#include "core/json/json_text.h"
#include "core/sync/server_sync_files.h"
#include "core/text/language_scope.h"
#include "testlab/site/fake_sync_site.h"
#include "testlab/site/test_device_key.h"
#include "testlab/wait_until.h"

namespace pelorin::sync_http_transport_test {
namespace {

using testlab::FakeSyncSite;
using testlab::MemorySyncKeyStore;
using testlab::TestDeviceKey;

// An HTTP client that records requests and sends nothing.
class RecordingHTTPClient : public HTTPClient {
 public:
  HTTPResponse send(const HTTPRequest& request) override {
    requests.push_back(request);
    return next;
  }
  std::vector<HTTPRequest> requests;
  // This one answer serves every operation: upload and erase need just the revision, and download
  // accepts a blob without ciphertext.
  HTTPResponse next{200, toBytes(R"({"revision": 1})"), {}};
};

// Gives the first match, or an empty string when the header is absent, so comparing with "" checks
// that a header was not sent.
std::string headerOf(const HTTPRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.headers)
    if (key == name) return value;
  return {};
}

// The fraction is close to a full second so that rounding would show: the header must say
// 1750000000, not 1750000001.
const TimePoint kFixedClock = fromSecondsSince1970(1750000000.999);

// The site address ends in a slash on purpose, and the expected URL shows that it is not doubled.
TEST(SyncHTTPTransport, SignsEveryRequest) {
  auto key = std::make_shared<TestDeviceKey>();
  auto http = std::make_shared<RecordingHTTPClient>();
  SyncHTTPTransport transport(
      "http://127.0.0.1:9/", key, [] { return std::optional<std::string>("device one"); },
      [] { return kFixedClock; }, http);
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(transport.upload(Bytes{1, 2, 3}, 0), 1);
  const HTTPRequest& put = http->requests.at(0);
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.url, "http://127.0.0.1:9/api/v1/sync");
  EXPECT_EQ(headerOf(put, "If-Match"), "\"0\"");
  EXPECT_EQ(headerOf(put, "Content-Type"), "application/json");
  EXPECT_EQ(headerOf(put, "X-Pelorin-Device"), "device one");
  EXPECT_EQ(headerOf(put, "X-Pelorin-Time"), "1750000000") << "the fraction is dropped";
  EXPECT_EQ(headerOf(put, "X-Pelorin-Language"), "en");
  EXPECT_EQ(parseJSON(toString(put.body))["ciphertext"], base64Encode(Bytes{1, 2, 3}));
  // Index 0 is Content-Type, which a PUT adds before the signed headers; If-Match comes after
  // them.
  EXPECT_EQ(put.headers[1].first, "X-Pelorin-Device") << "signed headers in their order";

  // This call appends to the recorded requests and may move them, so `put` must not be used from
  // here on.
  transport.download();
  const HTTPRequest& get = http->requests.at(1);
  EXPECT_TRUE(get.body.empty());
  EXPECT_EQ(headerOf(get, "Content-Type"), "");
  // The method is given in lower case and comes out in upper case, and a request without a body
  // still has its fourth line.
  EXPECT_EQ(toString(SiteSigning::signingPayload("get", "/api/v1/sync", 7, {})),
            "GET\n/api/v1/sync\n7\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SyncHTTPTransport, NothingLeavesWithoutDeviceOrWithATooLargeBlob) {
  auto key = std::make_shared<TestDeviceKey>();
  auto http = std::make_shared<RecordingHTTPClient>();
  SyncHTTPTransport signedOut(
      "http://127.0.0.1:9", key, [] { return std::optional<std::string>(); },
      [] { return kFixedClock; }, http);
  // The empty upload is within the size limit, so it too gets as far as the device check and fails
  // there.
  for (const auto& operation : std::vector<std::function<void()>>{[&] { signedOut.download(); },
                                                                  [&] { signedOut.upload({}, 0); },
                                                                  [&] { signedOut.erase(); }}) {
    try {
      operation();
      ADD_FAILURE() << "went through";
    } catch (const SyncServerError& error) {
      EXPECT_EQ(error.kind(), SyncServerError::Kind::signedOut);
      EXPECT_FALSE(error.text().empty());
    }
  }
  SyncHTTPTransport transport(
      "http://127.0.0.1:9", key, [] { return std::optional<std::string>("d"); },
      [] { return kFixedClock; }, http);
  try {
    transport.upload(Bytes(SyncHTTPTransport::kMaxCiphertextBytes + 1), 3);
    ADD_FAILURE() << "went through";
  } catch (const SyncServerError& error) {
    EXPECT_EQ(error.kind(), SyncServerError::Kind::tooLarge);
  }
  EXPECT_TRUE(http->requests.empty());
  // Both refusals must come before the key is used, not just before sending: signing may be slow
  // or fail with an error of its own.
  EXPECT_EQ(key->signatures, 0);
  // The limit itself is allowed; one byte more was refused above.
  transport.upload(Bytes(SyncHTTPTransport::kMaxCiphertextBytes), 3);
  EXPECT_EQ(http->requests.size(), 1u);
}

TEST(SyncHTTPTransport, FailuresMapToErrors) {
  // The language is fixed because mapFailure builds its fallback text at once and the comparison
  // below includes that text.
  LanguageScope russian(AppLanguage::ru);
  using Kind = SyncServerError::Kind;
  struct Case {
    int status;
    std::string body;
    SyncServerError expected;
  };
  // The pairs matter: 403 and 404 sign the device out only with their own code and are plain
  // refusals otherwise, and a 412 keeps its kind with an unreadable body but falls back to
  // revision 0. Statuses outside 4xx, here 302, 0 and 500, end as `server`. A message that is not
  // a string is replaced by the text with the status.
  const std::vector<Case> cases = {
      {412, "not json", SyncServerError::conflict(0)},
      {412, R"({"revision": 9})", SyncServerError::conflict(9)},
      {403, R"({"error": "no_account", "message": "Войдите"})", {Kind::signedOut, "Войдите"}},
      {403, R"({"error": "other"})", {Kind::rejected, "Сайт ответил ошибкой 403"}},
      {404, R"({"error": "unknown_device", "message": "m"})", {Kind::signedOut, "m"}},
      {404, "", {Kind::rejected, "Сайт ответил ошибкой 404"}},
      {413, "", SyncServerError::of(Kind::tooLarge)},
      {429, "", SyncServerError::of(Kind::rateLimited)},
      {500, R"({"message": "down"})", {Kind::server, "down"}},
      {302, "", {Kind::server, "Сайт ответил ошибкой 302"}},
      {0, "", {Kind::server, "Сайт ответил ошибкой 0"}},
      {400, R"({"message": 5})", {Kind::rejected, "Сайт ответил ошибкой 400"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SyncHTTPTransport::mapFailure(c.status, toBytes(c.body)), c.expected)
        << c.status << " " << c.body;
  }
  EXPECT_EQ(SyncServerError::conflict(0).message(),
            "Данные на сайте изменились во время записи, сверка будет повторена");
}

TEST(SyncHTTPTransport, ParsesBlobs) {
  const SyncServerBlob bare{3, {}, {}, {}};
  EXPECT_EQ(SyncHTTPTransport::parseBlob(toBytes(R"({"revision": 3})")), bare);
  // The unknown field `extra` is ignored, so the site can add fields without breaking this reader.
  SyncServerBlob full = SyncHTTPTransport::parseBlob(toBytes(
      R"({"revision": 4, "ciphertext": "AQID", "updatedAt": "2025-03-14T09:26:53.5Z",
          "device": "d", "extra": true})"));
  EXPECT_EQ(full.ciphertext, (Bytes{1, 2, 3}));
  EXPECT_EQ(secondsSince1970(*full.updatedAt), 1741944413.5);
  EXPECT_EQ(full.device, "d");
  // A bad date costs only the date; the blob still reads.
  EXPECT_FALSE(SyncHTTPTransport::parseBlob(toBytes(R"({"revision": 1, "updatedAt": "yesterday"})"))
                   .updatedAt);
  // In order: a line break inside the base64, a missing revision, an array in place of an object,
  // a revision given as text, and one that is one above the largest signed 64-bit number.
  for (const char* bad : {R"({"revision": 1, "ciphertext": "AQ\nID"})", R"({})", "[]",
                          R"({"revision": "1"})", R"({"revision": 9223372036854775808})"}) {
    try {
      SyncHTTPTransport::parseBlob(toBytes(bad));
      ADD_FAILURE() << bad;
    } catch (const SyncServerError& error) {
      EXPECT_EQ(error.kind(), SyncServerError::Kind::server) << bad;
    }
  }
}

// One device with its own signing key and key store. The key exists before connect() because the
// site needs the public keys when it is built, while connect() needs the address of the finished
// site.
struct SiteDevice {
  std::shared_ptr<TestDeviceKey> key = std::make_shared<TestDeviceKey>();
  std::shared_ptr<MemorySyncKeyStore> keys = std::make_shared<MemorySyncKeyStore>();
  std::shared_ptr<SyncHTTPTransport> transport;
  std::unique_ptr<ServerSyncFiles> files;

  // `id` is captured by value, since the provider is called long after this argument is gone. The
  // transport is shared so that a test can also call it directly, past `files`.
  void connect(const std::string& site, const std::string& id) {
    transport = std::make_shared<SyncHTTPTransport>(
        site, key, [id] { return std::optional<std::string>(id); }, [] { return now(); },
        std::make_shared<CurlHTTPClient>("Pelorin/test (linux)"));
    files = std::make_unique<ServerSyncFiles>(transport, keys);
  }
};

// The computer name is the mark by which a test tells whose document it read back.
SyncDocument documentNamed(const std::string& computer) {
  SyncDocument document;
  document.directList.computer = computer;
  document.directList.addresses = {"203.0.113.0/24"};
  return document;
}

TEST(ServerSyncFiles, TwoDevicesShareOneAccount) {
  LanguageScope russian(AppLanguage::ru);
  SiteDevice alpha;
  SiteDevice beta;
  FakeSyncSite site({{"alpha", alpha.key->publicKey()}, {"beta", beta.key->publicKey()}});
  alpha.connect(site.address(), "alpha");
  beta.connect(site.address(), "beta");

  EXPECT_THROW(alpha.files->write(documentNamed("alpha")), SyncServerError)
      << "no write before a read";
  // The first enable() makes the key and hands out its recovery code. Repeating it reports enabled
  // without a code, so the code must be kept from here.
  const ServerSyncSetup enabled = alpha.files->enable();
  ASSERT_EQ(enabled.kind, ServerSyncSetup::Kind::enabled) << enabled.text;
  ASSERT_TRUE(enabled.recoveryCode);
  EXPECT_EQ(alpha.files->enable(), (ServerSyncSetup{ServerSyncSetup::Kind::enabled, {}, {}}));

  // Enabling has uploaded nothing: the copy is still missing at revision 0. This read is what
  // gives the write below a revision to go over.
  EXPECT_EQ(alpha.files->read(), SyncFileState::of(SyncFileState::Kind::missing));
  EXPECT_EQ(alpha.files->knownRevision(), 0);
  alpha.files->write(documentNamed("alpha"));
  EXPECT_EQ(alpha.files->knownRevision(), 1);

  // The site already holds data sealed with alpha's key, so beta is asked for the code and stores
  // no key yet.
  EXPECT_EQ(beta.files->enable().kind, ServerSyncSetup::Kind::needsRecoveryCode);
  EXPECT_FALSE(beta.files->hasKey());
  EXPECT_EQ(beta.files->read(), SyncFileState::of(SyncFileState::Kind::needsKey));
  // The code of a random key is well formed but does not fit the data on the site, so it is
  // refused.
  EXPECT_EQ(beta.files->acceptRecoveryCode(SyncRecoveryCode::make(SyncKey::random())).text,
            "Код восстановления не подходит к данным на сайте");
  // The code is retyped in lower case with spaces for dashes, as a person might enter it, and must
  // still be accepted.
  std::string typed;
  for (char c : *enabled.recoveryCode)
    typed += c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(beta.files->acceptRecoveryCode(typed).kind, ServerSyncSetup::Kind::enabled);
  EXPECT_EQ(beta.files->recoveryCode(), enabled.recoveryCode);
  const SyncFileState shared = beta.files->read();
  ASSERT_EQ(shared.kind, SyncFileState::Kind::document);
  EXPECT_EQ(shared.document->directList.computer, "alpha");

  // A write over a stale revision is refused by the site.
  alpha.files->read();
  // Both devices have read revision 1. Beta's write makes it 2, so alpha's write over 1 is refused
  // and the error names 2.
  beta.files->write(documentNamed("beta"));
  try {
    alpha.files->write(documentNamed("alpha again"));
    ADD_FAILURE() << "stale write went through";
  } catch (const SyncServerError& error) {
    EXPECT_EQ(error.kind(), SyncServerError::Kind::conflict);
    EXPECT_EQ(error.revision(), 2);
  }
  EXPECT_EQ(alpha.files->knownRevision(), 1) << "a failed write keeps the revision";

  const JSONValue log = site.log();
  bool sawSignedPut = false;
  // The site checks the signature of each request, so the log covers reads, writes and the refused
  // write alike.
  for (const JSONValue& request : log) {
    EXPECT_TRUE(request["verified"].get<bool>()) << request.dump();
    if (request["method"] == "PUT" && request["headers"].contains("If-Match")) sawSignedPut = true;
    EXPECT_EQ(request["headers"]["User-Agent"], "Pelorin/test (linux)");
  }
  EXPECT_TRUE(sawSignedPut);
}

TEST(ServerSyncFiles, SiteStatesAndFailures) {
  LanguageScope russian(AppLanguage::ru);
  SiteDevice alpha;
  SiteDevice stranger;
  FakeSyncSite site({{"alpha", alpha.key->publicKey()}});
  alpha.connect(site.address(), "alpha");
  stranger.connect(site.address(), "stranger");
  ASSERT_EQ(alpha.files->enable().kind, ServerSyncSetup::Kind::enabled);
  alpha.files->read();
  alpha.files->write(documentNamed("alpha"));

  // The prepared answer replaces the site's own for the next request. A failed read also forgets
  // the known revision, so a write has to wait for a read that succeeds.
  site.next(R"({"status": 429})");
  EXPECT_EQ(alpha.files->read(),
            SyncFileState::offline("Слишком много запросов к сайту, синхронизация подождёт"));
  EXPECT_FALSE(alpha.files->knownRevision());

  // The stranger signs with a key the site was never given, and the refusal is shown as signed out
  // rather than as offline.
  EXPECT_EQ(stranger.files->read(), SyncFileState::of(SyncFileState::Kind::signedOut));
  const ServerSyncSetup signedOut = stranger.files->enable();
  EXPECT_EQ(signedOut.kind, ServerSyncSetup::Kind::signedOut);
  EXPECT_EQ(signedOut.text, "Устройство не привязано к аккаунту");

  // A tampered blob does not open with the right key.
  const std::string tampered = R"({"status": 200, "body": "{\"revision\": 5, \"ciphertext\": \")" +
                               base64Encode(Bytes(64, 0x50)) + R"(\"}"})";
  site.next(tampered);
  EXPECT_EQ(alpha.files->read(), SyncFileState::of(SyncFileState::Kind::unreadable));
  Bytes envelope = SyncEnvelope::seal(documentNamed("x"), *alpha.keys->key);
  // One flipped bit at the end leaves the envelope recognisable but impossible to open, which
  // reads as a wrong key; the 64 equal bytes above were not recognised as an envelope at all.
  envelope.back() ^= 1;
  site.next(R"({"status": 200, "body": "{\"revision\": 5, \"ciphertext\": \")" +
            base64Encode(envelope) + R"(\"}"})");
  EXPECT_EQ(alpha.files->read(), SyncFileState::of(SyncFileState::Kind::wrongKey));
  // The last byte is still damaged here, yet the answer is about a newer format: the version mark
  // has to be judged ahead of the failure to open.
  envelope[3] = '2';
  site.next(R"({"status": 200, "body": "{\"revision\": 5, \"ciphertext\": \")" +
            base64Encode(envelope) + R"(\"}"})");
  EXPECT_EQ(alpha.files->read(),
            SyncFileState::offline(
                "Данные на сайте записаны более новым Пелорином: обновите приложение"));

  // Too large for the site: the transport refuses before sending.
  alpha.files->read();
  SyncDocument huge = documentNamed("alpha");
  for (int i = 0; i < 40000; ++i)
    huge.directList.domains.push_back("host" + std::to_string(i) + ".example.com");
  try {
    alpha.files->write(huge);
    ADD_FAILURE() << "a document over 1 MiB went up";
  } catch (const SyncServerError& error) {
    // The text is compared because a write without a known revision throws SyncServerError as
    // well.
    EXPECT_EQ(error.message(), "Данные синхронизации больше допустимого размера на сайте (1 МиБ)");
  }
}

TEST(ServerSyncFiles, EraseWhileAPassWaitsKeepsTheSiteErased) {
  SiteDevice alpha;
  FakeSyncSite site({{"alpha", alpha.key->publicKey()}});
  alpha.connect(site.address(), "alpha");
  ASSERT_EQ(alpha.files->enable().kind, ServerSyncSetup::Kind::enabled);
  alpha.files->read();
  alpha.files->write(documentNamed("alpha"));

  // A pass has read the copy; the deletion lands before its upload.
  ASSERT_EQ(alpha.files->read().kind, SyncFileState::Kind::document);
  // After a deletion the device may not simply write again. It must first read and see the erased
  // state, which is distinct from a copy that was missing from the start.
  alpha.files->erase();
  EXPECT_THROW(alpha.files->write(documentNamed("alpha")), SyncServerError);
  EXPECT_EQ(alpha.files->read(), SyncFileState::of(SyncFileState::Kind::erased));

  // An upload already on its way when the deletion lands: the site refuses
  // its stale revision.
  alpha.files->write(documentNamed("again"));  // over the erased revision: the copy is back
  ASSERT_EQ(alpha.files->read().kind, SyncFileState::Kind::document);
  // The site holds the next request for two seconds, which leaves time for the deletion below to
  // overtake the upload.
  site.next(R"({"holdSeconds": 2})");
  auto held = std::async(std::launch::async, [&] {
    try {
      alpha.files->write(documentNamed("held"));
      return true;
    } catch (const SyncServerError&) {
      return false;
    }
  });
  // Gives the other thread time to get its upload to the site, well within the two seconds it is
  // held.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Goes straight to the transport, because `files` is still busy with the held write in the other
  // thread.
  alpha.transport->erase();
  EXPECT_FALSE(held.get()) << "the held upload must not write the deleted copy back";
  EXPECT_EQ(alpha.files->read(), SyncFileState::of(SyncFileState::Kind::erased));
}

// Made without a client, the transport sends through one of its own with
// the User-Agent it was given.
TEST(SyncHTTPTransport, WithoutAClientItMakesItsOwn) {
  auto key = std::make_shared<TestDeviceKey>();
  FakeSyncSite site({{"alpha", key->publicKey()}});
  SyncHTTPTransport transport(
      site.address(), key, [] { return std::optional<std::string>("alpha"); }, [] { return now(); },
      nullptr, "Pelorin/test (linux)");
  // An account without data is a normal answer with revision 0, not a failure.
  EXPECT_EQ(transport.download().revision, 0);
  const JSONValue log = site.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["headers"]["User-Agent"], "Pelorin/test (linux)");
  // Nothing listens on port 9: a network error, as from any client.
  SyncHTTPTransport nowhere(
      "http://127.0.0.1:9", key, [] { return std::optional<std::string>("alpha"); },
      [] { return now(); }, nullptr, "Pelorin/test (linux)");
  try {
    nowhere.download();
    ADD_FAILURE() << "a download from nowhere";
  } catch (const SyncServerError& error) {
    EXPECT_EQ(error.kind(), SyncServerError::Kind::network);
  }
}

TEST(CurlHTTPClient, ANetworkFailureIsATransportError) {
  // Short time limits keep the test brief even where the connection is not refused at once.
  CurlHTTPClient client("test", {std::chrono::seconds(2), std::chrono::seconds(3), 1024});
  // Port 9 on loopback: nothing listens, the connection is refused.
  EXPECT_THROW(client.send(HTTPRequest{"GET", "http://127.0.0.1:9/", {}, {}}), HTTPTransportError);
  // libcurl can read file: addresses by itself, so the client has to refuse them rather than
  // return a local file as an answer.
  EXPECT_THROW(client.send(HTTPRequest{"GET", "file:///etc/passwd", {}, {}}), HTTPTransportError);
}

}  // namespace
}  // namespace pelorin::sync_http_transport_test
