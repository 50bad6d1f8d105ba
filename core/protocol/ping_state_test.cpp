/*
 * Checks what a ping state shows in Russian and English, how it is written to and read from JSON,
 * and when two states are equal. The text checks hold a LanguageScope while calling text(), which
 * takes no language argument. The JSON checks run both ways through HelperCoding, so a changed key
 * or number format fails here.
 */
#include "core/protocol/ping_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/protocol/helper_coding.h"
#include "core/text/language_scope.h"

namespace pelorin::ping_state_test {
namespace {

TEST(PingState, DisplayTextInBothLanguages) {
  struct Case {
    PingState state;
    std::optional<std::string> russian;
    std::optional<std::string> english;
  };
  const Case cases[] = {
      {PingState::hidden(), std::nullopt, std::nullopt},
      {PingState::waiting(), "…", "…"},
      {PingState::noReply(), "нет ответа", "no reply"},
      {PingState::reply(9.96), "10.0 мс", "10.0 ms"},  // still below 10: one decimal
      {PingState::reply(10.0), "10 мс", "10 ms"},
      {PingState::reply(10.5), "11 мс", "11 ms"},    // halves away from zero
      {PingState::reply(4.25), "4.2 мс", "4.2 ms"},  // an exact tie goes to the even digit
      {PingState::reply(0.04), "0.0 мс", "0.0 ms"},
      {PingState::reply(123.49), "123 мс", "123 ms"},
  };
  for (const Case& c : cases) {
    // The trace carries the state's JSON, so a failure names its table row.
    SCOPED_TRACE(HelperCoding::encode(c.state));
    {
      LanguageScope russian(AppLanguage::ru);
      EXPECT_EQ(c.state.text(), c.russian);
    }
    {
      LanguageScope english(AppLanguage::en);
      EXPECT_EQ(c.state.text(), c.english);
    }
  }
}

TEST(PingState, HugeRepliesStillGiveAText) {
  LanguageScope russian(AppLanguage::ru);
  const auto text = PingState::reply(1e300).text();
  ASSERT_TRUE(text);
  // The unit is measured in bytes: in UTF-8 each of the two Cyrillic letters takes two, so the
  // suffix is 5 bytes long, not 3.
  EXPECT_EQ(text->substr(text->size() - std::string(" мс").size()), " мс");
  EXPECT_EQ(text->front(), '1');
}

TEST(PingState, JSONForm) {
  struct Case {
    PingState state;
    const char* json;
  };
  const Case cases[] = {
      {PingState::hidden(), R"({"hidden":{}})"},
      {PingState::waiting(), R"({"waiting":{}})"},
      {PingState::reply(12.5), R"({"reply":{"_0":12.5}})"},
      {PingState::reply(3), R"({"reply":{"_0":3.0}})"},
      {PingState::noReply(), R"({"noReply":{}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HelperCoding::encode(c.state), c.json);
    EXPECT_EQ(HelperCoding::parse<PingState>(c.json), c.state);
  }
  // Reading is laxer than writing: a whole number will do for the milliseconds, and a stray
  // payload value or a second key beside "hidden" is ignored.
  EXPECT_EQ(HelperCoding::parse<PingState>(R"({"reply":{"_0":7}})"), PingState::reply(7));
  EXPECT_EQ(HelperCoding::parse<PingState>(R"({"hidden":{"_0":7},"other":1})"),
            PingState::hidden());
}

TEST(PingState, EqualityComparesTheMillisecondsOfRepliesOnly) {
  EXPECT_EQ(PingState::reply(5), PingState::reply(5));
  EXPECT_NE(PingState::reply(5), PingState::reply(5.5));
  EXPECT_NE(PingState::reply(5), PingState::hidden());
  // The 3 is left over in a state that is no reply, so it must not count.
  EXPECT_EQ((PingState{PingState::Kind::waiting, 3}), PingState::waiting());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(PingState::reply(nan), PingState::reply(nan));
}

}  // namespace
}  // namespace pelorin::ping_state_test
