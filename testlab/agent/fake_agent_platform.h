#pragma once

// The agent's platform for tests: a Linux desktop with fixed names, whose
// answers are plain fields a test sets. Opening a link is recorded; a
// launch-at-login change fails when `refuseLaunchAtLogin` is set. Test code
// only.

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/platform/agent_platform.h"
#include "core/platform/file_storing.h"

namespace pelorin::testlab {

class FakeAgentPlatform final : public AgentPlatform {
 public:
  std::string name() const override { return "linux"; }
  std::string appVersion() const override { return "2.3.28"; }
  std::string siteHost() const override { return ""; }
  std::string logDirectory() const override { return logFolder; }
  bool launchAtLoginSupported() const override { return launchAtLoginWorks; }
  bool launchAtLogin() const override { return autostart; }
  void setLaunchAtLogin(bool on) override {
    if (refuseLaunchAtLogin) {
      throw FileStoreError("/home/u/.config/autostart/pelorin.desktop", "write", EACCES);
    }
    autostart = on;
  }
  void open(const std::string& url, std::function<void(bool)> done) override {
    opened.push_back(url);
    done(browserWorks);
  }
  std::optional<ProtectionNoticeInfo> protectionNotice() const override { return notice; }
  std::optional<std::string> secretsStorageNote() const override { return secretsNote; }
  std::shared_ptr<ServerScriptRunning> serverScriptRunner() override { return scriptRunner; }
  std::optional<std::string> serverKnownHostsFile(const UUID& exit) const override {
    return "/home/u/.config/pelorin/known_hosts/" + exit.text();
  }

  std::string logFolder = "/var/log/pelorin";
  bool launchAtLoginWorks = false;
  bool autostart = false;
  bool refuseLaunchAtLogin = false;
  bool browserWorks = false;
  std::vector<std::string> opened;
  std::optional<ProtectionNoticeInfo> notice;
  std::optional<std::string> secretsNote;
  std::shared_ptr<ServerScriptRunning> scriptRunner;
};

}  // namespace pelorin::testlab
