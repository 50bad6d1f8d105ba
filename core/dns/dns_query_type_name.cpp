/*
 * Looks the number up in a fixed switch, so 28 gives "AAAA", while a type without a case, such as
 * 41, comes back as "41".
 */
#include "core/dns/dns_query_type_name.h"

namespace pelorin {

std::string dnsQueryTypeName(std::uint16_t type) {
  switch (type) {
    case 1:
      return "A";
    case 2:
      return "NS";
    case 5:
      return "CNAME";
    case 6:
      return "SOA";
    case 12:
      return "PTR";
    case 15:
      return "MX";
    case 16:
      return "TXT";
    case 28:
      return "AAAA";
    case 64:
      return "SVCB";
    case 65:
      return "HTTPS";
    default:
      return std::to_string(type);
  }
}

}  // namespace pelorin
