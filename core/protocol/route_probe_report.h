#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/enum_names.h"
#include "core/base/hasher.h"
#include "core/base/uuid.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/net/ipv4_address.h"
#include "core/platform/physical_network.h"

namespace pelorin {

// The daemon's answer to "Проверить маршрут": where the kernel would send
// the packets that matter for one connection, line by line, with a verdict
// for each and a one-sentence summary.
//
// JSON: "profileID", "lines", "foreignFullTunnel" and "summary" required,
// "physical" only when present. A line: "label", "verdict" and "note"
// required; "address", "interface", "gateway" and "expected" only when
// present.
struct RouteProbeReport {
  // JSON: "ok", "warning", "problem" or "skipped"; nothing else.
  enum class Verdict : std::uint8_t {
    ok,       // the packets go where they must
    warning,  // not the wrong way, but the connection is not carrying them now
    problem,  // the wrong way, nowhere, or the lookup failed
    skipped,  // nothing to look up
  };

  struct Line {
    std::string label;  // what was checked
    std::optional<IPv4Address> address;
    std::optional<std::string> interface;  // as the kernel's route lookup named it
    std::optional<std::string> gateway;    // the lookup's next hop
    std::optional<std::string> expected;   // where the packets must go
    Verdict verdict = Verdict::skipped;
    std::string note;

    // The label, directly followed by the dotted address when there is one.
    std::string identity() const;

    JSONValue toJSON(JSONDates dates) const;
    static Line fromJSON(const JSONReader& reader);

    void hashInto(Hasher& hasher) const;
    friend bool operator==(const Line&, const Line&) = default;
  };

  UUID profileID;
  std::vector<Line> lines;
  std::optional<PhysicalNetwork> physical;
  std::vector<std::string> foreignFullTunnel;  // "label → interface"
  std::string summary;

  // The summary sentence of these lines, in the current language: the count
  // of problems, else the warning sentence, else all is well; then the
  // foreign full-tunnel routes when there are any.
  static std::string summarize(const std::vector<Line>& lines,
                               const std::vector<std::string>& foreignFullTunnel);

  JSONValue toJSON(JSONDates dates) const;
  static RouteProbeReport fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const;
  friend bool operator==(const RouteProbeReport&, const RouteProbeReport&) = default;
};

template <>
struct EnumNames<RouteProbeReport::Verdict> {
  static constexpr std::array<std::string_view, 4> names{"ok", "warning", "problem", "skipped"};
};

}  // namespace pelorin
