// FormField, ValidationIssue, ConfigurationValidator::Problem and AddressOwner.

#include <gtest/gtest.h>

#include <unordered_set>

#include "core/validation/address_owner.h"
#include "core/validation/connection_titles.h"
#include "core/validation/form_field.h"
#include "core/validation/validation_issue.h"
#include "testlab/validation/validation_samples.h"

namespace pelorin::validation_records_test {
namespace {

using Kind = FormField::Kind;
using testlab::BothLanguages;
using testlab::inBothLanguages;

TEST(FormField, IndexedFieldsDifferByIndexAndKind) {
  EXPECT_NE(FormField::address(2), FormField::address(3));
  EXPECT_NE(FormField::address(2), FormField::domain(2));
  // The whole list and its item 0 are different fields: a missing index must not be taken for
  // zero.
  EXPECT_NE(FormField(Kind::addresses), FormField::address(0));
  EXPECT_EQ(FormField::address(2), FormField::address(2));
  // The count drops only if two of these compare equal; a mere hash collision would not merge
  // them.
  std::unordered_set<FormField> fields{FormField::address(2), FormField::address(3),
                                       FormField::domain(2), Kind::mtu};
  EXPECT_EQ(fields.size(), 4u);
  EXPECT_EQ(FormField::address(4).index(), 4u);
  EXPECT_FALSE(FormField(Kind::host).index());
}

TEST(FormField, TextNamesTheInputAndReadsBack) {
  EXPECT_EQ(FormField::address(3).text(), "address:3");
  EXPECT_EQ(FormField(Kind::exitDNS).text(), "exitDNS");
  for (const FormField field :
       {FormField(Kind::name), FormField(Kind::keepalive), FormField::address(0),
        FormField::domain(12), FormField(Kind::trustedCertificates)}) {
    EXPECT_EQ(FormField::fromText(field.text()), field) << field.text();
  }
  // The texts break different rules: a list item needs an index, made of digits and not too long;
  // a plain input such as `host` takes none; names are case-sensitive; a second index or an
  // unknown name is refused.
  for (const char* bad : {"", "address", "address:", "address:x", "address:-1", "address:123456789",
                          "host:1", "Host", "domain:1:2", "nothing"}) {
    EXPECT_FALSE(FormField::fromText(bad)) << bad;
  }
}

// The messages are all different, so a test can tell from the texts alone which issues were kept
// and in what order. Port appears twice to show what happens with several issues on one field.
std::vector<ValidationIssue> sampleIssues() {
  return {{FormField::address(2), "a2"},
          {FormField::address(3), "a3"},
          {Kind::addresses, "all"},
          {Kind::port, "p1"},
          {Kind::port, "p2"},
          {FormField::domain(0), "d0"}};
}

TEST(ValidationIssue, IssuesForFieldsKeepListItemsForTheWholeListOnly) {
  using testlab::messagesOf;
  using Messages = std::vector<std::string>;
  const auto issues = sampleIssues();
  // "all" stays out because it concerns the whole list, and the mtu field, which has no issue,
  // adds nothing.
  EXPECT_EQ(
      messagesOf(ValidationIssue::issuesForFields(issues, {FormField::address(2), Kind::mtu})),
      Messages{"a2"});
  EXPECT_EQ(messagesOf(ValidationIssue::issuesForFields(issues, {Kind::addresses})),
            (Messages{"a2", "a3", "all"}));
  // The result follows the order of the issues, not of the fields asked for: `domains` is named
  // first, yet "p1" and "p2" precede "d0".
  EXPECT_EQ(messagesOf(ValidationIssue::issuesForFields(issues, {Kind::domains, Kind::port})),
            (Messages{"p1", "p2", "d0"}));
  EXPECT_EQ(messagesOf(ValidationIssue::issuesForField(issues, Kind::port)),
            (Messages{"p1", "p2"}));
  EXPECT_EQ(ValidationIssue::messageForField(issues, Kind::port), "p1");
  EXPECT_FALSE(ValidationIssue::messageForField(issues, Kind::mtu));
  EXPECT_EQ(joinedMessages({{Kind::port, "one"}, {Kind::mtu, "two"}}), "one\ntwo");
}

TEST(ConfigurationProblem, TextIsScopeColonMessage) {
  const ConfigurationValidator::Problem problem{"Выход «NL»", "MTU от 1000 до 1500"};
  EXPECT_EQ(problem.text(), "Выход «NL»: MTU от 1000 до 1500");
  EXPECT_NE(problem, (ConfigurationValidator::Problem{"Выход «NL»", "другое"}));
}

TEST(AddressOwner, TitleNamesTheOwnerInBothLanguages) {
  const UUID id = UUID::random();
  // The id is the same in both, so this holds only while the name takes part in the comparison.
  EXPECT_NE(AddressOwner::profile(id, "A"), AddressOwner::profile(id, "B"));
  EXPECT_EQ(AddressOwner::directList(), AddressOwner::directList());
  // The Russian titles are in the instrumental case, so they fit inside a sentence and not as a
  // heading.
  EXPECT_EQ(inBothLanguages([&] { return AddressOwner::profile(id, "Офис").title(); }),
            (BothLanguages{"подключением «Офис»", "connection “Офис”"}));
  EXPECT_EQ(inBothLanguages([] { return AddressOwner::directList().title(); }),
            (BothLanguages{"списком «Прямо в интернет»", "the “Direct to the Internet” list"}));
}

TEST(ConnectionTitles, FallBackFromNameToHostOrCountry) {
  using namespace ConfigurationValidator;
  // A name of blanks counts as no name, so the title falls to the host and, once that is empty
  // too, to the fixed word.
  InternalProfile profile = testlab::sampleProfile("  ");
  profile.host = "gw.corp.test";
  EXPECT_EQ(profileTitle(profile), "gw.corp.test");
  profile.host = "";
  EXPECT_EQ(inBothLanguages([&] { return profileTitle(profile); }),
            (BothLanguages{"Без названия", "Untitled"}));

  ExitProfile exit = testlab::sampleExit("");
  // The code is matched without its blanks and in either case. The expected country name is
  // Russian, so Russian must be the current language again after inBothLanguages.
  exit.countryCode = " nl ";
  EXPECT_EQ(exitTitle(exit), "Нидерланды");
  // "XX" gives no country name, so the host is next; with the host empty as well, the generic word
  // is left.
  exit.countryCode = "XX";
  exit.endpointHost = "203.0.113.5";
  EXPECT_EQ(exitTitle(exit), "203.0.113.5");
  exit.endpointHost = "";
  EXPECT_EQ(inBothLanguages([&] { return exitTitle(exit); }), (BothLanguages{"Выход", "Exit"}));

  // Cyrillic letters must be folded too, which an ASCII-only lowercasing would miss.
  EXPECT_TRUE(isSameName("Офис", "ОФИС"));
  EXPECT_FALSE(isSameName("Офис", "Офис 2"));
}

}  // namespace
}  // namespace pelorin::validation_records_test
