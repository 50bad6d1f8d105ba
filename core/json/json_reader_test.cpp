/*
 * Exercises typed decoding and encoding of JSON through a small sample record and a list of such
 * records. Most tests parse a text, wrap the value in a JSONReader together with the document's
 * date form, and decode it or read a single value. Failures are judged by the kind, path and key
 * the error carries. The last test runs the other way, from a record to compact text, then to a
 * JSON value and back to an equal time.
 */
#include "core/json/json_reader.h"

#include <gtest/gtest.h>

#include "core/json/json_text.h"
#include "core/json/json_writer.h"

namespace pelorin::json_reader_test {
namespace {

enum class Mode : unsigned char { soft, hard };

}  // namespace
}  // namespace pelorin::json_reader_test

// A specialization has to stand in a namespace enclosing the template, hence the break in the
// test's own namespace, and must precede the first use in Gateway. The names follow the order of
// the enumerators: hard has the value 1 and is written as names[1].
template <>
struct pelorin::EnumNames<pelorin::json_reader_test::Mode> {
  static constexpr std::array<std::string_view, 2> names{"soft", "hard"};
};

namespace pelorin::json_reader_test {
namespace {

struct Gateway {
  UUID id;
  std::string host;
  // The fallback in fromJSON repeats this default; change both together, or a decoded record and a
  // plainly constructed one will differ.
  std::int64_t port = 443;
  Mode mode = Mode::soft;
  std::optional<TimePoint> seen;

  static Gateway fromJSON(const JSONReader& reader) {
    Gateway result;
    // Only the id must be there: absent or null, it is an error. For the fields read with get,
    // absent and null both give the fallback, but a present value of the wrong type or an unknown
    // mode name still throws.
    result.id = reader.require<UUID>("id");
    result.host = reader.get<std::string>("host", "");
    result.port = reader.get<std::int64_t>("port", 443);
    result.mode = reader.get<Mode>("mode", Mode::soft);
    result.seen = reader.optional<TimePoint>("seen");
    return result;
  }

  JSONValue toJSON(JSONDates dates) const {
    JSONValue object = {{"id", encodeJSON(id, dates)},
                        {"host", host},
                        {"port", port},
                        {"mode", encodeJSON(mode, dates)}};
    // Without a time the key is left out altogether, not written as null.
    setIfPresent(object, "seen", seen, dates);
    return object;
  }
};

struct Book {
  std::vector<Gateway> gateways;
  static Book fromJSON(const JSONReader& reader) {
    return Book{reader.get<std::vector<Gateway>>("gateways", {})};
  }
};

constexpr const char* kID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Gives the error that decoding the text as a Book throws. ADD_FAILURE marks the test as failed
// without returning, so a text that decodes unexpectedly still reaches the placeholder error
// below.
JSONDecodeError decodeFailure(std::string_view text) {
  JSONValue value = parseJSON(text);
  try {
    JSONReader(value, JSONDates::secondsSince2001).decode<Book>();
  } catch (const JSONDecodeError& error) {
    return error;
  }
  ADD_FAILURE() << "decoded: " << text;
  return JSONDecodeError(JSONDecodeError::Kind::dataCorrupted, {}, {}, {});
}

TEST(JSONReader, AbsentAndNullTakeTheDefault) {
  JSONValue value =
      parseJSON(R"({"gateways": [{"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "port": null}]})");
  Book book = JSONReader(value, JSONDates::secondsSince2001).decode<Book>();
  ASSERT_EQ(book.gateways.size(), 1u);
  EXPECT_EQ(book.gateways[0].id.text(), kID);
  EXPECT_EQ(book.gateways[0].port, 443);
  EXPECT_EQ(book.gateways[0].host, "");
  EXPECT_FALSE(book.gateways[0].seen);
  EXPECT_TRUE(
      JSONReader(parseJSON("{}"), JSONDates::secondsSince2001).decode<Book>().gateways.empty());
}

TEST(JSONReader, FailuresNameThePlaceCountingFromOne) {
  struct Case {
    const char* text;
    JSONDecodeError::Kind kind;
    const char* path;
    const char* key;
  };
  const std::string id = std::string("\"") + kID + "\"";
  const std::string first = "{\"id\": " + id + "}";
  // A missing key is reported at the object that lacks it, with the name in key ("gateways[1]",
  // "id"). A null or bad value is reported at its own path with key empty, so a text port in the
  // second gateway gives "gateways[2].port". A wrong root has an empty path.
  const std::vector<std::pair<std::string, Case>> cases = {
      {"{\"gateways\": [" + first + ", {\"id\": " + id + ", \"port\": \"443\"}]}",
       {"", JSONDecodeError::Kind::typeMismatch, "gateways[2].port", ""}},
      {"{\"gateways\": [{}]}", {"", JSONDecodeError::Kind::keyNotFound, "gateways[1]", "id"}},
      {"{\"gateways\": [{\"id\": null}]}",
       {"", JSONDecodeError::Kind::valueNotFound, "gateways[1].id", ""}},
      {"{\"gateways\": [{\"id\": \"nope\"}]}",
       {"", JSONDecodeError::Kind::dataCorrupted, "gateways[1].id", ""}},
      {"{\"gateways\": [{\"id\": " + id + ", \"mode\": \"medium\"}]}",
       {"", JSONDecodeError::Kind::dataCorrupted, "gateways[1].mode", ""}},
      {"{\"gateways\": {}}", {"", JSONDecodeError::Kind::typeMismatch, "gateways", ""}},
      {"[]", {"", JSONDecodeError::Kind::typeMismatch, "", ""}},
      {"{\"gateways\": [" + first + ", " + first + ", 7]}",
       {"", JSONDecodeError::Kind::typeMismatch, "gateways[3]", ""}},
  };
  for (const auto& [text, c] : cases) {
    JSONDecodeError error = decodeFailure(text);
    EXPECT_EQ(error.kind(), c.kind) << text;
    EXPECT_EQ(error.path().text(), c.path) << text;
    EXPECT_EQ(error.key(), c.key) << text;
  }
}

TEST(JSONReader, IntegersAreRangeCheckedAndMustBeWhole) {
  auto read = [](std::string_view text) {
    JSONValue value = parseJSON(text);
    return JSONReader(value, JSONDates::secondsSince1970).integer();
  };
  // Both ends of the 64-bit range must read exactly, while one past the upper end is refused, not
  // wrapped. A number written with a fraction passes if it is whole: 443.0 reads as 443, 443.5
  // throws.
  EXPECT_EQ(read("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(read("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(read("443.0"), 443);
  EXPECT_THROW(read("9223372036854775808"), JSONDecodeError);
  EXPECT_THROW(read("1e19"), JSONDecodeError);
  EXPECT_THROW(read("443.5"), JSONDecodeError);
  EXPECT_THROW(read("true"), JSONDecodeError);
}

TEST(JSONReader, DatesFollowTheDocumentForm) {
  // 978307200 is 2001-01-01T00:00:00Z in Unix seconds, so the same instant is 0.25 counted from
  // 2001.
  const TimePoint time = fromSecondsSince1970(978307200.25);
  struct Case {
    JSONDates dates;
    JSONValue coded;
  };
  const Case cases[] = {{JSONDates::secondsSince1970, JSONValue(978307200.25)},
                        {JSONDates::secondsSince2001, JSONValue(0.25)},
                        {JSONDates::iso8601, JSONValue("2001-01-01T00:00:00.25Z")}};
  for (const Case& c : cases) {
    EXPECT_EQ(JSONReader(c.coded, c.dates).time(), time);
  }
  EXPECT_EQ(encodeJSONTime(time, JSONDates::secondsSince2001), JSONValue(0.25));
  // Writing the ISO form drops the quarter second, though reading accepts one.
  EXPECT_EQ(encodeJSONTime(time, JSONDates::iso8601), JSONValue("2001-01-01T00:00:00Z"));
  EXPECT_THROW(JSONReader(JSONValue("2001"), JSONDates::iso8601).time(), JSONDecodeError);
  EXPECT_THROW(JSONReader(JSONValue(1.0), JSONDates::iso8601).time(), JSONDecodeError);
}

TEST(JSONReader, UUIDKeyedObjectsDropForeignKeysAndKeepOneEntryPerID) {
  // Two spellings of one UUID are two distinct JSON keys, but they meet in one map entry. The
  // upper-case one's value, 1, is kept although it comes second in the text; the parsed object
  // holds its keys sorted, "E" before "e". "junk" is no UUID and is skipped without an error.
  JSONValue value = parseJSON(R"({"e621e1f8-c36c-495a-93fc-0c247a3e6e5f": 2,
                                  "E621E1F8-C36C-495A-93FC-0C247A3E6E5F": 1, "junk": 3})");
  auto map = JSONReader(value, JSONDates::secondsSince2001).mapByUUID<std::int64_t>();
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->second, 1);
  EXPECT_EQ(encodeJSON(map, JSONDates::secondsSince2001),
            parseJSON(R"({"E621E1F8-C36C-495A-93FC-0C247A3E6E5F": 1})"));
}

TEST(JSONWriter, RecordsWriteUpperCaseIDsEnumNamesAndOnlyPresentOptionals) {
  Gateway gateway{*UUID::parse(kID), "vpn.example.com/x", 8443, Mode::hard, std::nullopt};
  // Keys come out sorted, not in the order toJSON lists them, and the slash in the host is escaped
  // as in all compact text.
  EXPECT_EQ(
      writeCompactJSON(encodeJSON(gateway, JSONDates::secondsSince2001)),
      R"({"host":"vpn.example.com\/x","id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","mode":"hard","port":8443})");
  gateway.seen = fromSecondsSince2001(12.5);
  JSONValue coded = encodeJSON(std::vector<Gateway>{gateway}, JSONDates::secondsSince2001);
  EXPECT_EQ(coded[0]["seen"], JSONValue(12.5));
  auto back = JSONReader(coded, JSONDates::secondsSince2001).decode<std::vector<Gateway>>();
  EXPECT_EQ(back[0].seen, gateway.seen);
}

}  // namespace
}  // namespace pelorin::json_reader_test
