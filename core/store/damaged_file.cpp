/*
 * Guards a stored document against being overwritten when its content has not been taken in. load
 * reads and decodes the file, sets a damaged one aside under a dated name, and remembers a
 * fingerprint and whether the caller lacks the file's content. checkWrite reads the file again
 * before a save and either lets it go ahead or says why not. After the save, wrote must be called
 * so that the remembered state matches the new content.
 */
#include "core/store/damaged_file.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>

#include "core/base/utf8.h"
#include "core/json/describe_decoding_error.h"
#include "core/platform/system_error_text.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Size and hash stand in for the content, so the whole text need not be kept. The value is
// compared within the running process and not stored.
std::pair<std::size_t, std::size_t> contentFingerprint(std::string_view text) {
  return {text.size(), std::hash<std::string_view>()(text)};
}

StoredFileRead storedFile(StoredFileState state, std::string reason = {}) {
  return {state, std::move(reason)};
}

// Reads the file (at most `maxBytes`) and hands its text to `decode`, which
// throws when the text is not the document; `text` receives the file's text
// when it was read and decoded. A failure to allocate, in reading or in
// decoding, makes the file unreadable, not damaged.
StoredFileRead readAndDecode(FileStoring& files, const std::string& path, std::uint64_t maxBytes,
                             const GuardedDocumentFile::Decode& decode, std::string* text) {
  std::optional<Bytes> bytes;
  try {
    bytes = files.readBytes(path, maxBytes);
  } catch (const FileStoreError& error) {
    // Something other than a regular file at the path counts as damaged and may be moved away.
    // Other store errors may pass, so they leave the file where it is.
    const bool damaged = error.failure() == FileFailure::notRegularFile;
    return storedFile(damaged ? StoredFileState::damaged : StoredFileState::unreadable,
                      error.reasonText());
  } catch (const std::bad_alloc&) {
    return storedFile(StoredFileState::unreadable, systemErrorText(ENOMEM));
  }
  if (!bytes) return storedFile(StoredFileState::missing);
  std::string content = toString(*bytes);
  // Frees the raw bytes before decoding, so that a large document is not held twice.
  bytes.reset();
  if (!isValidUTF8(content)) return storedFile(StoredFileState::damaged, tr("это не JSON"));
  try {
    decode(content);
  } catch (const JSONDecodeError& error) {
    return storedFile(StoredFileState::damaged, describeDecodingError(error));
  } catch (const std::bad_alloc&) {
    // Must stand before the std::exception handler, which would also catch bad_alloc and report a
    // sound file as damaged.
    return storedFile(StoredFileState::unreadable, systemErrorText(ENOMEM));
  } catch (const std::exception&) {
    return storedFile(StoredFileState::damaged, tr("это не JSON"));
  }
  if (text != nullptr) *text = std::move(content);
  return storedFile(StoredFileState::read);
}

}  // namespace

// For config.json at 7:08:09 on 5 March 2024 in the given zone, the result is
// config.json.broken-20240305-070809. Two calls within one second give the same name.
std::string brokenCopyPath(const std::string& path, TimePoint when, const TimeZone& zone) {
  CivilTime time = zone.civil(when);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  return path + ".broken-" + stamp;
}

std::optional<std::string> setAsideDamagedFile(FileStoring& files, const std::string& path,
                                               const std::string& backup, std::uint32_t mode) {
  try {
    // Set aside within the same second already (copied, not moved): the copy
    // there keeps the same damage.
    if (files.exists(backup) && files.readBytes(backup, kMaxStoredDocumentBytes) ==
                                    files.readBytes(path, kMaxStoredDocumentBytes)) {
      return backup;
    }
  } catch (const std::exception&) {
  }
  // Moving without replacing protects an earlier backup that has the same name but other content.
  try {
    files.moveWithoutReplacing(path, backup);
    return backup;
  } catch (const std::exception&) {
  }
  // The second choice when the move fails: the damaged file stays at its path, but its bytes now
  // also exist in the copy, so the path may be written over.
  try {
    files.copyWithoutReplacing(path, backup, mode);
    return backup;
  } catch (const std::exception&) {
  }
  // No copy exists, so the file at the path may be the last one and callers must keep it.
  return std::nullopt;
}

GuardedDocumentFile::GuardedDocumentFile(std::string path, std::uint32_t mode,
                                         std::uint64_t maxBytes, Clock clock, TimeZone zone)
    : path_(std::move(path)),
      mode_(mode),
      maxBytes_(maxBytes),
      clock_(std::move(clock)),
      zone_(zone) {}

std::optional<std::string> GuardedDocumentFile::setAside(FileStoring& files) {
  return setAsideDamagedFile(files, path_, brokenCopyPath(path_, clock_(), zone_), mode_);
}

GuardedDocumentFile::Load GuardedDocumentFile::load(FileStoring& files, const Decode& decode) {
  Load result;
  std::string text;
  result.read = readAndDecode(files, path_, maxBytes_, decode, &text);
  // Forgotten before the outcome is looked at, so that after a missing, damaged or unreadable file
  // no old fingerprint lets a later check skip decoding.
  known_.reset();
  switch (result.read.state) {
    case StoredFileState::read:
      known_ = contentFingerprint(text);
      callerLacksFile_ = false;
      break;
    case StoredFileState::missing:
      callerLacksFile_ = false;
      break;
    case StoredFileState::damaged:
      result.backup = setAside(files);
      // With a backup the path is free to be written. Without one the caller has neither the
      // content nor a copy of it.
      callerLacksFile_ = !result.backup;
      break;
    case StoredFileState::unreadable:
      callerLacksFile_ = true;
      break;
  }
  return result;
}

// No value means that the write may go ahead. A damaged file is set aside here too, so this check
// can itself move the file.
std::optional<GuardedDocumentFile::WriteRefusal> GuardedDocumentFile::checkWrite(
    FileStoring& files, const Decode& decode) {
  // The content last read or written needs no second decoding.
  const Decode checked = [&](std::string_view text) {
    // An exception from decode passes through this wrapper to readAndDecode, which sorts it into
    // damaged or unreadable.
    if (!known_ || contentFingerprint(text) != *known_) decode(text);
  };
  StoredFileRead read = readAndDecode(files, path_, maxBytes_, checked, nullptr);
  switch (read.state) {
    case StoredFileState::missing:
      return std::nullopt;
    case StoredFileState::read:
      // The file reads well now, but the last load could not deliver it. Saving would replace
      // content that the caller has not seen, so it must load again first.
      if (callerLacksFile_) return WriteRefusal{Refusal::notLoaded, {}};
      return std::nullopt;
    case StoredFileState::damaged:
      // Setting aside is tried anew on each check, so a save refused earlier can succeed once a
      // backup can be made.
      if (setAside(files)) return std::nullopt;
      return WriteRefusal{Refusal::damagedKept, std::move(read.reason)};
    case StoredFileState::unreadable:
      break;
  }
  return WriteRefusal{Refusal::unreadable, std::move(read.reason)};
}

// To be called after a successful write with the exact text written. The next check then skips
// decoding if the file is unchanged, and an earlier notLoaded state ends.
void GuardedDocumentFile::wrote(std::string_view text) {
  known_ = contentFingerprint(text);
  callerLacksFile_ = false;
}

}  // namespace pelorin
