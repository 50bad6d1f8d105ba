#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/net/ipv4_address.h"

// The DNS wire format, as far as the system needs it: A queries with an EDNS
// record, (compressed) names, the header and answers of a response, and the
// addresses of a name along its CNAME chain. Every 16- and 32-bit field is
// big-endian. Reading never goes outside the message.
namespace pelorin::DNSMessage {

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeCNAME = 5;
inline constexpr std::uint16_t kTypeOPT = 41;

// A message that cannot be read.
class DecodeError : public std::runtime_error {
 public:
  enum class Kind : unsigned char {
    truncatedMessage,  // the message ends before a field it announces
    badName,           // a label length of 64-191, or a label past the end
    compressionLoop,   // over 31 pointers in one name, or a pointer past the end
  };

  explicit DecodeError(Kind kind);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// One answer record.
struct Record {
  std::string name;  // as received: labels joined by ".", no trailing dot
  std::uint16_t type = 0;
  std::uint32_t ttl = 0;
  std::optional<IPv4Address> ipv4;    // A records with exactly 4 data bytes
  std::optional<std::string> target;  // CNAME records

  friend bool operator==(const Record&, const Record&) = default;
};

struct Response {
  std::uint16_t id = 0;
  bool isResponse = false;  // QR
  bool truncated = false;   // TC
  std::uint8_t rcode = 0;
  std::optional<std::string> questionName;  // none without a question
  std::vector<Record> answers;              // in message order
};

// A name read from a message and the offset just after its own bytes.
struct NameAt {
  std::string name;
  std::size_t end = 0;
};

// The addresses of a name and the smallest TTL of the records used (none
// when there are no addresses).
struct Addresses {
  std::vector<IPv4Address> addresses;
  std::optional<std::uint32_t> ttl;
};

void appendUInt16(Bytes& message, std::uint16_t value);
void appendUInt32(Bytes& message, std::uint32_t value);

// A query with recursion desired, one question and an EDNS OPT record
// announcing `payloadSize`. Labels longer than 63 bytes are cut; empty
// labels are dropped.
Bytes makeQuery(std::uint16_t id, std::string_view name, std::uint16_t type,
                std::uint16_t payloadSize);

// Throws DecodeError.
NameAt readName(std::span<const std::uint8_t> message, std::size_t offset);
Response parseResponse(std::span<const std::uint8_t> message);

// Lower case, trailing dots removed.
std::string canonicalName(std::string_view name);

// The addresses of `name` in the response, following CNAME records (at most
// ten passes), each address once, in answer order.
Addresses addresses(const Response& response, std::string_view name);

}  // namespace pelorin::DNSMessage
