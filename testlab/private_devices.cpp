/*
 * Builds a replacement for /dev on a temporary tmpfs and moves it over the old one, inside a mount
 * namespace of the calling thread. The order matters: the mounts are made private before the first
 * new one, the copy is filled while the old /dev is still in place, and the move comes last. On a
 * failure in between, the stage is taken down and the exception passed on, but the thread stays in
 * its new mount namespace.
 */
#include "testlab/private_devices.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace pelorin::testlab {

namespace {

void orThrow(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

void createEmptyFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  orThrow(fd >= 0, "create " + path);
  ::close(fd);
}

}  // namespace

void enterPrivateDevices(const std::vector<std::string>& emptyFiles) {
  namespace fs = std::filesystem;
  orThrow(::unshare(CLONE_NEWNS) == 0, "unshare");
  // The new namespace inherits shared propagation from the old one; without this the mounts below
  // could spread back to the machine.
  orThrow(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "mount private");
  char stageName[] = "/tmp/pelorin-dev-XXXXXX";
  orThrow(::mkdtemp(stageName) != nullptr, "mkdtemp");
  const std::string stage = stageName;
  try {
    orThrow(::mount("pelorin-dev", stage.c_str(), "tmpfs", MS_NOSUID, "mode=0755") == 0,
            "mount tmpfs");
    for (const fs::directory_entry& entry : fs::directory_iterator("/dev")) {
      const std::string name = entry.path().filename().string();
      const std::string copy = stage + "/" + name;
      // symlink_status does not follow links, so a link is recognised and copied as a link.
      const fs::file_status status = entry.symlink_status();
      if (fs::is_symlink(status)) {
        fs::create_symlink(fs::read_symlink(entry.path()), copy);
        continue;
      }
      if (fs::is_directory(status)) {
        fs::create_directory(copy);
        orThrow(
            ::mount(entry.path().c_str(), copy.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0,
            "bind " + entry.path().string());
      } else {
        // A bind mount needs an existing target, and an empty file serves for a device node.
        createEmptyFile(copy);
        orThrow(::mount(entry.path().c_str(), copy.c_str(), nullptr, MS_BIND, nullptr) == 0,
                "bind " + entry.path().string());
      }
    }
    for (const std::string& name : emptyFiles) {
      if (!fs::exists(stage + "/" + name)) createEmptyFile(stage + "/" + name);
    }
    orThrow(::mount(stage.c_str(), "/dev", nullptr, MS_MOVE, nullptr) == 0, "move onto /dev");
  } catch (...) {
    ::umount2(stage.c_str(), MNT_DETACH);
    ::rmdir(stage.c_str());
    throw;
  }
  ::rmdir(stage.c_str());
}

}  // namespace pelorin::testlab
