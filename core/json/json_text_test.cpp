#include "core/json/json_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace pelorin {
namespace {

TEST(JSONText, PrettyWriterSortsKeysAndKeepsSlashes) {
  JSONValue value = parseJSON(R"({"b": 1, "a": {"z": "x/y", "m": [1, 2]}, "C": true})");
  EXPECT_EQ(writePrettyJSON(value),
            "{\n"
            "  \"C\": true,\n"
            "  \"a\": {\n"
            "    \"m\": [\n"
            "      1,\n"
            "      2\n"
            "    ],\n"
            "    \"z\": \"x/y\"\n"
            "  },\n"
            "  \"b\": 1\n"
            "}");
}

TEST(JSONText, CompactWriterEscapesSlashesOnlyInsideStrings) {
  JSONValue value = parseJSON(R"({"path/key": "/var/lib", "n": 1.5, "list": [], "o": {}})");
  std::string text = writeCompactJSON(value);
  EXPECT_EQ(text, R"({"list":[],"n":1.5,"o":{},"path\/key":"\/var\/lib"})");
  EXPECT_EQ(parseJSON(text), value);
}

TEST(JSONText, NumbersKeepTheirKindAndRoundTrip) {
  const double doubles[] = {0.1, 1.0 / 3.0, 731000123.456789, 1e300, -2.5e-310, 978307200.5,
                            std::numeric_limits<double>::max()};
  for (double d : doubles) {
    std::string text = writeCompactJSON(JSONValue(d));
    EXPECT_EQ(parseJSON(text).get<double>(), d) << text;
  }
  EXPECT_EQ(writeCompactJSON(JSONValue(0.1)), "0.1");
  EXPECT_EQ(writeCompactJSON(JSONValue(std::int64_t{443})), "443");
  EXPECT_EQ(writeCompactJSON(JSONValue(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_TRUE(parseJSON("443").is_number_integer());
}

TEST(JSONText, NonASCIITextIsWrittenAsUTF8) {
  JSONValue value = {{"name", "Мои записи"}};
  EXPECT_EQ(writeCompactJSON(value), "{\"name\":\"Мои записи\"}");
}

TEST(JSONText, RefusesWhatIsNotOneJSONText) {
  for (std::string_view bad : {std::string_view(""), std::string_view("   "), std::string_view("{"),
                               std::string_view("{} {}"), std::string_view("{\"a\": 1,}"),
                               std::string_view("// x\n{}"), std::string_view("\"\xC3\x28\""),
                               std::string_view("\"\xFF\"")}) {
    EXPECT_THROW(parseJSON(bad), JSONSyntaxError) << bad;
  }
}

TEST(JSONText, DeepNestingNeitherCrashesNorOverflows) {
  std::string text(100000, '[');
  text += std::string(100000, ']');
  JSONValue value = parseJSON(text);
  EXPECT_TRUE(value.is_array());
  EXPECT_THROW(parseJSON(std::string(100000, '[')), JSONSyntaxError);
}

}  // namespace
}  // namespace pelorin
