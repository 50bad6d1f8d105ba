#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/time_point.h"
#include "core/http/device_key.h"
#include "core/http/http_client.h"
#include "core/site/gateway_slots_transport.h"

namespace pelorin {

// The site's slot service over HTTP(S): list and claim are signed with the
// device key, the token operations carry the token in their body. Keeps no
// state between calls and never retries.
class GatewaySlotsHTTP final : public GatewaySlotsTransport {
 public:
  static constexpr std::string_view kPath = "/api/v1/slots";

  using DeviceIDProvider = std::function<std::optional<std::string>()>;
  using Clock = std::function<TimePoint()>;

  // `site` is the base address ("https://site.example", "http://127.0.0.1:8080").
  // Without an HTTP client it makes its own with `userAgent` (10 s without
  // data, 20 s for a whole request).
  GatewaySlotsHTTP(std::string site, std::shared_ptr<const DeviceKey> key,
                   DeviceIDProvider deviceID, const std::string& userAgent,
                   std::shared_ptr<HTTPClient> http, Clock clock);

  std::vector<GatewaySlotState> list() override;
  GatewaySlotClaim claim(const std::string& slot, const std::string& name,
                         std::optional<GatewayPauseChoice> pause) override;
  GatewaySlotState hold(const std::string& token, GatewaySlotOp op) override;

  // The body of a claim: compact JSON with sorted keys.
  static std::string claimBody(const std::string& slot, const std::string& name,
                               std::optional<GatewayPauseChoice> pause);
  // Decoding of 200 answers; each throws `server` when the body does not read.
  static std::vector<GatewaySlotState> parseList(const Bytes& body);
  // The slot of a claim or hold answer, and its token (empty when none).
  static GatewaySlotClaim parseOne(const Bytes& body);
  // The error of an answer other than 200.
  static GatewaySlotError mapFailure(int status, const Bytes& body);

 private:
  HTTPResponse signedRequest(const std::string& method, const std::string& path, const Bytes& body);
  HTTPResponse send(const HTTPRequest& request);

  std::string site_;
  std::shared_ptr<const DeviceKey> key_;
  DeviceIDProvider deviceID_;
  std::shared_ptr<HTTPClient> http_;
  Clock clock_;
};

}  // namespace pelorin
