/*
 * Converts an internal connection to and from JSON and cleans up the text typed into it.
 * Certificate fingerprints are brought to one stored form, which is turned into colon-separated
 * pairs for display. Addresses and domains stay stored as typed; their parsed lists are computed
 * anew on each call, so a bad entry is skipped there and not lost from the profile. An older
 * fingerprint key goes through the same splitting and normalising as typed text.
 */
#include "core/config/internal_profile.h"

#include <algorithm>

#include "core/base/text_trimming.h"
#include "core/base/unicode_scalars.h"
#include "core/base/utf8.h"
#include "core/config/direct_list.h"
#include "core/json/json_writer.h"

namespace pelorin {

namespace {

// Upper-case digits are refused, so the caller must lower-case the text first.
bool isHexDigit(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f');
}

}  // namespace

InternalProfile InternalProfile::makeNew() {
  InternalProfile profile;
  profile.id = UUID::random();
  return profile;
}

std::optional<std::string> InternalProfile::normalizedFingerprint(std::string_view text) {
  std::u32string digits;
  for (char32_t c : unicode::lowercased(decodeUTF8(text, BadBytes::eachByte))) {
    if (unicode::isWhitespace(c) || c == U':') continue;
    if (!isHexDigit(c)) return std::nullopt;
    digits.push_back(c);
  }
  // Counted after the separators are gone: "AB:CD" leaves 4 digits and is refused, while 32 pairs
  // leave 64 and pass.
  if (digits.size() != 64) return std::nullopt;
  return encodeUTF8(digits);
}

std::vector<std::string> InternalProfile::fingerprints(std::string_view text) {
  std::vector<std::string> result;
  std::u32string scalars = decodeUTF8(text, BadBytes::eachByte);
  std::u32string_view rest = scalars;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != U',' && rest[end] != U';' &&
           !unicode::isLineBreak(rest[end]))
      ++end;
    const std::string piece = encodeUTF8(rest.substr(0, end));
    // The separator goes together with its piece. The last piece has none, and removing end + 1
    // there would run past the text. An empty piece still removes its separator, so the loop
    // always moves on.
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    std::string typed(trimText(piece, Trim::whitespace));
    if (typed.empty()) continue;
    std::string item = normalizedFingerprint(typed).value_or(typed);
    // Compared after normalising, so one fingerprint typed with and without colons is stored once.
    if (std::find(result.begin(), result.end(), item) == result.end())
      result.push_back(std::move(item));
  }
  return result;
}

std::string InternalProfile::displayFingerprint(std::string_view fingerprint) {
  std::u32string scalars = decodeUTF8(fingerprint, BadBytes::eachByte);
  // Only the length is checked, in characters and not bytes; whether they are hex digits plays no
  // part.
  if (scalars.size() != 64) return std::string(fingerprint);
  std::u32string result;
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    // A colon goes before every even index but the first, so 64 characters get 31 colons and
    // become 95.
    if (i > 0 && i % 2 == 0) result.push_back(U':');
    char32_t c = scalars[i];
    result.push_back(c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c);
  }
  return encodeUTF8(result);
}

std::vector<IPv4Network> InternalProfile::networks() const {
  return validSubnets(addresses);
}

std::vector<DomainName> InternalProfile::validDomains() const {
  std::vector<DomainName> result;
  for (const std::string& text : lowercasedValidDomains(domains)) {
    if (auto domain = DomainName::parse(text)) result.push_back(*domain);
  }
  return result;
}

JSONValue InternalProfile::toJSON(JSONDates dates) const {
  JSONValue object{{"id", encodeJSON(id, dates)},
                   {"name", name},
                   {"host", host},
                   {"port", port},
                   {"username", username},
                   {"realm", realm},
                   {"trustedCertificates", encodeJSON(trustedCertificates, dates)},
                   {"addresses", encodeJSON(addresses, dates)},
                   {"domains", encodeJSON(domains, dates)},
                   {"dnsServer", dnsServer},
                   {"checkOverrides", checkOverrides.toJSON(dates)},
                   {"tcpProbeAddress", tcpProbeAddress},
                   {"tcpProbePort", tcpProbePort}};
  // A false flag is left out; reading a missing key gives false again, so nothing is lost.
  if (viaExit) object["viaExit"] = true;
  if (singleDevice) object["singleDevice"] = true;
  return object;
}

InternalProfile InternalProfile::fromJSON(const JSONReader& reader) {
  InternalProfile profile;
  profile.id = reader.require<UUID>("id");
  profile.name = reader.get<std::string>("name", "");
  profile.host = reader.get<std::string>("host", "");
  profile.port = reader.get<std::int64_t>("port", 443);
  profile.username = reader.get<std::string>("username", "");
  profile.realm = reader.get<std::string>("realm", "");
  profile.trustedCertificates = reader.get<std::vector<std::string>>("trustedCertificates", {});
  // A non-empty list wins, and the old key is then not read at all, whatever it holds.
  if (profile.trustedCertificates.empty()) {
    if (auto legacy = reader.optional<std::string>("peerFingerprint"))
      profile.trustedCertificates = fingerprints(*legacy);
  }
  profile.addresses = reader.get<std::vector<std::string>>("addresses", {});
  profile.domains = reader.get<std::vector<std::string>>("domains", {});
  profile.dnsServer = reader.get<std::string>("dnsServer", "");
  profile.checkOverrides = reader.get<CheckOverrides>("checkOverrides", {});
  profile.tcpProbeAddress = reader.get<std::string>("tcpProbeAddress", "");
  profile.tcpProbePort = reader.get<std::int64_t>("tcpProbePort", 3389);
  profile.viaExit = reader.get<bool>("viaExit", false);
  profile.singleDevice = reader.get<bool>("singleDevice", false);
  return profile;
}

}  // namespace pelorin
