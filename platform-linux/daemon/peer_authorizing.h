#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform-linux/daemon/peer_credentials.h"

namespace pelorin {

// Decides whether a peer of the daemon's socket may use the service.
class PeerAuthorizing {
 public:
  virtual ~PeerAuthorizing() = default;
  virtual bool authorize(const PeerCredentials& peer) = 0;
};

// Admits root and the members of the service group. The group is looked up
// at every admission, so a group made while the daemon runs counts from the
// next connection on.
class GroupPeerAuthorizer final : public PeerAuthorizing {
 public:
  using GroupID = std::function<std::optional<std::uint32_t>()>;
  using GroupsOfUser = std::function<std::set<std::uint32_t>(std::uint32_t uid)>;

  GroupPeerAuthorizer(std::string groupName, GroupID groupID, GroupsOfUser groupsOfUser)
      : groupName_(std::move(groupName)),
        groupID_(std::move(groupID)),
        groupsOfUser_(std::move(groupsOfUser)) {}

  // Over the system's group and user databases.
  static std::shared_ptr<GroupPeerAuthorizer> forGroup(std::string groupName);

  bool authorize(const PeerCredentials& peer) override;
  const std::string& groupName() const { return groupName_; }

 private:
  std::string groupName_;
  GroupID groupID_;
  GroupsOfUser groupsOfUser_;
};

}  // namespace pelorin
