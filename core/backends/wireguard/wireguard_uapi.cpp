/*
 * Turns what WireGuard tools and control sockets answer into Response values or an error number.
 * All three parsers cut the text with splitAt and read numbers with counter, so they agree on what
 * a number is. The two peer readers differ in strictness: parseDump drops a peer line with an
 * unreadable number, while parseGet keeps the peer without that value but demands a valid errno
 * line at the end.
 */
#include <charconv>

#include "core/platform/wireguard_driving.h"

namespace pelorin::WireGuardUAPI {

namespace {

// Gives at least one part, and an empty last one after a final separator: "a\n" becomes "a" and
// "". The parts are views into the text and must not outlive it.
std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// 1 to 20 ASCII digits that fit 64 bits.
std::optional<std::uint64_t> counter(std::string_view text) {
  // The largest 64-bit value has 20 digits. Longer texts are refused even if leading zeros make
  // them small.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars takes no plus sign or white space, nor a minus for unsigned types. It stops at the
  // first other character, so "12a" is caught by comparing the end.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Longer lines are not wg's: a peer line holds two keys, an endpoint, the
// allowed networks and four numbers.
constexpr std::size_t kLongestLine = 65536;

}  // namespace

std::optional<Response> parseDump(std::string_view output) {
  std::vector<std::string_view> lines = splitAt(output, '\n');
  for (std::string_view& line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  // Drops the empty part after the final line break, and just that one.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty() || lines.front().size() > kLongestLine ||
      splitAt(lines.front(), '\t').size() != 4) {
    return std::nullopt;
  }

  // Seconds above 2^40 are no real time.
  constexpr std::uint64_t kLatestHandshake = std::uint64_t{1} << 40;
  Response response;
  for (std::size_t index = 1; index < lines.size(); ++index) {
    if (lines[index].size() > kLongestLine) continue;
    const std::vector<std::string_view> fields = splitAt(lines[index], '\t');
    if (fields.size() != 8) continue;
    const std::optional<std::uint64_t> handshake = counter(fields[4]);
    const std::optional<std::uint64_t> received = counter(fields[5]);
    const std::optional<std::uint64_t> sent = counter(fields[6]);
    if (!handshake || !received || !sent) continue;
    PeerState peer;
    // A time of 0 or beyond the limit leaves the handshake unset but keeps the peer.
    if (*handshake != 0 && *handshake <= kLatestHandshake) {
      peer.lastHandshake = fromSecondsSince1970(static_cast<double>(*handshake));
    }
    peer.rxBytes = *received;
    peer.txBytes = *sent;
    if (fields[2] != "(none)") peer.endpoint = std::string(fields[2]);
    response.peers.push_back(std::move(peer));
  }
  return response;
}

std::optional<Response> parseGet(std::string_view answer) {
  constexpr std::uint64_t kLatestHandshake = std::uint64_t{1} << 40;
  Response response;
  std::optional<std::uint64_t> errorNumber;
  for (std::string_view line : splitAt(answer, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.size() > kLongestLine) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "errno") {
      errorNumber = counter(value);
      if (!errorNumber || *errorNumber > 0x7fffffff) return std::nullopt;
      break;
    }
    if (key == "public_key") {
      // Opens a new peer; the lines up to the next public_key belong to it.
      response.peers.emplace_back();
      continue;
    }
    if (response.peers.empty()) continue;  // the interface's own lines
    // Fetched anew for each line, because emplace_back can move the peers in memory.
    PeerState& peer = response.peers.back();
    if (key == "endpoint") {
      if (!value.empty() && value != "(none)") peer.endpoint = std::string(value);
    } else if (key == "last_handshake_time_sec") {
      const std::optional<std::uint64_t> seconds = counter(value);
      if (seconds && *seconds != 0 && *seconds <= kLatestHandshake)
        peer.lastHandshake = fromSecondsSince1970(static_cast<double>(*seconds));
    } else if (key == "rx_bytes") {
      peer.rxBytes = counter(value).value_or(0);
    } else if (key == "tx_bytes") {
      peer.txBytes = counter(value).value_or(0);
    }
  }
  // Without an errno line the answer was cut short, so even complete peers don't count.
  if (!errorNumber) return std::nullopt;
  if (*errorNumber != 0) return Response{static_cast<std::int32_t>(*errorNumber), {}};
  return response;
}

std::optional<std::int32_t> parseSetAnswer(std::string_view answer) {
  for (std::string_view line : splitAt(answer, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("errno=")) continue;
    std::string_view value = line.substr(6);
    // The sign is taken off here because counter accepts digits only; "--1" still fails there.
    const bool negative = value.starts_with('-');
    if (negative) value.remove_prefix(1);
    const std::optional<std::uint64_t> number = counter(value);
    if (!number || *number > 0x7fffffff) return std::nullopt;
    // At most 2147483647, so both the cast and the negation fit.
    const auto magnitude = static_cast<std::int32_t>(*number);
    return negative ? -magnitude : magnitude;
  }
  return std::nullopt;
}

}  // namespace pelorin::WireGuardUAPI
