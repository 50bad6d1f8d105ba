#include "platform-linux/process/linux_process_inspector.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <thread>

namespace pelorin {

LinuxProcessInspector::LinuxProcessInspector(std::string procRoot, std::string binDirectory,
                                             SignalSender sendSignal,
                                             std::vector<std::string> programFiles, Grace grace)
    : procRoot_(std::move(procRoot)),
      binDirectory_(std::move(binDirectory)),
      sendSignal_(std::move(sendSignal)),
      programFiles_(std::move(programFiles)),
      grace_(grace) {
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

std::optional<std::uint64_t> LinuxProcessInspector::startOf(std::int32_t processIdentifier) {
  return readStart(processIdentifier);
}

std::optional<std::uint64_t> LinuxProcessInspector::readStart(
    std::int32_t processIdentifier) const {
  if (processIdentifier < 2) return std::nullopt;
  std::ifstream file(procRoot_ + "/" + std::to_string(processIdentifier) + "/stat");
  std::string stat;
  if (!file || !std::getline(file, stat)) return std::nullopt;
  // The program's name, in parentheses second, may hold spaces and
  // parentheses of its own: the fields are counted after the last ")".
  const std::size_t name = stat.rfind(')');
  if (name == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name + 1));
  std::string field;
  // The state is the third field; the start the 22nd.
  for (int number = 3; number <= 22; ++number) {
    if (!(fields >> field)) return std::nullopt;
  }
  if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos ||
      field.size() > 19)
    return std::nullopt;
  return std::stoull(field);
}

std::optional<std::string> LinuxProcessInspector::ownProgram(
    std::int32_t processIdentifier, const std::vector<std::string>& programNames,
    std::optional<std::uint64_t> started) const {
  if (processIdentifier < 2) return std::nullopt;
  // A later process given the same id is not the one recorded.
  if (started && readStart(processIdentifier) != started) return std::nullopt;
  const std::optional<std::string> path = executablePath(processIdentifier);
  if (!path) return std::nullopt;
  const std::size_t slash = path->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string name = path->substr(slash + 1);
  if (std::find(programNames.begin(), programNames.end(), name) == programNames.end())
    return std::nullopt;
  if (path->substr(0, slash) == binDirectory_ ||
      std::find(programFiles_.begin(), programFiles_.end(), *path) != programFiles_.end()) {
    return name;
  }
  // The path may be written from another namespace's root: the file itself
  // then tells. The process that started when the ledger says (its start
  // read back above) also is ours when the path, seen from a root that
  // lies below its own (a chroot), ends in the program file: the file may
  // then stand in another mount of it, which stat tells apart.
  const auto runs = [&](const std::string& file) {
    return runsFile(processIdentifier, file) || (started && path->ends_with(file));
  };
  if (runs(binDirectory_ + "/" + name)) return name;
  for (const std::string& file : programFiles_) {
    if (file.ends_with("/" + name) && runs(file)) return name;
  }
  return std::nullopt;
}

bool LinuxProcessInspector::runsFile(std::int32_t processIdentifier,
                                     const std::string& path) const {
  struct stat running {};
  struct stat expected {};
  const std::string link = procRoot_ + "/" + std::to_string(processIdentifier) + "/exe";
  return ::stat(link.c_str(), &running) == 0 && ::stat(path.c_str(), &expected) == 0 &&
         running.st_dev == expected.st_dev && running.st_ino == expected.st_ino;
}

bool LinuxProcessInspector::goneWithin(std::int32_t processIdentifier,
                                       const std::vector<std::string>& programNames,
                                       std::optional<std::uint64_t> started,
                                       std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (ownProgram(processIdentifier, programNames, started)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

LeftoverEnding LinuxProcessInspector::endLeftover(std::int32_t processIdentifier,
                                                  const std::vector<std::string>& programNames,
                                                  std::optional<std::uint64_t> started) {
  const auto ours = [&] { return ownProgram(processIdentifier, programNames, started); };
  const std::optional<std::string> program = ours();
  if (!program) return {};
  const auto ending = [&](LeftoverEnding::Outcome outcome) {
    return LeftoverEnding{outcome, *program};
  };
  // A stopped process (SIGSTOP, a debugger's) takes its SIGTERM only once
  // it goes on: SIGCONT follows, as systemd sends it.
  if (sendSignal_(processIdentifier, SIGTERM) == 0 && ours())
    sendSignal_(processIdentifier, SIGCONT);
  if (goneWithin(processIdentifier, programNames, started, grace_.afterTerm))
    return ending(LeftoverEnding::Outcome::ended);
  // Checked again just before: the id may have gone to another program.
  if (!ours()) return ending(LeftoverEnding::Outcome::ended);
  sendSignal_(processIdentifier, SIGKILL);
  if (goneWithin(processIdentifier, programNames, started, grace_.afterKill))
    return ending(LeftoverEnding::Outcome::ended);
  return ending(LeftoverEnding::Outcome::stillRunning);
}

}  // namespace pelorin
