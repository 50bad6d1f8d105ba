/*
 * Reads an interface's packet counters: read() checks the name and builds the paths, readCounter()
 * loads each file and parse() turns its text into a number. A failure anywhere gives none, never a
 * zero or half a result.
 */
#include "core/probe/interface_counters.h"

#include <charconv>
#include <fstream>
#include <iterator>

#include "core/base/text_trimming.h"
#include "core/base/utf8.h"

namespace pelorin::InterfaceCounters {

namespace {

// Counter files hold one short number; anything longer is not one.
constexpr std::size_t kLongestFile = 4096;

std::optional<std::uint64_t> readCounter(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  // The extra byte reveals a file that is too long: 4096 bytes pass, 4097 do not.
  std::string text(kLongestFile + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Reaching the end early sets the fail bit too, which is normal here, so only bad() counts as an
  // error.
  if (file.bad()) return std::nullopt;
  auto count = static_cast<std::size_t>(file.gcount());
  if (count > kLongestFile) return std::nullopt;
  text.resize(count);
  return parse(text);
}

}  // namespace

std::optional<std::uint64_t> parse(std::string_view text) {
  if (!isValidUTF8(text)) return std::nullopt;
  text = trimText(text, Trim::whitespace);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects overflow and leftovers: "12a" stops at the "a", short of the end.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<InterfaceTraffic> read(const std::string& interface, const std::string& root) {
  if (interface.empty() || interface == "." || interface == ".." ||
      interface.find('/') != std::string::npos)
    return std::nullopt;
  std::string statistics = root + "/" + interface + "/statistics/";
  auto received = readCounter(statistics + "rx_packets");
  if (!received) return std::nullopt;
  auto sent = readCounter(statistics + "tx_packets");
  if (!sent) return std::nullopt;
  return InterfaceTraffic{*received, *sent};
}

}  // namespace pelorin::InterfaceCounters
