#include "testlab/vps/vps_sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/process/child_environment.h"
#include "core/process/command_execution.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"

#ifndef PELORIN_VPS_FOLDER
#error "PELORIN_VPS_FOLDER must name testlab/vps"
#endif

namespace pelorin::vps_sandbox_test {
namespace {

namespace fs = std::filesystem;

std::string contentHash(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream whole;
  whole << in.rdbuf();
  std::uint64_t hash = 1469598103934665603ull;
  for (const char byte : whole.str()) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 1099511628211ull;
  }
  std::ostringstream text;
  text << std::hex << hash;
  return text.str();
}

// The account databases, by their lines: the test of the agent's users that
// may run beside this one adds and removes throwaway accounts of its own
// (pela<pid>, pelb…, pelc…, its group pelg…), whose lines are left out, as
// are the times and lock files that every change of them moves.
bool isAccountDatabase(const fs::path& path) {
  static const std::set<std::string> names = {"passwd",  "group",    "shadow",  "gshadow",
                                              "subuid",  "subgid",   "passwd-", "group-",
                                              "shadow-", "gshadow-", "subuid-", "subgid-"};
  return path.parent_path() == "/etc" && names.count(path.filename().string());
}

// The scratch files each change of an account database makes and removes
// again beside it (passwd.lock, passwd+, passwd.<pid>): a change running
// beside the listing may leave one in it for a moment.
bool isAccountDatabaseScratch(const fs::path& path) {
  static const std::regex scratch(
      "(passwd|group|shadow|gshadow|subuid|subgid)(\\.lock|\\+|\\.[0-9]+)");
  return path.parent_path() == "/etc" && std::regex_match(path.filename().string(), scratch);
}

std::string accountLines(const fs::path& path) {
  static const std::regex throwaway("^pel[abcg][0-9]+:.*");
  std::ifstream in(path);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (!std::regex_match(line, throwaway)) kept += line + "\n";
  }
  return kept;
}

// Every entry under the folder of the computer's own root: its kind, mode
// and owner, for a link its target, and with `contents` for a file its size,
// change times and, up to a mebibyte, a hash of its bytes (/usr/local may
// hold gigabytes; any write moves a file's change time). Sockets and pipes
// are not opened. The folders of `skipped` are left out.
void describe(const fs::path& folder, bool contents, const std::set<std::string>& skipped,
              std::map<std::string, std::string>& into) {
  std::error_code error;
  into[folder.string()] = "folder";
  for (fs::recursive_directory_iterator
           entry(folder, fs::directory_options::skip_permission_denied, error),
       end;
       entry != end; entry.increment(error)) {
    if (error) break;
    if (skipped.count(entry->path().string())) {
      entry.disable_recursion_pending();
      continue;
    }
    if (isAccountDatabaseScratch(entry->path())) continue;
    struct stat status {};
    if (::lstat(entry->path().c_str(), &status) != 0) continue;
    std::ostringstream text;
    text << std::oct << status.st_mode << std::dec << ' ' << status.st_uid << ':' << status.st_gid;
    if (S_ISLNK(status.st_mode)) {
      text << " -> " << fs::read_symlink(entry->path(), error).string();
    } else if (isAccountDatabase(entry->path())) {
      text << '\n' << accountLines(entry->path());
    } else if (entry->path() == "/etc/.pwd.lock") {
      // Only its mode and owner: each change of the databases moves its times.
    } else if (S_ISREG(status.st_mode) && contents) {
      text << ' ' << status.st_size << ' ' << status.st_mtim.tv_sec << '.' << status.st_mtim.tv_nsec
           << ' ' << status.st_ctim.tv_sec << '.' << status.st_ctim.tv_nsec;
      if (status.st_size <= (1 << 20)) text << ' ' << contentHash(entry->path());
    }
    into[entry->path().string()] = text.str();
  }
}

// What the sandbox could change on the computer: /etc and /usr/local whole,
// /var/log by its entries (the computer's own programs go on writing their
// logs while the test runs; a new file of the sandbox's is a new entry).
// /etc/netns is left out: every network lab of the tests running beside
// this one (`ip netns exec`) keeps its name-server file there.
std::map<std::string, std::string> realRootListing() {
  std::map<std::string, std::string> listing;
  describe("/etc", true, {"/etc/netns"}, listing);
  describe("/usr/local", true, {}, listing);
  describe("/var/log", false, {}, listing);
  return listing;
}

std::string differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::string text;
  for (const auto& [path, was] : before) {
    const auto now = after.find(path);
    if (now == after.end()) {
      text += "gone: " + path + "\n";
    } else if (now->second != was) {
      text += "changed: " + path + " (" + was + " -> " + now->second + ")\n";
    }
  }
  for (const auto& [path, is] : after) {
    if (!before.count(path)) text += "new: " + path + " (" + is + ")\n";
  }
  return text;
}

// Run from inside a chroot (a debootstrap root, a scratch root of the
// computer's own programs), the sandbox keeps the chroot's root: its
// commands see the overlays over the chroot's folders and the stubs in
// them, what they write lands in the sandbox's folder, and nothing of the
// computer's own /etc, /usr/local or /var/log changes.
TEST(VPSSandbox, RunInsideAChrootItKeepsTheChrootsRootAndChangesNothingOutsideIt) {
  PELORIN_REQUIRE_ROOT();
  // The scratch root needs what the sandbox needs: a private mount namespace.
  PELORIN_REQUIRE(testlab::VPSSandbox::shortfall());
  for (const char* tool : {"chroot", "unshare", "nsenter", "ip"}) PELORIN_REQUIRE_TOOL(tool);
  testlab::TempDirectory root;
  const auto before = realRootListing();

  CommandExecution::Request request;
  request.executable = "/bin/bash";
  request.arguments = {PELORIN_VPS_FOLDER "/scratch-chroot.sh",
                       root.path().string(),
                       PELORIN_VPS_FOLDER,
                       "--",
                       "/bin/bash",
                       PELORIN_VPS_FOLDER "/chroot-probe.sh",
                       PELORIN_VPS_FOLDER "/vps-sandbox.sh",
                       "pelorin-chroot-" + std::to_string(::getpid())};
  request.environment = ChildEnvironment::standard();
  request.timeLimitSeconds = 60;
  const CommandResult run = CommandExecution::run(request);

  EXPECT_EQ(run.status, 0) << run.combinedOutput();
  EXPECT_EQ(run.output,
            "view: chroot with overlays\n"
            "systemctl: /usr/local/sbin/systemctl\n"
            "upper: probe\n"
            "chroot /etc: \n")
      << run.combinedOutput();
  EXPECT_FALSE(fs::exists("/etc/pelorin-sandbox-probe"));
  EXPECT_EQ(differences(before, realRootListing()), "");
}

// Where a chroot cannot give the sandbox what it needs (here a chroot into
// a plain folder, where no mount namespace can be made private), the cases
// that need one skip and say why; none makes a sandbox, nor falls back to
// the real system. The case runs itself, this program, inside such a root.
TEST(VPSSandbox, InAChrootThatCannotHoldOneItsCasesSkipAndSayWhy) {
  if (fs::exists("/pelorin-scratch-root")) {
    // Inside the plain chroot.
    PELORIN_REQUIRE(testlab::VPSSandbox::shortfall());
    ADD_FAILURE() << "a VPS sandbox can be made in a chroot into a plain folder";
    return;
  }
  PELORIN_REQUIRE_ROOT();
  for (const char* tool : {"chroot", "unshare"}) PELORIN_REQUIRE_TOOL(tool);
  // Already in such a chroot, none can be made inside it.
  PELORIN_REQUIRE(testlab::VPSSandbox::shortfall());
  const fs::path program = fs::read_symlink("/proc/self/exe");
  // The build folder, whose libraries the program loads.
  const fs::path build = program.parent_path().parent_path();
  testlab::TempDirectory root;
  CommandExecution::Request request;
  request.executable = "/bin/bash";
  request.arguments = {PELORIN_VPS_FOLDER "/scratch-chroot.sh",
                       "--plain",
                       root.path().string(),
                       PELORIN_VPS_FOLDER,
                       build.string(),
                       "--",
                       program.string(),
                       "--gtest_filter=VPSSandbox.InAChrootThatCannotHoldOneItsCasesSkipAndSayWhy"};
  request.environment = ChildEnvironment::standard();
  request.timeLimitSeconds = 60;
  const CommandResult run = CommandExecution::run(request);
  EXPECT_EQ(run.status, 0) << run.combinedOutput();
  EXPECT_NE(
      run.output.find("[  SKIPPED ] VPSSandbox.InAChrootThatCannotHoldOneItsCasesSkipAndSayWhy"),
      std::string::npos)
      << run.combinedOutput();
  EXPECT_NE(run.output.find("the VPS sandbox needs a mount namespace of its own"),
            std::string::npos)
      << run.combinedOutput();
}

}  // namespace
}  // namespace pelorin::vps_sandbox_test
