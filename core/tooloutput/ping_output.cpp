/*
 * Prepares the argument list for a single ping and extracts the reply time from the text ping
 * prints. The two functions share no state, and neither one starts the program. Sizes and time
 * limits outside the usable range are pulled into it, not reported as errors.
 */
#include "core/tooloutput/ping_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/tooloutput/tool_text.h"

namespace pelorin::PingOutput {

namespace {

constexpr int kHeaderBytes = 28;            // 20 of IPv4 header, 8 of ICMP header
constexpr double kLongestWait = 2147483.0;  // seconds; keeps every wait inside 32 bits

// The number must use up the whole text: "1.2.3" parses as far as 1.2 and is then refused.
std::optional<double> readNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

double boundedLimit(double seconds) {
  // NaN needs its own test because it compares false with everything; it would pass through min
  // and make the later integer conversion undefined.
  if (std::isnan(seconds) || seconds < 0) return 0;
  return std::min(seconds, kLongestWait);
}

}  // namespace

std::optional<double> milliseconds(std::string_view output) {
  constexpr std::string_view marker = "time=";
  for (std::string_view line : ToolText::lines(output)) {
    std::size_t found = line.find(marker);
    if (found == std::string_view::npos) continue;
    std::string_view rest = line.substr(found + marker.size());
    std::size_t length = 0;
    while (length < rest.size() &&
           ((rest[length] >= '0' && rest[length] <= '9') || rest[length] == '.'))
      ++length;
    // "time=abc" collects no characters, gives no number and lets the search go on to the next
    // line.
    if (auto value = readNumber(rest.substr(0, length))) return value;
  }
  return std::nullopt;
}

std::vector<std::string> arguments(IPv4Address address, int packetSize,
                                   const std::string& interface, bool linuxForm,
                                   double timeLimitSeconds) {
  // Subtracting in 64 bits cannot overflow even for the smallest int. A size of 20 gives -8,
  // raised to 0.
  std::int64_t payload = std::max<std::int64_t>(std::int64_t{packetSize} - kHeaderBytes, 0);
  double limit = boundedLimit(timeLimitSeconds);
  if (linuxForm) {
    // A limit of 1.2 becomes 2, and 0 becomes 1.
    auto wait = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(limit)), 1);
    return {"-n",
            "-c",
            "1",
            "-M",
            "do",
            "-s",
            std::to_string(payload),
            "-W",
            std::to_string(wait),
            "-I",
            interface,
            address.description()};
  }
  // A limit of 1.2345 gives 1234, while 0.05 gives 50 and is raised to 100.
  auto wait = std::max<std::int64_t>(static_cast<std::int64_t>(std::trunc(limit * 1000)), 100);
  return {"-n",
          "-c",
          "1",
          "-D",
          "-s",
          std::to_string(payload),
          "-W",
          std::to_string(wait),
          "-b",
          interface,
          address.description()};
}

}  // namespace pelorin::PingOutput
