/*
 * Finds the host the agent should talk to and turns it into a base address. `resolve` puts an
 * explicit option first and otherwise hands over to `load`, which tries the environment and then
 * the JSON file. `siteBaseURL` takes the resulting text and either builds an address from it or
 * refuses it. The lookup half never checks the form of the host, so a malformed value shows up
 * only as a missing address later.
 */
#include "core/site/agent_configuration.h"

#include <curl/curl.h>

#include <memory>

#include "core/base/text_trimming.h"
#include "core/json/json_errors.h"
#include "core/json/json_text.h"
#include "core/net/ipv4_address.h"

namespace pelorin {

AgentConfiguration AgentConfiguration::load(const Environment& environment, const std::string& path,
                                            const FileReader& read) {
  if (auto variable = environment.find("PELORIN_SITE_HOST"); variable != environment.end()) {
    const std::string_view host = trimText(variable->second, Trim::whitespace);
    if (!host.empty()) return {std::string(host)};
  }
  const std::optional<Bytes> bytes = read(path);
  if (!bytes) return {};
  JSONValue document;
  try {
    document = parseJSON(toString(*bytes));
  } catch (const JSONSyntaxError&) {
    return {};
  }
  // Valid JSON can also be an array or a number such as 42, and the member lookup below needs an
  // object.
  if (!document.is_object()) return {};
  const auto member = document.find("siteHost");
  if (member == document.end() || member->is_null() || !member->is_string()) return {};
  return {std::string(trimText(member->get_ref<const std::string&>(), Trim::whitespace))};
}

AgentConfiguration AgentConfiguration::resolve(const std::optional<std::string>& siteOption,
                                               const Environment& environment,
                                               const std::string& path, const FileReader& read) {
  if (siteOption) return {*siteOption};
  return load(environment, path, read);
}

namespace {

// The host part of "host", "host:port", "[v6]" or "[v6]:port".
std::string_view siteHostPart(std::string_view text) {
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    return close == std::string_view::npos ? text : text.substr(1, close - 1);
  }
  const auto colon = text.find(':');
  // Exactly one colon marks a port; with two or more the text is taken as a bare IPv6 address and
  // kept whole. "localhost:8080" gives "localhost", while "::1" stays "::1".
  if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    return text.substr(0, colon);
  }
  return text;
}

bool isLoopbackSiteHost(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  const auto address = IPv4Address::parse(host);
  return address && (address->value >> 24) == 127;
}

struct CurlURLFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

std::optional<std::string> siteBaseURL(const std::string& configuredHost) {
  const std::string_view text = trimText(configuredHost, Trim::whitespace);
  if (text.empty()) return std::nullopt;
  // A host with an optional port: no scheme, path, query, user or spaces.
  for (char c : text) {
    // The casts make bytes of non-ASCII text compare as 0x80 and up, so they are refused together
    // with DEL; control characters fall under the space test.
    if (c == '/' || c == '\\' || c == '@' || c == '?' || c == '#' ||
        static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) {
      return std::nullopt;
    }
  }
  const bool plain = isLoopbackSiteHost(siteHostPart(text));
  const std::string address = (plain ? "http://" : "https://") + std::string(text);
  std::unique_ptr<CURLU, CurlURLFree> url(curl_url());
  // libcurl's parser checks what the character filter lets through, such as the port:
  // "localhost:99999" gets this far and is refused here.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* host = nullptr;
  // libcurl allocates the returned string, so it has to go back through `curl_free`; the emptiness
  // test is therefore stored before the string is released.
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
    return std::nullopt;
  }
  const bool hasHost = host[0] != '\0';
  curl_free(host);
  if (!hasHost) return std::nullopt;
  // The text is returned as configured, not in a form rebuilt by libcurl, so "LOCALHOST" keeps its
  // capitals.
  return address;
}

}  // namespace pelorin
