#include "core/site/direct_set_catalog_http.h"

#include <chrono>

#include "core/text/l10n.h"

namespace pelorin {

namespace {

// A query value with everything but the unreserved characters escaped.
std::string queryValue(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string result;
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      result.push_back(static_cast<char>(c));
    } else {
      result.push_back('%');
      result.push_back(digits[c >> 4]);
      result.push_back(digits[c & 0x0F]);
    }
  }
  return result;
}

// Whether a stored ETag can go into a header line as it is: no control
// characters, so a stored value can never add header lines of its own.
bool fitsHeaderLine(std::string_view value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

DirectSetCatalogHTTP::DirectSetCatalogHTTP(std::string site, const std::string& userAgent,
                                           std::shared_ptr<HTTPClient> http)
    : site_(std::move(site)), http_(std::move(http)) {
  while (site_.ends_with('/')) site_.pop_back();
  if (!http_) {
    CurlHTTPClient::Limits limits;
    limits.withoutData = std::chrono::seconds(20);
    limits.wholeRequest = std::chrono::seconds(60);
    http_ = std::make_shared<CurlHTTPClient>(userAgent, limits);
  }
}

std::optional<DirectSetCatalogReply> DirectSetCatalogHTTP::fetch(
    const std::string& country, const std::optional<std::string>& etag) {
  HTTPRequest request;
  request.url = site_ + std::string(kPath) + "?country=" + queryValue(country);
  if (etag && fitsHeaderLine(*etag)) request.headers.emplace_back("If-None-Match", *etag);
  const HTTPResponse response = http_->send(request);  // its transport error passes on
  if (response.status == 304) return std::nullopt;
  if (response.status != 200)
    throw DirectSetCatalogFailure(tr("Сайт ответил ошибкой %@", std::to_string(response.status)));
  return DirectSetCatalogReply{response.body, response.header("ETag")};
}

}  // namespace pelorin
