#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/ssh/server_script_running.h"
#include "core/base/uuid.h"
#include "core/json/json_value.h"

namespace pelorin {

// The daemon's note that it removed the protection of a running exit after
// it failed: its first non-empty line and the whole text.
struct ProtectionNoticeInfo {
  std::string headline;
  std::string text;

  JSONValue toJSON(JSONDates dates) const;
  friend bool operator==(const ProtectionNoticeInfo&, const ProtectionNoticeInfo&) = default;
};

// What the agent's core needs of the operating system. Everything but
// `open` runs on the main executor and returns at once.
class AgentPlatform {
 public:
  virtual ~AgentPlatform() = default;

  virtual std::string name() const = 0;
  virtual std::string appVersion() const = 0;
  virtual std::string siteHost() const = 0;
  // The daemon's log folder; empty when there is none.
  virtual std::string logDirectory() const = 0;
  virtual bool launchAtLoginSupported() const = 0;
  // Read afresh on every call.
  virtual bool launchAtLogin() const = 0;
  // Throws an error whose text is for the user (FileStoreError::userText).
  virtual void setLaunchAtLogin(bool on) = 0;
  // Opens a web address in the user's browser; `done` gets whether a
  // browser was started, later, on the main executor. Never fails.
  virtual void open(const std::string& url, std::function<void(bool opened)> done) = 0;
  virtual std::optional<ProtectionNoticeInfo> protectionNotice() const = 0;
  virtual std::optional<std::string> secretsStorageNote() const = 0;

  // The runner of exit-server scripts over SSH; none where the platform has
  // none. A run it starts calls its `onFinished` on the main executor.
  virtual std::shared_ptr<ServerScriptRunning> serverScriptRunner() { return nullptr; }
  // The file where the key of an exit's server is recorded on first contact
  // and checked on every later one; none: ssh's own known-hosts file.
  virtual std::optional<std::string> serverKnownHostsFile(const UUID& exit) const {
    (void)exit;
    return std::nullopt;
  }
};

}  // namespace pelorin
