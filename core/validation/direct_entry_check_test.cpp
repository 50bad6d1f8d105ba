/*
 * Runs typed lines through the direct entry check and compares the outcome with tables of expected
 * results. Accepted lines are compared by canonical text and kind, refused ones by their exact
 * message in Russian and English. A last test calls the network rule directly, without the text
 * handling around it.
 */
#include "core/validation/direct_entry_check.h"

#include <gtest/gtest.h>

#include "core/text/language_scope.h"

namespace pelorin::direct_entry_check_test {
namespace {

using DirectEntryCheck::Kind;

// The canonical text is spelled out by hand for each input, so a change in how networks or host
// names are written shows up here.
struct AcceptedCase {
  const char* text;
  const char* canonical;
  Kind kind;
};

TEST(DirectEntryCheck, AcceptsEntriesInCanonicalForm) {
  const std::vector<AcceptedCase> cases{
      {"  192.0.2.7\n", "192.0.2.7", Kind::network},
      {"192.0.2.7/32", "192.0.2.7", Kind::network},
      {"10.0.0.0/8", "10.0.0.0/8", Kind::network},
      {"192.168.1.0/24", "192.168.1.0/24", Kind::network},
      {"100.64.0.0/10", "100.64.0.0/10", Kind::network},
      {"10.0.0.0/08", "10.0.0.0/8", Kind::network},
      {"Corp.LAN", "corp.lan", Kind::domain},
      {"*.corp.lan", "corp.lan", Kind::domain},
      {"corp.lan:8443", "corp.lan", Kind::domain},
  };
  for (const AcceptedCase& c : cases) {
    const auto outcome = DirectEntryCheck::check(c.text);
    // For a refusal accepted() is null, so this must stop the test before the next line
    // dereferences it.
    ASSERT_TRUE(outcome.accepted()) << c.text;
    EXPECT_EQ(*outcome.accepted(), (DirectEntryCheck::Accepted{c.canonical, c.kind})) << c.text;
  }
}

struct RefusedCase {
  const char* text;
  const char* ru;
  const char* en;
};

TEST(DirectEntryCheck, RefusesWithAMessageInBothLanguages) {
  const std::vector<RefusedCase> cases{
      {" \n\t", "Пустая запись", "Empty entry"},
      {"10.0.0.0/7",
       "10.0.0.0/7 нельзя направить в туннель или сеть слишком широкая (нужна маска /8 или уже)",
       "10.0.0.0/7 cannot be sent through the tunnel, or the network is too wide (the mask must be "
       "/8 or narrower)"},
      {"127.0.0.1",
       "127.0.0.1 нельзя направить в туннель или сеть слишком широкая (нужна маска /8 или уже)",
       "127.0.0.1 cannot be sent through the tunnel, or the network is too wide (the mask must be "
       "/8 or narrower)"},
      {"10.1.2.3/24", "Сеть указана адресом хоста. Имелось в виду 10.1.2.0/24?",
       "The network is given as a host address. Did you mean 10.1.2.0/24?"},
      {"ftp://corp.lan", "«ftp://corp.lan» — не IPv4-адрес, не сеть и не доменное имя",
       "“ftp://corp.lan” is not an IPv4 address, a network or a domain name"},
      {" hello world ", "«hello world» — не IPv4-адрес, не сеть и не доменное имя",
       "“hello world” is not an IPv4 address, a network or a domain name"},
  };
  for (const RefusedCase& c : cases) {
    // Each input is checked afresh per language, because the message is built as finished text
    // inside check().
    for (const auto& [language, expected] :
         {std::pair{AppLanguage::ru, c.ru}, std::pair{AppLanguage::en, c.en}}) {
      // The scope has to be alive while check() runs, since tr picks the language at that moment.
      LanguageScope scope(language);
      const auto outcome = DirectEntryCheck::check(c.text);
      ASSERT_TRUE(outcome.problem()) << c.text;
      EXPECT_EQ(outcome.problem()->message, expected);
    }
  }
  // These are checked for refusal alone, whichever message they get.
  for (const char* text : {"224.0.0.5", "0.0.0.0/8", "255.255.255.255", "169.254.1.1",
                           "corp.lan/path", "10.0.0.1/33"}) {
    EXPECT_TRUE(DirectEntryCheck::check(text).problem()) << text;
  }
}

TEST(DirectEntryCheck, AllowedNetworksTestOnlyTheirFirstAddress) {
  const auto allowed = [](const char* text) {
    // The parse result is dereferenced unchecked, so the helper may be given only well-formed
    // networks.
    return DirectEntryCheck::isAllowedNetwork(*IPv4Network::parse(text));
  };
  EXPECT_TRUE(allowed("10.0.0.0/8"));
  EXPECT_TRUE(allowed("203.0.113.0/24"));
  // Directly below loopback, at exactly the widest allowed prefix: 126 passes while 127 does not.
  EXPECT_TRUE(allowed("126.0.0.0/8"));
  EXPECT_FALSE(allowed("0.0.0.0/0"));
  EXPECT_FALSE(allowed("127.0.0.0/8"));
  // A /16 is narrow enough, so it is the link-local address that refuses this one.
  EXPECT_FALSE(allowed("169.254.0.0/16"));
  EXPECT_FALSE(allowed("239.0.0.0/8"));
}

}  // namespace
}  // namespace pelorin::direct_entry_check_test
