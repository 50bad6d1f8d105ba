/*
 * Finds the version of a pppd program by running it and parsing its output, and remembers the
 * answer together with the file's stamp. A query reads the stamp first and runs pppd only if the
 * cached stamp differs. needsAcceptRemote builds on version, so it shares both the cache and the
 * "not known" result.
 */
#include "platform-linux/process/pppd_inspector.h"

#include <sys/stat.h>

#include <vector>

namespace pelorin {

namespace {

// Needs `at` to be inside the text, and sets `length` only when it returns true. "\r\n" counts as
// two breaks; pppdLines drops the empty piece between them.
bool pppdLineBreak(std::string_view text, std::size_t at, std::size_t& length) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
    length = 1;
    return true;
  }
  // NEL (C2 85), LS (E2 80 A8), PS (E2 80 A9).
  if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) {
    length = 2;
    return true;
  }
  if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[at + 2]) == 0xA8 ||
       static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
    length = 3;
    return true;
  }
  return false;
}

// The pieces are views into `text`, which must outlive them. Empty lines are left out.
std::vector<std::string_view> pppdLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    if (pppdLineBreak(text, i, length)) {
      if (i > start) lines.push_back(text.substr(start, i - start));
      i += length;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

std::string PPPDVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

PPPDInspector::PPPDInspector(std::shared_ptr<CommandRunning> commands, std::string path,
                             StampReader stamp)
    : commands_(std::move(commands)), path_(std::move(path)), stamp_(std::move(stamp)) {
  if (!stamp_) stamp_ = fileStamp;
}

std::optional<PPPDInspector::Stamp> PPPDInspector::fileStamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return Stamp{static_cast<std::uint64_t>(info.st_ino),
               static_cast<std::int64_t>(info.st_mtim.tv_sec),
               static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

std::optional<PPPDVersion> PPPDInspector::version() {
  // Taken before pppd runs: if the file is replaced meanwhile, the answer is stored under the old
  // stamp and the next query runs pppd again.
  const std::optional<Stamp> stamp = stamp_(path_);
  if (!stamp) return std::nullopt;
  {
    std::lock_guard guard(lock_);
    if (cached_ && cached_->first == *stamp) return cached_->second;
  }
  // The lock is not held here, so a slow pppd does not block a query that the cache can answer.
  const CommandResult result = commands_->run(path_, {"--version"}, 5);
  // Other nonzero statuses go on to the parser, since pppd may have printed its version all the
  // same.
  if (result.status == -1 || result.status == -2) return std::nullopt;
  const std::optional<PPPDVersion> found = parseVersion(result.combinedOutput());
  if (!found) return std::nullopt;
  std::lock_guard guard(lock_);
  cached_ = std::make_pair(*stamp, *found);
  return found;
}

std::optional<bool> PPPDInspector::needsAcceptRemote() {
  const std::optional<PPPDVersion> installed = version();
  if (!installed) return std::nullopt;
  // Compares major, then minor, then patch: 2.4.9 is below 2.5.0, and 3.0.0 is above it.
  return *installed >= PPPDVersion{2, 5, 0};
}

std::optional<PPPDVersion> PPPDInspector::parseVersion(std::string_view output) {
  constexpr std::string_view kMarker = "pppd version ";
  for (std::string_view line : pppdLines(output)) {
    const std::size_t at = line.find(kMarker);
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + kMarker.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::size_t space = rest.find(' ');
    const std::string_view word = space == std::string_view::npos ? rest : rest.substr(0, space);
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    // Takes the first three parts that begin with a digit, and of each only its leading digits:
    // "2.5.0-rc1" gives 2, 5, 0. Parts without one are skipped, not read as zero, so "x.4.9" gives
    // 4.9.0.
    while (start <= word.size() && numbers.size() < 3) {
      std::size_t dot = word.find('.', start);
      if (dot == std::string_view::npos) dot = word.size();
      const std::string_view part = word.substr(start, dot - start);
      start = dot + 1;
      std::int64_t value = 0;
      std::size_t digits = 0;
      bool fits = true;
      while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') {
        // Stops before value * 10 + 9 could overflow. The digits are still consumed and the whole
        // part is then dropped.
        if (value > (INT64_MAX - 9) / 10) fits = false;
        if (fits) value = value * 10 + (part[digits] - '0');
        ++digits;
      }
      if (digits == 0 || !fits) continue;
      numbers.push_back(value);
    }
    // With fewer than two numbers the search goes on to the next line.
    if (numbers.size() >= 2)
      return PPPDVersion{numbers[0], numbers[1], numbers.size() > 2 ? numbers[2] : 0};
  }
  return std::nullopt;
}

}  // namespace pelorin
