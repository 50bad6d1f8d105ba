#include "core/json/json_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::json_text_test {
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
  const double doubles[] = {0.1,
                            1.0 / 3.0,
                            731000123.456789,
                            1e300,
                            -2.5e-310,
                            978307200.5,
                            std::numeric_limits<double>::max()};
  for (double d : doubles) {
    std::string text = writeCompactJSON(JSONValue(d));
    EXPECT_EQ(parseJSON(text).get<double>(), d) << text;
  }
  EXPECT_EQ(writeCompactJSON(JSONValue(0.1)), "0.1");
  EXPECT_EQ(writeCompactJSON(JSONValue(std::int64_t{443})), "443");
  EXPECT_EQ(writeCompactJSON(JSONValue(std::numeric_limits<std::int64_t>::min())),
            "-9223372036854775808");
  EXPECT_TRUE(parseJSON("443").is_number_integer());
}

// The pieces written straight into a text are what the writer writes for
// the same values: every ASCII character alone and among others, letters of
// two, three and four bytes, whole and fractional, small and large numbers.
TEST(JSONText, PiecesWrittenInPlaceEqualTheWritersText) {
  std::vector<std::string> texts{"",
                                 "Мои записи",
                                 "a/b//c",
                                 "\"quoted\" \\ back",
                                 "line\r\nnext\tcol",
                                 std::string("nul\0byte", 8),
                                 "\x7f del, \u2028 separator, — dash, 🛡 shield, 中文",
                                 "/ at the start",
                                 "at the end /"};
  for (int c = 0; c < 0x80; ++c) {
    texts.push_back(std::string(1, static_cast<char>(c)));
    texts.push_back("x" + std::string(1, static_cast<char>(c)) + "яz");
  }
  for (const std::string& text : texts) {
    std::string written = "[";
    appendCompactJSONString(written, text);
    written += "]";
    EXPECT_EQ(written, writeCompactJSON(JSONValue::array({text}))) << testing::PrintToString(text);
  }

  const double numbers[] = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            1714971900.0,
                            1714971900.25,
                            -86400.0,
                            0.1,
                            1e-5,
                            999999999999999.0,
                            -999999999999999.0,
                            1e15,
                            1e16,
                            9007199254740993.0,
                            1e300,
                            -2.5e-310,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  for (const double number : numbers) {
    std::string written = "[";
    appendCompactJSONNumber(written, number);
    written += "]";
    EXPECT_EQ(written, writeCompactJSON(JSONValue::array({number}))) << number;
  }
}

// A writer of many pieces writes what the writer writes for the array of
// them: texts of every length up to three blocks of the escape search with
// a byte to escape at each place (and a second one at the end), so that
// escapes are found within a block, across blocks and among the last bytes
// the search looks at once more; the text outgrows what was expected many
// times over, and a started text is continued. Numbers in a row are written
// as alone.
TEST(JSONText, AWriterOfManyPiecesWritesTheTextOfTheirArray) {
  const std::string escaped[] = {"/", "\"", "\\", "\n", "\x01", "\x1f", std::string(1, '\0')};
  JSONValue array = JSONValue::array();
  CompactJSONWriter writer(0, "[");
  bool first = true;
  const auto add = [&](const std::string& text) {
    if (!first) writer.raw(',');
    first = false;
    writer.string(text);
    array.push_back(text);
  };
  for (std::size_t length = 1; length <= 48; ++length) {
    // A letter of two bytes before the escapes in every other text: high
    // bytes are never taken for control characters.
    const bool letter = length % 2 == 1 && length >= 3;
    const std::string filler =
        letter ? "я" + std::string(length - 2, 'b') : std::string(length, 'a');
    add(filler);
    for (std::size_t at = letter ? 2 : 0; at < length; ++at) {
      for (const std::string& mark : escaped) {
        std::string text = filler;
        text.replace(at, 1, mark);
        if (at + 1 < length) text.back() = '/';
        add(text);
      }
    }
  }
  // Numbers in a row within a hundred, across hundreds and lengths, of
  // either sign, whole or not.
  const double numbers[] = {
      1714971900.0, 1714971905.0, 1714971999.0, 1714972000.0, 1714972001.0, 99.0,
      100.0,        199.0,        1099.0,       1100.0,       1150.0,       -1150.0,
      -1199.0,      1150.5,       1199.0,       0.1,          1e15,         999999999999999.0};
  for (const double number : numbers) {
    writer.raw(',');
    writer.number(number);
    array.push_back(number);
  }
  writer.raw(']');
  EXPECT_EQ(writer.take(), writeCompactJSON(array));
  // Taken, the writer starts again from nothing.
  writer.raw("[]");
  EXPECT_EQ(writer.take(), "[]");
}

TEST(JSONText, NonASCIITextIsWrittenAsUTF8) {
  JSONValue value = {{"name", "Мои записи"}};
  EXPECT_EQ(writeCompactJSON(value), "{\"name\":\"Мои записи\"}");
}

TEST(JSONText, RefusesWhatIsNotOneJSONText) {
  for (std::string_view bad :
       {std::string_view(""), std::string_view("   "), std::string_view("{"),
        std::string_view("{} {}"), std::string_view("{\"a\": 1,}"), std::string_view("// x\n{}"),
        std::string_view("\"\xC3\x28\""), std::string_view("\"\xFF\"")}) {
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

TEST(JSONText, NestingIsMeasuredOnTheBytes) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool within;
  };
  const Case cases[] = {
      {"", 0, true},
      {"1", 0, true},
      {"[]", 0, false},
      {"[]", 1, true},
      {"[[],{}]", 1, false},
      {"[[],{}]", 2, true},
      {R"({"a":[{"b":[]}]})", 3, false},
      {R"({"a":[{"b":[]}]})", 4, true},
      {R"(["[[[[", "{{{{"])", 1, true},    // brackets inside strings
      {R"([""[[[", "\", []])", 1, false},  // escaped quotes and backslashes
      {R"(["\"]])", 1, true},              // the string ends after an escaped backslash
      {"]]]]]][", 1, true},                // stray closers do not make room
      {"]]]]]][[", 1, false},
      {std::string(8 << 20, '['), 256, false},      // not JSON at all: still measured
      {"\"" + std::string(8 << 20, '['), 0, true},  // an unterminated string
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonNestingWithin(c.text, c.limit), c.within)
        << c.text.substr(0, 40) << " limit " << c.limit;
  }
}

TEST(JSONText, LimitedReadingGivesTheSameDocumentsOrRefuses) {
  const std::string id = R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")";
  // Read alike with and without limits (failures included).
  const std::string same[] = {
      "0",
      "-1.5e3",
      "18446744073709551615",
      R"("text")",
      "null",
      "[]",
      "{}",
      R"({"b":[1,"two",{"three":[true,false,null]}],"a":{"":""},"a":"last wins"})",
      R"([{"id":)" + id + R"(,"name":"Офис / "главный"","long":")" + std::string(100, 'x') +
          R"("}])",
      "[1,2",
      "{\"a\":1e400}",
      "[] []",
      "\"\xFF\"",
      "",
  };
  for (const std::string& text : same) {
    SCOPED_TRACE(text);
    std::optional<JSONValue> plain;
    try {
      plain = parseJSON(text);
    } catch (const JSONSyntaxError&) {
    }
    if (plain) {
      EXPECT_EQ(parseJSON(text, JSONLimits{}), *plain);
    } else {
      EXPECT_THROW(parseJSON(text, JSONLimits{}), JSONSyntaxError);
    }
  }

  // Refused for what they would cost.
  std::string emptyObjects = "[";
  while (emptyObjects.size() < (1 << 20)) emptyObjects += "{},";
  emptyObjects += "{}]";
  std::string entries = "[";
  for (int i = 0; entries.size() < (1 << 20); ++i) {
    entries += R"({"value":"site)" + std::to_string(i) + R"(.example.org","comment":""},)";
  }
  entries += "{}]";
  const struct {
    const char* name;
    std::string text;
    JSONLimits limits;
    bool read;
  } cases[] = {
      {"nested to the limit", "[[1]]", {.maxNesting = 2}, true},
      {"nested deeper", "[[1]]", {.maxNesting = 1}, false},
      {"a small text within the allowance",
       "[{},{},{}]",
       {.maxBytesPerTextByte = 1, .allowanceBytes = 4096},
       true},
      {"a small text beyond it",
       "[{},{},{}]",
       {.maxBytesPerTextByte = 1, .allowanceBytes = 64},
       false},
      {"a megabyte of empty objects", emptyObjects, {}, false},
      {"a megabyte of list entries", entries, {}, true},
      {"a megabyte of them with no room",
       entries,
       {.maxBytesPerTextByte = 4, .allowanceBytes = 0},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.read) {
      EXPECT_EQ(parseJSON(c.text, c.limits), parseJSON(c.text));
    } else {
      EXPECT_THROW(parseJSON(c.text, c.limits), JSONSyntaxError);
    }
  }
}

TEST(JSONText, NumbersBeyondADoubleAreSyntaxErrors) {
  const std::string zeros300(300, '0');
  const std::string beyond[] = {
      "1e400",
      "-1e400",
      "[1e309]",
      "{\"\":1e400}",
      "1" + zeros300 + "e10",     // a 301-digit mantissa
      "1" + zeros300 + zeros300,  // an integer of 601 digits
      "-1" + zeros300 + zeros300,
      "0." + zeros300 + "1e700",
  };
  for (const std::string& text : beyond) EXPECT_THROW(parseJSON(text), JSONSyntaxError) << text;

  // Within the range, however they are written, numbers still read.
  const std::pair<std::string, double> within[] = {
      {"1e-400", 0.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1" + zeros300, 1e300},
      {"0." + zeros300 + "1e300", 1e-1},
  };
  for (const auto& [text, number] : within)
    EXPECT_DOUBLE_EQ(parseJSON(text).get<double>(), number) << text;
}

}  // namespace
}  // namespace pelorin::json_text_test
