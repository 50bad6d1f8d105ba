/*
 * Exercises the list checks from single lists up to whole configurations. A parameterized table
 * runs one address list without owners or servers, and the later tests build profiles and exits so
 * that addressOwners supplies the claims to compare with. Messages are mostly compared in Russian
 * and English together, while position checks make sure that empty items still count. The last
 * test looks at the claims themselves, on which the other results rest.
 */
#include "core/validation/list_checks.h"

#include <gtest/gtest.h>

#include "testlab/validation/validation_samples.h"

namespace pelorin::list_checks_test {
namespace {

using namespace ConfigurationValidator;
using testlab::BothLanguages;
using testlab::inBothLanguages;
using Texts = std::vector<std::string>;

TEST(NormalizedLists, WriteNetworksAndDomainsInStoredForm) {
  EXPECT_EQ(normalizedAddresses(
                {" 10.0.0.1/32 ", "10.0.0.0/08", "10.0.0.1/8", "corp.test", "   ", "10.0.0.1"}),
            (Texts{"10.0.0.1", "10.0.0.0/8", "10.0.0.1/8", "corp.test", "10.0.0.1"}));
  // Leading zeros are not an address in the strict grammar: kept for the checks to report.
  EXPECT_EQ(normalizedAddresses({"010.000.000.001"}), Texts{"010.000.000.001"});
  EXPECT_EQ(
      normalizedDomains({"Mail.Corp.Test/inbox", " 10.0.0.256 ", "*.Corp.Test", "", "bad name"}),
      (Texts{"mail.corp.test", "10.0.0.256", "corp.test", "bad name"}));
}

// One address list checked alone (no owners, no servers).
struct NetworkCase {
  // The list as typed, with blanks and empty entries left in.
  Texts items;
  // The expected position of the issue, counted over all items, so with an empty item between two
  // equal networks it is 2.
  std::size_t index;
  // The full text expected in Russian and in English.
  BothLanguages message;
};

// Holds no state; it exists so that the table below can feed its rows to the test as parameters.
class SingleListNetworkIssues : public ::testing::TestWithParam<NetworkCase> {};

// Exactly one issue is expected, so the items before the faulty one must pass without a message.
TEST_P(SingleListNetworkIssues, ReportTheOneIssueOfTheLastItem) {
  const NetworkCase& c = GetParam();
  const BothLanguages messages = inBothLanguages([&] {
    auto issues = networkIssues(c.items, {}, {}, std::nullopt, false);
    EXPECT_EQ(issues.size(), 1u);
    // Leaves before `issues[0]` is read. The empty string then fails the message comparison as
    // well.
    if (issues.size() != 1) return std::string();
    EXPECT_EQ(issues[0].field, FormField::address(c.index));
    return issues[0].message;
  });
  EXPECT_EQ(messages, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SingleListNetworkIssues,
    ::testing::Values(
        NetworkCase{{"10.0.0.0/8", "10.0.0.0/8"},
                    1,
                    {"10.0.0.0/8 указан дважды", "10.0.0.0/8 is listed twice"}},
        NetworkCase{{"10.0.0.0/8", "10.1.0.0/16"},
                    1,
                    {"10.1.0.0/16 пересекается с 10.0.0.0/8 в этом же списке",
                     "10.1.0.0/16 overlaps 10.0.0.0/8 in the same list"}},
        NetworkCase{{"10.1.0.0/16", "10.0.0.0/8"},
                    1,
                    {"10.0.0.0/8 пересекается с 10.1.0.0/16 в этом же списке",
                     "10.0.0.0/8 overlaps 10.1.0.0/16 in the same list"}},
        NetworkCase{
            {"10.0.0.1", "10.0.0.1/32"}, 1, {"10.0.0.1 указан дважды", "10.0.0.1 is listed twice"}},
        NetworkCase{{"0.0.0.0/0"},
                    0,
                    {"Слишком широкая сеть: нужна маска /8 или уже",
                     "The network is too wide: a /8 mask or narrower is required"}},
        NetworkCase{{"224.0.0.0/4"},
                    0,
                    {"Слишком широкая сеть: нужна маска /8 или уже",
                     "The network is too wide: a /8 mask or narrower is required"}},
        NetworkCase{{"10.0.0.0/7"},
                    0,
                    {"Слишком широкая сеть: нужна маска /8 или уже",
                     "The network is too wide: a /8 mask or narrower is required"}},
        NetworkCase{
            {"0.0.0.0/8"},
            0,
            {"0.0.0.0/8 нельзя направить в туннель", "0.0.0.0/8 cannot be routed into the tunnel"}},
        NetworkCase{
            {"127.0.0.1"},
            0,
            {"127.0.0.1 нельзя направить в туннель", "127.0.0.1 cannot be routed into the tunnel"}},
        NetworkCase{{"169.254.0.0/16"},
                    0,
                    {"169.254.0.0/16 нельзя направить в туннель",
                     "169.254.0.0/16 cannot be routed into the tunnel"}},
        NetworkCase{{"239.255.255.250"},
                    0,
                    {"239.255.255.250 нельзя направить в туннель",
                     "239.255.255.250 cannot be routed into the tunnel"}},
        NetworkCase{{"255.255.255.255"},
                    0,
                    {"255.255.255.255 нельзя направить в туннель",
                     "255.255.255.255 cannot be routed into the tunnel"}},
        NetworkCase{{"10.0.0.1/8"},
                    0,
                    {"Сеть указана адресом хоста. Имелось в виду 10.0.0.0/8?",
                     "The network is given as a host address. Did you mean 10.0.0.0/8?"}},
        NetworkCase{{"10.0.0.1/0"},
                    0,
                    {"Сеть указана адресом хоста. Имелось в виду 0.0.0.0/0?",
                     "The network is given as a host address. Did you mean 0.0.0.0/0?"}},
        NetworkCase{{"10.0.0.1/33"},
                    0,
                    {"«10.0.0.1/33» — не IPv4-адрес и не сеть",
                     "“10.0.0.1/33” is neither an IPv4 address nor a network"}},
        NetworkCase{{" corp.test "},
                    0,
                    {"«corp.test» — это домен, добавьте его в список доменов",
                     "“corp.test” is a domain, add it to the domain list"}},
        NetworkCase{{"corp.test/inbox"},
                    0,
                    {"«corp.test/inbox» — не IPv4-адрес и не сеть",
                     "“corp.test/inbox” is neither an IPv4 address nor a network"}},
        NetworkCase{{"10.0.0.0/8", "", "10.0.0.0/8"},
                    2,
                    {"10.0.0.0/8 указан дважды", "10.0.0.0/8 is listed twice"}}));

TEST(NetworkIssues, RefusedNetworksAreNotSeen) {
  EXPECT_EQ(networkIssues({"10.0.0.0/7", "10.0.0.0/8"}, {}, {}, std::nullopt, false).size(), 1u);
  // Blank and empty items are passed over in silence, even when there are several.
  EXPECT_TRUE(networkIssues({"10.0.0.0/8", "192.168.0.0/16", "  ", ""}, {}, {}, std::nullopt, false)
                  .empty());
}

PelorinConfiguration configurationWith(std::vector<InternalProfile> profiles,
                                       std::vector<ExitProfile> exits = {}) {
  PelorinConfiguration configuration;
  configuration.profiles = std::move(profiles);
  configuration.exits = std::move(exits);
  return configuration;
}

// The issues of one profile's lists, as profileIssues reports them.
std::vector<std::string> listMessages(const InternalProfile& profile,
                                      const PelorinConfiguration& configuration) {
  // Leaving out the profile's id removes its networks from the claims but not its server. That
  // entry is erased here by id, because the profile's own server is passed to networkIssues
  // separately and has a message of its own.
  const AddressOwnership claims = [&] {
    AddressOwnership ownership = addressOwners(configuration, profile.id);
    std::erase_if(ownership.servers,
                  [&](const ServerAddress& server) { return server.id == profile.id; });
    return ownership;
  }();
  // A host given by name does not parse as an address, so the check for the own server is then
  // skipped.
  std::vector<ValidationIssue> issues = networkIssues(
      profile.addresses, claims.networks, claims.servers, IPv4Address::parse(profile.host), false);
  return testlab::messagesOf(issues);
}

TEST(NetworkIssues, ProtectServersOfThisAndOtherConnections) {
  InternalProfile own = testlab::sampleProfile("Own", {"10.0.0.0/8"});
  own.host = "10.1.2.3";
  // at(0) throws when the list is empty, so a missing issue fails the test instead of reading past
  // the end.
  const BothLanguages ownServer =
      inBothLanguages([&] { return listMessages(own, configurationWith({own})).at(0); });
  EXPECT_EQ(ownServer,
            (BothLanguages{
                "Это адрес сервера этого подключения: его трафик идёт мимо туннеля",
                "This is the server address of this connection: its traffic bypasses the tunnel"}));
  // The same list passes once the host is a name, as there is no address left that the network
  // could contain.
  own.host = "gw.corp.test";
  EXPECT_TRUE(listMessages(own, configurationWith({own})).empty());

  const InternalProfile profile = testlab::sampleProfile("B", {"203.0.113.0/24"});
  const PelorinConfiguration configuration =
      configurationWith({profile}, {testlab::sampleExit("NL")});
  EXPECT_EQ(inBothLanguages([&] { return listMessages(profile, configuration).at(0); }),
            (BothLanguages{"203.0.113.0/24 — адрес сервера выхода «NL»",
                           "203.0.113.0/24 — server address of exit “NL”"}));
  InternalProfile office = testlab::sampleProfile("Офис");
  office.host = "198.51.100.9";
  InternalProfile other = testlab::sampleProfile("C", {"198.51.100.0/24"});
  other.host = "gw.corp.test";
  EXPECT_EQ(listMessages(other, configurationWith({office, other})),
            Texts{"198.51.100.0/24 — адрес сервера подключения «Офис»"});
}

// The two profiles named B differ in one respect: the first repeats A's network exactly, the
// second lies inside it. The overlap message must therefore name A's wider network as well as the
// typed one.
TEST(NetworkIssues, NameTheOwnerOfTakenOrOverlappingNetworks) {
  const InternalProfile a = testlab::sampleProfile("A", {"10.0.0.0/8"});
  const InternalProfile taken = testlab::sampleProfile("B", {"10.0.0.0/8"});
  const InternalProfile inside = testlab::sampleProfile("B", {"10.1.0.0/16"});
  EXPECT_EQ(inBothLanguages([&] {
              return listMessages(taken, configurationWith({a, taken})).at(0);
            }),
            (BothLanguages{"10.0.0.0/8 уже занят подключением «A»",
                           "10.0.0.0/8 is already taken by connection “A”"}));
  EXPECT_EQ(
      inBothLanguages([&] {
        return listMessages(inside, configurationWith({a, inside})).at(0);
      }),
      (BothLanguages{
          "10.1.0.0/16 пересекается с 10.0.0.0/8, а эта сеть уже занята подключением «A»",
          "10.1.0.0/16 overlaps 10.0.0.0/8, and this network is already taken by connection “A”"}));
  // A profile's own stored networks never count against it.
  EXPECT_TRUE(listMessages(a, configurationWith({a})).empty());
}

TEST(DomainIssues, TableOfMessages) {
  const InternalProfile a = testlab::sampleProfile("A", {}, {"corp.test"});
  PelorinConfiguration configuration = configurationWith({a});
  configuration.directList.domains = {"direct.test"};
  // No profile is left out, so the claims hold corp.test for A and direct.test for the direct
  // list.
  const AddressOwnership claims = addressOwners(configuration, std::nullopt);

  struct Case {
    Texts items;
    // Empty when the row has no server name to protect; otherwise already in lower case, as
    // domainIssues compares it exactly.
    std::optional<std::string> ownServer;
    BothLanguages message;
  };
  // "GW.corp.test" matches the server name after lower-casing. It is no clash with A's corp.test,
  // since domains are compared whole.
  const std::vector<Case> cases{
      {{"10.0.0.1"},
       {},
       {"«10.0.0.1» — это IP, добавьте его в список адресов",
        "“10.0.0.1” is an IP address, add it to the address list"}},
      {{"not a domain"},
       {},
       {"«not a domain» — не доменное имя", "“not a domain” is not a domain name"}},
      {{"Mail.Test", "mail.test"}, {}, {"mail.test указан дважды", "mail.test is listed twice"}},
      {{"GW.corp.test"},
       "gw.corp.test",
       {"Это имя сервера этого подключения: его трафик идёт мимо туннеля",
        "This is the server name of this connection: its traffic bypasses the tunnel"}},
      {{"corp.test"},
       {},
       {"corp.test уже занят подключением «A»", "corp.test is already taken by connection “A”"}},
      {{"direct.test"},
       {},
       {"direct.test уже занят списком «Прямо в интернет»",
        "direct.test is already taken by the “Direct to the Internet” list"}},
  };
  for (const Case& c : cases) {
    const BothLanguages message = inBothLanguages([&] {
      auto issues = domainIssues(c.items, claims.domains, c.ownServer);
      // A wrong number of issues is turned into text, so the failed comparison shows the count.
      return issues.size() == 1 ? issues[0].message : "issues: " + std::to_string(issues.size());
    });
    EXPECT_EQ(message, c.message) << c.items.back();
  }
  // Subdomains are different domains; positions count empty items.
  EXPECT_TRUE(domainIssues({"mail.corp.test"}, claims.domains, std::nullopt).empty());
  // "A.test" repeats "a.test" once lower-cased, and the empty item between them keeps its place,
  // so the issue sits on position 2.
  const auto issues = domainIssues({"a.test", "", "A.test"}, {}, std::nullopt);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].field, FormField::domain(2));
}

TEST(DirectListIssues, CompareWithProfilesOnlyAndAllowServers) {
  const InternalProfile a = testlab::sampleProfile("A", {"10.0.0.0/8"});
  PelorinConfiguration configuration = configurationWith({a}, {testlab::sampleExit("NL")});
  // The first network is A's. The second contains the exit's server, which the direct list may do,
  // and the third is claimed by nothing but this list itself, so one address issue remains.
  configuration.directList.addresses = {"10.0.0.0/8", "203.0.113.0/24", "192.168.0.0/16"};
  configuration.directList.domains = {"x.test", "x.test"};
  const std::vector<ValidationIssue> issues =
      directListIssues(configuration.directList, configuration);
  // Address issues come first, followed by those of the domains.
  EXPECT_EQ(testlab::messagesOf(issues),
            (Texts{"10.0.0.0/8 уже занят подключением «A»", "x.test указан дважды"}));
  EXPECT_EQ(issues[0].field, FormField::address(0));
  EXPECT_EQ(issues[1].field, FormField::domain(1));
}

TEST(AddressOwners, ListClaimsAndServersInConfigurationOrder) {
  // "bad" and "not valid" cannot be parsed and must leave no claim behind, so A contributes one
  // network and one domain.
  InternalProfile a =
      testlab::sampleProfile("A", {"10.0.0.0/8", "bad"}, {"Corp.Test", "not valid"});
  a.host = "GW.Corp.Test";
  InternalProfile b = testlab::sampleProfile("B", {"172.16.0.0/12"});
  PelorinConfiguration configuration = configurationWith({a, b}, {testlab::sampleExit("NL")});
  configuration.directList = DirectList{{"192.168.0.0/16"}, {"direct.test"}};

  const AddressOwnership all = addressOwners(configuration);
  // One network each from A, B and the direct list, which comes last.
  ASSERT_EQ(all.networks.size(), 3u);
  EXPECT_EQ(all.networks[0].owner, AddressOwner::profile(a.id, "A"));
  EXPECT_TRUE(all.networks[2].owner.isDirectList());
  ASSERT_EQ(all.domains.size(), 2u);
  EXPECT_EQ(all.domains[0].domain, "corp.test");
  ASSERT_EQ(all.servers.size(), 3u);
  // A host given by name is lower-cased and has no address, but still takes a place among the
  // servers.
  EXPECT_EQ(all.servers[0].name, "gw.corp.test");
  EXPECT_FALSE(all.servers[0].address);
  EXPECT_EQ(all.servers[1].address, IPv4Address::parse("198.51.100.1"));
  EXPECT_EQ(all.servers[2].label, "адрес сервера выхода «NL»");

  // Leaving out A lowers the networks from three to two while all three servers stay, so a caller
  // that does not want A's server must remove it itself. Taking away the direct list as well
  // leaves B's network alone.
  const AddressOwnership exceptA = addressOwners(configuration, a.id);
  EXPECT_EQ(exceptA.networks.size(), 2u);
  EXPECT_EQ(exceptA.servers.size(), 3u);
  EXPECT_EQ(exceptA.withoutDirectList().networks.size(), 1u);
}

}  // namespace
}  // namespace pelorin::list_checks_test
