#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/store/blob_storing.h"
#include "platform-linux/process/input_command_running.h"

namespace pelorin {

// One record kept in the desktop secret service (GNOME Keyring, KWallet...)
// through the command-line tool secret-tool: the record's bytes are the
// secret of the one item with the store's attributes. Every operation runs
// the tool afresh, within the time limit, and fails with
// VaultError::unavailable and a text that says what went wrong (a locked
// keyring, no secret service in the session, a missing tool...).
class SecretToolBlob final : public BlobStoring {
 public:
  // The tool cuts a secret read from its input at 8 KiB; longer records are
  // refused before it runs.
  static constexpr std::size_t kMaxRecordBytes = 8000;

  SecretToolBlob(std::shared_ptr<InputCommandRunning> runner, std::string executable,
                 const std::vector<std::pair<std::string, std::string>>& attributes,
                 std::string label, double timeoutSeconds);

  // The connection secrets: service "pelorin", kind "secrets".
  static std::shared_ptr<SecretToolBlob> connectionSecrets(
      std::shared_ptr<InputCommandRunning> runner, std::string executable);
  // The device record: service "pelorin", kind "device".
  static std::shared_ptr<SecretToolBlob> deviceRecord(std::shared_ptr<InputCommandRunning> runner,
                                                      std::string executable);

  // The secret without its trailing line feeds; none when the service has
  // no such item (or only an empty one).
  std::optional<Bytes> read() override;
  void write(std::span<const std::uint8_t> bytes) override;
  // A secret-service item cannot be moved aside: always throws.
  std::string setAside() override;
  // Removes every item with the store's attributes.
  void clear();

  // The text of a failed run.
  static std::string failureText(int status, const std::string& errorOutput, double timeoutSeconds);

  const std::vector<std::string>& attributes() const { return attributes_; }

 private:
  CommandResult run(std::vector<std::string> arguments, const std::string* input);

  std::shared_ptr<InputCommandRunning> runner_;
  std::string executable_;
  std::vector<std::string> attributes_;  // name, value, name, value...
  std::string label_;
  double timeout_;
};

}  // namespace pelorin
