/*
 * Converts a route lookup to JSON and back and hashes it for unordered containers, using in each
 * place the four fields that the defaulted equality compares, so a new field has to be added to
 * each function by hand.
 */
#include "core/platform/route_lookup.h"

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

namespace pelorin {

JSONValue RouteLookup::toJSON(JSONDates dates) const {
  JSONValue object = JSONValue::object();
  setIfPresent(object, "interface", interface, dates);
  setIfPresent(object, "gateway", gateway, dates);
  object["isReject"] = isReject;
  setIfPresent(object, "label", label, dates);
  return object;
}

RouteLookup RouteLookup::fromJSON(const JSONReader& reader) {
  reader.expectObject();
  RouteLookup lookup;
  lookup.interface = reader.optional<std::string>("interface");
  lookup.gateway = reader.optional<std::string>("gateway");
  lookup.isReject = reader.require<bool>("isReject");
  lookup.label = reader.optional<std::string>("label");
  return lookup;
}

}  // namespace pelorin

std::size_t std::hash<pelorin::RouteLookup>::operator()(
    const pelorin::RouteLookup& lookup) const noexcept {
  std::size_t seed = 0;
  auto mix = [&seed](std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  // An absent text gets a fixed constant, while an empty one goes through std::hash, because the
  // two compare unequal and should not be forced into one bucket.
  auto text = [](const std::optional<std::string>& value) {
    return value ? std::hash<std::string>{}(*value) : std::size_t{0x51ed27};
  };
  mix(text(lookup.interface));
  mix(text(lookup.gateway));
  mix(lookup.isReject ? 1 : 2);
  mix(text(lookup.label));
  return seed;
}
