#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/platform/command_running.h"

namespace pelorin {

// A pppd version: major, minor, patch.
struct PPPDVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;

  std::string text() const;

  friend auto operator<=>(const PPPDVersion&, const PPPDVersion&) = default;
  friend bool operator==(const PPPDVersion&, const PPPDVersion&) = default;
};

// Tells which pppd is installed. pppd is run ("--version", 5 s at most) only
// when its program file changed since the last answer (another inode or
// modification time); every other query costs one file status. Any thread
// may ask; the lock guards only the cached answer.
class PPPDInspector {
 public:
  // The identity of the program file: inode and modification time.
  struct Stamp {
    std::uint64_t inode = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  using StampReader = std::function<std::optional<Stamp>(const std::string& path)>;

  // The stamp reader defaults to the file's status.
  PPPDInspector(std::shared_ptr<CommandRunning> commands, std::string path, StampReader stamp = {});

  // The installed pppd's version, or none (missing, does not start, hangs,
  // prints no version).
  std::optional<PPPDVersion> version();

  // Whether openfortivpn must pass pppd the accept-remote option: pppd 2.5.0
  // and later need it; none when the version is not known.
  std::optional<bool> needsAcceptRemote();

  // The version in what pppd printed for "--version": the first word after
  // "pppd version " on the first line that gives at least two numbers.
  static std::optional<PPPDVersion> parseVersion(std::string_view output);

  // The file status stamp of a path, or none.
  static std::optional<Stamp> fileStamp(const std::string& path);

 private:
  std::shared_ptr<CommandRunning> commands_;
  std::string path_;
  StampReader stamp_;
  std::mutex lock_;
  std::optional<std::pair<Stamp, PPPDVersion>> cached_;
};

}  // namespace pelorin
