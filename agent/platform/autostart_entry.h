#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/platform/file_storing.h"

namespace pelorin {

// The freedesktop autostart entry that starts the interface at login.
namespace AutostartEntry {

// $XDG_CONFIG_HOME/autostart when that is an absolute path, else
// <home>/.config/autostart.
std::string directory(const std::map<std::string, std::string>& environment,
                      const std::string& home);

// The entry's file name in that folder.
inline constexpr const char* kFileName = "pelorin.desktop";

// The entry that runs `command` as it is (not quoted, not escaped).
std::string text(std::string_view command);

// Whether an entry's text starts the program: false when a line says
// "Hidden=true" or "X-GNOME-Autostart-enabled=false" (keys exactly, values in
// any letter case, blanks around "=" allowed); true otherwise.
bool starts(std::string_view text);

// Whether the entry at `path` exists, reads as UTF-8 and starts the program.
bool isOn(FileStoring& files, const std::string& path);

// On: creates the folder (0755) when missing and writes the entry (0644)
// atomically over any file there. Off: removes the entry; a missing entry
// is fine. Throws FileStoreError for every other failure.
void set(FileStoring& files, const std::string& path, bool on, std::string_view command);

}  // namespace AutostartEntry
}  // namespace pelorin
