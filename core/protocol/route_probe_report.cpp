/*
 * Converts a route probe report and its lines to JSON and back, feeds them to a hasher and words
 * the summary. The report's functions reach the lines through the generic JSON and hash helpers,
 * which is why a line has its own set of the same functions. The summary is a stored field:
 * neither toJSON nor fromJSON calls summarize, so the code that fills a report has to set it.
 */
#include "core/protocol/route_probe_report.h"

#include <algorithm>

#include "core/base/text_joining.h"
#include "core/json/json_writer.h"
#include "core/text/l10n.h"

namespace pelorin {

std::string RouteProbeReport::Line::identity() const {
  return address ? label + address->description() : label;
}

JSONValue RouteProbeReport::Line::toJSON(JSONDates dates) const {
  JSONValue object{{"label", label}, {"verdict", encodeJSON(verdict, dates)}, {"note", note}};
  setIfPresent(object, "address", address, dates);
  setIfPresent(object, "interface", interface, dates);
  setIfPresent(object, "gateway", gateway, dates);
  setIfPresent(object, "expected", expected, dates);
  return object;
}

RouteProbeReport::Line RouteProbeReport::Line::fromJSON(const JSONReader& reader) {
  Line line;
  line.label = reader.require<std::string>("label");
  line.address = reader.optional<IPv4Address>("address");
  line.interface = reader.optional<std::string>("interface");
  line.gateway = reader.optional<std::string>("gateway");
  line.expected = reader.optional<std::string>("expected");
  line.verdict = reader.require<Verdict>("verdict");
  line.note = reader.require<std::string>("note");
  return line;
}

void RouteProbeReport::Line::hashInto(Hasher& hasher) const {
  // Covers the fields that the defaulted equality compares, so equal lines hash alike. A new field
  // needs adding here and in both JSON functions.
  hasher.add(label).add(address).add(interface).add(gateway).add(expected).add(verdict).add(note);
}

std::string RouteProbeReport::summarize(const std::vector<Line>& lines,
                                        const std::vector<std::string>& foreignFullTunnel) {
  // Each call walks all the lines again; an empty list counts 0 and so ends in the "all is well"
  // sentence.
  auto count = [&](Verdict verdict) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const Line& line) { return line.verdict == verdict; });
  };
  std::string summary;
  // Problems outrank warnings: one problem among two warnings reports 1, and the warnings go
  // unmentioned. Lines that are ok or skipped never change the sentence.
  if (const auto problems = count(Verdict::problem); problems > 0) {
    summary = tr("Проблем: %@. Пакеты уходят не туда, куда нужно.", problems);
  } else if (count(Verdict::warning) > 0) {
    summary = tr("Маршруты на месте, но подключение не активно.");
  } else {
    summary = tr("Всё идёт туда, куда нужно.");
  }
  if (!foreignFullTunnel.empty()) {
    // Added to whichever sentence was chosen, so the text brings its own leading space.
    summary += tr(" Чужой VPN забирает весь интернет: %@.", joinText(foreignFullTunnel, ", "));
  }
  return summary;
}

JSONValue RouteProbeReport::toJSON(JSONDates dates) const {
  JSONValue object{{"profileID", encodeJSON(profileID, dates)},
                   {"lines", encodeJSON(lines, dates)},
                   {"foreignFullTunnel", encodeJSON(foreignFullTunnel, dates)},
                   {"summary", summary}};
  setIfPresent(object, "physical", physical, dates);
  return object;
}

RouteProbeReport RouteProbeReport::fromJSON(const JSONReader& reader) {
  RouteProbeReport report;
  report.profileID = reader.require<UUID>("profileID");
  report.lines = reader.require<std::vector<Line>>("lines");
  report.physical = reader.optional<PhysicalNetwork>("physical");
  report.foreignFullTunnel = reader.require<std::vector<std::string>>("foreignFullTunnel");
  report.summary = reader.require<std::string>("summary");
  return report;
}

void RouteProbeReport::hashInto(Hasher& hasher) const {
  hasher.add(profileID).add(lines).add(physical).add(foreignFullTunnel).add(summary);
}

}  // namespace pelorin
