/*
 * Walks the system's list of interface addresses and keeps the IPv4 ones of one interface.
 */
#include "core/probe/interface_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <memory>

namespace pelorin::InterfaceAddresses {

std::optional<std::vector<IPv4Address>> ipv4(const std::string& interface) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);

  bool named = false;
  std::vector<IPv4Address> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr || interface != entry->ifa_name) continue;
    // Set before the family check, so an interface with only other kinds of address gives an empty
    // list, not none.
    named = true;
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    // The socket address is in network byte order; IPv4Address is built from host order.
    addresses.push_back(IPv4Address{ntohl(address->sin_addr.s_addr)});
  }
  if (!named) return std::nullopt;
  return addresses;
}

}  // namespace pelorin::InterfaceAddresses
