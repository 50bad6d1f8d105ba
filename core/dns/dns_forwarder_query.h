#pragma once

// What the DNS relay reads of a client's query, the replies it makes itself,
// and the rule that tells a server's reply to a forwarded query from
// anything else.
//
// Plain functions over bytes with no shared state (the random ids come from
// a generator per thread): any thread may call them. They trust nothing they
// read: a question that cannot be read is reported as such, and no read goes
// past the end of the bytes it was given.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/base/bytes.h"
#include "core/net/ipv4_address.h"

namespace pelorin::forwarder_detail {

inline constexpr std::uint8_t kRcodeNoError = 0;
inline constexpr std::uint8_t kRcodeFormErr = 1;
inline constexpr std::uint8_t kRcodeServFail = 2;
inline constexpr std::uint8_t kRcodeNXDomain = 3;
inline constexpr std::uint8_t kRcodeNotImp = 4;
// The EDNS payload size of the replies and queries the relay makes itself.
inline constexpr std::uint16_t kMadeUpPayload = 1232;

inline std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

inline void writeU16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// The response code of a message of at least 4 bytes.
inline std::uint8_t rcodeOf(std::span<const std::uint8_t> message) {
  return message[3] & 0x0F;
}

// NOERROR (a TC answer too) or NXDOMAIN: an answer that ends the question.
inline bool isFinalAnswer(std::uint8_t rcode) {
  return rcode == kRcodeNoError || rcode == kRcodeNXDomain;
}

// A client's query as far as the relay reads it.
struct ForwardedQuery {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  bool questionRead = false;
  std::string name;  // canonical
  std::uint16_t type = 0;
  std::uint16_t qclass = 0;
  std::size_t questionEnd = 12;  // just after the question
  bool hasOPT = false;
  std::uint16_t payload = 512;
  bool dnssecOK = false;

  std::uint8_t opcode() const { return static_cast<std::uint8_t>((flags >> 11) & 0x0F); }
  // The largest UDP reply this client takes.
  std::size_t udpLimit() const { return hasOPT ? std::max<std::size_t>(512, payload) : 512; }
};

// Reads the one question of a message of at least 12 bytes and looks for an
// OPT record; false when the question is not readable (the client gets
// FORMERR).
bool readForwardedQuestion(std::span<const std::uint8_t> message, ForwardedQuery& query);

// A reply the relay makes itself: QR and RA set, RD and the opcode copied,
// the question copied when it was read, an A record of `answer` (TTL 0) when
// given, an OPT record when the query had one.
Bytes madeUpReply(std::span<const std::uint8_t> message, const ForwardedQuery& query,
                  std::uint8_t rcode, std::optional<IPv4Address> answer = std::nullopt);

// The header and question of a reply, with TC set: what a UDP client gets
// when the whole reply is larger than it takes.
Bytes truncatedReply(std::span<const std::uint8_t> reply);

// Whether `reply` answers `query` as it went upstream with `upstreamID`: at
// least 12 bytes, QR set, that id, and the same first question (name
// compared canonically, type and class).
bool answersQuery(std::span<const std::uint8_t> reply, std::uint16_t upstreamID,
                  const ForwardedQuery& query);

// A uniformly random query id, 1 to 65535.
std::uint16_t randomQueryID();

}  // namespace pelorin::forwarder_detail
