/*
 * Turns slot calls into HTTP requests and the answers into slot states or errors. Listing and
 * claiming take the signed path, which needs a device key and a device id; the token operations
 * skip it and work without either. Both paths meet in one sending step that turns transport
 * failures into network errors. An answer other than 200 is mapped to an error by its status and
 * code, and a 200 whose body does not decode becomes a server error, so these failures all reach
 * the caller as the same error type.
 */
#include "core/site/gateway_slots_http.h"

#include <chrono>

#include "core/base/iso8601.h"
#include "core/http/request_signing.h"
#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "core/sync/sync_status.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

GatewaySlotError unreadableSlotReply() {
  return {GatewaySlotError::Kind::server, tr("Ответ сайта не разобрался")};
}

// Refuses a top-level array, string or number, so the readers built on the result can rely on an
// object.
JSONValue slotReplyObject(const Bytes& body) {
  JSONValue root = parseJSON(toString(body), JSONLimits{});
  if (!root.is_object()) throw JSONSyntaxError("not an object");
  return root;
}

// The site names the asking device once per reply, outside the slots, so `you` is passed in and
// copied into each state. Just the slot and the holder's device are required; other fields fall
// back to empty or false.
GatewaySlotState slotStateOf(const JSONReader& reply, const std::string& you) {
  GatewaySlotState state;
  state.slot = reply.require<std::string>("slot");
  state.you = you;
  // A reply without a holder leaves the field empty, which is how a free slot is told from a held
  // one.
  if (auto holder = reply.member("holder")) {
    GatewaySlotState::Holder value;
    value.device = holder->require<std::string>("device");
    value.name = holder->get<std::string>("name", {});
    if (auto since = holder->optional<std::string>("since")) {
      value.since = parseInternetDateTime(*since);
      if (!value.since) value.since = parseISO8601(*since);
    }
    value.seenAgo = holder->optional<std::int64_t>("seenAgo");
    // A holder sent without this flag counts as not alive, so it does not block the slot as a live
    // device would.
    value.alive = holder->get<bool>("alive", false);
    state.holder = std::move(value);
  }
  if (auto pause = reply.member("pause")) {
    GatewaySlotState::Pause value;
    value.byDevice = pause->optional<std::string>("by");
    value.byName = pause->get<std::string>("byName", {});
    value.remaining = pause->optional<std::int64_t>("remaining");
    value.manual = pause->get<bool>("manual", false);
    state.pause = std::move(value);
  }
  return state;
}

}  // namespace

GatewaySlotsHTTP::GatewaySlotsHTTP(std::string site, std::shared_ptr<const DeviceKey> key,
                                   DeviceIDProvider deviceID, const std::string& userAgent,
                                   std::shared_ptr<HTTPClient> http, Clock clock)
    : site_(std::move(site)),
      key_(std::move(key)),
      deviceID_(std::move(deviceID)),
      http_(std::move(http)),
      clock_(std::move(clock)) {
  while (site_.ends_with('/')) site_.pop_back();
  if (!http_) {
    CurlHTTPClient::Limits limits;
    limits.withoutData = std::chrono::seconds(10);
    limits.wholeRequest = std::chrono::seconds(20);
    http_ = std::make_shared<CurlHTTPClient>(userAgent, limits);
  }
}

// An answer with an error status is returned like any other, and the callers judge it.
HTTPResponse GatewaySlotsHTTP::send(const HTTPRequest& request) {
  try {
    return http_->send(request);
  } catch (const HTTPTransportError& error) {
    throw GatewaySlotError(GatewaySlotError::Kind::network, error.what());
  }
}

HTTPResponse GatewaySlotsHTTP::signedRequest(const std::string& method, const std::string& path,
                                             const Bytes& body) {
  // A missing key and a missing id both count as signed out, and without a key the id is not even
  // asked for.
  std::optional<std::string> device = key_ ? deviceID_() : std::nullopt;
  if (!device)
    throw GatewaySlotError(GatewaySlotError::Kind::signedOut, SyncTexts::signedOutText());
  // Taken once, so the signed payload and the headers carry the same time.
  const std::int64_t time = SiteSigning::requestTime(clock_());
  Bytes signature;
  try {
    // The path is signed without the site address, and the body signed here is the one put into a
    // POST. A GET sends none, and its caller passes an empty one.
    signature = key_->sign(SiteSigning::signingPayload(method, path, time, body));
  } catch (const std::exception& error) {
    throw GatewaySlotError(GatewaySlotError::Kind::rejected, error.what());
  }
  HTTPRequest request;
  request.method = method;
  request.url = site_ + path;
  if (method == "POST") {
    request.body = body;
    request.headers.emplace_back("Content-Type", "application/json");
  }
  SiteSigning::addSignedHeaders(request, *device, time, signature);
  return send(request);
}

std::string GatewaySlotsHTTP::claimBody(const std::string& slot, const std::string& name,
                                        std::optional<GatewayPauseChoice> pause) {
  JSONValue body = JSONValue::object();
  body["name"] = name;
  body["slot"] = slot;
  if (pause) {
    // Stays null for a choice without a length, so "seconds" is present whenever "pause" is.
    // Without a choice "pause" is left out: name "n" and slot "s" give {"name":"n","slot":"s"}.
    JSONValue seconds = nullptr;
    if (auto length = pauseSeconds(*pause)) seconds = *length;
    body["pause"] = JSONValue{{"manual", *pause == GatewayPauseChoice::manual},
                              {"seconds", std::move(seconds)}};
  }
  return writeCompactJSON(body);
}

// One slot that does not decode fails the whole list, so a caller cannot mistake a partial list
// for a full one.
std::vector<GatewaySlotState> GatewaySlotsHTTP::parseList(const Bytes& body) {
  try {
    const JSONValue root = slotReplyObject(body);
    const JSONReader reader(root, JSONDates::iso8601);
    const std::string you = reader.require<std::string>("you");
    std::vector<GatewaySlotState> states;
    reader.required("slots").forEachElement(
        [&](const JSONReader& element) { states.push_back(slotStateOf(element, you)); });
    return states;
  } catch (const std::exception&) {
    throw unreadableSlotReply();
  }
}

GatewaySlotClaim GatewaySlotsHTTP::parseOne(const Bytes& body) {
  try {
    const JSONValue root = slotReplyObject(body);
    const JSONReader reader(root, JSONDates::iso8601);
    const std::string you = reader.require<std::string>("you");
    GatewaySlotClaim result;
    result.state = slotStateOf(reader.required("slot"), you);
    // May be empty, because hold answers are decoded here too; `claim` makes its own check for a
    // token.
    result.token = reader.get<std::string>("token", {});
    return result;
  } catch (const std::exception&) {
    throw unreadableSlotReply();
  }
}

GatewaySlotError GatewaySlotsHTTP::mapFailure(int status, const Bytes& body) {
  std::optional<std::string> code;
  std::optional<std::string> message;
  try {
    const JSONValue root = slotReplyObject(body);
    const JSONReader reader(root, JSONDates::iso8601);
    code = reader.optional<std::string>("error");
    message = reader.optional<std::string>("message");
  } catch (const std::exception&) {
    // Both are cleared, since the code may have been read before the message failed. A 404 with an
    // unreadable body then ends as a plain rejection instead of matching a known code.
    code.reset();
    message.reset();
  }
  const std::string text =
      message ? *message : tr("Сайт ответил ошибкой %@", std::to_string(status));
  using Kind = GatewaySlotError::Kind;
  // The specific cases must come before the 4xx range, which would turn them into rejections. A
  // 404 with "unknown_token" says the ticket is void, while a 404 with another code is rejected.
  // What lies outside 4xx, such as 502, is a server error.
  if (status == 429) return GatewaySlotError::of(Kind::rateLimited);
  if (status == 404 && code == "unknown_token") return GatewaySlotError::of(Kind::unknownToken);
  if (status == 404 && code == "unknown_device") return {Kind::signedOut, text};
  if (status == 403 && code == "no_account") return {Kind::signedOut, text};
  if (status >= 400 && status <= 499) return {Kind::rejected, text};
  return {Kind::server, text};
}

std::vector<GatewaySlotState> GatewaySlotsHTTP::list() {
  const HTTPResponse response = signedRequest("GET", std::string(kPath), {});
  if (response.status != 200) throw mapFailure(response.status, response.body);
  return parseList(response.body);
}

GatewaySlotClaim GatewaySlotsHTTP::claim(const std::string& slot, const std::string& name,
                                         std::optional<GatewayPauseChoice> pause) {
  const HTTPResponse response =
      signedRequest("POST", std::string(kPath) + "/claim", toBytes(claimBody(slot, name, pause)));
  if (response.status != 200) throw mapFailure(response.status, response.body);
  GatewaySlotClaim result = parseOne(response.body);
  // Without a token the slot could not be beaten for or released later, so such a success is
  // treated as unreadable.
  if (result.token.empty()) throw unreadableSlotReply();
  return result;
}

// The token in the body stands in for the signature, so this goes straight to `send`. Each
// operation uses the same address and differs in "op"; a token in the answer is dropped.
GatewaySlotState GatewaySlotsHTTP::hold(const std::string& token, GatewaySlotOp op) {
  HTTPRequest request;
  request.method = "POST";
  request.url = site_ + std::string(kPath) + "/hold";
  request.body =
      toBytes(writeCompactJSON(JSONValue{{"op", std::string(nameOf(op))}, {"token", token}}));
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("X-Pelorin-Language", SiteSigning::languageHeader());
  const HTTPResponse response = send(request);
  if (response.status != 200) throw mapFailure(response.status, response.body);
  return parseOne(response.body).state;
}

}  // namespace pelorin
