/*
 * Builds the bytes that are signed for a site request and adds the headers that carry the
 * signature. The same time value belongs in signingPayload and addSignedHeaders, so that the
 * header states the number that was signed.
 */
#include "core/http/request_signing.h"

#include <cmath>
#include <limits>

#include "core/crypto/base64.h"
#include "core/crypto/hex.h"
#include "core/crypto/sha256.h"
#include "core/text/l10n.h"

namespace pelorin::SiteSigning {

Bytes signingPayload(std::string_view method, std::string_view path, std::int64_t time,
                     std::span<const std::uint8_t> body) {
  std::string text;
  for (char c : method) text += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  text += '\n';
  text += path;
  text += '\n';
  text += std::to_string(time);
  text += '\n';
  const SHA256Digest digest = sha256(body);
  // An empty body is hashed too, so the text has four lines in each case, with no line feed after
  // the last.
  text += hexLower(digest);
  return toBytes(text);
}

std::int64_t requestTime(TimePoint clock) {
  const double seconds = std::trunc(secondsSince1970(clock));
  // Written as a negated range so that NaN also gives 0. The bounds lie inside the 64-bit range,
  // which keeps the cast defined.
  if (!(seconds > -9.2e18 && seconds < 9.2e18)) return 0;
  return static_cast<std::int64_t>(seconds);
}

std::string languageHeader() {
  return L10n::language() == AppLanguage::en ? "en" : "ru";
}

void addSignedHeaders(HTTPRequest& request, const std::string& device, std::int64_t time,
                      std::span<const std::uint8_t> signature) {
  request.headers.emplace_back("X-Pelorin-Device", device);
  request.headers.emplace_back("X-Pelorin-Time", std::to_string(time));
  request.headers.emplace_back("X-Pelorin-Signature", base64Encode(signature));
  request.headers.emplace_back("X-Pelorin-Language", languageHeader());
}

}  // namespace pelorin::SiteSigning
