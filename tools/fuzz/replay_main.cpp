// Runs one fuzz target over saved inputs without libFuzzer:
//
//   <library>_fuzz_replay <target> <file or folder>...
//
// Every file named on the command line, and every file inside each folder
// named there, is given to the target once. Lets an ordinary (sanitizer)
// build replay the corpus.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/fuzz/fuzz_target_table.h"

namespace {

int replay(const FuzzTarget& target, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 1;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return 0;
}

const FuzzTarget* findTarget(std::string_view name) {
  for (const FuzzTarget& target : fuzzTargets()) {
    if (target.name == name) return &target;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const FuzzTarget* target = argc > 1 ? findTarget(argv[1]) : nullptr;
  if (target == nullptr) {
    std::fprintf(stderr, "usage: %s <target> <file or folder>...\ntargets:", argv[0]);
    for (const FuzzTarget& known : fuzzTargets()) {
      std::fprintf(stderr, " %.*s", static_cast<int>(known.name.size()), known.name.data());
    }
    std::fprintf(stderr, "\n");
    return 2;
  }
  int failures = 0;
  std::size_t inputs = 0;
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        if (!entry.is_regular_file()) continue;
        failures += replay(*target, entry.path());
        ++inputs;
      }
    } else {
      failures += replay(*target, path);
      ++inputs;
    }
  }
  std::printf("%zu inputs replayed\n", inputs);
  return failures == 0 && inputs > 0 ? 0 : 1;
}
