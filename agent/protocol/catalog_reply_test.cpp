/*
 * Builds the catalogue in Russian and in English and holds each one against a stored JSON
 * document, then reads the written form back and expects an equal reply. A second test builds it
 * in one language after the other, to show that the texts come from the language in force at the
 * call and not from an earlier build. The last test goes through the smaller records with a table
 * of sample documents and key rules. Reading and writing both use AgentFraming::kDates, so the
 * records are tried in the same date mode throughout.
 */
#include "agent/protocol/catalog_reply.h"

#include <gtest/gtest.h>

#include "agent/protocol/agent_framing.h"
#include "core/json/json_text.h"
#include "core/text/language_scope.h"
#include "testlab/agent/record_shape.h"
#include "testlab/test_files.h"

namespace pelorin::catalog_reply_test {
namespace {

using testlab::RecordKey;
using Rule = RecordKey::Rule;

// Names the members where two documents part, so that a failure shows the
// place rather than two pages of JSON.
void expectSameDocument(const JSONValue& built, const JSONValue& expected,
                        const std::string& place) {
  // Two passes are needed: the first goes over the expected keys and finds missing or differing
  // members, the second finds keys that only the built object has. With expected {"a":1,"b":2} and
  // built {"a":1,"c":2}, it reports "/b is missing" and "/c is not expected".
  if (built.is_object() && expected.is_object()) {
    for (const auto& [key, value] : expected.items()) {
      if (!built.contains(key)) {
        // This failure does not stop the test, so one run lists all differing members. The
        // contains check also keeps the subscript below to keys that exist.
        ADD_FAILURE() << place << "/" << key << " is missing";
      } else {
        expectSameDocument(built[key], value, place + "/" + key);
      }
    }
    for (const auto& [key, value] : built.items()) {
      if (!expected.contains(key)) ADD_FAILURE() << place << "/" << key << " is not expected";
    }
  } else if (built.is_array() && expected.is_array() && built.size() == expected.size()) {
    // Elements are paired by index, so order counts in arrays though not in objects. A path grows
    // to something like "catalog_ru.json/checks/0/id".
    for (std::size_t i = 0; i < built.size(); ++i) {
      expectSameDocument(built[i], expected[i], place + "/" + std::to_string(i));
    }
  } else {
    // Plain values end here, and so do values of different kinds and arrays of unequal length,
    // which are printed whole.
    EXPECT_EQ(built, expected) << place;
  }
}

TEST(CatalogReply, EqualsTheReferenceInEachLanguage) {
  for (const auto& [language, file] : {std::pair{AppLanguage::ru, "catalog_ru.json"},
                                       std::pair{AppLanguage::en, "catalog_en.json"}}) {
    // Must stand before build, which takes its texts from the current language, and lives until
    // the end of this round of the loop.
    LanguageScope scope(language);
    const CatalogReply reply = CatalogReply::build(PlatformTexts::current(), "linux");
    const JSONValue written = reply.toJSON(AgentFraming::kDates);
    expectSameDocument(written, parseJSON(testlab::fixtureText(file)), file);
    // The reply reads back as itself.
    EXPECT_EQ(JSONReader(written, AgentFraming::kDates).decode<CatalogReply>(), reply) << file;
  }
}

TEST(CatalogReply, FollowsTheLanguageOfTheMomentAndKeepsNothing) {
  // The lambda confines the Russian scope, so it has ended before the English one below begins;
  // only the finished JSON leaves it.
  const JSONValue russian = [] {
    LanguageScope scope(AppLanguage::ru);
    return CatalogReply::build(PlatformTexts::current(), "linux").toJSON(AgentFraming::kDates);
  }();
  LanguageScope scope(AppLanguage::en);
  const CatalogReply english = CatalogReply::build(PlatformTexts::current(), "linux");
  EXPECT_NE(english.toJSON(AgentFraming::kDates), russian);
  // A repeated build in the same language must give an equal reply, and the next line shows that
  // the platform name is passed through as given.
  EXPECT_EQ(CatalogReply::build(PlatformTexts::current(), "linux"), english);
  EXPECT_EQ(CatalogReply::build(PlatformTexts::current(), "other").platform, "other");
}

// One row of the table below. The function pointer holds an instance of a template, which lets
// records of different types share one array and one loop.
struct ShapeCase {
  const char* record;
  std::vector<std::string> (*faults)(const JSONValue&, const std::vector<RecordKey>&, JSONDates);
  const char* sample;
  std::vector<RecordKey> keys;
};

TEST(CatalogReply, RecordsReadEveryKeyButTheOptionalOnes) {
  // Values of the wrong type for the keys they are paired with: the number stands against strings,
  // booleans, an object and an array, the text against booleans, integers and an object. For "max"
  // the table uses 300.5, a number that is not an integer.
  const JSONValue number = 1;
  const JSONValue text = "x";
  const ShapeCase cases[] = {
      {"CatalogCheck",
       testlab::recordShapeFaults<CatalogCheck>,
       R"({"id":"process","scope":"both","canDisable":true,"defaultEnabled":true,"action":"a",
           "internal":{"title":"t","failure":"f"},"exit":{"title":"t","failure":"f"}})",
       {{"id", Rule::required, number},
        {"scope", Rule::required, number},
        {"canDisable", Rule::required, text},
        {"defaultEnabled", Rule::required, number},
        {"action", Rule::required, number},
        {"internal", Rule::optional, text},
        {"exit", Rule::optional, number}}},
      {"CatalogRange",
       testlab::recordShapeFaults<CatalogRange>,
       R"({"min":5,"max":300,"default":15,"choices":[5,300]})",
       {{"min", Rule::required, text},
        {"max", Rule::required, 300.5},
        {"default", Rule::required, text},
        {"choices", Rule::optional, number}}},
      {"CatalogRecoveryAction",
       testlab::recordShapeFaults<CatalogRecoveryAction>,
       R"({"id":"soft","title":"t","details":"d","isDefault":true})",
       {{"id", Rule::required, number},
        {"title", Rule::required, number},
        {"details", Rule::required, number},
        {"isDefault", Rule::required, text}}},
      {"CatalogDefaults",
       testlab::recordShapeFaults<CatalogDefaults>,
       R"({"tunnelAddress":"a","dnsText":"d","sshUser":"root","recoveryAction":"soft",
           "showPing":true})",
       {{"tunnelAddress", Rule::required, number},
        {"dnsText", Rule::required, number},
        {"sshUser", Rule::required, number},
        {"recoveryAction", Rule::required, number},
        {"showPing", Rule::required, text}}},
      {"CatalogCountry",
       testlab::recordShapeFaults<CatalogCountry>,
       R"({"code":"AE","name":"ОАЭ"})",
       {{"code", Rule::required, number}, {"name", Rule::required, number}}},
      {"CatalogOverride",
       testlab::recordShapeFaults<CatalogOverride>,
       R"({"id":"inherit","title":"t"})",
       {{"id", Rule::required, number}, {"title", Rule::required, number}}},
  };
  // An empty list of faults means the record passed; otherwise the message names the record and
  // prints its faults.
  for (const ShapeCase& c : cases) {
    const auto faults = c.faults(parseJSON(c.sample), c.keys, AgentFraming::kDates);
    EXPECT_TRUE(faults.empty()) << c.record << ": " << ::testing::PrintToString(faults);
  }
}

}  // namespace
}  // namespace pelorin::catalog_reply_test
