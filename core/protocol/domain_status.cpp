/*
 * Converts one domain's status to JSON and back, keeping the addresses in the order given; an
 * absent problem writes no key and reads back as an empty optional.
 */
#include "core/protocol/domain_status.h"

#include "core/json/json_writer.h"

namespace pelorin {

JSONValue DomainStatus::toJSON(JSONDates dates) const {
  JSONValue object{{"name", name}, {"addresses", encodeJSON(addresses, dates)}};
  setIfPresent(object, "problem", problem, dates);
  return object;
}

DomainStatus DomainStatus::fromJSON(const JSONReader& reader) {
  DomainStatus status;
  status.name = reader.require<std::string>("name");
  status.addresses = reader.require<std::vector<IPv4Address>>("addresses");
  status.problem = reader.optional<std::string>("problem");
  return status;
}

}  // namespace pelorin
