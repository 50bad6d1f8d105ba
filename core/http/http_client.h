#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.h"

namespace pelorin {

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  Bytes body;                                                // sent when not empty
};

struct HTTPResponse {
  int status = 0;
  Bytes body;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, in order

  // The first header of that name, compared without regard to letter case.
  std::optional<std::string> header(std::string_view name) const;
};

// No answer: the connection failed, timed out or broke off. what() is a text
// for the user.
class HTTPTransportError : public std::runtime_error {
 public:
  explicit HTTPTransportError(const std::string& description) : std::runtime_error(description) {}
};

// Sends one request and waits for its answer (blocking: callers run it off
// their main executor). Safe to call from several threads at once.
class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  virtual HTTPResponse send(const HTTPRequest& request) = 0;
};

// HTTP and HTTPS through libcurl with the system's certificate store,
// verification always on, no redirects followed, no cookies or cache kept.
class CurlHTTPClient : public HTTPClient {
 public:
  struct Limits {
    std::chrono::seconds withoutData{20};      // the longest wait for data
    std::chrono::seconds wholeRequest{60};     // the longest a request may take
    std::uint64_t maxResponseBytes = 8 << 20;  // a longer answer is broken off
  };

  explicit CurlHTTPClient(std::string userAgent);
  CurlHTTPClient(std::string userAgent, Limits limits);

  HTTPResponse send(const HTTPRequest& request) override;

 private:
  std::string userAgent_;
  Limits limits_;
};

}  // namespace pelorin
