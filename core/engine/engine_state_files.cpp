/*
 * Keeps the engine's state, its secrets and the chosen language in files, the first two as compact
 * JSON. A state that does not decode simply reads as none, but secrets are guarded: a file that
 * does not read as secrets is moved aside, on reading and before writing alike, so that new
 * secrets do not replace it unseen. A failed write comes back to the caller as false or as a text
 * for the user.
 */
#include "core/engine/engine_state_files.h"

#include <cstdio>
#include <exception>
#include <system_error>

#include "core/base/bytes.h"
#include "core/base/text_trimming.h"
#include "core/base/utf8.h"
#include "core/json/describe_decoding_error.h"
#include "core/json/json_text.h"
#include "core/store/damaged_file.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Encoding and decoding share this one format; if they differed, stored dates would read back as
// other moments.
constexpr JSONDates kDates = JSONDates::secondsSince1970;

template <typename Record>
Record decodeDocument(std::string_view text) {
  JSONValue document = parseJSON(text);
  return JSONReader(document, kDates).decode<Record>();
}

// Why stored bytes do not read as secrets, for the user; none when they do.
std::optional<std::string> secretsDamage(const Bytes& bytes) {
  try {
    EngineStateFiles::decodeSecrets(toString(bytes));
    return std::nullopt;
  } catch (const JSONDecodeError& error) {
    return describeDecodingError(error);
  } catch (const std::exception&) {
    // Whatever is thrown besides a decode error is told to the user as the file not being JSON.
    return tr("это не JSON");
  }
}

}  // namespace

EngineStateFiles::EngineStateFiles(std::shared_ptr<FileStoring> files, std::string directory, Clock clock,
                                   TimeZone zone)
    : files_(std::move(files)), directory_(std::move(directory)), clock_(std::move(clock)), zone_(zone) {}

std::string EngineStateFiles::encodeState(const HelperState& state) {
  return writeCompactJSON(state.toJSON(kDates));
}

HelperState EngineStateFiles::decodeState(std::string_view text) { return decodeDocument<HelperState>(text); }

std::string EngineStateFiles::encodeSecrets(const SecretsBundle& secrets) {
  return writeCompactJSON(secrets.toJSON(kDates));
}

SecretsBundle EngineStateFiles::decodeSecrets(std::string_view text) {
  JSONValue document = parseJSON(text);
  JSONReader reader(document, kDates);
  // The top of the document has to be an object before the bundle is decoded from it.
  reader.expectObject();
  return reader.decode<SecretsBundle>();
}

std::optional<HelperState> EngineStateFiles::readState() {
  std::optional<std::string> text = files_->readText(statePath());
  if (!text) return std::nullopt;
  try {
    return decodeState(*text);
  } catch (const std::exception&) {
    // The caller gets the same none for a missing file and for text that does not decode; nothing
    // is set aside here.
    return std::nullopt;
  }
}

bool EngineStateFiles::writeState(const HelperState& state) {
  try {
    files_->writeText(encodeState(state), statePath(), kPrivateFileMode);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Ends in one of three ways: all fields empty when there is no file, secrets alone when it reads,
// or damage without secrets. With damage, setAsidePath stays none if the file could not be moved.
EngineStateFiles::SecretsRead EngineStateFiles::readSecrets() {
  const std::string path = secretsPath();
  SecretsRead result;
  std::optional<Bytes> bytes;
  try {
    bytes = files_->readBytes(path);
  } catch (const FileStoreError& error) {
    result.damage = tr("файл не читается: %@", std::error_code(error.code(), std::generic_category()).message());
  }
  if (!result.damage) {
    if (!bytes) return result;  // no file: nothing stored yet
    if (!isValidUTF8(toString(*bytes))) {
      result.damage = tr("это не JSON");
    } else if (auto damage = secretsDamage(*bytes)) {
      result.damage = std::move(damage);
    } else {
      // secretsDamage has just decoded these same bytes without an error, so this second decode
      // gives the value it threw away.
      result.secrets = decodeSecrets(toString(*bytes));
      return result;
    }
  }
  result.setAsidePath = setAside(path);
  return result;
}

std::optional<std::string> EngineStateFiles::writeSecrets(const SecretsBundle& secrets) {
  const std::string path = secretsPath();
  // Whatever lies there now must read as secrets, or be set aside first.
  bool damaged = false;
  try {
    std::optional<Bytes> bytes = files_->readBytes(path);
    // With no file the empty optional ends the && before it is dereferenced, and damaged stays
    // false: a first save sets nothing aside.
    damaged = bytes && (!isValidUTF8(toString(*bytes)) || secretsDamage(*bytes));
  } catch (const FileStoreError&) {
    damaged = true;
  }
  // Without a copy set aside the write is refused, since it would overwrite the damaged file.
  if (damaged && !setAside(path)) {
    return tr("Секреты не сохранены: файл %@ повреждён, и его не удалось отложить в сторону.", path);
  }
  try {
    files_->writeText(encodeSecrets(secrets), path, kPrivateFileMode);
    return std::nullopt;
  } catch (const std::exception& error) {
    return tr("Секреты не сохранены: %@", error.what());
  }
}

std::optional<AppLanguage> EngineStateFiles::readLanguage() {
  std::optional<std::string> text = files_->readText(languagePath());
  if (!text) return std::nullopt;
  return app_language::fromCode(std::string(trimText(*text, Trim::whitespace)));
}

bool EngineStateFiles::writeLanguage(AppLanguage language) {
  try {
    files_->writeText(app_language::code(language), languagePath(), kLanguageFileMode);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> EngineStateFiles::setAside(const std::string& path) {
  // The copy's name is built from the moment of this call, and it keeps the private mode because
  // it may still hold passwords.
  return setAsideDamagedFile(*files_, path, brokenCopyPath(path, clock_(), zone_), kPrivateFileMode);
}

}  // namespace pelorin
