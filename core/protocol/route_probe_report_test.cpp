/*
 * Checks the JSON form of route probe reports, the verdict names, line identity and the summary
 * sentence. Most JSON tests start from the shared sample report, whose first line has every
 * optional value and whose second has no address; the refusal test damages copies of it one spot
 * at a time. The summary tests build bare lines instead, because summarize looks at nothing but
 * verdicts and the foreign routes.
 */
#include "core/protocol/route_probe_report.h"

#include <gtest/gtest.h>

#include "core/protocol/helper_coding.h"
#include "core/text/language_scope.h"
#include "testlab/protocol/helper_record_samples.h"

namespace pelorin::route_probe_report_test {
namespace {

using testlab::sampleReport;
using Line = RouteProbeReport::Line;
using Verdict = RouteProbeReport::Verdict;

Line lineWith(Verdict verdict) {
  // The four empty optionals are address, interface, gateway and expected, in the order the struct
  // declares them. Aggregate initialization goes by position, so a field added in between would
  // shift these values.
  return Line{"x", std::nullopt, std::nullopt, std::nullopt, std::nullopt, verdict, "n"};
}

TEST(RouteProbeReport, JSONForm) {
  const RouteProbeReport report = sampleReport();
  const JSONValue json = HelperCoding::document(report);
  EXPECT_EQ(json["profileID"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // Comparing the whole object catches an extra key as well as a missing or changed one.
  EXPECT_EQ(json["lines"][0], (JSONValue{{"label", "Шлюз FortiGate"},
                                         {"address", "198.51.100.4"},
                                         {"interface", "eth0"},
                                         {"gateway", "192.0.2.1"},
                                         {"expected", "eth0"},
                                         {"verdict", "ok"},
                                         {"note", "через физический интерфейс eth0"}}));
  // A line without address has no "address" key and reads back without one.
  EXPECT_EQ(json["lines"][1], (JSONValue{{"label", "Адрес профиля"},
                                         {"expected", "ppp туннеля"},
                                         {"verdict", "skipped"},
                                         {"note", "в профиле нет адресов"}}));
  EXPECT_EQ(json["foreignFullTunnel"], JSONValue::array({"0.0.0.0/1 → tun9"}));
  EXPECT_TRUE(json.contains("physical"));
  // Goes through the encoded text, not just the JSON value, so writing and parsing are both
  // covered.
  const RouteProbeReport back = HelperCoding::parse<RouteProbeReport>(HelperCoding::encode(report));
  EXPECT_EQ(back, report);
  EXPECT_FALSE(back.lines[1].address);
  // Equal reports must hash alike, or lookups in hashed containers would miss them.
  EXPECT_EQ(std::hash<RouteProbeReport>{}(back), std::hash<RouteProbeReport>{}(report));

  RouteProbeReport withoutPhysical = report;
  // Without a physical network the key must vanish, and the report must still read back equal to
  // the one written.
  withoutPhysical.physical.reset();
  EXPECT_FALSE(HelperCoding::document(withoutPhysical).contains("physical"));
  EXPECT_EQ(HelperCoding::decode<RouteProbeReport>(HelperCoding::document(withoutPhysical)),
            withoutPhysical);
}

TEST(RouteProbeReport, VerdictTexts) {
  EXPECT_EQ(nameOf(Verdict::ok), "ok");
  EXPECT_EQ(nameOf(Verdict::warning), "warning");
  EXPECT_EQ(nameOf(Verdict::problem), "problem");
  EXPECT_EQ(nameOf(Verdict::skipped), "skipped");
  // Names match by exact letter case, and an unknown one gives no value here; when a report is
  // decoded, the same text makes the read throw.
  EXPECT_EQ(enumFromName<Verdict>("OK"), std::nullopt);
}

TEST(RouteProbeReport, RefusesIncompleteReportsAndUnknownVerdicts) {
  const JSONValue good = HelperCoding::document(sampleReport());
  for (const char* key : {"profileID", "lines", "foreignFullTunnel", "summary"}) {
    // A fresh copy each round, so that exactly one key is missing and the exception can only come
    // from that key.
    JSONValue broken = good;
    broken.erase(key);
    EXPECT_THROW(HelperCoding::decode<RouteProbeReport>(broken), JSONDecodeError) << key;
  }
  for (const char* key : {"label", "verdict", "note"}) {
    JSONValue broken = good;
    // One incomplete line is enough to refuse the whole report; it is not skipped.
    broken["lines"][0].erase(key);
    EXPECT_THROW(HelperCoding::decode<RouteProbeReport>(broken), JSONDecodeError) << key;
  }
  for (const char* verdict : {"OK", "fine", ""}) {
    JSONValue broken = good;
    broken["lines"][0]["verdict"] = verdict;
    EXPECT_THROW(HelperCoding::decode<RouteProbeReport>(broken), JSONDecodeError) << verdict;
  }
  JSONValue badAddress = good;
  // The address may be absent but not malformed: three octets are refused, not read as no address.
  badAddress["lines"][0]["address"] = "198.51.100";
  EXPECT_THROW(HelperCoding::decode<RouteProbeReport>(badAddress), JSONDecodeError);
}

TEST(RouteProbeReport, LineIdentityIsLabelAndAddress) {
  const RouteProbeReport report = sampleReport();
  // The label and the address run together with no space between them.
  EXPECT_EQ(report.lines[0].identity(), "Шлюз FortiGate198.51.100.4");
  EXPECT_EQ(report.lines[1].identity(), "Адрес профиля");
}

TEST(RouteProbeReport, SummaryInBothLanguages) {
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::vector<std::string> foreign;
    const char* russian;
    const char* english;
  };
  const Case cases[] = {
      {"no lines", {}, {}, "Всё идёт туда, куда нужно.", "Everything goes where it should."},
      {"all fine",
       {lineWith(Verdict::ok), lineWith(Verdict::skipped)},
       {},
       "Всё идёт туда, куда нужно.",
       "Everything goes where it should."},
      {"one problem and two warnings",
       {lineWith(Verdict::warning), lineWith(Verdict::problem), lineWith(Verdict::warning)},
       {},
       "Проблем: 1. Пакеты уходят не туда, куда нужно.",
       "Problems: 1. Packets are going the wrong way."},
      {"only warnings",
       {lineWith(Verdict::warning), lineWith(Verdict::ok)},
       {},
       "Маршруты на месте, но подключение не активно.",
       "Routes are in place, but the connection is not active."},
      {"two foreign routes",
       {lineWith(Verdict::ok)},
       {"0.0.0.0/1 → tun9", "128.0.0.0/1 → tun9"},
       "Всё идёт туда, куда нужно. Чужой VPN забирает весь интернет: 0.0.0.0/1 → tun9, 128.0.0.0/1 "
       "→ tun9.",
       "Everything goes where it should. Another VPN takes all Internet traffic: 0.0.0.0/1 → tun9, "
       "128.0.0.0/1 → "
       "tun9."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      LanguageScope russian(AppLanguage::ru);
      EXPECT_EQ(RouteProbeReport::summarize(c.lines, c.foreign), c.russian);
    }
    {
      LanguageScope english(AppLanguage::en);
      EXPECT_EQ(RouteProbeReport::summarize(c.lines, c.foreign), c.english);
    }
  }
}

}  // namespace
}  // namespace pelorin::route_probe_report_test
