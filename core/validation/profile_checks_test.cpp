/*
 * Tests the profile checks, the normalisation and the server address check. Most cases start from
 * a valid sample profile, break one thing and look at the issues for the affected field. A helper
 * places the changed profile alone in a configuration, so conflicts with other connections arise
 * only where a test adds them. Expected texts are in Russian unless a case is run in both
 * languages.
 */
#include "core/validation/profile_checks.h"

#include <gtest/gtest.h>

#include "core/validation/server_address_check.h"
#include "testlab/validation/validation_samples.h"

namespace pelorin::profile_checks_test {
namespace {

using namespace ConfigurationValidator;
using Kind = FormField::Kind;
using testlab::BothLanguages;
using testlab::inBothLanguages;
using testlab::sampleProfile;

// Already in normal form: 64 lower-case hexadecimal digits, so the certificate check accepts it as
// it stands.
const std::string kFingerprint(64, 'a');

// The profile finds itself in this configuration, so a clean result also shows that it does not
// conflict with its own saved copy.
PelorinConfiguration alone(const InternalProfile& profile) {
  PelorinConfiguration configuration;
  configuration.profiles = {profile};
  return configuration;
}

// The issues of `field` for a profile changed by `change`, checked with the
// password "secret" against a configuration holding just that profile.
std::vector<ValidationIssue> issuesAfter(const std::function<void(InternalProfile&)>& change,
                                         std::string password = "secret",
                                         bool passwordOptional = false) {
  // The change is applied before the configuration is built, so both arguments of the check hold
  // the same changed profile.
  InternalProfile profile = sampleProfile("Офис");
  change(profile);
  return profileIssues(profile, password, passwordOptional, alone(profile));
}

// One broken input with the field and the message it must produce. The password is kept apart from
// the change because it is not part of the profile.
struct FieldCase {
  const char* what;
  std::function<void(InternalProfile&)> change;
  std::string password;
  FormField field;
  BothLanguages message;
};

TEST(ProfileIssues, EachCheckHasItsMessageInBothLanguages) {
  // Length cases go one byte over: 65 for the login limit of 64, and 64 for the realm limit of 63.
  // The bad fingerprint has 17 characters, fewer than the 24 a message shows, so it appears whole.
  const std::vector<FieldCase> cases{
      {"empty name",
       [](InternalProfile& p) { p.name = "  "; },
       "secret",
       Kind::name,
       {"Укажите название", "Enter a name"}},
      {"name with a line break",
       [](InternalProfile& p) { p.name = "Оф\nис"; },
       "secret",
       Kind::name,
       {"Название не может содержать перевод строки или управляющие символы",
        "Name cannot contain a line break or control characters"}},
      {"no gateway",
       [](InternalProfile& p) { p.host = " "; },
       "secret",
       Kind::host,
       {"Укажите адрес шлюза FortiGate", "Enter the FortiGate gateway address"}},
      {"loopback gateway",
       [](InternalProfile& p) { p.host = "127.0.0.1"; },
       "secret",
       Kind::host,
       {"Этот адрес не может быть сервером", "This address cannot be a server"}},
      {"bad gateway",
       [](InternalProfile& p) { p.host = "10.0.0.256"; },
       "secret",
       Kind::host,
       {"Нужен IPv4-адрес или имя сервера", "An IPv4 address or a server name is required"}},
      {"port 0",
       [](InternalProfile& p) { p.port = 0; },
       "secret",
       Kind::port,
       {"Порт от 1 до 65535", "Port from 1 to 65535"}},
      {"no login",
       [](InternalProfile& p) { p.username = ""; },
       "secret",
       Kind::username,
       {"Укажите логин", "Enter the username"}},
      {"long login",
       [](InternalProfile& p) { p.username = std::string(65, 'u'); },
       "secret",
       Kind::username,
       {"Логин длиннее 64 байт: openfortivpn его обрежет",
        "Username is longer than 64 bytes: openfortivpn will truncate it"}},
      {"no password",
       [](InternalProfile&) {},
       "",
       Kind::password,
       {"Укажите пароль", "Enter the password"}},
      {"password with a line feed",
       [](InternalProfile&) {},
       "se\ncret",
       Kind::password,
       {"Пароль не может содержать перевод строки или управляющие символы",
        "Password cannot contain a line break or control characters"}},
      {"long realm",
       [](InternalProfile& p) { p.realm = std::string(64, 'r'); },
       "secret",
       Kind::realm,
       {"Область длиннее 63 байт: openfortivpn его обрежет",
        "Realm is longer than 63 bytes: openfortivpn will truncate it"}},
      {"bad fingerprint",
       [](InternalProfile& p) { p.trustedCertificates = {"not-a-fingerprint"}; },
       "secret",
       Kind::trustedCertificates,
       {"«not-a-fingerprint…» — не отпечаток SHA-256 (64 шестнадцатеричные цифры, можно через "
        "двоеточие)",
        "“not-a-fingerprint…” is not a SHA-256 fingerprint (64 hexadecimal digits, colons "
        "allowed)"}},
      {"named DNS",
       [](InternalProfile& p) { p.dnsServer = "dns.corp.test"; },
       "secret",
       Kind::dnsServer,
       {"DNS — это IPv4-адрес, например 10.0.0.1", "DNS is an IPv4 address, for example 10.0.0.1"}},
      {"named TCP check",
       [](InternalProfile& p) { p.tcpProbeAddress = "rdp.corp.test"; },
       "secret",
       Kind::tcpProbe,
       {"Адрес TCP-проверки — IPv4", "The TCP check address must be IPv4"}},
      {"TCP check port 0",
       [](InternalProfile& p) { p.tcpProbePort = 0; },
       "secret",
       Kind::tcpProbe,
       {"Порт TCP-проверки от 1 до 65535", "The TCP check port is from 1 to 65535"}},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The check runs again for each language inside the callback, because messages are translated
    // when an issue is created.
    const BothLanguages message = inBothLanguages([&] {
      const auto issues = issuesAfter(c.change, c.password);
      // Exactly one issue proves that the broken field does not set off other checks, and that the
      // rest of the sample is valid.
      EXPECT_EQ(issues.size(), 1u);
      // An empty list must not be indexed; the empty text makes the comparison below fail instead.
      return issues.empty() ? std::string() : issues[0].message;
    });
    EXPECT_EQ(message, c.message);
    const auto issues = issuesAfter(c.change, c.password);
    // Stops the test here if the list is empty, since the next line reads its first element.
    ASSERT_FALSE(issues.empty());
    EXPECT_EQ(issues[0].field, c.field);
  }
}

// Breaks eight checks at once and compares the whole sequence of fields, so a skipped check and a
// changed order both fail. The realm, certificates, DNS server and probe address are missing from
// the list because empty values are allowed there.
TEST(ProfileIssues, ChecksNeverStopEarlyAndKeepTheirOrder) {
  InternalProfile profile;  // everything empty
  profile.port = 70000;
  profile.tcpProbePort = -1;
  // Each list holds one entry that its check refuses: a text that is no address, and an address in
  // place of a domain. Both are reported by their position, 0.
  profile.addresses = {"x"};
  profile.domains = {"10.0.0.1"};
  const auto issues = profileIssues(profile, "", false, PelorinConfiguration{});
  std::vector<FormField> fields;
  for (const auto& issue : issues) fields.push_back(issue.field);
  EXPECT_EQ(fields, (std::vector<FormField>{Kind::name, Kind::host, Kind::port, Kind::username,
                                            Kind::password, Kind::tcpProbe, FormField::address(0),
                                            FormField::domain(0)}));
}

TEST(ProfileIssues, NamesAreUniqueAcrossProfilesAndExits) {
  const InternalProfile office = sampleProfile("Офис");
  PelorinConfiguration configuration = alone(office);
  // Differs from the profile's name in letter case and outer blanks, which must not make it a
  // different name.
  configuration.exits = {testlab::sampleExit(" офис ")};
  EXPECT_EQ(ValidationIssue::messageForField(profileIssues(office, "p", false, configuration),
                                             Kind::name),
            "Такое название уже есть");
  EXPECT_TRUE(profileIssues(office, "p", false, alone(office)).empty());  // never against itself

  // An empty name has to be reported as missing, not as taken, even though the configuration holds
  // a profile with the same empty name.
  InternalProfile unnamed = sampleProfile("");
  unnamed.host = "gw.corp.test";
  EXPECT_EQ(ValidationIssue::messageForField(profileIssues(unnamed, "p", false, alone(unnamed)),
                                             Kind::name),
            "Укажите название");

  PelorinConfiguration withExit;
  ExitProfile exit = testlab::sampleExit("");
  // Without a name and an endpoint host the exit falls back to its default title, and that title
  // is reserved as well. The profile below spells it in lower case to show that case is ignored
  // here too.
  exit.endpointHost = "";
  withExit.exits = {exit};  // titled "Выход"
  const InternalProfile named = sampleProfile("выход");
  EXPECT_EQ(
      ValidationIssue::messageForField(profileIssues(named, "p", false, withExit), Kind::name),
      "Такое название уже есть");
}

// Tries values on both sides of each limit, since an error of one would show only there.
TEST(ProfileIssues, LimitsCountBytesAndAcceptTheLimitItself) {
  const auto has = [](const std::vector<ValidationIssue>& issues, Kind kind) {
    return ValidationIssue::messageForField(issues, kind).has_value();
  };
  EXPECT_FALSE(has(issuesAfter([](InternalProfile& p) { p.username = std::string(64, 'u'); }),
                   Kind::username));
  // 33 letters would fit a limit counted in characters; at two bytes each they exceed the limit of
  // 64 bytes.
  std::string cyrillic;
  for (int i = 0; i < 33; ++i) cyrillic += "ж";  // 33 letters, 66 bytes
  EXPECT_TRUE(has(issuesAfter([&](InternalProfile& p) { p.username = cyrillic; }), Kind::username));
  EXPECT_FALSE(has(issuesAfter([](InternalProfile&) {}, std::string(256, 'p')), Kind::password));
  EXPECT_TRUE(has(issuesAfter([](InternalProfile&) {}, std::string(257, 'p')), Kind::password));
  // With an optional password the empty value passes, but the tab in the next case is still
  // refused.
  EXPECT_FALSE(has(issuesAfter([](InternalProfile&) {}, "", true), Kind::password));
  EXPECT_TRUE(has(issuesAfter([](InternalProfile&) {}, "a\tb", true), Kind::password));
  // The values just outside the range, plus a negative one; the loop after it takes the two ends,
  // which must pass.
  for (std::int64_t port : {-1, 0, 65536}) {
    EXPECT_TRUE(has(issuesAfter([&](InternalProfile& p) { p.port = port; }), Kind::port)) << port;
  }
  for (std::int64_t port : {1, 65535}) {
    EXPECT_FALSE(has(issuesAfter([&](InternalProfile& p) { p.port = port; }), Kind::port)) << port;
  }
  // The trailing blank is trimmed before parsing, so the address is valid without normalising the
  // profile first.
  EXPECT_FALSE(
      has(issuesAfter([](InternalProfile& p) { p.dnsServer = "1.1.1.1 "; }), Kind::dnsServer));
}

TEST(ProfileIssues, CertificatesMustBeStoredNormalised) {
  std::string colons;
  // Builds 32 pairs of digits with 31 colons between them: 64 + 31 = 95 characters.
  for (int i = 0; i < 32; ++i) colons += (i ? ":AB" : "AB");
  ASSERT_EQ(colons.size(), 95u);
  const auto change = [&](InternalProfile& p) {
    // The first entry is fine, the second is a real fingerprint in another spelling and the third
    // is no fingerprint. One issue, naming the second, shows that the search stops at the first
    // bad entry.
    p.trustedCertificates = {kFingerprint, colons, "second-bad"};
  };
  const auto issues = issuesAfter(change);
  ASSERT_EQ(issues.size(), 1u);
  // The message shows 24 characters of the entry, that is eight groups of two digits and a colon.
  EXPECT_EQ(issues[0].message,
            "«" + colons.substr(0, 24) +
                "…» — не отпечаток SHA-256 (64 шестнадцатеричные цифры, можно через двоеточие)");

  InternalProfile profile = sampleProfile("Офис");
  change(profile);
  // Replaces the three entries set by the change, leaving just the spelling that normalising can
  // repair. The same fingerprint refused above then passes.
  profile.trustedCertificates = {colons};
  EXPECT_TRUE(profileIssues(normalizedProfile(profile), "p", false, alone(profile)).empty());
}

TEST(NormalizedProfile, TrimsLowerCasesAndCleansLists) {
  InternalProfile profile = sampleProfile(" Офис ");
  profile.host = " GW.Corp.Test ";
  profile.username = " user\t";
  // The upper-case fingerprint becomes equal to the constant after it, so the two merge into one.
  // The unreadable entry stays, trimmed, and the empty and blank ones disappear.
  profile.trustedCertificates = {" not a print ", std::string(64, 'A'), kFingerprint, "", "  "};
  // A /32 covers a single address, so its stored form drops the prefix.
  profile.addresses = {" 10.0.0.1/32 "};
  profile.domains = {"Corp.Test"};
  const InternalProfile normalized = normalizedProfile(profile);
  EXPECT_EQ(normalized.name, "Офис");
  EXPECT_EQ(normalized.host, "gw.corp.test");
  EXPECT_EQ(normalized.username, "user");
  EXPECT_EQ(normalized.trustedCertificates,
            (std::vector<std::string>{"not a print", kFingerprint}));
  EXPECT_EQ(normalized.addresses, std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(normalized.domains, std::vector<std::string>{"corp.test"});
  // The id identifies the profile when it is compared with its saved copy, so normalising must
  // keep it.
  EXPECT_EQ(normalized.id, profile.id);
}

TEST(ServerAddressIssue, AcceptsServersAndRefusesTheRest) {
  // Turns the result into one text, where an empty text means that the address was accepted.
  const auto check = [](const char* text) {
    auto issues = serverAddressIssue(text, Kind::host, "missing");
    return issues.empty() ? std::string() : issues[0].message;
  };
  // Outer blanks and upper case are tolerated, and a link-local address is allowed as a server.
  for (const char* good : {" 10.0.0.1 ", "169.254.1.1", "GW.Corp.Test"})
    EXPECT_EQ(check(good), "") << good;
  // Loopback, unspecified, broadcast and multicast addresses parse correctly but cannot name a
  // server, so their message differs from the one for malformed text below.
  for (const char* bad : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "239.1.2.3"}) {
    EXPECT_EQ(check(bad), "Этот адрес не может быть сервером") << bad;
  }
  EXPECT_EQ(check("10.0.0.256"), "Нужен IPv4-адрес или имя сервера");
  EXPECT_EQ(check(""), "missing");
  // Blanks alone count as no address and give the caller's own text for a missing value.
  EXPECT_EQ(check("   "), "missing");
}

}  // namespace
}  // namespace pelorin::profile_checks_test
