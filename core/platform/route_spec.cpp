/*
 * Gives a requested route its log text, its JSON form and its hash, and defines when two targets
 * are equal. A target is one of three cases, and the code that writes, compares or hashes one
 * switches on the case and uses just the field belonging to it. Equality and hashing follow the
 * same split, so equal specs hash alike, as unordered containers need. The spec's own functions
 * handle the destination and leave the target part to the target's functions.
 */
#include "core/platform/route_spec.h"

#include "core/json/json_reader.h"

namespace pelorin {

namespace {

constexpr const char* kInterfaceKey = "interface";
constexpr const char* kGatewayKey = "gateway";
constexpr const char* kRejectKey = "reject";

}  // namespace

std::string RouteSpec::Target::description() const {
  switch (kind_) {
    case Kind::interface:
      return interfaceName_;
    case Kind::gateway:
      return gatewayAddress_.description();
    case Kind::reject:
      break;
  }
  return "reject";
}

JSONValue RouteSpec::Target::toJSON(JSONDates dates) const {
  JSONValue object = JSONValue::object();
  switch (kind_) {
    case Kind::interface:
      object[kInterfaceKey] = JSONValue{{"_0", interfaceName_}};
      break;
    case Kind::gateway:
      object[kGatewayKey] = JSONValue{{"_0", gatewayAddress_.toJSON(dates)}};
      break;
    case Kind::reject:
      object[kRejectKey] = JSONValue::object();
      break;
  }
  return object;
}

RouteSpec::Target RouteSpec::Target::fromJSON(const JSONReader& reader) {
  reader.expectObject();
  const JSONValue& object = reader.value();
  int cases = static_cast<int>(object.contains(kInterfaceKey)) +
              static_cast<int>(object.contains(kGatewayKey)) +
              static_cast<int>(object.contains(kRejectKey));
  // Counting first makes {} (0 cases) and an object with both interface and gateway (2 cases) fail
  // alike. Past this check exactly one key is there, so the last branch needs no test of its own.
  if (cases != 1) {
    throw JSONDecodeError(JSONDecodeError::Kind::typeMismatch, reader.path(), {},
                          "Invalid number of keys found, expected one.");
  }
  if (object.contains(kInterfaceKey)) {
    JSONReader payload = reader.required(kInterfaceKey);
    payload.expectObject();
    return Target::interface(payload.require<std::string>("_0"));
  }
  if (object.contains(kGatewayKey)) {
    JSONReader payload = reader.required(kGatewayKey);
    payload.expectObject();
    return Target::gateway(payload.require<IPv4Address>("_0"));
  }
  // The reject payload must be an object, but its members are not read.
  reader.required(kRejectKey).expectObject();
  return Target::reject();
}

bool operator==(const RouteSpec::Target& left, const RouteSpec::Target& right) {
  // Once the kinds agree, only that kind's field counts, and two reject targets are equal without
  // a further look.
  if (left.kind_ != right.kind_) return false;
  switch (left.kind_) {
    case RouteSpec::Target::Kind::interface:
      return left.interfaceName_ == right.interfaceName_;
    case RouteSpec::Target::Kind::gateway:
      return left.gatewayAddress_ == right.gatewayAddress_;
    case RouteSpec::Target::Kind::reject:
      break;
  }
  return true;
}

std::string RouteSpec::description() const {
  // Built from address and length, because the network's own text drops the length of a /32.
  return destination.address().description() + "/" + std::to_string(destination.prefixLength()) +
         " → " + target.description();
}

JSONValue RouteSpec::toJSON(JSONDates dates) const {
  return JSONValue{{"destination", destination.toJSON(dates)}, {"target", target.toJSON(dates)}};
}

RouteSpec RouteSpec::fromJSON(const JSONReader& reader) {
  reader.expectObject();
  IPv4Network destination = reader.require<IPv4Network>("destination");
  Target target = reader.require<Target>("target");
  return RouteSpec{destination, std::move(target)};
}

}  // namespace pelorin

std::size_t std::hash<pelorin::RouteSpec::Target>::operator()(
    const pelorin::RouteSpec::Target& target) const noexcept {
  using Kind = pelorin::RouteSpec::Target::Kind;
  std::size_t value = 0;
  switch (target.kind()) {
    case Kind::interface:
      value = std::hash<std::string>{}(target.interfaceName());
      break;
    case Kind::gateway:
      value = std::hash<pelorin::IPv4Address>{}(target.gatewayAddress());
      break;
    case Kind::reject:
      break;
  }
  // Multiplying by the number of kinds leaves room for the kind itself: with value 0, interface,
  // gateway and reject give 0, 1 and 2.
  return value * 3 + static_cast<std::size_t>(target.kind());
}

std::size_t std::hash<pelorin::RouteSpec>::operator()(
    const pelorin::RouteSpec& spec) const noexcept {
  std::size_t seed = std::hash<pelorin::IPv4Network>{}(spec.destination);
  return seed ^ (std::hash<pelorin::RouteSpec::Target>{}(spec.target) + 0x9e3779b97f4a7c15ULL +
                 (seed << 6) + (seed >> 2));
}
