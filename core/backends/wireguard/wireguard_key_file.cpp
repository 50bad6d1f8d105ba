/*
 * Hands a peer's keys to `wg setconf` in a file that exists only around the run. Keys are checked
 * first, then the file is written, the text in memory wiped, wg run and the file removed; failures
 * before the run come back as a TunnelFailure, anything later as wg's own result.
 */
#include "core/backends/wireguard/wireguard_key_file.h"

#include "core/crypto/secure_random.h"
#include "core/text/l10n.h"

namespace pelorin::WireGuardKeyFile {

namespace {

constexpr std::uint32_t kFolderMode = 0700;
constexpr std::uint32_t kFileMode = 0600;
constexpr double kSetconfLimitSeconds = 10;

TunnelFailure samePair(const std::string& text) {
  return TunnelFailure{text, text};
}

}  // namespace

std::string folder(const std::string& runDirectory) {
  return runDirectory + "/wg";
}

// Session 0A1B2C3D-0000-… gives wg-0A1B2C3D.conf; sessions that share these eight characters share
// the file.
std::string path(const std::string& runDirectory, const UUID& session) {
  return folder(runDirectory) + "/wg-" + session.text().substr(0, 8) + ".conf";
}

std::variant<TunnelFailure, CommandResult> setconf(FileStoring& files, CommandRunning& commands,
                                                   const std::string& runDirectory,
                                                   const std::string& wg, const UUID& session,
                                                   const WireGuardPeerConfig& peer,
                                                   const std::string& interface) {
  std::optional<std::string> text = WireGuardPeerConfig::setconfText(peer);
  // Leaves before the folder or file is touched, so there is nothing to clean up.
  if (!text) return samePair(tr("ключи выхода неверные"));
  const std::string file = path(runDirectory, session);
  try {
    files.createDirectory(folder(runDirectory), kFolderMode);
    // Removed as soon as wg has read it: not flushed to the disk.
    files.writeShortLived(bytesOf(*text), file, kFileMode);
  } catch (const std::exception& error) {
    secureWipe(*text);
    // A failed write may have left part of the file behind.
    files.remove(file);
    return samePair(tr("не удалось записать файл ключей: %@", std::string(error.what())));
  }
  secureWipe(*text);
  CommandResult result = commands.run(wg, {"setconf", interface, file}, kSetconfLimitSeconds);
  // Done before the result is looked at, so a failing wg leaves no key file either.
  files.remove(file);
  return result;
}

std::string detail(const CommandResult& result) {
  std::string text = result.combinedOutput();
  if (!text.empty()) return text;
  return tr("код %@", result.status);
}

}  // namespace pelorin::WireGuardKeyFile
