/*
 * Checks the line form of frames against literal JSON in both directions, and the wording of the
 * daemon's own errors in two languages. Encoded lines are compared byte for byte, decoded ones as
 * whole frames or headers. Refusals of a frame and of a header are tested apart, because a line
 * can lose its frame and keep its header. Tests that expect a literal message from
 * DaemonFrameErrors hold a LanguageScope, since the text is fixed when the error is built. Where a
 * loop sets SCOPED_TRACE, a failure names its case.
 */
#include "core/protocol/daemon_framing.h"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "core/json/json_text.h"
#include "core/text/language_scope.h"

namespace pelorin::daemon_framing_test {
namespace {

// Uses the default limits of parseJSON, not the nesting limit that decodeLine sets.
JSONValue json(std::string_view text) {
  return parseJSON(text);
}

TEST(DaemonFraming, WritesFramesCompactWithSortedKeys) {
  LanguageScope russian(AppLanguage::ru);
  struct Case {
    const char* name;
    DaemonFrame frame;
    const char* line;
  };
  DaemonFrame request;
  request.id = 3;
  request.v = 1;
  // "_1" stands before "_0" here on purpose: the expected line has them the other way round, which
  // shows that sorting reaches nested objects.
  request.request =
      json(R"({"setEnabled":{"_1":true,"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}})");
  // The largest id is 2^64 - 1 and must come out digit for digit; passing through a double would
  // round it to 18446744073709551616. The empty frame shows that encode adds nothing of its own,
  // not even v: the v in the other lines was set by reply, by errorFrame or by hand.
  const Case cases[] = {
      {"reply", DaemonFrame::reply(7, json(R"({"ok":{}})")),
       R"({"id":7,"response":{"ok":{}},"v":1})"},
      {"error with id", DaemonFrame::errorFrame(7, "busy", "занято"),
       R"({"error":{"code":"busy","message":"занято"},"id":7,"v":1})"},
      {"error without id", DaemonFrame::errorFrame(std::nullopt, "unauthorized", "нет"),
       R"({"error":{"code":"unauthorized","message":"нет"},"v":1})"},
      {"request, nested keys sorted", request,
       R"({"id":3,"request":{"setEnabled":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","_1":true}},"v":1})"},
      {"slash escaped, non-ASCII as it is",
       DaemonFrame::reply(1, json(R"({"failure":{"_0":"a/b ё"}})")),
       R"({"id":1,"response":{"failure":{"_0":"a\/b ё"}},"v":1})"},
      {"date as seconds with fraction",
       DaemonFrame::reply(2, json(R"({"snapshot":{"_0":{"generatedAt":1714968489.25}}})")),
       R"({"id":2,"response":{"snapshot":{"_0":{"generatedAt":1714968489.25}}},"v":1})"},
      {"largest id",
       DaemonFrame::errorFrame(std::numeric_limits<std::uint64_t>::max(), "busy", "x"),
       R"({"error":{"code":"busy","message":"x"},"id":18446744073709551615,"v":1})"},
      {"empty frame", DaemonFrame{}, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DaemonFraming::encode(c.frame), std::string(c.line) + "\n");
  }
}

TEST(DaemonFraming, FrameThatCannotBeWrittenBecomesTheInternalError) {
  // The replacement error is built inside encode, so the scope has to cover those calls for the
  // Russian text to match.
  LanguageScope russian(AppLanguage::ru);
  JSONValue response = JSONValue::object();
  // JSON has no form for NaN. It sits three levels down, so the check for writable values has to
  // look through the whole body.
  response["snapshot"]["_0"]["ping"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(DaemonFraming::encode(DaemonFrame::reply(9, response)),
            "{\"error\":{\"code\":\"internal\",\"message\":\"кадр не удалось "
            "закодировать\"},\"id\":9,\"v\":1}\n");

  // Neither id nor v is set. The replacement then has no id either, but it does have v 1, because
  // errorFrame writes the version whatever the failed frame held.
  DaemonFrame withoutId;
  withoutId.response = response;
  // Infinity takes the place of the copied NaN, so both kinds of non-finite number are covered.
  withoutId.response->at("snapshot")["_0"]["ping"] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(
      DaemonFraming::encode(withoutId),
      "{\"error\":{\"code\":\"internal\",\"message\":\"кадр не удалось закодировать\"},\"v\":1}\n");
}

TEST(DaemonFraming, DecodesFramesWhateverTheKeyOrder) {
  // The reference for the next two checks: the same frame is expected from a line in another key
  // order with an unknown key, and from one where absent fields are written as null.
  const std::optional<DaemonFrame> sorted =
      DaemonFraming::decodeFrame(R"({"id":5,"request":{"snapshot":{}},"v":1})");
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->id, 5u);
  EXPECT_EQ(sorted->v, 1);
  EXPECT_EQ(sorted->request, json(R"({"snapshot":{}})"));
  EXPECT_FALSE(sorted->response);
  EXPECT_FALSE(sorted->error);
  EXPECT_EQ(DaemonFraming::decodeFrame(R"({"v":1,"extra":[1,2],"request":{"snapshot":{}},"id":5})"),
            sorted);
  EXPECT_EQ(DaemonFraming::decodeFrame(
                R"({"v":1,"response":null,"request":{"snapshot":{}},"id":5,"error":null})"),
            sorted);

  // The line holds the escaped slash that encode writes; reading must give back a plain "/". The
  // error's own keys are out of order too.
  const std::optional<DaemonFrame> error =
      DaemonFraming::decodeFrame(R"({"error":{"message":"a\/b","code":"busy"},"v":1})");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error, (DaemonFrameError{"busy", "a/b"}));
  EXPECT_EQ(error->error->text(), "busy: a/b");

  // Decoding does not ask for an id, a version or a body, so a caller that needs one of them has
  // to check for it.
  EXPECT_EQ(DaemonFraming::decodeFrame("{}"), DaemonFrame{});
}

TEST(DaemonFraming, RefusesLinesThatAreNotFrames) {
  // The first five fail as JSON or are not objects. 18446744073709551616 is 2^64, one more than an
  // id can hold, and true is not taken as a number. An error needs both code and message as
  // strings, so one without the other costs the whole frame. 1e400 is beyond a double and fails
  // the parse itself, although it lies deep in a body that is otherwise well formed.
  const char* lines[] = {
      "",
      "not json",
      "[1,2]",
      "\"text\"",
      "{\"id\":1} trailing",
      R"({"id":"5"})",
      R"({"id":-1})",
      R"({"id":5.5})",
      R"({"id":18446744073709551616})",
      R"({"id":true})",
      R"({"id":1,"v":"1"})",
      R"({"id":1,"v":1.5})",
      R"({"id":1,"request":[]})",
      R"({"id":1,"request":"snapshot"})",
      R"({"id":1,"response":5})",
      R"({"id":1,"error":{"code":"busy"}})",
      R"({"id":1,"error":{"code":"busy","message":7}})",
      R"({"id":1,"error":"busy"})",
      R"({"id":1,"request":{"snapshot":{"_0":1e400}}})",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(DaemonFraming::decodeFrame(line));
  }
}

TEST(DaemonFraming, HeaderReadsOnlyIdAndVersion) {
  using Header = DaemonFraming::Header;
  struct Case {
    const char* line;
    std::optional<Header> header;
  };
  // Whole numbers written as decimals count as integers: 5.0 is 5 and 1e3 is 1000. v is signed, so
  // -3 passes where an id of -1 does not, and 9223372036854775808 is one more than v can hold. A
  // bad v takes the good id with it, while a request or error of the wrong kind leaves the header
  // alone.
  const Case cases[] = {
      {"{}", Header{}},
      {R"({"id":5,"v":1})", Header{5, 1}},
      {R"({"id":5})", Header{5, std::nullopt}},
      {R"({"id":null,"v":2})", Header{std::nullopt, 2}},
      {R"({"id":5.0,"v":-3})", Header{5, -3}},
      {R"({"id":1e3})", Header{1000, std::nullopt}},
      {R"({"id":18446744073709551615})", Header{18446744073709551615ULL, std::nullopt}},
      {R"({"id":5,"request":"anything","error":7})",
       Header{5, std::nullopt}},  // the rest is not read
      {R"({"id":"5"})", std::nullopt},
      {R"({"id":-1})", std::nullopt},
      {R"({"id":0.5})", std::nullopt},
      {R"({"id":5,"v":"1"})", std::nullopt},
      {R"({"id":5,"v":9223372036854775808})", std::nullopt},
      {"[5]", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(DaemonFraming::decodeHeader(c.line), c.header);
  }
}

TEST(DaemonFraming, DeeplyNestedBodiesDoNotDecode) {
  // With the two objects around them, 266 brackets make 268 levels, well past the limit of 256.
  const std::size_t depth = DaemonFraming::kMaxNesting + 10;
  const std::string deep = R"({"id":4,"request":{"snapshot":)" + std::string(depth, '[') +
                           std::string(depth, ']') + "}}";
  // The header is lost as well, though the id stands at the start of the line: nothing is taken
  // from a line that fails the parse.
  EXPECT_FALSE(DaemonFraming::decodeFrame(deep));
  EXPECT_FALSE(DaemonFraming::decodeHeader(deep));
  // Brackets inside strings do not count.
  const std::string quoted = R"({"id":4,"request":{"x":")" + std::string(depth, '[') + R"("}})";
  EXPECT_TRUE(DaemonFraming::decodeFrame(quoted));
}

TEST(DaemonFraming, OneReadGivesHeaderAndFrame) {
  using Header = DaemonFraming::Header;
  const std::size_t deep = DaemonFraming::kMaxNesting + 1;
  const std::string nested = std::string(deep, '[') + std::string(deep, ']');
  // Each "{}," is three bytes, so the megabyte holds about 350,000 objects. They are only four
  // levels deep, so it is the memory limit and not the nesting limit that must stop this line. The
  // last "{}" has no comma, which keeps the text valid JSON.
  std::string emptyObjects = R"({"id":3,"request":{"x":[)";
  while (emptyObjects.size() < (1 << 20)) emptyObjects += "{},";
  emptyObjects += "{}]}}";
  struct Case {
    const char* name;
    std::string line;
    std::optional<Header> header;
    bool frame;
  };
  // The outer object and the request are two levels, so 254 arrays reach exactly 256 and decode,
  // while 255 make 257 and leave neither header nor frame. The bad body is the one case here with
  // a header and no frame.
  const Case cases[] = {
      {"a request", R"({"id":3,"request":{"hello":{}},"v":1})", Header{3, 1}, true},
      {"nested to the limit",
       R"({"id":3,"request":{"x":)" + std::string(DaemonFraming::kMaxNesting - 2, '[') +
           std::string(DaemonFraming::kMaxNesting - 2, ']') + "}}",
       Header{3, std::nullopt}, true},
      {"one level more",
       R"({"id":3,"request":{"x":)" + std::string(DaemonFraming::kMaxNesting - 1, '[') +
           std::string(DaemonFraming::kMaxNesting - 1, ']') + "}}",
       std::nullopt, false},
      {"too deep, with id and version", R"({"id":3,"v":1,"request":{"x":)" + nested + "}}",
       std::nullopt, false},
      {"only brackets", std::string(1 << 20, '['), std::nullopt, false},
      {"a megabyte of empty objects", emptyObjects, std::nullopt, false},
      {"a number beyond a double", R"({"id":3,"request":{"x":1e400}})", std::nullopt, false},
      {"a bad body", R"({"id":3,"request":[]})", Header{3, std::nullopt}, false},
      {"a bad id", R"({"id":-3,"request":{"hello":{}}})", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DaemonFraming::DecodedLine decoded = DaemonFraming::decodeLine(c.line);
    EXPECT_EQ(decoded.header, c.header);
    EXPECT_EQ(decoded.frame.has_value(), c.frame);
    if (decoded.frame) {
      EXPECT_EQ(decoded.frame->id, c.header->id);
    }
  }
}

TEST(DaemonFraming, EncodedFramesDecodeToTheSameFrame) {
  DaemonFrame request;
  request.id = 12;
  request.v = 1;
  request.request = json(R"({"hello":{"clientVersion":"2.3.28","language":"ru"}})");
  // The second body holds a real line feed once parsed, and a slash and quotes besides, so encode
  // must escape it to keep the frame on one line. The third frame's message is in whatever
  // language is current, which does not matter for a round trip.
  const DaemonFrame frames[] = {
      request,
      DaemonFrame::reply(12, json(R"({"failure":{"_0":"строка\nс переводом / и \"кавычкой\""}})")),
      DaemonFrame::errorFrame(std::nullopt, DaemonFrameErrors::frameTooLarge(8388608)),
  };
  std::unordered_set<DaemonFrame> distinct;
  for (const DaemonFrame& frame : frames) {
    const std::string line = DaemonFraming::encode(frame);
    // The first line feed found must also be the last character, so there is exactly one. It is
    // cut off below because decodeFrame takes a line without it.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;  // one line, whatever the texts hold
    EXPECT_EQ(DaemonFraming::decodeFrame(line.substr(0, line.size() - 1)), frame);
    // Each frame goes in twice and the set must still end with three, which needs equal frames to
    // hash alike and different ones to compare unequal.
    distinct.insert(frame);
    distinct.insert(frame);
  }
  EXPECT_EQ(distinct.size(), 3u);
}

TEST(DaemonFrameErrors, CarryTheirCodesAndMessages) {
  LanguageScope russian(AppLanguage::ru);
  struct Case {
    DaemonFrameError error;
    const char* code;
    const char* message;
  };
  // The errors are built while the table is, inside the scope above. Two of them share the code
  // badFrame, so a client can tell them apart only by the message.
  const Case cases[] = {
      {DaemonFrameErrors::unreadableFrame(), "badFrame",
       "кадр не разобран: нужен JSON-объект с номером id"},
      {DaemonFrameErrors::missingRequest(), "badFrame", "в кадре нет запроса"},
      {DaemonFrameErrors::unsupportedEnvelope(2), "unsupportedEnvelope",
       "версия конверта 2 не поддерживается: служба понимает 1"},
      {DaemonFrameErrors::shuttingDown(), "shuttingDown",
       "Служба Пелорина останавливается: повторите через несколько секунд"},
      {DaemonFrameErrors::busy(), "busy", "Служба Пелорина занята: слишком много запросов сразу"},
      {DaemonFrameErrors::frameTooLarge(8388608), "frameTooLarge", "строка длиннее 8388608 байт"},
      {DaemonFrameErrors::internal(), "internal", "кадр не удалось закодировать"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.code, c.code);
    EXPECT_EQ(c.error.message, c.message);
  }
}

TEST(DaemonFrameErrors, EnglishTwins) {
  // Only the messages are compared here; the codes are covered by the test above. The arguments 2
  // and 10 must show up in the text.
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(DaemonFrameErrors::unreadableFrame().message,
            "the frame could not be parsed: a JSON object with an id number is required");
  EXPECT_EQ(DaemonFrameErrors::missingRequest().message, "there is no request in the frame");
  EXPECT_EQ(DaemonFrameErrors::unsupportedEnvelope(2).message,
            "envelope version 2 is not supported: the service understands 1");
  EXPECT_EQ(DaemonFrameErrors::shuttingDown().message,
            "The Pelorin service is stopping: try again in a few seconds");
  EXPECT_EQ(DaemonFrameErrors::busy().message,
            "The Pelorin service is busy: too many requests at once");
  EXPECT_EQ(DaemonFrameErrors::frameTooLarge(10).message, "the line is longer than 10 bytes");
  EXPECT_EQ(DaemonFrameErrors::internal().message, "the frame could not be encoded");
}

}  // namespace
}  // namespace pelorin::daemon_framing_test
