/*
 * Builds the `ss` command lines that close sockets, runs them in groups and gathers their failures
 * into one text. A long request first passes through a socket listing that drops destinations
 * without a live peer. Silence means success, so a failed run has to leave some text behind.
 */
#include "core/routing/ss_connection_reset.h"

#include <algorithm>

#include "core/tooloutput/socket_listing.h"

namespace pelorin {

std::vector<std::string> SSConnectionReset::arguments(IPv4Address source,
                                                      const std::vector<IPv4Network>& group) {
  // The brackets keep the source condition over every alternative; without them `or` would tie it
  // to the first destination only.
  std::vector<std::string> words{"-K", "-n", "-t", "-u", "src", source.description(), "("};
  for (std::size_t index = 0; index < group.size(); ++index) {
    if (index > 0) words.push_back("or");
    words.push_back("dst");
    words.push_back(group[index].description());
  }
  words.push_back(")");
  return words;
}

std::vector<std::string> SSConnectionReset::listingArguments(IPv4Address source) {
  return {"-H", "-n", "-t", "-u", "src", source.description()};
}

std::vector<IPv4Network> SSConnectionReset::destinationsInUse(
    IPv4Address source, const std::vector<IPv4Network>& destinations) {
  CommandResult listing = commands_->run(executable_, listingArguments(source), timeLimitSeconds);
  if (listing.status != 0) return destinations;
  const std::vector<IPv4Address> peers = SocketListing::peerAddresses(listing.output);
  std::vector<IPv4Network> inUse;
  for (const IPv4Network& destination : destinations) {
    // The first peer at or above the network's first address is inside it
    // when it is not past the last.
    auto first = std::lower_bound(peers.begin(), peers.end(), destination.address());
    if (first != peers.end() && destination.contains(*first)) inUse.push_back(destination);
  }
  return inUse;
}

std::optional<std::string> SSConnectionReset::reset(IPv4Address source,
                                                    const std::vector<IPv4Network>& requested) {
  // 64 destinations go straight to the reset; 65 are listed first.
  const std::vector<IPv4Network> destinations =
      requested.size() > groupSize ? destinationsInUse(source, requested) : requested;
  std::string failures;
  // 130 destinations give the ranges 0 to 64, 64 to 128 and 128 to 130, so no group is ever empty.
  for (std::size_t start = 0; start < destinations.size(); start += groupSize) {
    std::size_t end = std::min(destinations.size(), start + groupSize);
    std::vector<IPv4Network> group(destinations.begin() + static_cast<std::ptrdiff_t>(start),
                                   destinations.begin() + static_cast<std::ptrdiff_t>(end));
    CommandResult result = commands_->run(executable_, arguments(source, group), timeLimitSeconds);
    if (result.status == 0) continue;
    std::string text = result.combinedOutput();
    // A run that failed without output needs a text, since an empty `failures` is returned as
    // success.
    if (text.empty()) text = tr("ss завершился с кодом %@", std::to_string(result.status));
    if (!failures.empty()) failures += "; ";
    failures += text;
  }
  if (failures.empty()) return std::nullopt;
  return failures;
}

}  // namespace pelorin
