#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/protocol/command_records.h"
#include "core/base/bytes.h"
#include "core/dispatch/work_queue.h"
#include "core/drafts/exit_draft.h"
#include "core/drafts/profile_draft.h"
#include "core/platform/file_storing.h"

namespace pelorin {

// Turning what the user already has (an exit code or WireGuard text, pasted
// or in a file; openfortivpn configuration files) into new, unsaved drafts
// with the notes their forms show. Nothing here opens a form or saves.
namespace ConnectionImports {

// Neither kind of file is ever this long: anything longer is refused while
// it is read, never read whole.
inline constexpr std::uint64_t kMaxFileBytes = 65536;

// Why a file to import was not read.
struct ReadFailure {
  enum class Kind : std::uint8_t {
    notAbsolute,  // the path does not start with "/"
    tooLarge,     // more than kMaxFileBytes
    unreadable,   // missing, not a regular file, no right to read...
  };
  Kind kind = Kind::unreadable;
  std::string reason;  // for unreadable: why, in the current language
  friend bool operator==(const ReadFailure&, const ReadFailure&) = default;
};
using ReadResult = std::variant<Bytes, ReadFailure>;

// Reads one file to import: only a regular file (a FIFO, socket or device
// is refused at once, without waiting for it), stopping one byte past the
// limit. Blocks: call it off the main queue.
ReadResult readFile(FileStoring& files, const std::string& path);

// Reads the files one after another in one job on the queue's workers and
// hands the results, in the order of `paths`, back on the main queue.
void readFilesOffMain(WorkQueue& queue, std::shared_ptr<FileStoring> files,
                      std::vector<std::string> paths,
                      std::function<void(std::vector<ReadResult>)> done);

// A new exit draft from an import.
struct ImportedExit {
  ExitDraft draft;
  bool importedWithoutKey = false;  // the draft holds a private key made here
  // The networks the import keeps out of the tunnel, as it gives them; the
  // form that opens checks them as own-set entries.
  std::vector<std::string> excludedRoutes;
};
// The draft, or the problem to show instead (nothing is opened then).
using ExitImportOutcome = std::variant<ImportedExit, std::string>;

// Parses an exit code or WireGuard text into a new exit draft (synced as new
// items are, `synced`). `makePrivateKey` is called when the text carries no
// client key.
ExitImportOutcome importExitText(std::string_view text, bool synced,
                                 const std::function<std::string()>& makePrivateKey);

// The whole exit import of a request: a non-empty `text` is imported as it
// is (the path then is not touched); otherwise the file at `path` is read
// off the main queue and its bytes, invalid UTF-8 replaced, are imported.
// Without either the empty text is parsed (and refused as empty). `done`
// runs on the main queue.
void importExit(WorkQueue& queue, std::shared_ptr<FileStoring> files, const ExitImportArgs& args,
                bool synced, std::function<std::string()> makePrivateKey,
                std::function<void(ExitImportOutcome)> done);

// A new internal-connection draft from one openfortivpn file.
struct ImportedProfile {
  ProfileDraft draft;
  std::string importedFrom;        // the file's name
  std::string carried;             // what the file gave, as the form's note names it
  std::vector<std::string> notes;  // settings of the file that were not taken over
};
struct FortiImportResult {
  std::vector<ImportedProfile> created;  // in the order of the paths
  std::vector<std::string> problems;     // one line per file not taken, "«name»: why"
};

// The drafts of files already read (`results[i]` for `paths[i]`).
FortiImportResult importFortiFiles(const std::vector<std::string>& paths,
                                   const std::vector<ReadResult>& results, bool synced);

// The most openfortivpn files one request imports. A person picks a handful;
// a list far longer is refused whole, before any file is read, so that one
// request can neither open forms without end nor hold the workers reading.
inline constexpr std::size_t kMaxFortiFiles = 100;

// Reads every path off the main queue and imports each readable one; `done`
// runs on the main queue. An empty list gives an empty result; a list longer
// than kMaxFortiFiles gives one problem line and nothing else, at once.
void importForti(WorkQueue& queue, std::shared_ptr<FileStoring> files,
                 std::vector<std::string> paths, bool synced,
                 std::function<void(FortiImportResult)> done);

}  // namespace ConnectionImports
}  // namespace pelorin
