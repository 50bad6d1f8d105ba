#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace pelorin::SystemUsers {

// The answer of the group database for one name.
struct GroupLookup {
  enum class Kind { found, failed, missing };
  Kind kind = Kind::missing;
  std::uint32_t groupID = 0;  // for `found`
  int error = 0;              // the C library's error code, for `failed`

  static GroupLookup found(std::uint32_t id) { return {Kind::found, id, 0}; }
  static GroupLookup failed(int error) { return {Kind::failed, 0, error}; }
  static GroupLookup missing() { return {}; }

  friend bool operator==(const GroupLookup&, const GroupLookup&) = default;
};

// The buffer the daemon starts its look-ups with; it doubles up to 1 MiB
// while the database asks for more.
inline constexpr std::size_t kLookupBuffer = 8192;

GroupLookup lookupGroup(const std::string& name, std::size_t bufferSize = kLookupBuffer);

// Every group of the user (primary and supplementary); empty when the user
// is unknown or cannot be read.
std::set<std::uint32_t> groupsOfUser(std::uint32_t uid, std::size_t bufferSize = kLookupBuffer);

}  // namespace pelorin::SystemUsers
