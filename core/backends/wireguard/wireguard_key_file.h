#pragma once

#include <string>
#include <variant>

#include "core/base/uuid.h"
#include "core/platform/command_result.h"
#include "core/platform/command_running.h"
#include "core/platform/file_storing.h"
#include "core/platform/wireguard_driving.h"

namespace pelorin {

// `wg setconf` through a short-lived key file, as both WireGuard drivers
// configure their interface: the file lies in <run directory>/wg (0700),
// named wg-<first 8 characters of the session id>.conf (0600), and is
// removed on every path once wg has run. The key never appears on a command
// line or in an environment.
namespace WireGuardKeyFile {

std::string folder(const std::string& runDirectory);
std::string path(const std::string& runDirectory, const UUID& session);

// Runs `wg setconf <interface> <key file>` (10 s). Answers the failure pair
// when the keys are not valid ("ключи выхода неверные"; no file is written)
// or the file cannot be written; otherwise wg's result, for the driver to
// read.
std::variant<TunnelFailure, CommandResult> setconf(FileStoring& files, CommandRunning& commands,
                                                   const std::string& runDirectory,
                                                   const std::string& wg, const UUID& session,
                                                   const WireGuardPeerConfig& peer,
                                                   const std::string& interface);

// The detail of a command's result: its combined output, or "код <status>"
// when it printed nothing.
std::string detail(const CommandResult& result);

}  // namespace WireGuardKeyFile
}  // namespace pelorin
