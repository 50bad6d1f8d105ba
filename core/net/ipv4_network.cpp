/*
 * Reads and writes IPv4 networks as text and as JSON. `parse` splits at the slash, reads both
 * pieces and leaves the range and host-bit rules to `checked`; `fromJSON` goes through `parse`, so
 * both take the same strings. `hostBitsSuggestion` reads more loosely and answers only when
 * clearing host bits changes the address.
 */
#include "core/net/ipv4_network.h"

#include <charconv>
#include <vector>

#include "core/json/json_reader.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// The pieces of `text` between the separators; empty pieces are kept.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// A prefix written as one or two ASCII digits ("8", "08", "32").
std::optional<int> parsePrefix(std::string_view text) {
  // Two digits cap the value at 99, so the sum cannot overflow. The limit of 32 is left to
  // `checked`: "33" is read here and refused there.
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A decimal integer with an optional sign, read in full.
std::optional<long long> parseSignedInteger(std::string_view text) {
  // `from_chars` takes a minus but no plus, so one plus is dropped first: "+8" gives 8, "++8"
  // nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<IPv4Network> IPv4Network::parse(std::string_view text) {
  const auto pieces = splitKeepingEmpty(text, '/');
  if (pieces.size() > 2) return std::nullopt;
  // The split yields at least one piece, even for empty text, so `pieces[0]` exists.
  const auto address = IPv4Address::parse(pieces[0]);
  if (!address) return std::nullopt;
  if (pieces.size() == 1) return IPv4Network(*address, 32);
  const auto prefix = parsePrefix(pieces[1]);
  if (!prefix) return std::nullopt;
  return checked(*address, *prefix);
}

std::optional<std::string> IPv4Network::hostBitsSuggestion(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::string_view piece : splitKeepingEmpty(text, '/')) {
    if (!piece.empty()) pieces.push_back(piece);
  }
  if (pieces.size() != 2) return std::nullopt;
  const auto address = IPv4Address::parse(pieces[0]);
  const auto prefix = parseSignedInteger(pieces[1]);
  if (!address || !prefix || *prefix < 0 || *prefix > 32) return std::nullopt;
  const int length = static_cast<int>(*prefix);
  const IPv4Address masked{address->value & ipv4PrefixMask(length)};
  // At /32 the mask keeps every bit, so no suggestion is made.
  if (masked == *address) return std::nullopt;
  return masked.description() + "/" + std::to_string(length);
}

std::string IPv4Network::description() const {
  if (prefixLength_ == 32) return address_.description();
  return address_.description() + "/" + std::to_string(prefixLength_);
}

JSONValue IPv4Network::toJSON(JSONDates) const {
  return description();
}

IPv4Network IPv4Network::fromJSON(const JSONReader& reader) {
  const std::string text = reader.string();
  if (auto network = parse(text)) return *network;
  reader.failCorrupted(tr("Не сеть IPv4: %@", text));
}

}  // namespace pelorin
