#include "core/store/file_blob.h"

#include <stdexcept>

#include "core/store/damaged_file.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

constexpr std::uint32_t kFileBlobMode = 0600;
constexpr std::uint64_t kFileBlobMaxBytes = 1048576;

}  // namespace

FileBlob::FileBlob(FileStoring& files, std::string path, Clock clock, TimeZone zone)
    : files_(files), path_(std::move(path)), clock_(std::move(clock)), zone_(zone) {}

std::optional<Bytes> FileBlob::read() {
  try {
    return files_.readBytes(path_, kFileBlobMaxBytes);
  } catch (const FileStoreError& error) {
    throw std::runtime_error(error.userText());
  }
}

void FileBlob::write(std::span<const std::uint8_t> bytes) {
  try {
    const auto slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0)
      files_.createDirectory(path_.substr(0, slash), 0700);
    files_.write(bytes, path_, kFileBlobMode);
  } catch (const FileStoreError& error) {
    throw std::runtime_error(error.userText());
  }
}

std::string FileBlob::setAside() {
  const auto backup =
      setAsideDamagedFile(files_, path_, brokenCopyPath(path_, clock_(), zone_), kFileBlobMode);
  if (!backup) {
    throw std::runtime_error(
        tr("Ключ устройства не создан: файл %@ повреждён, и его не удалось отложить в сторону.",
           path_));
  }
  return *backup;
}

}  // namespace pelorin
