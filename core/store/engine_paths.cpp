/*
 * Supplies the service's fixed Linux directory table, a copy of it moved under another root, and
 * the creation of the three directories the service owns. Creation looks up path and mode by the
 * same enumerator and hands both to the file store; a failure comes back as text, not as an
 * exception.
 */
#include "core/store/engine_paths.h"

#include <exception>

#include "core/platform/file_storing.h"

namespace pelorin {

const EnginePaths& EnginePaths::linuxDefaults() {
  static const EnginePaths paths{
      .supportDirectory = "/var/lib/pelorin",
      .binDirectory = "/usr/lib/pelorin",
      .runDirectory = "/run/pelorin",
      .logDirectory = "/var/log/pelorin",
      .resolverDirectory = "/etc/resolver",
      .wireGuardSocketDirectory = "/var/run/wireguard",
  };
  return paths;
}

EnginePaths EnginePaths::underRoot(const std::string& root) const {
  // Every path in the Linux table starts with "/", so root "/tmp/t" and "/run/pelorin" join to
  // "/tmp/t/run/pelorin".
  return EnginePaths{
      .supportDirectory = root + supportDirectory,
      .binDirectory = root + binDirectory,
      .runDirectory = root + runDirectory,
      .logDirectory = root + logDirectory,
      .resolverDirectory = root + resolverDirectory,
      .wireGuardSocketDirectory = root + wireGuardSocketDirectory,
  };
}

std::uint32_t modeOf(EngineDirectory directory) {
  switch (directory) {
    case EngineDirectory::state:
      return 0700;
    case EngineDirectory::run:
      return 0755;
    case EngineDirectory::log:
      // Leaves the switch for the final return, which also gives a value outside the enumerators a
      // defined answer.
      break;
  }
  return 0750;
}

const std::string& pathOf(const EnginePaths& paths, EngineDirectory directory) {
  switch (directory) {
    case EngineDirectory::state:
      return paths.supportDirectory;
    case EngineDirectory::run:
      return paths.runDirectory;
    case EngineDirectory::log:
      break;
  }
  return paths.logDirectory;
}

std::optional<std::string> createEngineDirectory(FileStoring& files, const EnginePaths& paths,
                                                 EngineDirectory directory) {
  try {
    files.createDirectory(pathOf(paths, directory), modeOf(directory));
    return std::nullopt;
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
}

}  // namespace pelorin
