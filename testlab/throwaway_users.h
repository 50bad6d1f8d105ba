#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::testlab {

// Throwaway users of this computer for one test: a group like the service's,
// two members of it and one user outside it, named after the test's process
// and removed with the object. Needs root, useradd and groupadd.
class ThrowawayUsers {
 public:
  ThrowawayUsers();
  ~ThrowawayUsers();
  ThrowawayUsers(const ThrowawayUsers&) = delete;
  ThrowawayUsers& operator=(const ThrowawayUsers&) = delete;

  static std::uint32_t uidOf(const std::string& user);
  // A command run as the user, with the user's groups (setpriv sets them in
  // the child before it runs the program).
  static std::vector<std::string> as(const std::string& user, const std::vector<std::string>& argv);

  std::string group, alice, bob, carol;

 private:
  static std::uint32_t gidOf(const std::string& user);
  void run(const std::vector<std::string>& argv);
  std::vector<std::string> made_;
};

}  // namespace pelorin::testlab
