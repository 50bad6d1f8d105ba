/*
 * Checks the exit validation and normalization functions through sample exits that are altered one
 * field at a time. A helper copies the altered exit into a configuration and runs exitIssues on
 * it, so the exit is judged while its own copy is stored there. The table test pairs a broken
 * value with the field and the message it must give, and the limits test walks both sides of the
 * accepted ranges. The last two tests build their exits directly, because title clashes need
 * several entries and normalization needs no configuration.
 */
#include "core/validation/exit_checks.h"

#include <gtest/gtest.h>

#include "testlab/validation/validation_samples.h"

namespace pelorin::exit_checks_test {
namespace {

using namespace ConfigurationValidator;
using Kind = FormField::Kind;
using testlab::BothLanguages;
using testlab::inBothLanguages;
using testlab::kKeyA;
using testlab::sampleExit;

// Starts from a sample exit that passes, applies `change`, and returns what exitIssues finds. The
// keys travel as separate arguments because exitIssues takes them apart from the exit. The
// configuration is filled after `change` has run, so the stored copy carries the same alteration,
// and an unaltered exit must not clash with its own copy.
std::vector<ValidationIssue> issuesAfter(const std::function<void(ExitProfile&)>& change,
                                         std::string privateKey = kKeyA,
                                         std::string presharedKey = "",
                                         bool privateKeyOptional = false) {
  ExitProfile exit = sampleExit("NL");
  change(exit);
  PelorinConfiguration configuration;
  configuration.exits = {exit};
  return exitIssues(exit, privateKey, presharedKey, privateKeyOptional, configuration);
}

// An empty optional means that no issue sits on `field`, which lets a test ask about one field
// without caring about the order of the issues.
std::optional<std::string> messageOf(const std::vector<ValidationIssue>& issues, FormField field) {
  return ValidationIssue::messageForField(issues, field);
}

// A row must break exactly one rule, since the loop expects a single issue. The bad values sit
// close to the limit where there is one: port 0, prefix /33, MTU 999 and keepalive 601.
TEST(ExitIssues, EachCheckHasItsMessageInBothLanguages) {
  struct Case {
    const char* what;
    std::function<void(ExitProfile&)> change;
    std::string privateKey;
    std::string presharedKey;
    FormField field;
    BothLanguages message;
  };
  // Used by the rows whose fault lies in a key argument, so the exit itself stays valid.
  const auto none = [](ExitProfile&) {};
  const std::vector<Case> cases{
      {"country",
       [](ExitProfile& e) { e.countryCode = "NLD"; },
       kKeyA,
       "",
       Kind::countryCode,
       {"Код страны — две латинские буквы, например NL",
        "The country code is two Latin letters, for example NL"}},
      {"no VPS",
       [](ExitProfile& e) { e.endpointHost = ""; },
       kKeyA,
       "",
       Kind::endpointHost,
       {"Укажите адрес VPS", "Enter the VPS address"}},
      {"port",
       [](ExitProfile& e) { e.endpointPort = 0; },
       kKeyA,
       "",
       Kind::endpointPort,
       {"Порт от 1 до 65535", "Port from 1 to 65535"}},
      {"no server key",
       [](ExitProfile& e) { e.serverPublicKey = " "; },
       kKeyA,
       "",
       Kind::serverPublicKey,
       {"Вставьте публичный ключ сервера", "Paste the server public key"}},
      {"short server key",
       [](ExitProfile& e) { e.serverPublicKey.pop_back(); },
       kKeyA,
       "",
       Kind::serverPublicKey,
       {"Ключ WireGuard — 44 символа base64", "A WireGuard key is 44 base64 characters"}},
      {"no private key",
       none,
       "",
       "",
       Kind::privateKey,
       {"Сгенерируйте или вставьте приватный ключ", "Generate or paste the private key"}},
      {"blank private key",
       none,
       " ",
       "",
       Kind::privateKey,
       {"Ключ WireGuard — 44 символа base64", "A WireGuard key is 44 base64 characters"}},
      {"bad preshared key",
       none,
       kKeyA,
       "=",
       Kind::presharedKey,
       {"Общий ключ — 44 символа base64 или пусто",
        "The preshared key is 44 base64 characters or empty"}},
      {"tunnel address",
       [](ExitProfile& e) { e.tunnelAddress = "10.66.66.2/33"; },
       kKeyA,
       "",
       Kind::tunnelAddress,
       {"Адрес в туннеле — IPv4, например 10.66.66.2/32",
        "The tunnel address is IPv4, for example 10.66.66.2/32"}},
      {"named DNS",
       [](ExitProfile& e) {
         // Two entries are no IPv4 addresses, yet one issue is expected and it names
         // `resolver.test`, the first of them.
         e.dnsServers = {"1.1.1.1", "resolver.test", "x"};
       },
       kKeyA,
       "",
       Kind::exitDNS,
       {"«resolver.test» — не IPv4-адрес", "“resolver.test” is not an IPv4 address"}},
      {"local DNS",
       [](ExitProfile& e) {
         // The first server is accepted when it stands alone, as RulesAcceptTheirLimits shows, so
         // the issue must come from the loopback address in second place.
         e.dnsServers = {"10.66.66.1", "127.0.0.53"};
       },
       kKeyA,
       "",
       Kind::exitDNS,
       {"Нужен DNS, достижимый через туннель: на VPS или публичный",
        "A DNS reachable through the tunnel is needed: on the VPS or a public one"}},
      {"MTU",
       [](ExitProfile& e) { e.mtu = 999; },
       kKeyA,
       "",
       Kind::mtu,
       {"MTU от 1000 до 1500", "MTU from 1000 to 1500"}},
      {"keepalive",
       [](ExitProfile& e) { e.persistentKeepalive = 601; },
       kKeyA,
       "",
       Kind::keepalive,
       {"Keepalive от 0 до 600 секунд", "Keepalive from 0 to 600 seconds"}},
      {"name with a tab",
       [](ExitProfile& e) { e.name = "N\tL"; },
       kKeyA,
       "",
       Kind::name,
       {"Название не может содержать перевод строки или управляющие символы",
        "Name cannot contain a line break or control characters"}},
  };
  // The row is evaluated in both languages for the message, then once more in the current language
  // to see that the issue sits on the expected field.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BothLanguages message = inBothLanguages([&] {
      const auto issues = issuesAfter(c.change, c.privateKey, c.presharedKey);
      // An EXPECT is needed here because an ASSERT returns void and would not compile in a lambda
      // that returns a string. The test for an empty list below then keeps `issues[0]` from being
      // read when nothing was reported.
      EXPECT_EQ(issues.size(), 1u);
      return issues.empty() ? std::string() : issues[0].message;
    });
    EXPECT_EQ(message, c.message);
    EXPECT_TRUE(messageOf(issuesAfter(c.change, c.privateKey, c.presharedKey), c.field));
  }
}

TEST(ExitIssues, RulesAcceptTheirLimits) {
  // True when the altered exit has no issue on any field, so a change that upset a second rule
  // would also turn it false.
  const auto fine = [](const std::function<void(ExitProfile&)>& change) {
    return issuesAfter(change).empty();
  };
  EXPECT_TRUE(fine([](ExitProfile&) {}));
  // Blanks around the code and its letter case do not matter, and an empty code is accepted.
  for (const char* code : {"", "nl", " NL "})
    EXPECT_TRUE(fine([&](ExitProfile& e) { e.countryCode = code; })) << code;
  // Two blanks are refused although an empty code passes, so blanks do not count as leaving the
  // field out.
  for (const char* code : {"N", "NLD", "N1", "  "})
    EXPECT_FALSE(fine([&](ExitProfile& e) { e.countryCode = code; })) << code;
  for (const char* address : {"10.66.66.2", "10.66.66.2/32", "10.66.66.0/24", "10.66.66.2/24"}) {
    EXPECT_TRUE(fine([&](ExitProfile& e) { e.tunnelAddress = address; })) << address;
  }
  for (const char* address : {"10.66.66.2/33", "10.66.66.2/", "10.66.66.300/32", ""}) {
    EXPECT_FALSE(fine([&](ExitProfile& e) { e.tunnelAddress = address; })) << address;
  }
  EXPECT_TRUE(fine([](ExitProfile& e) { e.dnsServers = {"10.66.66.1"}; }));
  // At least one server is required, and an entry made of blanks does not count as one.
  EXPECT_FALSE(fine([](ExitProfile& e) { e.dnsServers = {}; }));
  EXPECT_FALSE(fine([](ExitProfile& e) { e.dnsServers = {"  "}; }));
  for (std::int64_t mtu : {1000, 1500}) EXPECT_TRUE(fine([&](ExitProfile& e) { e.mtu = mtu; }));
  EXPECT_FALSE(fine([](ExitProfile& e) { e.mtu = 1501; }));
  for (std::int64_t keepalive : {0, 600})
    EXPECT_TRUE(fine([&](ExitProfile& e) { e.persistentKeepalive = keepalive; }));
  EXPECT_FALSE(fine([](ExitProfile& e) { e.persistentKeepalive = -1; }));
  // A pasted key may end in a line break: the extra character is ignored rather than counted
  // towards the 44.
  EXPECT_TRUE(fine([](ExitProfile& e) { e.serverPublicKey += "\n"; }));
  // The optional flag excuses an empty private key and nothing else. A single blank counts as a
  // typed key and is still refused.
  EXPECT_TRUE(issuesAfter([](ExitProfile&) {}, "", "", true).empty());
  EXPECT_FALSE(issuesAfter([](ExitProfile&) {}, " ", "", true).empty());
}

// The exits have empty names, so the clashes arise from titles that come from other fields. The
// messages are compared outside inBothLanguages and are expected in Russian.
TEST(ExitIssues, TitlesMustBeUnique) {
  ExitProfile first = sampleExit("");
  first.countryCode = "nl";
  ExitProfile second = sampleExit("");
  second.countryCode = "nl";
  PelorinConfiguration configuration;
  configuration.exits = {first, second};
  // Both exits are reported, not just the later one, so the outcome does not depend on their order
  // in the configuration.
  for (const ExitProfile& exit : configuration.exits) {
    EXPECT_EQ(messageOf(exitIssues(exit, kKeyA, "", false, configuration), Kind::name),
              "Такое название уже есть");
  }
  ExitProfile byHost = sampleExit("");
  configuration.exits = {byHost};
  // The profile's name equals the title that the unnamed exit is expected to have, so exits and
  // profiles share one set of titles.
  configuration.profiles = {testlab::sampleProfile("203.0.113.7")};
  EXPECT_EQ(messageOf(exitIssues(byHost, kKeyA, "", false, configuration), Kind::name),
            "Такое название уже есть");
}

TEST(NormalizedExit, TrimsAndCleans) {
  ExitProfile exit = sampleExit(" NL ");
  exit.countryCode = " nl";
  exit.endpointHost = " VPS.Corp.Test ";
  exit.dnsServers = {"1.1.1.1", " ", " 1.1.1.1 "};
  exit.tunnelAddress = " 10.66.66.2/32\t";
  const ExitProfile normalized = normalizedExit(exit);
  EXPECT_EQ(normalized.name, "NL");
  EXPECT_EQ(normalized.countryCode, "NL");
  EXPECT_EQ(normalized.endpointHost, "vps.corp.test");
  EXPECT_EQ(normalized.dnsServers, (std::vector<std::string>{"1.1.1.1", "1.1.1.1"}));
  EXPECT_EQ(normalized.tunnelAddress, "10.66.66.2/32");
}

}  // namespace
}  // namespace pelorin::exit_checks_test
