#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/civil_time.h"
#include "core/base/time_point.h"
#include "core/platform/file_storing.h"

namespace pelorin {

// The largest JSON document the stores read. The daemon takes requests of at
// most 8 MiB, so no configuration it can apply comes near this even
// pretty-printed; a longer file is refused before it is read.
inline constexpr std::uint64_t kMaxStoredDocumentBytes = 16 * 1048576;

// How reading a stored JSON document went. The one rule for every store:
// - missing: no file at the path;
// - read: the file was read and decoded;
// - damaged: the file was read and does not decode (not UTF-8, not JSON,
//   not the record), or no regular file lies at the path (a folder, FIFO,
//   socket or device);
// - unreadable: the system did not hand the file over (permissions, EMFILE,
//   ENFILE, ENOMEM, EIO, EAGAIN and the like), or it is longer than the
//   limit. Nothing is known about its content: it is never set aside and
//   never written over.
enum class StoredFileState : unsigned char { missing, read, damaged, unreadable };

struct StoredFileRead {
  StoredFileState state = StoredFileState::missing;
  // damaged: what is wrong ("это не JSON", a decoding error's place and
  // kind, "это не обычный файл"); unreadable: why ("нет прав доступа",
  // "файл больше 16 МиБ"). One line for the user.
  std::string reason;
};

// Where a damaged file is set aside: "<path>.broken-YYYYMMDD-HHMMSS" in the
// given zone's calendar.
std::string brokenCopyPath(const std::string& path, TimePoint when, const TimeZone& zone);

// Sets a damaged file aside under `backup` without ever replacing anything:
// moved when it can be, else copied with `mode`. A copy made there earlier
// with the same bytes counts as done. Returns the backup's path, or none when
// the file could not be set aside (then it must not be written over).
std::optional<std::string> setAsideDamagedFile(FileStoring& files, const std::string& path,
                                               const std::string& backup, std::uint32_t mode);

// A JSON document that a store reads as a whole and replaces as a whole, and
// never writes over something its caller has not seen:
// - `load` reads the file and sets a damaged one aside;
// - `checkWrite` looks at what lies there before every write, loaded or not.
//   A missing or readable file may be replaced; a damaged one is set aside
//   first. Refused: an unreadable file, a damaged one that cannot be set
//   aside, and a readable file while the caller runs without it (the last
//   load left a file in place that it could not read or set aside): the
//   caller must load again.
// No lock: its owner serialises the calls.
class GuardedDocumentFile {
 public:
  using Clock = std::function<TimePoint()>;
  using Decode = std::function<void(std::string_view text)>;

  struct Load {
    StoredFileRead read;
    std::optional<std::string>
        backup;  // damaged: where the file now lies, none when it still lies in place
  };

  enum class Refusal : unsigned char {
    damagedKept,  // damaged, and it could not be set aside
    unreadable,   // `reason` says why
    notLoaded,    // readable now, but the caller runs without it
  };
  struct WriteRefusal {
    Refusal refusal;
    std::string reason;
  };

  GuardedDocumentFile(std::string path, std::uint32_t mode, std::uint64_t maxBytes, Clock clock,
                      TimeZone zone);

  const std::string& path() const { return path_; }

  Load load(FileStoring& files, const Decode& decode);
  // None when the write may go ahead (a damaged file has then been set aside).
  std::optional<WriteRefusal> checkWrite(FileStoring& files, const Decode& decode);
  // Tells the guard that `text` is now the file's content.
  void wrote(std::string_view text);

 private:
  std::optional<std::string> setAside(FileStoring& files);

  const std::string path_;
  const std::uint32_t mode_;
  const std::uint64_t maxBytes_;
  Clock clock_;
  TimeZone zone_;
  bool callerLacksFile_ = false;  // the last load left a file in place that the caller did not get
  // The size and hash of the content last read or written, so an unchanged
  // file is not decoded again before each write.
  std::optional<std::pair<std::size_t, std::size_t>> known_;
};

}  // namespace pelorin
