#pragma once

// Whole-file helpers for tests: read, write, look at sizes and modes.

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::testlab {

// The file's bytes; empty when it cannot be read.
std::string readWholeFile(const std::string& path);

// The bytes of testdata/<name> (test programs run from their area folder);
// a test failure, and empty, when it cannot be read.
std::string fixtureText(const std::string& name);

// Replaces the file's content (creating it with the process umask).
void writeWholeFile(const std::string& path, const std::string& bytes);

// Whether anything (a link included) stands at the path.
bool fileExists(const std::string& path);

// The size in bytes, or -1 when there is no such file.
std::int64_t fileSize(const std::string& path);

// The permission bits (07777) of what stands at the path, 0 when nothing does.
unsigned fileMode(const std::string& path);

// The names in a directory, sorted; none when it is missing.
std::vector<std::string> directoryEntries(const std::string& path);

// The lines of a file split at line feeds, without the empty piece after the
// last line feed.
std::vector<std::string> fileLines(const std::string& path);

}  // namespace pelorin::testlab
