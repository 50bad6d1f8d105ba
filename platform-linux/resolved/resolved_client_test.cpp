#include "platform-linux/resolved/resolved_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform-linux/process/posix_command_runner.h"
#include "testlab/fake_system_tool.h"
#include "testlab/process/fake_command_runner.h"
#include "testlab/requirements.h"
#include "testlab/test_files.h"

namespace pelorin::resolved_client_test {
namespace {

using testlab::FakeCommandRunner;
using Time = std::chrono::steady_clock::time_point;

// The path is relative to the working directory. A file that cannot be opened gives an empty
// string rather than an error, so a missing fixture shows up as failed expectations in the test
// that asked for it.
std::string fixture(const std::string& name) {
  std::ifstream file("testdata/" + name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The expected indexes run 2, 3, 9, 6 and vectors compare in order, so the lines have to come back
// in the order of the text and not sorted by index.
TEST(ResolvedLinkLines, JoinsContinuationsAndSkipsWhatIsNoLinkLine) {
  const auto lines = ResolvedClient::parseLinkLines(fixture("dns_wrapped.txt"));
  const std::vector<ResolvedLinkLine> expected = {
      {2, "eth0", "192.0.2.1 192.0.2.2"},
      {3, "wlan0", ""},
      {9, "tun0", "198.51.100.53#dns.lab.test 1.1.1.1:53 10.0.0.1%9"},
      {6, "signed", "5.6.7.8"},
  };
  EXPECT_EQ(lines, expected);
  // Both lines name eth0 under different indexes. The map is keyed by name alone, so index 7
  // replaces the words of index 2 instead of adding to them.
  const auto words = ResolvedClient::parseLinkWords("Link 2 (eth0): a  b\tc\nLink 7 (eth0): d\n");
  EXPECT_EQ(words.at("eth0"), std::vector<std::string>{"d"}) << "the later line wins";
  // Two spaces in a row give no empty word between "a" and "b", while the tab stays inside "b\tc".
  EXPECT_EQ(ResolvedClient::parseLinkWords("Link 2 (eth0): a  b\tc\n").at("eth0"),
            (std::vector<std::string>{"a", "b\tc"}))
      << "only spaces separate";
}

// Linux takes any byte in an interface name but "/", ":", NUL and white
// space, under 16 bytes: ")" and "(" too. A link named so between two
// others is read as itself, in `resolvectl status` and in the one-line
// readings, and its neighbours keep their own rows, whatever "(" and ")"
// their values hold.
TEST(ResolvedLinkNames, ALinkNamedWithParenthesesKeepsItsOwnRows) {
  // The last name is 15 bytes long, the most an interface name can have. The others put a
  // parenthesis first, last, alone or doubled, where a search for the first ")" would cut the name
  // short.
  for (const std::string name : {"x)y", "a(b)", ")", "(", "()", ")(", "x))", "eth(0123)45678)"}) {
    SCOPED_TRACE(name);
    // The sections are indented differently: "Current Scopes" starts at the margin for the first
    // two links and is indented for wg0. A row therefore has to be found by its label, not by its
    // column or by leading space. The line holding only "~(d.test" has no label and continues the
    // "DNS Domain" row above it.
    const std::string status =
        "Global\n"
        "       Protocols: +LLMNR +mDNS -DNSOverTLS DNSSEC=no/unsupported\n"
        "resolv.conf mode: stub\n\n"
        "Link 2 (eth0)\n"
        "Current Scopes: DNS LLMNR/IPv4\n"
        "     Protocols: +DefaultRoute +LLMNR -mDNS -DNSOverTLS DNSSEC=no/unsupported\n"
        "   DNS Servers: 192.0.2.1\n\n"
        "Link 5 (" +
        name +
        ")\n"
        "Current Scopes: DNS LLMNR/IPv4\n"
        "     Protocols: -DefaultRoute +LLMNR -mDNS -DNSOverTLS DNSSEC=no/unsupported\n"
        "   DNS Servers: 198.51.100.1 198.51.100.2#dns(a).example\n"
        "    DNS Domain: ~x)y.test lan (b ~c)\n"
        "                ~(d.test\n\n"
        "Link 9 (wg0)\n"
        "    Current Scopes: DNS\n"
        "         Protocols: +DefaultRoute +LLMNR -mDNS -DNSOverTLS DNSSEC=no/unsupported\n"
        "Current DNS Server: 10.0.0.53\n"
        "       DNS Servers: 10.0.0.53\n"
        "        DNS Domain: ~.\n";
    const ResolvedSnapshot snapshot = ResolvedClient::parseStatus(status);
    EXPECT_EQ(snapshot.serverTexts("eth0"), std::vector<std::string>{"192.0.2.1"});
    EXPECT_EQ(snapshot.serverTexts(name),
              (std::vector<std::string>{"198.51.100.1", "198.51.100.2#dns(a).example"}));
    // wg0 prints the same address under "Current DNS Server" and "DNS Servers". One entry is
    // expected, so the "Current" row must not add a server.
    EXPECT_EQ(snapshot.serverTexts("wg0"), std::vector<std::string>{"10.0.0.53"});
    // eth0 has no "DNS Domain" row and still gets an entry with an empty list, so a lookup by name
    // works for every link that has a section. The text "(b ~c)" is two ordinary words, "(b" and
    // "~c)".
    EXPECT_EQ(
        snapshot.domains,
        (std::map<std::string, std::vector<std::string>>{
            {"eth0", {}}, {name, {"~x)y.test", "lan", "(b", "~c)", "~(d.test"}}, {"wg0", {"~."}}}));
    EXPECT_EQ(snapshot.defaultRoute,
              (std::map<std::string, bool>{{"eth0", true}, {name, false}, {"wg0", true}}));

    const std::string dns = "Global:\nLink 2 (eth0): 192.0.2.1\nLink 5 (" + name +
                            "): 198.51.100.1 198.51.100.2#dns(a).example\n        10.0.0.1\n"
                            "Link 9 (wg0): 10.0.0.53\n";
    EXPECT_EQ(ResolvedClient::parseLinkWords(dns),
              (std::map<std::string, std::vector<std::string>>{
                  {"eth0", {"192.0.2.1"}},
                  {name, {"198.51.100.1", "198.51.100.2#dns(a).example", "10.0.0.1"}},
                  {"wg0", {"10.0.0.53"}}}));
    EXPECT_EQ(ResolvedLinkLine::parse("Link 5 (" + name + "): no"),
              (ResolvedLinkLine{5, name, "no"}));
    EXPECT_EQ(ResolvedLinkLine::parse("Link 5 (" + name + "):"), (ResolvedLinkLine{5, name, ""}))
        << "a link with nothing listed";
    // A name cannot hold ":", so the first "):" in the line ends it. For the name ")" the line
    // begins "Link 5 ()): ", where the first ")" is followed by another ")" and only the second by
    // the colon.
    EXPECT_EQ(ResolvedLinkLine::parse("Link 5 (" + name + "): ~a):b (c)"),
              (ResolvedLinkLine{5, name, "~a):b (c)"}))
        << "the values' own \"):\" is no end of the name";
  }
  EXPECT_EQ(ResolvedLinkLine::parseHeader("Link 5 (x)y)"), (ResolvedLinkLine{5, "x)y", ""}));
  // The header must end with ")". Here the last ")" is followed by "y", so the line is refused
  // rather than read as a link named "x".
  EXPECT_EQ(ResolvedLinkLine::parseHeader("Link 5 (x)y"), std::nullopt);
  // This line does end with ")", so the colon inside is what rules it out. Taking it would open a
  // section for a link named "x): y".
  EXPECT_EQ(ResolvedLinkLine::parseHeader("Link 5 (x): y)"), std::nullopt)
      << "a reading, no header";
}

TEST(ResolvedStatus, ReadsEveryLinksServersDomainsAndFlagFromItsSection) {
  const ResolvedSnapshot snapshot = ResolvedClient::parseStatus(fixture("status_wrapped.txt"));
  EXPECT_EQ(snapshot.serverTexts("eth0"),
            (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "2001:db8::",
                                      "198.51.100.53#dns.lab.test", "1.1.1.1:53", "10.0.0.1%9"}))
      << "wrapped values go on the row above; an IPv6 server ending in a colon is no label";
  EXPECT_TRUE(snapshot.dns.at("eth0").front().isPlainIPv4);
  EXPECT_FALSE(snapshot.dns.at("eth0")[3].isPlainIPv4);
  EXPECT_EQ(snapshot.domains.at("eth0"),
            (std::vector<std::string>{"lan", "~corp.test", "~b.corp.test"}));
  EXPECT_TRUE(snapshot.knows("wlan0")) << "a link without servers is known";
  EXPECT_TRUE(snapshot.dns.at("tun0").empty());
  EXPECT_TRUE(snapshot.domains.at("tun0").empty());
  // tun0 is missing from this map although it is a known link. Code that looks up a flag has to
  // allow for a link without one, since `at` would throw.
  EXPECT_EQ(snapshot.defaultRoute, (std::map<std::string, bool>{{"eth0", true}, {"wlan0", false}}))
      << "no DefaultRoute word: no flag";
  EXPECT_EQ(snapshot.dns.size(), 3u) << "the Global section is no link";
  EXPECT_EQ(snapshot.domains.size(), 3u);
  EXPECT_TRUE(ResolvedClient::parseStatus("Global\n  Protocols: +LLMNR\n").dns.empty());
}

// The lab's resolvectl prints its world as the real one does, wrapped
// rows and all: the reading gives back exactly that world, with the flags
// resolved derives where none was set.
TEST(ResolvedStatus, TheLabsResolvectlReadsBackAsItsWorld) {
  PELORIN_REQUIRE_TOOL("python3");
  testlab::FakeSystemTool resolvectl("resolvectl");
  resolvectl.setState(JSONValue::parse(R"({"wrap": 30, "global": {"dns": ["1.1.1.1"]}, "links": [
      {"index": 9, "name": "tun0", "dns": [], "domains": ["~a.corp.test", "~b.corp.test"],
       "defaultRoute": null},
      {"index": 3, "name": "wlan0", "dns": [], "domains": [], "defaultRoute": false},
      {"index": 2, "name": "eth0", "dns": ["192.0.2.1", "2001:db8::", "198.51.100.53#dns.lab.test"],
       "domains": ["lan"], "defaultRoute": true}]})"));
  LinuxTools tools;
  tools.resolvectl = resolvectl.path();
  ResolvedClient client(std::make_shared<PosixCommandRunner>(), tools, [](const std::string&) {});
  ResolvedSnapshot expected;
  expected.dns["eth0"] = {ResolvedServer::fromText("192.0.2.1"),
                          ResolvedServer::fromText("2001:db8::"),
                          ResolvedServer::fromText("198.51.100.53#dns.lab.test")};
  expected.dns["wlan0"] = {};
  expected.dns["tun0"] = {};
  expected.domains = {{"eth0", {"lan"}}, {"wlan0", {}}, {"tun0", {"~a.corp.test", "~b.corp.test"}}};
  // The flag expected for tun0 is the derived one. It is off on two counts: the link has no
  // servers and so no DNS scope, and its domains are routing-only without "~.".
  expected.defaultRoute = {{"eth0", true}, {"wlan0", false}, {"tun0", false}};
  expected.dnsScope = {{"eth0", true}, {"wlan0", false}, {"tun0", false}};
  // The snapshot is an optional, so a failed read compares unequal here and needs no check of its
  // own.
  EXPECT_EQ(client.snapshot(), expected);
  EXPECT_EQ(resolvectl.commandLines(), std::vector<std::string>{"--no-pager status"});
}

// What the real resolvectl printed (testlab/resolved/record-real-tools.sh),
// read as the client reads it: every `status` reading gives each link the
// servers, domains and flag that the one-line readings taken beside it
// (with no change in between) give, wrapped lines and all; a reading of
// all links holds every link of the case, whatever its name.
TEST(ResolvedStatus, ReadsTheRealProgramsStatusAsItsOwnReadingsSay) {
  const JSONValue recorded =
      JSONValue::parse(testlab::readWholeFile("../../testlab/testdata/real_resolvectl_nmcli.json"));
  ASSERT_TRUE(recorded.is_object()) << "the recorded answers are missing";
  // Counts the comparisons really made. Without it a recording whose steps no longer match the
  // filters below would pass with nothing compared.
  int compared = 0;
  for (const JSONValue& recordedCase : recorded.at("cases")) {
    SCOPED_TRACE(recordedCase.at("name").get<std::string>());
    std::vector<ResolvedSnapshot> statuses;
    std::map<std::string, std::map<std::string, std::vector<std::string>>> lines;  // verb, link
    // Compares every status gathered since the last change with every one-line reading gathered in
    // the same stretch, then empties both. Clearing matters: a reading kept across a change would
    // be compared with settings that no longer hold.
    auto compare = [&] {
      for (const ResolvedSnapshot& status : statuses) {
        // Indexing with a verb that was not read in this stretch creates an empty map, so the loop
        // simply does nothing.
        for (const auto& [link, words] : lines["dns"]) {
          if (!status.knows(link)) continue;  // a reading of another link alone
          EXPECT_EQ(status.serverTexts(link), words) << link;
          ++compared;
        }
        for (const auto& [link, words] : lines["domain"]) {
          if (!status.knows(link)) continue;  // a reading of another link alone
          EXPECT_EQ(status.domains.at(link), words) << link;
          ++compared;
        }
        for (const auto& [link, words] : lines["default-route"]) {
          if (!status.knows(link)) continue;  // a reading of another link alone
          ASSERT_EQ(words.size(), 1u);
          // The one-line reading spells the flag as a word, so "yes" is set against true and any
          // other word against false.
          EXPECT_EQ(status.defaultRoute.at(link), words[0] == "yes") << link;
          EXPECT_EQ(status.dnsScope.count(link), 1u) << link;
          ++compared;
        }
      }
      statuses.clear();
      lines.clear();
    };
    for (const JSONValue& step : recordedCase.at("steps")) {
      // Steps of other tools and runs that failed are left out altogether. A failed change thus
      // does not end a stretch of comparable readings.
      if (step.at("tool") != "resolvectl" || step.at("status") != 0) continue;
      std::vector<std::string> arguments = step.at("args").get<std::vector<std::string>>();
      // With the pager option gone the first argument is the verb. A run with no arguments left
      // counts as a status.
      std::erase(arguments, "--no-pager");
      const std::string verb = arguments.empty() ? "status" : arguments[0];
      const std::string output = step.at("stdout").get<std::string>();
      if (verb == "status") {
        statuses.push_back(ResolvedClient::parseStatus(output));
        // At most the verb is left, so no link was named and the output must cover every link of
        // the recorded world. A status of chosen links skips this check.
        if (arguments.size() <= 1) {
          for (const JSONValue& link : recordedCase.at("world").at("resolvectl").at("links"))
            EXPECT_TRUE(statuses.back().knows(link.at("name").get<std::string>())) << link.dump();
        }
      } else if ((verb == "dns" || verb == "domain" || verb == "default-route") &&
                 arguments.size() <= 2) {
        const auto read = ResolvedClient::parseLinkWords(output);
        for (auto& [link, words] : read) lines[verb][link] = words;
        if (arguments.size() == 1) {
          for (const JSONValue& link : recordedCase.at("world").at("resolvectl").at("links"))
            EXPECT_EQ(read.count(link.at("name").get<std::string>()), 1u) << verb << link.dump();
        }
      } else if (verb != "query" && verb != "flush-caches") {
        compare();  // a change: what was read before no longer holds
      }
    }
    // The last stretch of a case has no change after it, so it has to be compared here.
    compare();
  }
  EXPECT_GE(compared, 20);
}

TEST(ResolvedServerWords, PlainIPv4IsFourShortDigitGroups) {
  const std::pair<const char*, bool> cases[] = {
      {"1.1.1.1", true},      {"192.168.1.1", true},      {"999.1.1.1", true},
      {"1.1.1.1:53", false},  {"1.1.1.1#one.one", false}, {"10.0.0.1%9", false},
      {"2001:db8::1", false}, {"1..1.1", false},          {"1.1.1", false},
      {"1.1.1.1.1", false},   {"1234.1.1.1", false},      {"", false},
  };
  for (const auto& [text, plain] : cases) {
    EXPECT_EQ(ResolvedServer::fromText(text).isPlainIPv4, plain) << text;
  }
}

// A client with its runner, log, clock and pauses under the test's control. Time moves only when a
// test adds to `clock`, and a pause is recorded instead of slept. The client's callbacks capture
// `this` and its constructor takes `runner`, so `client` stays the last member and a rig stays
// where it was made.
struct ClientRig {
  std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
  std::vector<std::string> log;
  std::vector<double> pauses;
  Time clock{};
  ResolvedClient client{
      runner, LinuxTools{}, [this](const std::string& line) { log.push_back(line); },
      [this] { return clock; }, [this](double seconds) { pauses.push_back(seconds); }};

  std::vector<std::vector<std::string>> argumentLists() const {
    std::vector<std::vector<std::string>> lists;
    for (const auto& call : runner->calls()) lists.push_back(call.arguments);
    return lists;
  }
};

TEST(ResolvedClientSnapshot, ReadsTheStatusOnceUntilAWrite) {
  ClientRig rig;
  // Queued answers serve the runs in order, one each. Once the queue is empty a run succeeds with
  // empty output, which is why the two writes further down need no answers.
  rig.runner->answer({0,
                      "Global\n       Protocols: -LLMNR\n\nLink 2 (eth0)\n"
                      "    Current Scopes: DNS\n         Protocols: +DefaultRoute +LLMNR\n"
                      "       DNS Servers: 192.0.2.1\n        DNS Domain: lan ~corp.test\n\n"
                      "Link 9 (tun0)\nCurrent Scopes: none\n     Protocols: +LLMNR\n",
                      ""});
  const auto snapshot = rig.client.snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->serverTexts("eth0"), std::vector<std::string>{"192.0.2.1"});
  EXPECT_TRUE(snapshot->knows("tun0"));
  EXPECT_TRUE(snapshot->dns.at("tun0").empty());
  EXPECT_EQ(snapshot->domains.at("eth0"), (std::vector<std::string>{"lan", "~corp.test"}));
  EXPECT_EQ(snapshot->defaultRoute, (std::map<std::string, bool>{{"eth0", true}}));
  EXPECT_EQ(rig.client.snapshot(), snapshot) << "cached";
  EXPECT_EQ(rig.argumentLists(), (std::vector<std::vector<std::string>>{{"--no-pager", "status"}}));
  for (const auto& call : rig.runner->calls()) EXPECT_EQ(call.timeLimitSeconds, 5);
  // tun0 has no servers, no DNS scope and no reported flag, so emptying its lists moves no derived
  // flag and the cache can follow. The same write on eth0 would cost the cached snapshot.
  rig.client.setDNS("tun0", {});
  rig.client.setDomains("tun0", {});
  // The empty string is a real third argument. Without it "dns tun0" would be a reading and the
  // link would keep its servers.
  EXPECT_EQ(rig.argumentLists()[1], (std::vector<std::string>{"dns", "tun0", ""}));
  EXPECT_EQ(rig.argumentLists()[2], (std::vector<std::string>{"domain", "tun0", ""}));
  EXPECT_EQ(rig.runner->calls()[1].timeLimitSeconds, 10);
  const auto written = rig.client.snapshot();
  EXPECT_EQ(rig.runner->calls().size(), 3u) << "the cache follows what resolvectl set";
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->dns.at("tun0").empty());
  EXPECT_TRUE(written->domains.at("tun0").empty());
  EXPECT_EQ(written->domains.at("eth0"), (std::vector<std::string>{"lan", "~corp.test"}));
}

// A status with one link that has a DNS scope and its flag on, which is the state from which a
// write may turn a derived flag off.
std::string eth0Status(const std::string& server, const std::string& domain) {
  return "Global\n  Protocols: -LLMNR\n\nLink 2 (eth0)\n    Current Scopes: DNS\n"
         "         Protocols: +DefaultRoute +LLMNR\n       DNS Servers: " +
         server + "\n        DNS Domain: " + domain + "\n";
}

// eth0's flag is on and may be derived (resolved does not say whether it
// was set): a write that would turn a derived flag off leaves nothing the
// cache can tell for sure, unless the flag was written since the reading.
TEST(ResolvedClientSnapshot, TheCacheFollowsOnlyWhatAWriteTellsForSure) {
  // `answer` is queued once and so belongs to the first write; a second write gets the runner's
  // plain success. `cacheKept` says whether the snapshot after the writes comes without another
  // status run.
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> writes;
    CommandResult answer;
    bool cacheKept;
  };
  // The domain cases turn on what resolved would derive. With a DNS scope, "~." still derives on,
  // equal to the cached flag, so the snapshot can follow. "lan ~corp.test" derives off, but a flag
  // somebody set would stay on, and the cache cannot tell which applies. Writing the flag first
  // settles that, so "~corp.test" is then followed.
  const Case cases[] = {
      {"servers set", {{"dns", "eth0", "192.0.2.9", "192.0.2.8"}}, {0, "", ""}, true},
      {"domains set", {{"domain", "eth0", "~."}}, {0, "", ""}, true},
      {"flag set", {{"default-route", "eth0", "no"}}, {0, "", ""}, true},
      {"caches flushed", {{"flush-caches"}}, {0, "", ""}, true},
      {"a routing domain after the flag was written",
       {{"default-route", "eth0", "yes"}, {"domain", "eth0", "~corp.test"}},
       {0, "", ""},
       true},
      {"a routing domain: a derived flag turns off",
       {{"domain", "eth0", "lan", "~corp.test"}},
       {0, "", ""},
       false},
      {"servers emptied: a derived flag turns off", {{"dns", "eth0", ""}}, {0, "", ""}, false},
      {"a failed write", {{"dns", "eth0", "192.0.2.9"}}, {1, "", "Access denied"}, false},
      {"revert: what comes back is resolved's", {{"revert", "eth0"}}, {0, "", ""}, false},
      {"a link the snapshot does not know", {{"dns", "eth1", "192.0.2.9"}}, {0, "", ""}, false},
  };
  for (const Case& c : cases) {
    ClientRig rig;
    rig.runner->answer({0, eth0Status("192.0.2.1", "lan"), ""});
    ASSERT_TRUE(rig.client.snapshot()) << c.what;
    rig.runner->answer(c.answer);
    for (const auto& write : c.writes) rig.client.write(write);
    // This status differs from the first in servers and domain, so a snapshot read again cannot be
    // mistaken for the cached one. Where the cache is kept, the answer stays unused.
    rig.runner->answer({0, eth0Status("192.0.2.7", "other"), ""});
    const auto after = rig.client.snapshot();
    ASSERT_TRUE(after) << c.what;
    // One run for the first status and one for each write, plus one more when the snapshot had to
    // be read again.
    EXPECT_EQ(rig.runner->calls().size(), c.writes.size() + (c.cacheKept ? 1u : 2u)) << c.what;
    if (!c.cacheKept) {
      EXPECT_EQ(after->serverTexts("eth0"), std::vector<std::string>{"192.0.2.7"}) << c.what;
      continue;
    }
    // Starts from what the first status said and applies the writes in order, so the kept cache is
    // compared whole, including the parts that no write touched.
    ResolvedSnapshot expected;
    expected.dns["eth0"] = {ResolvedServer::fromText("192.0.2.1")};
    expected.domains["eth0"] = {"lan"};
    expected.defaultRoute["eth0"] = true;
    expected.dnsScope["eth0"] = true;
    for (const auto& write : c.writes) {
      if (write[0] == "dns")
        expected.dns["eth0"] = {ResolvedServer::fromText("192.0.2.9"),
                                ResolvedServer::fromText("192.0.2.8")};
      // The first two arguments are the verb and the link; the rest are the domains.
      if (write[0] == "domain") expected.domains["eth0"] = {write.begin() + 2, write.end()};
      if (write[0] == "default-route") expected.defaultRoute["eth0"] = write[2] == "yes";
    }
    EXPECT_EQ(*after, expected) << c.what;
  }
}

// The fault as it was measured: a routing domain on a link whose flag
// nobody set turned resolved's flag off, and the service's own reading
// still said on.
TEST(ResolvedClientSnapshot, AfterARoutingDomainTheReadingShowsTheFlagResolvedDerived) {
  PELORIN_REQUIRE_TOOL("python3");
  testlab::FakeSystemTool resolvectl("resolvectl");
  // The state gives no "defaultRoute", so the flag is derived: on while the link has a server and
  // no routing-only domain.
  resolvectl.setState(JSONValue::parse(
      R"({"links": [{"index": 2, "name": "eth0", "dns": ["192.0.2.1"], "domains": []}]})"));
  LinuxTools tools;
  tools.resolvectl = resolvectl.path();
  ResolvedClient client(std::make_shared<PosixCommandRunner>(), tools, [](const std::string&) {});
  ASSERT_TRUE(client.snapshot());
  EXPECT_EQ(client.snapshot()->defaultRoute.at("eth0"), true);
  EXPECT_EQ(client.setDomains("eth0", {"~direct.test"}), std::nullopt);
  EXPECT_EQ(resolvectl.defaultRoute("eth0"), false);
  // The flag read before the write was on. The client cannot know whether it was set or derived,
  // so it drops the snapshot and this call asks resolvectl again.
  EXPECT_EQ(client.snapshot()->defaultRoute.at("eth0"), false);
}

// The hold depth goes 1, 2, 1, 0. Only the last step lets go of the reading; at depth 2 and again
// at depth 1 a dropped snapshot stays in use.
TEST(ResolvedClientSnapshot, AHoldInsideAHeldPassKeepsTheReadingUntilTheOuterEnds) {
  ClientRig rig;
  rig.client.holdForPass(true);
  rig.runner->answer({0, eth0Status("192.0.2.1", "lan"), ""});
  ASSERT_TRUE(rig.client.snapshot());
  rig.client.holdForPass(true);
  rig.client.dropSnapshot();
  EXPECT_EQ(rig.client.snapshot()->serverTexts("eth0"), std::vector<std::string>{"192.0.2.1"});
  rig.client.holdForPass(false);
  rig.client.dropSnapshot();
  EXPECT_EQ(rig.client.snapshot()->serverTexts("eth0"), std::vector<std::string>{"192.0.2.1"});
  EXPECT_EQ(rig.runner->calls().size(), 1u) << "the outer pass still holds";
  rig.client.holdForPass(false);
  rig.runner->answer({0, eth0Status("192.0.2.7", "lan"), ""});
  EXPECT_EQ(rig.client.snapshot()->serverTexts("eth0"), std::vector<std::string>{"192.0.2.7"});
  EXPECT_EQ(rig.runner->calls().size(), 2u);
}

TEST(ResolvedClientSnapshot, AReadingStartedAheadServesThePassUnlessAWriteCameFirst) {
  {
    ClientRig rig;
    rig.client.readAhead();
    EXPECT_TRUE(rig.runner->calls().empty()) << "outside a held pass nothing starts";
    rig.client.holdForPass(true);
    rig.runner->answer({0, eth0Status("192.0.2.1", "lan"), ""});
    rig.client.readAhead();
    // A second call while a reading is under way starts nothing, as the single run counted below
    // shows. Dropping the snapshot inside the pass does not discard that reading either.
    rig.client.readAhead();
    rig.client.dropSnapshot();
    EXPECT_EQ(rig.client.snapshot()->serverTexts("eth0"), std::vector<std::string>{"192.0.2.1"});
    EXPECT_EQ(rig.client.snapshot()->serverTexts("eth0"), std::vector<std::string>{"192.0.2.1"});
    EXPECT_EQ(rig.argumentLists(),
              (std::vector<std::vector<std::string>>{{"--no-pager", "status"}}));
    rig.client.holdForPass(false);
  }
  {
    ClientRig rig;
    rig.client.holdForPass(true);
    rig.runner->answer({0, eth0Status("192.0.2.1", "lan"), ""});
    rig.client.readAhead();
    rig.runner->answer({0, "", ""});
    // The write moves the client's write count past the one noted when the reading started, so the
    // first `snapshot` discards that reading. That makes three runs: the early status, the revert
    // and a new status.
    rig.client.write({"revert", "eth0"});
    rig.runner->answer({0, eth0Status("192.0.2.7", "lan"), ""});
    EXPECT_EQ(rig.client.snapshot()->serverTexts("eth0"), std::vector<std::string>{"192.0.2.7"})
        << "what was read before the write is not taken";
    EXPECT_EQ(rig.runner->calls().size(), 3u);
    rig.client.holdForPass(false);
  }
  {
    ClientRig rig;
    rig.client.holdForPass(true);
    rig.runner->answer({0, eth0Status("192.0.2.1", "lan"), ""});
    rig.client.readAhead();
    rig.client.holdForPass(false);
    rig.runner->answer({0, eth0Status("192.0.2.7", "lan"), ""});
    EXPECT_EQ(rig.client.snapshot()->serverTexts("eth0"), std::vector<std::string>{"192.0.2.7"})
        << "a reading the pass never took goes with it";
  }
}

// The watchdog reads before its pass, off its queue; the pass takes that
// reading unless the client wrote since, or a hold ended in between.
TEST(ResolvedClientSnapshot, AReadingForThePassServesItUnlessAWriteOrAHoldsEndCameBetween) {
  // `runs` counts everything the runner was asked for: 1 when the early reading serves the pass, 3
  // for early status, revert and new status, and 2 when the early status was thrown away and read
  // again.
  struct Case {
    const char* name;
    bool writeBetween;
    bool holdBetween;
    std::vector<std::string> servers;
    std::size_t runs;
  };
  for (const Case& step : {Case{"taken", false, false, {"192.0.2.1"}, 1},
                           Case{"a write first", true, false, {"192.0.2.7"}, 3},
                           Case{"another hold first", false, true, {"192.0.2.7"}, 2}}) {
    SCOPED_TRACE(step.name);
    ClientRig rig;
    rig.runner->answer({0, eth0Status("192.0.2.1", "lan"), ""});
    rig.client.readForPass();
    if (step.writeBetween) {
      rig.runner->answer({0, "", ""});
      rig.client.write({"revert", "eth0"});
    }
    if (step.holdBetween) {
      // This hold reads nothing and takes nothing, yet its end discards the early reading, so a
      // later pass cannot pick up a reading meant for an earlier one.
      rig.client.holdForPass(true);
      rig.client.holdForPass(false);
    }
    rig.client.holdForPass(true);
    // Has to come after the hold begins and before the first `snapshot`: the reading is taken only
    // inside a held pass that has no snapshot yet.
    rig.client.usePassReading();
    rig.runner->answer({0, eth0Status("192.0.2.7", "lan"), ""});
    EXPECT_EQ(rig.client.snapshot()->serverTexts("eth0"), step.servers);
    EXPECT_EQ(rig.client.snapshot()->serverTexts("eth0"), step.servers);
    EXPECT_EQ(rig.runner->calls().size(), step.runs);
    rig.client.holdForPass(false);
  }
}

TEST(ResolvedClientSnapshot, AFailedReadStopsTheSnapshot) {
  ClientRig rig;
  rig.runner->answer({1, "", "Failed to get global data: Connection refused"});
  EXPECT_FALSE(rig.client.snapshot());
  // A failed status is not tried again. Only a write to a link that resolved does not know yet
  // gets further runs.
  EXPECT_EQ(rig.runner->calls().size(), 1u);
  EXPECT_EQ(rig.log, std::vector<std::string>{
                         "resolvectl status: Failed to get global data: Connection refused"});
}

TEST(ResolvedClientWrite, ABatchAnswersEachWriteAndKeepsTheSnapshotOnlyWhenAllTell) {
  struct Case {
    const char* what;
    std::vector<CommandResult> answers;
    std::vector<std::optional<std::string>> errors;
    std::size_t runs;
    bool cacheKept;
  };
  // The first two answers go to the two writes of the batch and a third to the run repeated
  // afterwards. In the last case "dns" fails, "domain" succeeds, then "dns" alone runs again,
  // which makes 3 runs. The errors stand in the order of the writes and hold only the final
  // outcome of each.
  const Case cases[] = {
      {"all succeed", {{0, "", ""}, {0, "", ""}}, {std::nullopt, std::nullopt}, 2, true},
      {"one fails",
       {{0, "", ""}, {1, "", "Access denied"}},
       {std::nullopt, "Access denied"},
       2,
       false},
      {"a link not known yet is run again on its own",
       {{1, "", "Failed to set DNS configuration: Link 2 not known"}, {0, "", ""}, {0, "", ""}},
       {std::nullopt, std::nullopt},
       3,
       true},
  };
  for (const Case& c : cases) {
    ClientRig rig;
    rig.runner->answer({0, eth0Status("192.0.2.1", "lan"), ""});
    ASSERT_TRUE(rig.client.snapshot()) << c.what;
    for (const auto& answer : c.answers) rig.runner->answer(answer);
    EXPECT_EQ(rig.client.writeSideBySide({{"dns", "eth0", "192.0.2.9"}, {"domain", "eth0", "~."}}),
              c.errors)
        << c.what;
    EXPECT_EQ(rig.runner->calls().size(), 1 + c.runs) << c.what;
    rig.runner->answer({0, eth0Status("192.0.2.7", "other"), ""});
    const auto after = rig.client.snapshot();
    ASSERT_TRUE(after) << c.what;
    EXPECT_EQ(after->serverTexts("eth0"),
              std::vector<std::string>{c.cacheKept ? "192.0.2.9" : "192.0.2.7"})
        << c.what;
    if (c.cacheKept) {
      EXPECT_EQ(after->domains.at("eth0"), std::vector<std::string>{"~."}) << c.what;
    }
  }
}

TEST(ResolvedClientWrite, RetriesALinkNotKnownTwiceThenGivesItsOutput) {
  ClientRig rig;
  // Three failures cover the first run and both retries. One fewer would let the last retry meet
  // an empty queue and succeed.
  for (int i = 0; i < 3; ++i)
    rig.runner->answer({1, "", "Failed to set DNS configuration: Link 9 not known"});
  EXPECT_EQ(rig.client.setDNS("tun0", {"10.0.0.53"}),
            "Failed to set DNS configuration: Link 9 not known");
  EXPECT_EQ(rig.runner->calls().size(), 3u);
  // Two pauses for three runs: the client waits before each retry and not after the last failure.
  EXPECT_EQ(rig.pauses, (std::vector<double>{0.15, 0.15}));

  ClientRig other;
  other.runner->answer({1, "", "Failed to set DNS configuration: Link 9 not known"});
  EXPECT_EQ(other.client.setDNS("tun0", {"10.0.0.53"}), std::nullopt) << "the second run succeeded";
  EXPECT_EQ(other.runner->calls().size(), 2u);

  // Other errors are returned at once without a retry. When a run fails with no output at all, the
  // message is built from its exit status, here 4.
  ClientRig once;
  once.runner->answer({1, "", "Access denied"});
  EXPECT_EQ(once.client.write({"revert", "tun0"}), "Access denied");
  EXPECT_EQ(once.runner->calls().size(), 1u);
  once.runner->answer({4, "", ""});
  EXPECT_EQ(once.client.write({"revert", "tun0"}), "код 4");
}

TEST(ResolvedClientWrite, LogsARepeatingFailureOnceUntilASuccess) {
  ClientRig rig;
  // The four runs fail, fail, succeed and fail. The first failure is logged, the second is the
  // same message and stays silent, the success forgets it, and the fourth is logged again, giving
  // two lines in all.
  for (int i = 0; i < 2; ++i) rig.runner->answer({1, "", "Access denied"});
  rig.runner->answer({0, "", ""});
  rig.runner->answer({1, "", "Access denied"});
  for (int i = 0; i < 4; ++i) rig.client.write({"revert", "tun0"});
  EXPECT_EQ(rig.log, (std::vector<std::string>{"resolvectl revert tun0: Access denied",
                                               "resolvectl revert tun0: Access denied"}));
}

TEST(ResolvedClientBackOff, NoRunsFor30SecondsOfMonotonicTimeAfterATimeOut) {
  ClientRig rig;
  rig.runner->answer({0, eth0Status("192.0.2.1", "lan"), ""});
  const auto cached = rig.client.snapshot();
  ASSERT_TRUE(cached);
  rig.runner->answer({-2, "", "resolvectl: no answer in 5 s"});
  // Without this the cached snapshot would be served, no command would run and the time-out would
  // never be met.
  rig.client.dropSnapshot();
  EXPECT_FALSE(rig.client.snapshot());
  EXPECT_EQ(rig.log.front(), "resolvectl не ответил вовремя, 30 с вызовы не делаются");
  const std::size_t runs = rig.runner->calls().size();
  // The interval is tested on both sides: at 29 seconds reads and writes are refused without a
  // run, and at exactly 30 seconds resolvectl is started again. The refused write still returns a
  // reason for the user.
  rig.clock += std::chrono::seconds(29);
  EXPECT_FALSE(rig.client.snapshot());
  EXPECT_EQ(rig.client.write({"flush-caches"}), "systemd-resolved не отвечает");
  EXPECT_EQ(rig.runner->calls().size(), runs) << "nothing runs while backing off";
  rig.clock += std::chrono::seconds(1);
  EXPECT_EQ(rig.client.write({"flush-caches"}), std::nullopt);
  EXPECT_EQ(rig.runner->calls().size(), runs + 1);
}

}  // namespace
}  // namespace pelorin::resolved_client_test
