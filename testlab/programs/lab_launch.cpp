// Starts a program in a mount namespace of its own, prepared so that a
// service run in a lab namespace neither sees nor touches the machine's
// files: devices this kernel lacks appear as empty files in a private copy
// of /dev, chosen folders are empty tmpfs mounts, chosen files stand in for
// others (bind mounts: a resolv.conf of the lab's), and the programs of a
// tools folder stand in /usr/bin beside the machine's own (read-only
// overlay).
// Run it inside the lab's network namespace (`ip netns exec NS ...`); it
// replaces itself with the program, so the program keeps its pid.
//
//   pelorin-lab-launch [--device NAME]... [--private DIR]... [--bind FILE=TARGET]...
//                      [--tools DIR] -- PROGRAM [ARGUMENT]...

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testlab/private_devices.h"

namespace {

int usage() {
  std::fputs(
      "usage: pelorin-lab-launch [--device NAME]... [--private DIR]... [--bind FILE=TARGET]... "
      "[--tools DIR] -- PROGRAM [ARGUMENT]...\n",
      stderr);
  return 64;
}

void orThrow(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A folder name that overlayfs takes as one layer: absolute, without the
// characters its option syntax gives a meaning.
bool isPlainFolder(const std::string& path) {
  return path.starts_with("/") && path.find_first_of(":,\\") == std::string::npos &&
         std::filesystem::is_directory(path);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> devices, privateFolders;
  std::vector<std::pair<std::string, std::string>> binds;
  std::string tools;
  int index = 1;
  for (; index < argc; ++index) {
    const std::string word = argv[index];
    if (word == "--") {
      ++index;
      break;
    }
    if (index + 1 >= argc) return usage();
    const std::string value = argv[++index];
    if (word == "--device") {
      if (value.empty() || value.find('/') != std::string::npos) return usage();
      devices.push_back(value);
    } else if (word == "--private") {
      if (!value.starts_with("/")) return usage();
      privateFolders.push_back(value);
    } else if (word == "--bind") {
      const auto equals = value.find('=');
      if (equals == std::string::npos || !value.starts_with("/") ||
          value.compare(equals + 1, 1, "/") != 0) {
        return usage();
      }
      binds.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else if (word == "--tools") {
      if (!isPlainFolder(value)) return usage();
      tools = value;
    } else {
      return usage();
    }
  }
  if (index >= argc) return usage();

  try {
    // Always a mount namespace of its own, with or without extra devices.
    pelorin::testlab::enterPrivateDevices(devices);
    for (const std::string& folder : privateFolders) {
      std::filesystem::create_directories(folder);
      orThrow(
          ::mount("pelorin-lab", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0,
          "mount tmpfs on " + folder);
    }
    for (const auto& [file, target] : binds) {
      orThrow(::mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0,
              "bind " + file + " on " + target);
    }
    if (!tools.empty()) {
      const std::string options = "lowerdir=" + tools + ":/usr/bin";
      orThrow(::mount("pelorin-lab-tools", "/usr/bin", "overlay", MS_RDONLY, options.c_str()) == 0,
              "overlay on /usr/bin");
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pelorin-lab-launch: %s\n", error.what());
    return 71;
  }
  ::execvp(argv[index], argv + index);
  std::fprintf(stderr, "pelorin-lab-launch: %s: %s\n", argv[index], std::strerror(errno));
  return 127;
}
