/*
 * Builds DNS queries as raw bytes, decodes replies, and picks out of a decoded reply the IPv4
 * addresses that belong to a name. A reply passes through `parseResponse`, which walks the message
 * with `readName` and throws `DecodeError` when it is malformed, and the resulting `Response` then
 * goes to `addresses`, which follows its aliases. No state is kept between calls. Matching IDs,
 * response codes and the truncated flag is left to the caller.
 */
#include "core/dns/dns_message.h"

#include <algorithm>
#include <set>

#include "core/base/unicode_scalars.h"
#include "core/base/utf8.h"

namespace pelorin::DNSMessage {

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxLabel = 63;
// Pointers may lead anywhere in the message, even back to themselves, so this bound is what ends a
// loop: 31 are followed in one name and the next one fails.
constexpr int kMaxPointers = 31;
// A chain listed in order resolves in one pass. Listed backwards it gains one alias per pass, so
// this caps how far it is followed.
constexpr int kMaxAliasPasses = 10;

const char* describe(DecodeError::Kind kind) {
  switch (kind) {
    case DecodeError::Kind::truncatedMessage:
      return "truncated DNS message";
    case DecodeError::Kind::badName:
      return "bad name in DNS message";
    case DecodeError::Kind::compressionLoop:
      return "compression loop in DNS message";
  }
  return "bad DNS message";
}

[[noreturn]] void fail(DecodeError::Kind kind) {
  throw DecodeError(kind);
}

// Big-endian, with no bounds check: the caller must have made sure that both bytes exist.
std::uint16_t readUInt16(std::span<const std::uint8_t> message, std::size_t offset) {
  return static_cast<std::uint16_t>((message[offset] << 8) | message[offset + 1]);
}

std::uint32_t readUInt32(std::span<const std::uint8_t> message, std::size_t offset) {
  return (std::uint32_t{readUInt16(message, offset)} << 16) | readUInt16(message, offset + 2);
}

// Keeps the smaller TTL.
void lower(std::optional<std::uint32_t>& ttl, std::uint32_t candidate) {
  ttl = ttl ? std::min(*ttl, candidate) : candidate;
}

}  // namespace

DecodeError::DecodeError(Kind kind) : std::runtime_error(describe(kind)), kind_(kind) {}

void appendUInt16(Bytes& message, std::uint16_t value) {
  message.push_back(static_cast<std::uint8_t>(value >> 8));
  message.push_back(static_cast<std::uint8_t>(value));
}

void appendUInt32(Bytes& message, std::uint32_t value) {
  appendUInt16(message, static_cast<std::uint16_t>(value >> 16));
  appendUInt16(message, static_cast<std::uint16_t>(value));
}

Bytes makeQuery(std::uint16_t id, std::string_view name, std::uint16_t type,
                std::uint16_t payloadSize) {
  Bytes message;
  appendUInt16(message, id);
  appendUInt16(message, 0x0100);  // standard query, recursion desired
  appendUInt16(message, 1);       // questions
  appendUInt16(message, 0);       // answers
  appendUInt16(message, 0);       // authority records
  appendUInt16(message, 1);       // additional records: the OPT record

  std::size_t start = 0;
  while (start <= name.size()) {
    // Without a further dot, the label runs to the end and `start` lands past `name.size()`,
    // ending the loop. Empty labels are skipped, so "example.com" and "example.com." encode alike
    // and an empty name becomes the root.
    const std::size_t dot = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, std::min(dot - start, kMaxLabel));
    if (!label.empty()) {
      message.push_back(static_cast<std::uint8_t>(label.size()));
      message.insert(message.end(), label.begin(), label.end());
    }
    start = dot + 1;
  }
  message.push_back(0);
  appendUInt16(message, type);
  appendUInt16(message, 1);  // class IN

  message.push_back(0);  // the OPT record: root owner
  appendUInt16(message, kTypeOPT);
  // In an OPT record the class field carries the largest UDP reply the sender accepts.
  appendUInt16(message, payloadSize);
  appendUInt32(message, 0);  // extended rcode, version 0, no flags
  appendUInt16(message, 0);  // no data
  return message;
}

// The returned end is where the enclosing record continues, not where the text was found. With the
// pointer C0 0C at offset 40, reading moves to offset 12 but the end stays 42, however many
// pointers follow.
NameAt readName(std::span<const std::uint8_t> message, std::size_t offset) {
  std::string name;
  std::size_t position = offset;
  std::optional<std::size_t> afterFirstPointer;
  int pointers = 0;
  while (true) {
    if (position >= message.size()) fail(DecodeError::Kind::truncatedMessage);
    const std::uint8_t length = message[position];
    if (length == 0) return {std::move(name), afterFirstPointer.value_or(position + 1)};
    if ((length & 0xC0) == 0xC0) {
      if (position + 1 >= message.size()) fail(DecodeError::Kind::truncatedMessage);
      if (!afterFirstPointer) afterFirstPointer = position + 2;
      if (pointers == kMaxPointers) fail(DecodeError::Kind::compressionLoop);
      ++pointers;
      position = static_cast<std::size_t>(length & 0x3F) * 256 + message[position + 1];
      if (position >= message.size()) fail(DecodeError::Kind::compressionLoop);
      continue;
    }
    // Lengths 64 to 191 have just one of the top two bits set, so they are neither a label nor a
    // pointer.
    if (length > kMaxLabel) fail(DecodeError::Kind::badName);
    if (position + 1 + length > message.size()) fail(DecodeError::Kind::badName);
    const std::string_view label(reinterpret_cast<const char*>(message.data() + position + 1),
                                 length);
    if (!name.empty()) name += '.';
    name += repairedUTF8(label);
    position += 1 + length;
  }
}

Response parseResponse(std::span<const std::uint8_t> message) {
  if (message.size() < kHeaderSize) fail(DecodeError::Kind::truncatedMessage);
  Response response;
  response.id = readUInt16(message, 0);
  response.isResponse = (message[2] & 0x80) != 0;
  response.truncated = (message[2] & 0x02) != 0;
  response.rcode = message[3] & 0x0F;
  const std::uint16_t questions = readUInt16(message, 4);
  const std::uint16_t answers = readUInt16(message, 6);

  std::size_t offset = kHeaderSize;
  for (std::uint16_t i = 0; i < questions; ++i) {
    NameAt question = readName(message, offset);
    // Later questions are still walked, since only their names' lengths tell where the answers
    // start.
    if (i == 0) response.questionName = std::move(question.name);
    offset = question.end + 4;  // type and class
    if (offset > message.size()) fail(DecodeError::Kind::truncatedMessage);
  }

  for (std::uint16_t i = 0; i < answers; ++i) {
    NameAt owner = readName(message, offset);
    offset = owner.end;
    // The fixed part after the owner: type (2), class (2), TTL (4) and data length (2).
    if (offset + 10 > message.size()) fail(DecodeError::Kind::truncatedMessage);
    Record record;
    record.name = std::move(owner.name);
    record.type = readUInt16(message, offset);
    record.ttl = readUInt32(message, offset + 4);
    const std::size_t dataLength = readUInt16(message, offset + 8);
    const std::size_t data = offset + 10;
    if (data + dataLength > message.size()) fail(DecodeError::Kind::truncatedMessage);
    if (record.type == kTypeCNAME) {
      // Read against the whole message, because a compressed target can point outside its record's
      // data. The next record is found from `dataLength`, not from this name's end.
      record.target = readName(message, data).name;
    } else if (record.type == kTypeA && dataLength == 4) {
      record.ipv4 = IPv4Address{readUInt32(message, data)};
    }
    response.answers.push_back(std::move(record));
    offset = data + dataLength;
  }
  return response;
}

std::string canonicalName(std::string_view name) {
  std::string lowered;
  if (std::all_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // Nearly every name: plain ASCII, lowered in place.
    lowered.assign(name);
    for (char& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  } else {
    lowered = encodeUTF8(unicode::lowercased(decodeUTF8(name, BadBytes::eachByte)));
  }
  while (!lowered.empty() && lowered.back() == '.') lowered.pop_back();
  return lowered;
}

// Collects the names reachable from `name` through CNAME records, then the A records owned by one
// of them. The TTL is the smallest along the way: an alias with 30 and an address with 300 give
// 30.
Addresses addresses(const Response& response, std::string_view name) {
  Addresses result;
  if (response.answers.empty()) return result;

  std::set<std::string> aliases{canonicalName(name)};
  std::optional<std::uint32_t> ttl;
  for (int pass = 0; pass < kMaxAliasPasses; ++pass) {
    bool grew = false;
    for (const Record& record : response.answers) {
      if (record.type != kTypeCNAME || !record.target) continue;
      if (!aliases.contains(canonicalName(record.name))) continue;
      // Only a new name counts as growth, so aliases that point at each other end the passes, and
      // a repeated CNAME leaves the TTL alone.
      if (aliases.insert(canonicalName(*record.target)).second) {
        lower(ttl, record.ttl);
        grew = true;
      }
    }
    if (!grew) break;
  }

  for (const Record& record : response.answers) {
    if (record.type != kTypeA || !record.ipv4) continue;
    if (!aliases.contains(canonicalName(record.name))) continue;
    if (std::find(result.addresses.begin(), result.addresses.end(), *record.ipv4) !=
        result.addresses.end()) {
      continue;
    }
    result.addresses.push_back(*record.ipv4);
    lower(ttl, record.ttl);
  }
  // Aliases alone may have set `ttl`; without an address it is not passed on.
  if (!result.addresses.empty()) result.ttl = ttl;
  return result;
}

}  // namespace pelorin::DNSMessage
