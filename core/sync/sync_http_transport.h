#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/base/bytes.h"
#include "core/base/time_point.h"
#include "core/http/device_key.h"
#include "core/http/http_client.h"

namespace pelorin {

// The site copy as the transport hands it on.
struct SyncServerBlob {
  std::int64_t revision = 0;
  std::optional<Bytes> ciphertext;  // none when the site holds no data for the account
  std::optional<TimePoint> updatedAt;
  std::optional<std::string> device;
  friend bool operator==(const SyncServerBlob&, const SyncServerBlob&) = default;
};

// A failure of the site's sync endpoint. what() is `message()` as it was
// when the error was made.
class SyncServerError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t {
    signedOut,    // `text`: the site does not accept this device as signed in
    rejected,     // `text`: the site refused the request (4xx)
    conflict,     // `revision`: the site's current revision
    network,      // `text`: no answer
    server,       // `text`: the site failed, or its answer was unreadable
    tooLarge,     // the envelope is larger than the site accepts
    rateLimited,  // the site asks the device to slow down
  };

  SyncServerError(Kind kind, std::string text, std::int64_t revision = 0);
  static SyncServerError conflict(std::int64_t revision) { return {Kind::conflict, {}, revision}; }
  static SyncServerError of(Kind kind) { return {kind, {}, 0}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::int64_t revision() const { return revision_; }
  // The user's text in the current language.
  std::string message() const;

  friend bool operator==(const SyncServerError& a, const SyncServerError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_ && a.revision_ == b.revision_;
  }

 private:
  static std::string describe(Kind kind, const std::string& text);

  Kind kind_;
  std::string text_;
  std::int64_t revision_;
};

// The three operations on the one sync blob of the account. Each may throw
// SyncServerError, or the device key's own error when signing fails.
class SyncServerTransport {
 public:
  virtual ~SyncServerTransport() = default;
  virtual SyncServerBlob download() = 0;
  // Writes over `revision`; returns the site's new revision.
  virtual std::int64_t upload(const Bytes& ciphertext, std::int64_t revision) = 0;
  virtual std::int64_t erase() = 0;
};

// The site's sync endpoint /api/v1/sync over HTTP(S), every request signed
// with the device key. Blocking: callers run it off their main executor.
class SyncHTTPTransport : public SyncServerTransport {
 public:
  static constexpr std::string_view kPath = "/api/v1/sync";
  static constexpr std::size_t kMaxCiphertextBytes = 1048576;

  using DeviceIDProvider = std::function<std::optional<std::string>()>;
  using Clock = std::function<TimePoint()>;

  // `site` is the base address ("https://site.example", "http://127.0.0.1:8080").
  // Without `http` the transport makes its own client: 20 s without data at
  // most, 60 s a request, `userAgent` on every request.
  SyncHTTPTransport(std::string site, std::shared_ptr<const DeviceKey> key,
                    DeviceIDProvider deviceID, Clock clock, std::shared_ptr<HTTPClient> http,
                    const std::string& userAgent = "Pelorin");

  SyncServerBlob download() override;
  std::int64_t upload(const Bytes& ciphertext, std::int64_t revision) override;
  std::int64_t erase() override;

  // A 200 body of a GET; throws `server` when it does not read.
  static SyncServerBlob parseBlob(const Bytes& body);
  // The error of a failed answer.
  static SyncServerError mapFailure(int status, const Bytes& body);

 private:
  HTTPResponse signedRequest(const std::string& method, const Bytes& body,
                             std::vector<std::pair<std::string, std::string>> extraHeaders);

  std::string site_;
  std::shared_ptr<const DeviceKey> key_;
  DeviceIDProvider deviceID_;
  Clock clock_;
  std::shared_ptr<HTTPClient> http_;
};

}  // namespace pelorin
