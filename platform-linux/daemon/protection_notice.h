#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/time_point.h"
#include "core/platform/file_storing.h"
#include "core/store/engine_paths.h"

namespace pelorin::ProtectionNotice {

// The note's file in the run directory.
inline constexpr const char* kFileName = "protection-removed.txt";

// The note for the user: when, what was removed (one bullet per
// protection) and how to get the protection back; in the current text
// language, ending with a line feed.
std::string compose(const std::vector<std::string>& lines, TimePoint date);

// The file beside the socket: the run directory (0755) and the note (0644);
// failures are ignored.
void store(const std::string& text, const std::string& runDirectory, FileStoring& files);
std::optional<std::string> read(const std::string& runDirectory, FileStoring& files);
// The first line of the text that is not empty (the whole text when none is).
std::string firstLine(const std::string& text);
void remove(const std::string& runDirectory, FileStoring& files);

// Sends the text to every terminal with `wall -n`, waiting at most 10 s.
void broadcast(const std::string& text);

// Writes the note, two warning lines to the service's log and, when asked,
// the broadcast. Never fails.
void write(const std::vector<std::string>& lines, const EnginePaths& paths, FileStoring& files,
           bool broadcast);

}  // namespace pelorin::ProtectionNotice
