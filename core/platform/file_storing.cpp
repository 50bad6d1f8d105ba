#include "core/platform/file_storing.h"

#include <system_error>

#include "core/base/utf8.h"

namespace pelorin {

namespace {

std::string describe(const std::string& path, const std::string& operation, int code) {
  return operation + " " + path + ": " + std::error_code(code, std::generic_category()).message();
}

}  // namespace

FileStoreError::FileStoreError(std::string path, std::string operation, int code)
    : std::runtime_error(describe(path, operation, code)),
      path_(std::move(path)),
      operation_(std::move(operation)),
      code_(code) {}

std::optional<std::string> FileStoring::readText(const std::string& path) {
  std::optional<Bytes> bytes;
  try {
    bytes = readBytes(path);
  } catch (const FileStoreError&) {
    return std::nullopt;
  }
  if (!bytes) return std::nullopt;
  std::string text = toString(*bytes);
  if (!isValidUTF8(text)) return std::nullopt;
  return text;
}

}  // namespace pelorin
