#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/time_point.h"
#include "core/http/http_client.h"

namespace pelorin::SiteSigning {

// The text a site request signs: the method in upper case, the path as
// sent, the request time in decimal and the lower-case hex SHA-256 of the
// body, joined by line feeds.
Bytes signingPayload(std::string_view method, std::string_view path, std::int64_t time,
                     std::span<const std::uint8_t> body);

// The request time of a clock reading: whole seconds since 1970, the
// fraction dropped toward zero.
std::int64_t requestTime(TimePoint clock);

// "en" when the current language is English, else "ru".
std::string languageHeader();

// Adds the headers of a signed request, in their order: the device, the
// request time, the signature in standard Base64 and the language.
void addSignedHeaders(HTTPRequest& request, const std::string& device, std::int64_t time,
                      std::span<const std::uint8_t> signature);

}  // namespace pelorin::SiteSigning
