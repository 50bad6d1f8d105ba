/*
 * Carries the three sync operations over HTTP and turns each answer into a value or a
 * SyncServerError. download, upload and erase share one path: signedRequest finds the device,
 * signs and sends, mapFailure turns a status other than 200 into an error, and parseBlob or
 * replyRevision reads a 200 body. An error thrown while signing passes through unconverted. No
 * revision is remembered between calls, so the caller brings the one it last saw to upload.
 */
#include "core/sync/sync_http_transport.h"

#include "core/base/iso8601.h"
#include "core/crypto/base64.h"
#include "core/http/request_signing.h"
#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "core/sync/sync_status.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

std::string unreadableReplyText() {
  return tr("Ответ сайта не разобрался");
}

// A JSON object from a reply body; throws on anything else.
JSONValue replyObject(const Bytes& body) {
  JSONValue root = parseJSON(toString(body), JSONLimits{});
  if (!root.is_object()) throw JSONSyntaxError("not an object");
  return root;
}

std::int64_t replyRevision(const Bytes& body) {
  try {
    const JSONValue root = replyObject(body);
    return JSONReader(root, JSONDates::iso8601).require<std::int64_t>("revision");
  } catch (const std::exception&) {
    throw SyncServerError(SyncServerError::Kind::server, unreadableReplyText());
  }
}

}  // namespace

SyncServerError::SyncServerError(Kind kind, std::string text, std::int64_t revision)
    : std::runtime_error(describe(kind, text)),
      kind_(kind),
      text_(std::move(text)),
      revision_(revision) {}

std::string SyncServerError::message() const {
  return describe(kind_, text_);
}

// Four kinds give back the text they were made with. The other three ignore it and are translated
// at each call, which is why conflict() and of() can leave it empty.
std::string SyncServerError::describe(Kind kind, const std::string& text) {
  switch (kind) {
    case Kind::signedOut:
    case Kind::rejected:
    case Kind::network:
    case Kind::server:
      return text;
    case Kind::conflict:
      return tr("Данные на сайте изменились во время записи, сверка будет повторена");
    case Kind::tooLarge:
      return tr("Данные синхронизации больше допустимого размера на сайте (1 МиБ)");
    case Kind::rateLimited:
      return tr("Слишком много запросов к сайту, синхронизация подождёт");
  }
  return text;
}

SyncHTTPTransport::SyncHTTPTransport(std::string site, std::shared_ptr<const DeviceKey> key,
                                     DeviceIDProvider deviceID, Clock clock,
                                     std::shared_ptr<HTTPClient> http, const std::string& userAgent)
    : site_(std::move(site)),
      key_(std::move(key)),
      deviceID_(std::move(deviceID)),
      clock_(std::move(clock)),
      http_(std::move(http)) {
  while (site_.ends_with('/')) site_.pop_back();
  if (!http_) {
    CurlHTTPClient::Limits limits;
    limits.withoutData = std::chrono::seconds(20);
    limits.wholeRequest = std::chrono::seconds(60);
    http_ = std::make_shared<CurlHTTPClient>(userAgent, limits);
  }
}

HTTPResponse SyncHTTPTransport::signedRequest(
    const std::string& method, const Bytes& body,
    std::vector<std::pair<std::string, std::string>> extraHeaders) {
  // Without a key the provider is not asked at all, and both cases end as signedOut before
  // anything is signed or sent.
  std::optional<std::string> device = key_ ? deviceID_() : std::nullopt;
  if (!device) throw SyncServerError(SyncServerError::Kind::signedOut, SyncTexts::signedOutText());
  // Read once, because the signed payload and the headers must hold the same time.
  const std::int64_t time = SiteSigning::requestTime(clock_());
  const Bytes signature =
      key_->sign(SiteSigning::signingPayload(method, kPath, time, body));  // its error passes on

  HTTPRequest request;
  request.method = method;
  request.url = site_ + std::string(kPath);
  // The signature covers `body` for every method, but only a PUT sends it. Other methods must
  // therefore pass an empty body, or the signature would cover bytes that never leave.
  if (method == "PUT") {
    request.body = body;
    request.headers.emplace_back("Content-Type", "application/json");
  }
  SiteSigning::addSignedHeaders(request, *device, time, signature);
  for (auto& header : extraHeaders) request.headers.push_back(std::move(header));
  try {
    return http_->send(request);
  } catch (const HTTPTransportError& error) {
    throw SyncServerError(SyncServerError::Kind::network, error.what());
  }
}

// Only `revision` is required. Ciphertext that is not base64 fails the whole blob, while a date
// that does not parse just leaves `updatedAt` empty.
SyncServerBlob SyncHTTPTransport::parseBlob(const Bytes& body) {
  SyncServerBlob blob;
  try {
    const JSONValue root = replyObject(body);
    JSONReader reader(root, JSONDates::iso8601);
    blob.revision = reader.require<std::int64_t>("revision");
    if (auto ciphertext = reader.optional<std::string>("ciphertext")) {
      blob.ciphertext = base64Decode(*ciphertext);
      if (!blob.ciphertext) throw JSONSyntaxError("ciphertext is no base64");
    }
    if (auto updatedAt = reader.optional<std::string>("updatedAt"))
      blob.updatedAt = parseISO8601(*updatedAt);
    blob.device = reader.optional<std::string>("device");
  } catch (const std::exception&) {
    throw SyncServerError(SyncServerError::Kind::server, unreadableReplyText());
  }
  return blob;
}

SyncServerError SyncHTTPTransport::mapFailure(int status, const Bytes& body) {
  std::optional<std::string> code;
  std::optional<std::string> message;
  std::optional<std::int64_t> revision;
  try {
    const JSONValue root = replyObject(body);
    JSONReader reader(root, JSONDates::iso8601);
    code = reader.optional<std::string>("error");
    message = reader.optional<std::string>("message");
    revision = reader.optional<std::int64_t>("revision");
  } catch (const std::exception&) {
    // Reading may stop halfway, so fields already taken are dropped too: the error is built from a
    // fully read body or from the status alone.
    code.reset();
    message.reset();
    revision.reset();
  }
  const std::string text =
      message ? *message : tr("Сайт ответил ошибкой %@", std::to_string(status));
  using Kind = SyncServerError::Kind;
  // The specific statuses come before the 4xx range, which would otherwise swallow them. A 403 or
  // 404 means signedOut only with its own code; 302, 0 and 5xx fall through to `server`.
  if (status == 412) return SyncServerError::conflict(revision.value_or(0));
  if (status == 403 && code == "no_account") return {Kind::signedOut, text};
  if (status == 404 && code == "unknown_device") return {Kind::signedOut, text};
  if (status == 413) return SyncServerError::of(Kind::tooLarge);
  if (status == 429) return SyncServerError::of(Kind::rateLimited);
  if (status >= 400 && status <= 499) return {Kind::rejected, text};
  return {Kind::server, text};
}

SyncServerBlob SyncHTTPTransport::download() {
  const HTTPResponse response = signedRequest("GET", {}, {});
  if (response.status != 200) throw mapFailure(response.status, response.body);
  return parseBlob(response.body);
}

std::int64_t SyncHTTPTransport::upload(const Bytes& ciphertext, std::int64_t revision) {
  // The limit counts raw ciphertext, before base64 makes it about a third longer. Exactly 1048576
  // bytes still pass, and a larger blob is refused before signing.
  if (ciphertext.size() > kMaxCiphertextBytes)
    throw SyncServerError::of(SyncServerError::Kind::tooLarge);
  const std::string body = writeCompactJSON(JSONValue{{"ciphertext", base64Encode(ciphertext)}});
  // If-Match takes a quoted tag, so revision 0 is sent as "0" with the quotes. The site answers
  // 412 when its revision differs, which becomes a conflict.
  std::string ifMatch = std::to_string(revision);
  ifMatch.insert(ifMatch.begin(), '"');
  ifMatch.push_back('"');
  const HTTPResponse response = signedRequest("PUT", toBytes(body), {{"If-Match", ifMatch}});
  if (response.status != 200) throw mapFailure(response.status, response.body);
  return replyRevision(response.body);
}

std::int64_t SyncHTTPTransport::erase() {
  const HTTPResponse response = signedRequest("DELETE", {}, {});
  if (response.status != 200) throw mapFailure(response.status, response.body);
  return replyRevision(response.body);
}

}  // namespace pelorin
