#include "testlab/engine/engine_lab.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pelorin::testlab {

std::string readFileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void writeFileText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

unsigned fileMode(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::vector<std::string> directoryEntries(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

EngineEnvironment::Members EngineLab::members(EngineEnvironment::Clock clock) const {
  EngineEnvironment::Members members;
  members.routes = routes;
  members.network = network;
  members.processes = processes;
  members.files = files;
  members.commands = commands;
  members.sockets = sockets;
  members.settings = settings;
  members.dns = dns;
  members.paths = paths;
  members.clock = std::move(clock);
  members.power = power;
  members.forti = forti;
  members.splitDNS = splitDNS;
  members.wireGuard = wireGuard;
  members.exitSharingNAT = exitSharingNAT;
  return members;
}

EngineEnvironment EngineLab::environment(EngineEnvironment::Clock clock) const {
  return EngineEnvironment::make(members(std::move(clock)));
}

std::shared_ptr<TunnelEngine> EngineLab::makeEngine(std::shared_ptr<WorkQueue> queue, EngineEnvironment::Clock clock,
                                                   std::string version) const {
  return TunnelEngine::make(environment(std::move(clock)), logs, std::move(version), std::move(queue));
}

}  // namespace pelorin::testlab
