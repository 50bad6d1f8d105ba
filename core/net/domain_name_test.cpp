/*
 * Tests the three roads into a domain name: the bare rules of isValid, parse and JSON reading,
 * which lower-case first, and normalize, which reduces pasted text without judging it. Tables of
 * inputs carry most of the cases, and several tests feed the output of normalize to isValid to
 * show that cleaning up does not make a bad name good. The JSON tests also check the kind and
 * wording of the error.
 */
#include "core/net/domain_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/json/json_errors.h"
#include "core/json/json_reader.h"
#include "core/text/language_scope.h"

namespace pelorin::domain_name_test {
namespace {

std::string repeated(char c, std::size_t count) {
  return std::string(count, c);
}

// Labels of `size` bytes joined by dots until the name is exactly `total` bytes.
std::string nameOfLength(std::size_t total) {
  std::string name;
  // For 253 the name grows to 63, 127 and 191 bytes, then takes a dot and a last label of 61. A
  // total of 64, 128 or 192 would leave room for the dot only and end the name with it, which
  // isValid refuses.
  while (name.size() < total) {
    if (!name.empty()) name += '.';
    name += repeated('a', std::min<std::size_t>(63, total - name.size()));
  }
  return name;
}

TEST(DomainNameIsValid, AcceptsPlainLowerCaseHostNames) {
  // Several sit on a limit: a label of 63 bytes, a name of 253, and names that begin like an
  // address but whose last label is not all digits.
  const std::string cases[] = {
      "corp.lan", "a.b.c",     "localhost",   "_dmarc.corp.lan",          "xn--80ak6aa92e.lan",
      "a--b.lan", "1host.lan", "intranet",    "_sip._tcp.corp.lan",       "a",
      "host.a1",  "10.0.0.1x", "1.2.3.4.lan", repeated('a', 63) + ".lan", nameOfLength(253),
  };
  for (const std::string& text : cases) {
    EXPECT_TRUE(DomainName::isValid(text)) << text;
  }
}

TEST(DomainNameIsValid, RefusesEverythingElse) {
  // In the 254-byte name each label is allowed, so only the total length can refuse it. The last
  // case gives its size of 8 because a string built from the bare literal would stop at the zero
  // byte and hold just "corp".
  const std::string cases[] = {
      "",
      "Corp.lan",
      "corp.lan.",
      ".corp.lan",
      "a..b",
      "-a.lan",
      "a-.lan",
      "-",
      "пример.рф",
      "corp lan",
      " corp.lan",
      "corp.lan\n",
      "1.2.3.4",
      "1.2.3",
      "host.123",
      "123",
      "10.0.0.256",
      "a/b",
      "a:80",
      "*.corp.lan",
      "a@b",
      "é.lan",
      "\xE2\x84\xAA.lan",  // KELVIN SIGN
      "corp.lan\xFF",
      ".",
      repeated('a', 64) + ".lan",
      nameOfLength(254),
      std::string("corp\0lan", 8),
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(DomainName::isValid(text)) << text;
  }
}

TEST(DomainName, ParseLowerCasesThenChecks) {
  EXPECT_EQ(DomainName::parse("Corp.LAN")->value(), "corp.lan");
  EXPECT_EQ(DomainName::parse("corp.lan")->text(), "corp.lan");
  EXPECT_FALSE(DomainName::parse(" corp.lan"));  // no trimming on this road
  EXPECT_FALSE(DomainName::parse("corp.lan."));
  EXPECT_FALSE(DomainName::parse("ПРИМЕР.РФ"));
  EXPECT_FALSE(DomainName::parse("\xE2\x84\xAA.lan"));  // KELVIN SIGN never becomes "k"
}

TEST(DomainName, OrdersByText) {
  // "A.lan" is stored as "a.lan", so the set drops it as a duplicate and keeps two names.
  const std::set<DomainName> names{*DomainName::parse("b.lan"), *DomainName::parse("a.lan"),
                                   *DomainName::parse("A.lan")};
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names.begin()->value(), "a.lan");
  EXPECT_EQ(std::hash<DomainName>{}(*DomainName::parse("A.LAN")),
            std::hash<DomainName>{}(*DomainName::parse("a.lan")));
}

TEST(DomainNameNormalize, ReducesPastedText) {
  const struct {
    const char* text;
    const char* result;  // nullptr: nothing
  } cases[] = {
      {"  Ftp://User@Intranet:8443/path?q=1#top ", "intranet"},
      {"*.corp.lan", "corp.lan"},
      {"*.*.corp.lan.", "corp.lan"},
      {".corp.lan", "corp.lan"},
      {"corp.lan:", "corp.lan"},
      {"corp.lan:abc", "corp.lan:abc"},
      {"mailto:user@intranet", "intranet"},
      {"ftp://a@b/c@d", "b"},
      {"a:1@b:2", "b"},
      {"https://Corp.Lan/", "corp.lan"},
      {"corp.lan?x", "corp.lan"},
      {"corp.lan#x", "corp.lan"},
      {"\t\ncorp.lan\r\n", "corp.lan"},
      {"\xC2\xA0"
       "corp.lan"
       "\xE3\x80\x80",
       "corp.lan"},                               // no-break and ideographic spaces
      {"corp.lan:\xD9\xA8\xD9\xA0", "corp.lan"},  // Arabic-Indic digits 80
      {"ПРИМЕР.РФ", "пример.рф"},
      {"...", nullptr},
      {"   ", nullptr},
      {"", nullptr},
      {"*.", nullptr},
      {"http://", nullptr},
      {"http://:443", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = DomainName::normalize(c.text);
    if (c.result) {
      ASSERT_TRUE(result);
      EXPECT_EQ(*result, c.result);
    } else {
      // The message is built only on failure, when result does hold a value, so reading it there
      // is sound.
      EXPECT_FALSE(result) << *result;
    }
  }
}

TEST(DomainNameNormalize, IDNLookingInputStaysRefused) {
  for (const char* text : {"пример.рф", "https://ПРИМЕР.рф/", "bücher.de", "例え.jp"}) {
    const auto normalized = DomainName::normalize(text);
    ASSERT_TRUE(normalized) << text;
    // normalize lower-cases such names but does not turn them into their "xn--" form, so they
    // still hold bytes outside ASCII. A name already in that form passes, as the last line shows.
    EXPECT_FALSE(DomainName::isValid(*normalized)) << *normalized;
  }
  EXPECT_TRUE(DomainName::isValid(*DomainName::normalize("XN--80AK6AA92E.lan")));
}

TEST(DomainNameNormalize, InvalidUTF8DoesNotSurviveAsValid) {
  // These two bytes are not valid UTF-8. Decoding may not drop them unseen, or the text would turn
  // into the acceptable "corp.lan".
  const auto normalized = DomainName::normalize("corp\xC0\x80.lan");
  ASSERT_TRUE(normalized);
  EXPECT_FALSE(DomainName::isValid(*normalized));
}

// The date style has to be given but plays no part, as a name holds no date.
DomainName readName(const JSONValue& json) {
  return JSONReader(json, JSONDates::secondsSince2001).decode<DomainName>();
}

TEST(DomainNameJSON, ReadsLowerCasedAndWritesItsValue) {
  EXPECT_EQ(readName(JSONValue("Corp.LAN")).value(), "corp.lan");
  EXPECT_EQ(DomainName::parse("corp.lan")->toJSON(JSONDates::secondsSince2001),
            JSONValue("corp.lan"));
}

TEST(DomainNameJSON, RefusesWithTheTextAsRead) {
  // The message is translated, so the language is set before the exact text is compared.
  LanguageScope russian(AppLanguage::ru);
  try {
    readName(JSONValue("Corp..LAN"));
    // Reached only if nothing was thrown; without it a missing error would pass unnoticed.
    FAIL() << "no error";
  } catch (const JSONDecodeError& error) {
    EXPECT_EQ(error.kind(), JSONDecodeError::Kind::dataCorrupted);
    EXPECT_EQ(error.detail(), "Не доменное имя: Corp..LAN");
  }
  EXPECT_THROW(readName(JSONValue(42)), JSONDecodeError);
}

}  // namespace
}  // namespace pelorin::domain_name_test
