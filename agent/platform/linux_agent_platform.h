#pragma once

#include <memory>
#include <optional>
#include <string>

#include "agent/platform/agent_platform.h"
#include "core/dispatch/work_queue.h"
#include "core/platform/command_running.h"
#include "core/platform/file_storing.h"
#include "core/text/l10n.h"
#include "platform-linux/network/system_programs.h"

namespace pelorin {

// The agent's platform on Linux: web pages through xdg-open, the autostart
// entry in the user's autostart folder and the daemon's protection note in
// its run folder.
class LinuxAgentPlatform final : public AgentPlatform {
 public:
  struct Settings {
    std::string appVersion{};
    std::string siteHost{};
    std::string logDirectory{};
    std::optional<std::string> secretsStorageNote{};
    // The language the note was worded in: it is shown in the user's.
    AppLanguage secretsStorageNoteLanguage = L10n::language();
    std::string runDirectory = "/run/pelorin";
    std::string autostartDirectory{};
    std::string uiCommand = "pelorin-ui --background";
    std::string opener = systemProgramPath("xdg-open");
    // The exit-server script runner (ssh) and the folder of the exits'
    // known-hosts files; no runner: scripts cannot be run here.
    std::shared_ptr<ServerScriptRunning> scriptRunner{};
    std::string knownHostsDirectory{};
  };

  // `mainQueue` is where `open` answers; the opener runs on its workers
  // through `runner`, which carries the agent's child environment.
  LinuxAgentPlatform(Settings settings, WorkQueue& mainQueue,
                     std::shared_ptr<CommandRunning> runner, std::shared_ptr<FileStoring> files);

  // How long the opener may take.
  static constexpr double kOpenTimeLimitSeconds = 15;

  std::string name() const override { return "linux"; }
  std::string appVersion() const override { return settings_.appVersion; }
  std::string siteHost() const override { return settings_.siteHost; }
  std::string logDirectory() const override { return settings_.logDirectory; }
  bool launchAtLoginSupported() const override { return true; }
  bool launchAtLogin() const override;
  void setLaunchAtLogin(bool on) override;
  void open(const std::string& url, std::function<void(bool opened)> done) override;
  std::optional<ProtectionNoticeInfo> protectionNotice() const override;
  // The note in the current language, however it was worded when the
  // store was chosen (often before the interface gave the user's language).
  std::optional<std::string> secretsStorageNote() const override {
    if (!settings_.secretsStorageNote) return std::nullopt;
    return L10n::reword(*settings_.secretsStorageNote, settings_.secretsStorageNoteLanguage,
                        L10n::language());
  }
  // The runner's results come back on the main queue.
  std::shared_ptr<ServerScriptRunning> serverScriptRunner() override { return scriptRunner_; }
  // <knownHostsDirectory>/<exit id>; none without the folder.
  std::optional<std::string> serverKnownHostsFile(const UUID& exit) const override;

  const std::string& autostartPath() const { return autostartPath_; }
  // Replaces the note, worded in `language`, once the secrets store has
  // been chosen (main queue).
  void setSecretsStorageNote(std::optional<std::string> note, AppLanguage language) {
    settings_.secretsStorageNote = std::move(note);
    settings_.secretsStorageNoteLanguage = language;
  }

 private:
  Settings settings_;
  WorkQueue& mainQueue_;
  std::shared_ptr<CommandRunning> runner_;
  std::shared_ptr<FileStoring> files_;
  std::string autostartPath_;
  std::shared_ptr<ServerScriptRunning> scriptRunner_;
};

}  // namespace pelorin
