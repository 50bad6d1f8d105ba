#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/http/http_client.h"

namespace pelorin {

// A new catalogue answer: the body and its ETag, when the site gave one.
struct DirectSetCatalogReply {
  Bytes data;
  std::optional<std::string> etag;
  friend bool operator==(const DirectSetCatalogReply&, const DirectSetCatalogReply&) = default;
};

// The site answered, but with neither a catalogue nor "not modified".
// what() is the text for the user.
class DirectSetCatalogFailure : public std::runtime_error {
 public:
  explicit DirectSetCatalogFailure(const std::string& message) : std::runtime_error(message) {}
};

// Where catalogues come from. Blocking: callers run it off their main queue.
class DirectSetCatalogTransport {
 public:
  virtual ~DirectSetCatalogTransport() = default;
  // The catalogue for the country; none when the cached one with `etag` is
  // current. Throws DirectSetCatalogFailure, or HTTPTransportError when no
  // answer came.
  virtual std::optional<DirectSetCatalogReply> fetch(const std::string& country,
                                                     const std::optional<std::string>& etag) = 0;
};

// The catalogue request "api/v1/direct-sets?country=XX": unsigned, with the
// cached ETag in "If-None-Match".
class DirectSetCatalogHTTP final : public DirectSetCatalogTransport {
 public:
  static constexpr std::string_view kPath = "/api/v1/direct-sets";

  // Without an HTTP client it makes its own with `userAgent` (20 s without
  // data, 60 s for the request).
  DirectSetCatalogHTTP(std::string site, const std::string& userAgent,
                       std::shared_ptr<HTTPClient> http = nullptr);

  std::optional<DirectSetCatalogReply> fetch(const std::string& country,
                                             const std::optional<std::string>& etag) override;

 private:
  std::string site_;
  std::shared_ptr<HTTPClient> http_;
};

}  // namespace pelorin
