/*
 * Admits a socket peer that is root or belongs to one group, trying the peer's own credentials
 * before asking the user database.
 */
#include "platform-linux/daemon/peer_authorizing.h"

#include <algorithm>
#include <memory>

#include "platform-linux/daemon/system_users.h"

namespace pelorin {

std::shared_ptr<GroupPeerAuthorizer> GroupPeerAuthorizer::forGroup(std::string groupName) {
  auto groupID = [groupName]() -> std::optional<std::uint32_t> {
    const SystemUsers::GroupLookup lookup = SystemUsers::lookupGroup(groupName);
    if (lookup.kind != SystemUsers::GroupLookup::Kind::found) return std::nullopt;
    return lookup.groupID;
  };
  // The lambda above captured its own copy of the name, so moving groupName here does not empty
  // it.
  return std::make_shared<GroupPeerAuthorizer>(
      std::move(groupName), std::move(groupID),
      [](std::uint32_t uid) { return SystemUsers::groupsOfUser(uid); });
}

bool GroupPeerAuthorizer::authorize(const PeerCredentials& peer) {
  if (peer.uid == 0) return true;
  const std::optional<std::uint32_t> group = groupID_();
  if (!group) return false;
  if (peer.gid == *group) return true;
  // A reported list is final, even an empty one.
  if (peer.groups) return std::ranges::find(*peer.groups, *group) != peer.groups->end();
  return groupsOfUser_(peer.uid).contains(*group);
}

}  // namespace pelorin
