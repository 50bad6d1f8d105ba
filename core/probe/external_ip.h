#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/ipv4_address.h"

// Finds the IPv4 address that public address-echo services see for requests
// sent through one interface: a plain HTTP/1.1 GET on port 80, the service's
// name resolved through given DNS servers, everything from sockets bound to
// the interface so that it leaves through it whatever routes a tunnel set.
namespace pelorin::ExternalIP {

// One address-echo service: it answers a GET of `path` with the caller's
// IPv4 address in the body.
struct Endpoint {
  std::string host;
  std::string path;

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// The services tried by default, in order.
const std::vector<Endpoint>& endpoints();

// Tries the services in order. For each: resolve its host through the
// first two DNS servers at most (2 s each) until one answer has an
// address, connect to the first address on port 80 within the time limit,
// send the request and read the answer until the deadline (the connection's
// start plus the limit), at most 64 KiB. The first answer that yields an
// address ends the lookup; none when every service failed (at once with no
// DNS servers).
std::optional<IPv4Address> lookup(const std::string& interface,
                                  const std::vector<IPv4Address>& dnsServers,
                                  double timeLimitSeconds,
                                  const std::vector<Endpoint>& services = endpoints());

// The request sent to a service.
std::string request(const Endpoint& service);

// The address in an HTTP response: the status line must be "HTTP/1.x 200",
// the head must end with an empty line, and the first word of the body that
// reads as an address is the answer. No header is interpreted.
std::optional<IPv4Address> parseResponse(std::string_view response);

}  // namespace pelorin::ExternalIP
