#pragma once

#include <cstdint>
#include <string>

namespace pelorin {

// Where the internal wizard's check of the gateway's certificate stands.
// `unknown` (the certificate is not trusted yet) and `failed` carry a text.
class GatewayCertificateProbeState {
 public:
  enum class Kind : std::uint8_t { idle, checking, trusted, unknown, failed };

  GatewayCertificateProbeState() = default;  // idle
  static GatewayCertificateProbeState idle() { return {Kind::idle, {}}; }
  static GatewayCertificateProbeState checking() { return {Kind::checking, {}}; }
  static GatewayCertificateProbeState trusted() { return {Kind::trusted, {}}; }
  static GatewayCertificateProbeState unknown(std::string text) {
    return {Kind::unknown, std::move(text)};
  }
  static GatewayCertificateProbeState failed(std::string text) {
    return {Kind::failed, std::move(text)};
  }

  Kind kind() const { return kind_; }
  // The text of `unknown` and `failed`; empty for the others.
  const std::string& text() const { return text_; }

  friend bool operator==(const GatewayCertificateProbeState&,
                         const GatewayCertificateProbeState&) = default;

 private:
  GatewayCertificateProbeState(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_ = Kind::idle;
  std::string text_;
};

// A request to check a gateway's certificate: where, and the target text
// (host and port) the answer belongs to.
struct GatewayProbeRequest {
  std::string host;
  std::int64_t port = 443;
  std::string target;
  friend bool operator==(const GatewayProbeRequest&, const GatewayProbeRequest&) = default;
};

}  // namespace pelorin
