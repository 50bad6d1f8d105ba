#include "testlab/readable_program_copy.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "testlab/lab_process.h"

namespace pelorin::testlab {
namespace {

namespace fs = std::filesystem;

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
    const auto arrow = line.find("=> ");
    if (arrow == std::string::npos) continue;
    std::string path = line.substr(arrow + 3);
    path = path.substr(0, path.find(' '));
    if (path.empty() || path.front() != '/') {
      throw std::runtime_error("a library of " + program + " is not found: " + line);
    }
    if (path.starts_with("/lib") || path.starts_with("/usr/")) continue;
    libraries.emplace_back(path);
  }
  return libraries;
}

void copyReadable(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, kEveryoneReadsAndRuns);
}

}  // namespace

ReadableProgramCopy::ReadableProgramCopy(const std::string& program)
    : name_(fs::path(program).filename().string()) {
  fs::permissions(folder_.path(), kEveryoneReadsAndRuns);
  fs::create_directories(folder_.path() / "bin");
  fs::create_directories(folder_.path() / "lib");
  fs::permissions(folder_.path() / "bin", kEveryoneReadsAndRuns);
  fs::permissions(folder_.path() / "lib", kEveryoneReadsAndRuns);
  copyReadable(program, path());
  for (const fs::path& library : buildLibrariesOf(program)) {
    copyReadable(library, folder_.path() / "lib" / library.filename());
  }
}

std::string ReadableProgramCopy::path() const {
  return (folder_.path() / "bin" / name_).string();
}

std::vector<std::string> ReadableProgramCopy::command() const {
  return {"/usr/bin/env", "LD_LIBRARY_PATH=" + (folder_.path() / "lib").string(), path()};
}

}  // namespace pelorin::testlab
