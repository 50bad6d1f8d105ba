/*
 * Reads the question and any OPT record of a client's DNS message into a ForwardedQuery, then
 * builds or checks replies against that struct. readForwardedQuestion records where the question
 * ends, and madeUpReply copies the bytes up to that point, so both must be given the same message.
 * The id and flags are not filled here, so the caller has to set them before madeUpReply uses
 * them. answersQuery compares a server's reply with the same stored name, type and class.
 */
#include "core/dns/dns_forwarder_query.h"

#include <random>

#include "core/dns/dns_message.h"

namespace pelorin::forwarder_detail {

bool readForwardedQuestion(std::span<const std::uint8_t> message, ForwardedQuery& query) {
  try {
    DNSMessage::NameAt name = DNSMessage::readName(message, 12);
    if (name.end + 4 > message.size()) return false;
    query.name = DNSMessage::canonicalName(name.name);
    query.type = readU16(message, name.end);
    query.qclass = readU16(message, name.end + 2);
    query.questionEnd = name.end + 4;
    query.questionRead = true;
  } catch (const DNSMessage::DecodeError&) {
    return false;
  }
  // Records after the question: skip answers and authority, look for OPT.
  std::size_t records =
      std::size_t{readU16(message, 6)} + readU16(message, 8) + readU16(message, 10);
  // Records from this index on are in the additional section: with 1 answer, 2 authority and 1
  // additional record, only index 3 may count as the OPT.
  std::size_t additionalFrom = std::size_t{readU16(message, 6)} + readU16(message, 8);
  std::size_t offset = query.questionEnd;
  try {
    for (std::size_t index = 0; index < records; ++index) {
      DNSMessage::NameAt owner = DNSMessage::readName(message, offset);
      // Type, class, TTL and data length take 10 bytes. A message cut short here ends the scan,
      // but the question was read, so the result is still true.
      if (owner.end + 10 > message.size()) break;
      std::uint16_t type = readU16(message, owner.end);
      std::size_t length = readU16(message, owner.end + 8);
      if (index >= additionalFrom && type == DNSMessage::kTypeOPT) {
        query.hasOPT = true;
        // An OPT record reuses the class field for the payload size, and the third TTL byte has
        // the DO bit on top.
        query.payload = readU16(message, owner.end + 2);
        query.dnssecOK = (message[owner.end + 6] & 0x80) != 0;
      }
      offset = owner.end + 10 + length;
      if (offset > message.size()) break;
    }
  } catch (const DNSMessage::DecodeError&) {
  }
  return true;
}

Bytes madeUpReply(std::span<const std::uint8_t> message, const ForwardedQuery& query,
                  std::uint8_t rcode, std::optional<IPv4Address> answer) {
  Bytes reply;
  reply.reserve(query.questionEnd + 32);
  DNSMessage::appendUInt16(reply, query.id);
  // 0x7900 keeps the opcode and RD bits: flags 0x0100 with rcode 2 give 0x8182.
  std::uint16_t flags =
      static_cast<std::uint16_t>(0x8000 | (query.flags & 0x7900) | 0x0080 | rcode);
  DNSMessage::appendUInt16(reply, flags);
  DNSMessage::appendUInt16(reply, query.questionRead ? 1 : 0);
  DNSMessage::appendUInt16(reply, answer ? 1 : 0);
  DNSMessage::appendUInt16(reply, 0);
  DNSMessage::appendUInt16(reply, query.hasOPT ? 1 : 0);
  if (query.questionRead)
    reply.insert(reply.end(), message.begin() + 12, message.begin() + query.questionEnd);
  if (answer) {
    // A compression pointer to offset 12, where the copied question's name starts, so it relies on
    // the question being there.
    DNSMessage::appendUInt16(reply, 0xC00C);
    DNSMessage::appendUInt16(reply, DNSMessage::kTypeA);
    DNSMessage::appendUInt16(reply, 1);
    DNSMessage::appendUInt32(reply, 0);
    DNSMessage::appendUInt16(reply, 4);
    DNSMessage::appendUInt32(reply, answer->value);
  }
  if (query.hasOPT) {
    reply.push_back(0);
    DNSMessage::appendUInt16(reply, DNSMessage::kTypeOPT);
    DNSMessage::appendUInt16(reply, kMadeUpPayload);
    DNSMessage::appendUInt32(reply, query.dnssecOK ? 0x8000u : 0u);
    DNSMessage::appendUInt16(reply, 0);
  }
  return reply;
}

Bytes truncatedReply(std::span<const std::uint8_t> reply) {
  // Without a readable question the result is the 12-byte header alone, with a question count of
  // 0.
  std::size_t end = 12;
  bool hasQuestion = false;
  if (readU16(reply, 4) >= 1) {
    try {
      DNSMessage::NameAt name = DNSMessage::readName(reply, 12);
      if (name.end + 4 <= reply.size()) {
        end = name.end + 4;
        hasQuestion = true;
      }
    } catch (const DNSMessage::DecodeError&) {
    }
  }
  Bytes result(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(end));
  result[2] |= 0x02;
  writeU16(result, 4, hasQuestion ? 1 : 0);
  // The records were cut off, so their counts must go to 0 as well.
  writeU16(result, 6, 0);
  writeU16(result, 8, 0);
  writeU16(result, 10, 0);
  return result;
}

bool answersQuery(std::span<const std::uint8_t> reply, std::uint16_t upstreamID,
                  const ForwardedQuery& query) {
  if (reply.size() < 12 || (reply[2] & 0x80) == 0 || readU16(reply, 0) != upstreamID) return false;
  if (readU16(reply, 4) < 1) return false;
  try {
    DNSMessage::NameAt name = DNSMessage::readName(reply, 12);
    if (name.end + 4 > reply.size()) return false;
    return DNSMessage::canonicalName(name.name) == query.name &&
           readU16(reply, name.end) == query.type && readU16(reply, name.end + 2) == query.qclass;
  } catch (const DNSMessage::DecodeError&) {
    return false;
  }
}

std::uint16_t randomQueryID() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 65535)(generator));
}

}  // namespace pelorin::forwarder_detail
