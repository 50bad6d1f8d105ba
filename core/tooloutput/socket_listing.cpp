/*
 * Pulls the peer address out of each line of a socket table: the line is cut at blanks, its sixth
 * word is taken, and the port and interface suffix are stripped from it. A line whose word is
 * missing or does not parse as IPv4 drops out on the way. The addresses left are sorted and freed
 * of duplicates at the end.
 */
#include "core/tooloutput/socket_listing.h"

#include <algorithm>

namespace pelorin::SocketListing {
namespace {

// Counted from zero, so 5 is the sixth word, Peer:Port.
constexpr std::size_t kPeerColumn = 5;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// The column'th blank-separated word of a line, or an empty view.
std::string_view column(std::string_view line, std::size_t wanted) {
  std::size_t index = 0;
  std::size_t position = 0;
  while (position < line.size()) {
    while (position < line.size() && isBlank(line[position])) ++position;
    std::size_t start = position;
    while (position < line.size() && !isBlank(line[position])) ++position;
    // Only blanks were left, and trailing blanks do not make a word.
    if (start == position) break;
    if (index++ == wanted) return line.substr(start, position - start);
  }
  return {};
}

}  // namespace

std::vector<IPv4Address> peerAddresses(std::string_view output) {
  std::vector<IPv4Address> peers;
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // The last line may lack a line feed. Without this test npos + 1 would wrap to 0 and the loop
    // would read the same text forever.
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);

    std::string_view peer = column(line, kPeerColumn);
    std::size_t colon = peer.rfind(':');
    if (colon == std::string_view::npos) continue;
    std::string_view host = peer.substr(0, colon);
    // A peer bound to a link carries "%interface" after its address.
    host = host.substr(0, host.find('%'));
    if (std::optional<IPv4Address> address = IPv4Address::parse(host)) peers.push_back(*address);
  }
  // unique drops only equal neighbours, so the sort must come first.
  std::sort(peers.begin(), peers.end());
  peers.erase(std::unique(peers.begin(), peers.end()), peers.end());
  return peers;
}

}  // namespace pelorin::SocketListing
