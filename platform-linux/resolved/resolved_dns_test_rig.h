#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/store/local_file_store.h"
#include "platform-linux/process/posix_command_runner.h"
#include "platform-linux/resolved/resolved_dns_manager.h"
#include "testlab/fake_system_tool.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin {

using testlab::fileMode;

// The fake resolvectl's state of one link; null when it has none of that name.
inline JSONValue linkOf(const testlab::FakeSystemTool& tool, const std::string& link) {
  const JSONValue state = tool.state();
  for (const auto& item : state.at("links")) {
    if (item.at("name") == link) return item;
  }
  return nullptr;
}

// One "daemon run" of the systemd-resolved DNS manager and its two parts over
// the fake resolvectl and a state file under a test root. Several runs over
// one root stand for a daemon started again after a crash.
struct ResolvedRun {
  // `runner` runs resolvectl (the product's own runner when none is given).
  ResolvedRun(const testlab::FakeSystemTool& resolvectl, const std::string& stateFile,
              std::vector<std::string> physical, std::shared_ptr<CommandRunning> runner = nullptr)
      : store(DNSStateStore::load(std::make_shared<LocalFileStore>(), stateFile, logger())) {
    LinuxTools tools;
    tools.resolvectl = resolvectl.path();
    if (!runner) runner = std::make_shared<PosixCommandRunner>();
    client =
        std::make_shared<ResolvedClient>(runner, tools, logger(), std::chrono::steady_clock::now,
                                         [this](double seconds) { pauses.push_back(seconds); });
    stack = std::make_shared<DNSStackProbe>(
        runner, tools, [] { return std::optional<std::string>("nameserver 127.0.0.53\n"); });
    exitDNS = std::make_shared<ResolvedExitDNS>(
        client, store, stack, [physical] { return physical; }, logger());
    splitDNS = std::make_shared<ResolvedSplitDNS>(client, store, stack, logger());
    dns = std::make_shared<ResolvedDNSManager>(splitDNS, exitDNS);
  }

  std::function<void(const std::string&)> logger() {
    return [this](const std::string& line) { log.push_back(line); };
  }

  std::vector<std::string> log;
  std::vector<double> pauses;
  std::shared_ptr<DNSStateStore> store;
  std::shared_ptr<ResolvedClient> client;
  std::shared_ptr<DNSStackProbe> stack;
  std::shared_ptr<ResolvedExitDNS> exitDNS;
  std::shared_ptr<ResolvedSplitDNS> splitDNS;
  // The two above as the engine sees them.
  std::shared_ptr<ResolvedDNSManager> dns;
};

}  // namespace pelorin
