/*
 * Lays out a program so that another user can run it: the binary in bin, the build's libraries in
 * lib, and the sanitizers' suppressions files at the top of one temporary folder. The constructor
 * does all the copying; path and command only put together strings from what it left. The
 * libraries come from ldd's output, and command points the loader at their copies through
 * LD_LIBRARY_PATH.
 */
#include "testlab/readable_program_copy.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "testlab/lab_process.h"

namespace pelorin::testlab {
namespace {

namespace fs = std::filesystem;

// On a folder the execute bits are what lets other users enter it.
constexpr fs::perms kEveryoneReadsAndRuns = fs::perms(0755);

// The build's libraries the program loads, as the loader finds them (ldd's
// "name => path" lines), leaving out the system's own.
std::vector<fs::path> buildLibrariesOf(const std::string& program) {
  const ProgramResult listed = runProgram({"ldd", program});
  if (listed.status != 0) {
    throw std::runtime_error("the libraries of " + program + " are not known: " + listed.output);
  }
  std::vector<fs::path> libraries;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    // Lines without an arrow, such as the kernel's vdso or the loader itself, name nothing to
    // copy. "libx.so => /build/libx.so (0x7f00)" gives "/build/libx.so".
    const auto arrow = line.find("=> ");
    if (arrow == std::string::npos) continue;
    std::string path = line.substr(arrow + 3);
    path = path.substr(0, path.find(' '));
    // For a missing library ldd writes "=> not found", which leaves "not" here. Throwing now names
    // the library, where the copy would only fail to start later.
    if (path.empty() || path.front() != '/') {
      throw std::runtime_error("a library of " + program + " is not found: " + line);
    }
    // Without a slash after it, "/lib" covers /lib64 as well.
    if (path.starts_with("/lib") || path.starts_with("/usr/")) continue;
    libraries.emplace_back(path);
  }
  return libraries;
}

void copyReadable(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  // Set after the copy, because the new file can take over a narrower mode from its source.
  fs::permissions(to, kEveryoneReadsAndRuns);
}

// The sanitizers' options of this process with each suppressions file they
// name copied into `folder`, readable, and named there: the copy, run as
// another user, reads neither the checkout's file nor, without them, its own
// options (ThreadSanitizer then ends the program).
std::vector<std::string> readableSanitizerOptions(const fs::path& folder) {
  std::vector<std::string> assignments;
  for (const char* variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr) continue;
    std::string options = value;
    const std::string key = "suppressions=";
    std::size_t at = options.find(key);
    if (at != 0 && at != std::string::npos && options[at - 1] != ':') at = std::string::npos;
    if (at == std::string::npos) continue;
    const std::size_t start = at + key.size();
    // find gives npos when the path is the last option, and min turns that into the end of the
    // text. In "a=1:suppressions=/x.supp:b=2" only "/x.supp" is replaced.
    const std::size_t end = std::min(options.find(':', start), options.size());
    // Named after the variable, so that two variables whose files share a name do not overwrite
    // each other's copy.
    const fs::path copy = folder / (std::string(variable) + ".supp");
    copyReadable(options.substr(start, end - start), copy);
    options.replace(start, end - start, copy.string());
    assignments.push_back(std::string(variable) + "=" + options);
  }
  return assignments;
}

}  // namespace

ReadableProgramCopy::ReadableProgramCopy(const std::string& program)
    : name_(fs::path(program).filename().string()) {
  // The modes are set outright, since create_directories is subject to the umask; the top folder
  // needs it too, or nothing below could be reached.
  fs::permissions(folder_.path(), kEveryoneReadsAndRuns);
  fs::create_directories(folder_.path() / "bin");
  fs::create_directories(folder_.path() / "lib");
  fs::permissions(folder_.path() / "bin", kEveryoneReadsAndRuns);
  fs::permissions(folder_.path() / "lib", kEveryoneReadsAndRuns);
  copyReadable(program, path());
  for (const fs::path& library : buildLibrariesOf(program)) {
    copyReadable(library, folder_.path() / "lib" / library.filename());
  }
  sanitizerOptions_ = readableSanitizerOptions(folder_.path());
}

std::string ReadableProgramCopy::path() const {
  return (folder_.path() / "bin" / name_).string();
}

std::vector<std::string> ReadableProgramCopy::command() const {
  // env reads assignments only before the program's name, so the sanitizers' options must go in
  // ahead of path().
  std::vector<std::string> command{"/usr/bin/env",
                                   "LD_LIBRARY_PATH=" + (folder_.path() / "lib").string()};
  command.insert(command.end(), sanitizerOptions_.begin(), sanitizerOptions_.end());
  command.push_back(path());
  return command;
}

}  // namespace pelorin::testlab
