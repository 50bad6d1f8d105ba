/*
 * Creates a group and three users with the system's own tools and deletes them again in the
 * destructor. run() notes each name it made, and that list drives the clean-up.
 */
#include "testlab/throwaway_users.h"

#include <unistd.h>

#include <stdexcept>

#include "testlab/lab_process.h"

namespace pelorin::testlab {

ThrowawayUsers::ThrowawayUsers() {
  // The process id in the names keeps test programs running at the same time apart.
  const std::string tag = std::to_string(::getpid());
  group = "pelg" + tag;
  alice = "pela" + tag;
  bob = "pelb" + tag;
  carol = "pelc" + tag;
  // The group comes first, as useradd -G accepts only an existing one.
  run({"groupadd", group});
  for (const std::string& member : {alice, bob})
    run({"useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", "-G", group, member});
  run({"useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", carol});
}

ThrowawayUsers::~ThrowawayUsers() {
  for (const std::string& user : made_) {
    // made_ also holds the group, which is deleted after its members.
    if (user != group) runProgram({"userdel", user});
  }
  runProgram({"groupdel", group});
}

std::uint32_t ThrowawayUsers::uidOf(const std::string& user) {
  // Throws when id prints no number, as for an unknown user.
  return static_cast<std::uint32_t>(std::stoul(runProgram({"id", "-u", user}).output));
}

std::vector<std::string> ThrowawayUsers::as(const std::string& user,
                                            const std::vector<std::string>& argv) {
  // "--" ends setpriv's own options, so dashes in argv reach the program.
  std::vector<std::string> wrapped = {
      "setpriv", "--reuid", user, "--regid", std::to_string(gidOf(user)), "--init-groups", "--"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

std::uint32_t ThrowawayUsers::gidOf(const std::string& user) {
  return static_cast<std::uint32_t>(std::stoul(runProgram({"id", "-g", user}).output));
}

void ThrowawayUsers::run(const std::vector<std::string>& argv) {
  const ProgramResult result = runProgram(argv);
  if (!result.ok()) throw std::runtime_error(argv[0] + ": " + result.output);
  // Relies on the name being the last argument.
  made_.push_back(argv.back());
}

}  // namespace pelorin::testlab
