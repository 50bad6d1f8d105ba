/*
 * Resolves a group name to its ID, and a user ID to the set of that user's groups, through the C
 * library's reentrant account calls. Both look-ups start over with a doubled buffer while the call
 * answers ERANGE. Errors come back as values: a GroupLookup kind, or a set that is empty or holds
 * just the primary group.
 */
#include "platform-linux/daemon/system_users.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace pelorin::SystemUsers {

namespace {

// Compared before doubling: from 8192 the eighth try, with 1048576 bytes, is the last.
constexpr std::size_t kLargestLookupBuffer = 1048575;

}  // namespace

GroupLookup lookupGroup(const std::string& name, std::size_t bufferSize) {
  for (std::size_t size = bufferSize;; size *= 2) {
    std::vector<char> buffer(size, 0);
    group entry{};
    group* result = nullptr;
    const int status = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result);
    if (status == ERANGE) {
      if (size <= kLargestLookupBuffer) continue;
      return GroupLookup::failed(ERANGE);
    }
    if (status != 0) return GroupLookup::failed(status);
    if (!result) return GroupLookup::missing();
    return GroupLookup::found(result->gr_gid);
  }
}

std::set<std::uint32_t> groupsOfUser(std::uint32_t uid, std::size_t bufferSize) {
  std::string userName;
  gid_t primary = 0;
  for (std::size_t size = bufferSize;; size *= 2) {
    std::vector<char> buffer(size, 0);
    passwd entry{};
    passwd* result = nullptr;
    const int status = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result);
    if (status == ERANGE && size <= kLargestLookupBuffer) continue;
    if (status != 0 || !result || !result->pw_name) return {};
    // Copied because pw_name points into the buffer, which dies with this iteration.
    userName = result->pw_name;
    primary = result->pw_gid;
    break;
  }
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  if (::getgrouplist(userName.c_str(), primary, groups.data(), &count) < 0) {
    if (count <= 0) return {primary};
    // The failed call left the needed number in count, so 70 groups resize the array to 70.
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(userName.c_str(), primary, groups.data(), &count) < 0) return {primary};
  }
  return {groups.begin(), groups.begin() + count};
}

}  // namespace pelorin::SystemUsers
