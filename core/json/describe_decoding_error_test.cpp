/*
 * Checks the user's text for decoding failures in Russian and English. The first two tests build
 * errors by hand; the last decodes small documents through JSONReader into Checked, so the
 * reader's own messages are covered as well. Expectations run under a LanguageScope, since the
 * wording depends on the current language.
 */
#include "core/json/describe_decoding_error.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "core/text/language_scope.h"

namespace pelorin::describe_decoding_error_test {
namespace {

CodingPath path(std::initializer_list<const char*> keys) {
  CodingPath result;
  for (const char* key : keys) result = result.appendingKey(key);
  return result;
}

TEST(DescribeDecodingError, NamesThePlaceAndTheFault) {
  LanguageScope russian(AppLanguage::ru);
  using Kind = JSONDecodeError::Kind;
  // Position 1 counts from 0, so the text shows it as [2].
  CodingPath port = path({"profiles"}).appendingIndex(1).appendingKey("port");
  // The detail "expected integer" is absent from the result: the user's text for a type mismatch
  // gives just the place.
  EXPECT_EQ(
      describeDecodingError(JSONDecodeError(Kind::typeMismatch, port, {}, "expected integer")),
      "profiles[2].port: неверный тип значения");
  // Null and a wrong type share one wording, and an empty path is shown as the root's name.
  EXPECT_EQ(describeDecodingError(JSONDecodeError(Kind::valueNotFound, {}, {}, {})),
            "корень файла: неверный тип значения");
  EXPECT_EQ(describeDecodingError(JSONDecodeError(Kind::keyNotFound, {}, "id", {})),
            "нет поля «id»");
  EXPECT_EQ(describeDecodingError(
                JSONDecodeError(Kind::keyNotFound, path({"profiles"}).appendingIndex(0), "id", {})),
            "profiles[1]: нет поля «id»");
  EXPECT_EQ(describeDecodingError(std::runtime_error("x")), "файл не разобран");
}

TEST(DescribeDecodingError, SpeaksEnglish) {
  LanguageScope english(AppLanguage::en);
  using Kind = JSONDecodeError::Kind;
  EXPECT_EQ(describeDecodingError(JSONDecodeError(Kind::keyNotFound, {}, "id", {})),
            "no field “id”");
  EXPECT_EQ(describeDecodingError(JSONDecodeError(Kind::typeMismatch, {}, {}, {})),
            "file root: wrong value type");
  EXPECT_EQ(describeDecodingError(std::runtime_error("x")), "the file could not be parsed");
}

enum class Pace : unsigned char { slow, fast };

}  // namespace
}  // namespace pelorin::describe_decoding_error_test

// The specialization has to stand outside the test namespace, hence the closing and reopening
// around it, and before the first use of Pace in Checked. The names follow the order of the
// enumerators.
template <>
struct pelorin::EnumNames<pelorin::describe_decoding_error_test::Pace> {
  static constexpr std::array<std::string_view, 2> names{"slow", "fast"};
};

namespace pelorin::describe_decoding_error_test {
namespace {

// A record with one field of every kind whose value the reader checks.
struct Checked {
  // The values read are dropped, as only the exception matters. No field is required, so each
  // document needs just the one member under test.
  static Checked fromJSON(const JSONReader& reader) {
    reader.get<Pace>("pace", Pace::slow);
    reader.optional<UUID>("id");
    reader.optional<std::int64_t>("count");
    reader.optional<double>("ratio");
    reader.optional<TimePoint>("seen");
    return {};
  }
};

// What the user reads about a document that does not decode.
std::string failureText(const JSONValue& document) {
  try {
    JSONReader(document, JSONDates::iso8601).decode<Checked>();
  } catch (const JSONDecodeError& error) {
    return describeDecodingError(error);
  }
  // A document that decodes after all shows up as a text mismatch.
  return "(decoded)";
}

TEST(DescribeDecodingError, ValueFaultsComeFromTheTextTable) {
  struct Case {
    JSONValue document;
    const char* russian;
    const char* english;
  };
  // 9223372036854775808 is 2^63, one past the largest signed 64-bit integer. JSON text cannot
  // express infinity, so that document is built directly.
  const Case cases[] = {
      {parseJSON(R"({"pace":"medium"})"), "pace: неизвестное значение «medium»",
       "pace: unknown value “medium”"},
      {parseJSON(R"({"id":"nope"})"), "id: «nope» — не UUID", "id: “nope” is not a UUID"},
      {parseJSON(R"({"count":9223372036854775808})"),
       "count: 9223372036854775808 — не 64-битное целое число",
       "count: 9223372036854775808 is not a 64-bit integer"},
      {parseJSON(R"({"count":1.5})"), "count: 1.5 — не 64-битное целое число",
       "count: 1.5 is not a 64-bit integer"},
      {JSONValue{{"ratio", std::numeric_limits<double>::infinity()}},
       "ratio: число вне допустимого диапазона", "ratio: the number is out of range"},
      {parseJSON(R"({"seen":"2001"})"), "seen: дата «2001» не в формате ISO 8601",
       "seen: the date “2001” is not in ISO 8601 form"},
  };
  for (const Case& c : cases) {
    {
      // The language must be set before decoding, because the reader words the detail when it
      // throws. Each language therefore decodes the document anew.
      LanguageScope russian(AppLanguage::ru);
      EXPECT_EQ(failureText(c.document), c.russian);
    }
    LanguageScope english(AppLanguage::en);
    EXPECT_EQ(failureText(c.document), c.english);
  }
}

}  // namespace
}  // namespace pelorin::describe_decoding_error_test
