#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/secrets/secret_tool_blob.h"
#include "core/store/blob_storing.h"
#include "core/store/file_blob.h"
#include "platform-linux/network/system_programs.h"
#include "platform-linux/process/input_command_running.h"

namespace pelorin {

// Where the agent keeps its two private records (the connection secrets and
// the device record), decided afresh at every start: in the desktop secret
// service when the user did not ask for a file, secret-tool is installed and
// the service answers; else in private files. A record still lying in its
// file from an earlier run is moved into the service (written, read back,
// compared, and only then the file deleted). Nothing here fails: every
// problem ends in a file store, a log line or the note for the user.
struct LinuxSecretsSetup {
  enum class Backend : std::uint8_t { secretService, file };

  struct Inputs {
    std::shared_ptr<InputCommandRunning> runner;
    std::string secretsFile;
    std::string deviceFile;
    bool fileChosen = false;  // the user asked for the file store (--secrets-file)
    std::string toolPath = systemProgramPath("secret-tool");
    // Whether a path names an executable file.
    std::function<bool(const std::string& path)> isExecutable;
  };

  // What became of one record's file.
  struct Migration {
    enum class Outcome : std::uint8_t { moved, bothPresent, leftInFile, nothingToMove };
    Outcome outcome = Outcome::nothingToMove;
    std::optional<std::string> log;
    std::optional<std::string> note;
    // The record stays on its file blob.
    bool usesFile() const { return outcome == Outcome::leftInFile; }
  };

  Backend backend = Backend::file;
  std::shared_ptr<BlobStoring> secrets;
  std::shared_ptr<BlobStoring> device;
  std::optional<std::string> note;
  std::vector<std::string> log;

  static LinuxSecretsSetup make(const Inputs& inputs);
  // Whether the secret service answers a lookup of an item nobody stores.
  static bool probe(InputCommandRunning& runner, const std::string& toolPath,
                    double timeoutSeconds);
  // Moves one record from its file into the service. `recordName` is the
  // record's name in the user's language, `path` the file's path.
  static Migration migrate(BlobStoring& file, SecretToolBlob& service,
                           const std::string& recordName, const std::string& path);

  // A private file blob (0600 in a 0700 folder) at the path.
  static std::shared_ptr<FileBlob> fileBlob(const std::string& path);
};

}  // namespace pelorin
