/*
 * Converts the flat direct list to and from JSON and picks the usable networks and domains out of
 * raw texts. The record keeps whatever was entered; the two filters are separate steps that drop
 * unusable texts without reporting them.
 */
#include "core/config/direct_list.h"

#include "core/config/config_text.h"
#include "core/json/json_writer.h"
#include "core/net/domain_name.h"

namespace pelorin {

JSONValue DirectList::toJSON(JSONDates dates) const {
  return JSONValue{{"addresses", encodeJSON(addresses, dates)},
                   {"domains", encodeJSON(domains, dates)}};
}

DirectList DirectList::fromJSON(const JSONReader& reader) {
  return DirectList{reader.get<std::vector<std::string>>("addresses", {}),
                    reader.get<std::vector<std::string>>("domains", {})};
}

std::vector<IPv4Network> validSubnets(const std::vector<std::string>& texts) {
  std::vector<IPv4Network> result;
  for (const std::string& text : texts) {
    // A refused text leaves no gap, so positions in the result need not match those in texts.
    if (auto network = IPv4Network::parse(text)) result.push_back(*network);
  }
  return result;
}

std::vector<std::string> lowercasedValidDomains(const std::vector<std::string>& texts) {
  std::vector<std::string> result;
  for (const std::string& text : texts) {
    // The lowered form is both checked and returned; non-ASCII letters reach isValid unchanged.
    std::string lowered = asciiLowercased(text);
    if (DomainName::isValid(lowered)) result.push_back(std::move(lowered));
  }
  return result;
}

}  // namespace pelorin
