#include "platform-linux/process/linux_process_inspector.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace pelorin {

LinuxProcessInspector::LinuxProcessInspector(std::string procRoot, std::string binDirectory,
                                             SignalSender sendSignal,
                                             std::vector<std::string> programFiles)
    : procRoot_(std::move(procRoot)),
      binDirectory_(std::move(binDirectory)),
      sendSignal_(std::move(sendSignal)),
      programFiles_(std::move(programFiles)) {
  if (!binDirectory_.empty() && binDirectory_.back() == '/') binDirectory_.pop_back();
  if (!sendSignal_) sendSignal_ = [](std::int32_t pid, int signal) { return ::kill(pid, signal); };
}

std::optional<std::string> LinuxProcessInspector::executablePath(
    std::int32_t processIdentifier) const {
  const std::string link = procRoot_ + "/" + std::to_string(processIdentifier) + "/exe";
  std::array<char, 4096> buffer{};
  const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() >= kDeleted.size() &&
      path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

bool LinuxProcessInspector::terminateLeftover(std::int32_t processIdentifier,
                                              const std::vector<std::string>& programNames) {
  if (processIdentifier < 2) return false;
  const std::optional<std::string> path = executablePath(processIdentifier);
  if (!path) return false;
  const std::size_t slash = path->rfind('/');
  if (slash == std::string::npos) return false;
  if (path->substr(0, slash) != binDirectory_ &&
      std::find(programFiles_.begin(), programFiles_.end(), *path) == programFiles_.end()) {
    return false;
  }
  const std::string name = path->substr(slash + 1);
  if (std::find(programNames.begin(), programNames.end(), name) == programNames.end()) return false;
  return sendSignal_(processIdentifier, SIGTERM) == 0;
}

}  // namespace pelorin
