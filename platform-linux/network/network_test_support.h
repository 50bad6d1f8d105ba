#pragma once

#include <filesystem>
#include <string>

#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin {

// A sysfs interface directory under a test root: `type` written as given,
// a `device` entry when it has hardware, a `phy80211` entry for Wi-Fi and
// a `uevent` text.
inline void addSysfsInterface(const testlab::TempDirectory& root, const std::string& name,
                              const std::string& type, bool device, bool wireless = false,
                              const std::string& uevent = "") {
  const std::string folder = root.file(name);
  std::filesystem::create_directories(folder);
  if (!type.empty()) testlab::writeWholeFile(folder + "/type", type);
  if (device) std::filesystem::create_directories(folder + "/device");
  if (wireless) std::filesystem::create_directories(folder + "/phy80211");
  if (!uevent.empty()) testlab::writeWholeFile(folder + "/uevent", uevent);
}

}  // namespace pelorin
