#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/model/agent_state.h"
#include "agent/protocol/agent_failure.h"
#include "agent/protocol/import_records.h"
#include "core/base/time_point.h"
#include "core/client/pelorin_client.h"
#include "core/platform/file_storing.h"
#include "core/sync/settings_document.h"

namespace pelorin {

// Export of the settings to a file and the two-step import of one: opening
// a file reads and checks it and keeps the document as the pending import,
// which the confirmation then hands to the daemon client. Lives on the main
// queue; files are read and written on its worker pool. A command refused
// before it starts throws an AgentFailure; one that fails later calls
// `failed`.
class SettingsTransfer : public std::enable_shared_from_this<SettingsTransfer> {
 public:
  using Clock = std::function<TimePoint()>;
  using Done = std::function<void()>;
  using Failed = std::function<void(AgentFailure)>;

  SettingsTransfer(std::shared_ptr<PelorinClient> client, std::shared_ptr<FileStoring> files,
                   Clock clock, std::function<void()> closeForms);

  // Writes every connection with its password or keys to `path` (mode
  // 0600) and answers the path as it was given.
  void exportSettings(const std::string& path, std::function<void(ExportReply)> done,
                      Failed failed);
  // Reads and checks the file; on success it becomes the pending import
  // (replacing an earlier one) and its preview is the answer. A failed open
  // keeps an earlier pending import.
  void openImport(const std::string& path, std::function<void(ImportPreview)> done, Failed failed);
  // Replaces the settings with the pending import. The pending import is
  // taken before anything waits: a failed confirmation needs a new open,
  // and a second confirmation meanwhile finds nothing.
  void confirmImport(Done done, Failed failed);
  void cancelImport() { pending_.reset(); }

  // The preview of the pending import, for the state.
  std::optional<ImportPreview> pendingPreview() const;

  static ImportPreview previewOf(const SettingsDocument& document, std::string fileName);

 private:
  struct Pending {
    SettingsDocument document;
    std::string fileName;
  };

  std::shared_ptr<PelorinClient> client_;
  std::shared_ptr<FileStoring> files_;
  Clock clock_;
  std::function<void()> closeForms_;
  std::optional<Pending> pending_;
};

}  // namespace pelorin
