#pragma once

#include <functional>
#include <string>

#include "core/base/civil_time.h"
#include "core/base/time_point.h"
#include "core/platform/file_storing.h"
#include "core/store/blob_storing.h"

namespace pelorin {

// A record kept whole in one private file (mode 0600, its folder made 0700
// when missing), read whole whatever its size. Failures throw
// std::runtime_error with a text for the user: "файл %@ не читается:
// проверьте права", or "файл %@ не записан: %@" with the file store's line
// (the step, the path and the system's error).
class FileBlob : public BlobStoring {
 public:
  using Clock = std::function<TimePoint()>;

  FileBlob(FileStoring& files, std::string path, Clock clock, TimeZone zone);

  std::optional<Bytes> read() override;
  void write(std::span<const std::uint8_t> bytes) override;
  // Moves the file to "<path>.broken-YYYYMMDD-HHMMSS" (copies it when it
  // cannot be moved) and returns that path.
  std::string setAside() override;

 private:
  FileStoring& files_;
  std::string path_;
  Clock clock_;
  TimeZone zone_;
};

}  // namespace pelorin
