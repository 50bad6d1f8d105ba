/*
 * Reads, writes and sets aside one record file through a FileStoring, turning the store's errors
 * into translated messages for the user. The blob caches nothing, so each call goes to the store
 * again. The store is held by reference and must outlive the blob.
 */
#include "core/store/file_blob.h"

#include <limits>
#include <stdexcept>

#include "core/store/damaged_file.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

constexpr std::uint32_t kFileBlobMode = 0600;
// A record is read whole, whatever its size.
constexpr std::uint64_t kFileBlobMaxBytes = std::numeric_limits<std::uint64_t>::max();

}  // namespace

FileBlob::FileBlob(FileStoring& files, std::string path, Clock clock, TimeZone zone)
    : files_(files), path_(std::move(path)), clock_(std::move(clock)), zone_(zone) {}

std::optional<Bytes> FileBlob::read() {
  try {
    return files_.readBytes(path_, kFileBlobMaxBytes);
  } catch (const FileStoreError&) {
    throw std::runtime_error(tr("файл %@ не читается: проверьте права", path_));
  }
}

void FileBlob::write(std::span<const std::uint8_t> bytes) {
  try {
    const auto slash = path_.rfind('/');
    // A bare name has no folder to make, and for "/x" the folder part would be the empty text, so
    // both skip this step.
    if (slash != std::string::npos && slash > 0)
      files_.createDirectory(path_.substr(0, slash), 0700);
    files_.write(bytes, path_, kFileBlobMode);
  } catch (const FileStoreError& error) {
    // The store's line says what failed where: "mkdir /home/a/.config: ...".
    throw std::runtime_error(tr("файл %@ не записан: %@", path_, std::string(error.what())));
  }
}

std::string FileBlob::setAside() {
  const auto backup =
      setAsideDamagedFile(files_, path_, brokenCopyPath(path_, clock_(), zone_), kFileBlobMode);
  // Throwing here keeps a caller from going on as if the damaged file were out of the way.
  if (!backup) {
    throw std::runtime_error(
        tr("Ключ устройства не создан: файл %@ повреждён, и его не удалось отложить в сторону.",
           path_));
  }
  return *backup;
}

}  // namespace pelorin
