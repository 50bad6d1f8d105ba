#include "core/json/describe_decoding_error.h"

#include <gtest/gtest.h>

#include "core/text/language_scope.h"

namespace pelorin {
namespace {

CodingPath path(std::initializer_list<const char*> keys) {
  CodingPath result;
  for (const char* key : keys) result = result.appendingKey(key);
  return result;
}

TEST(DescribeDecodingError, NamesThePlaceAndTheFault) {
  LanguageScope russian(AppLanguage::ru);
  using Kind = JSONDecodeError::Kind;
  CodingPath port = path({"profiles"}).appendingIndex(1).appendingKey("port");
  EXPECT_EQ(describeDecodingError(JSONDecodeError(Kind::typeMismatch, port, {}, "expected integer")),
            "profiles[2].port: неверный тип значения");
  EXPECT_EQ(describeDecodingError(JSONDecodeError(Kind::valueNotFound, {}, {}, {})),
            "корень файла: неверный тип значения");
  EXPECT_EQ(describeDecodingError(JSONDecodeError(Kind::keyNotFound, {}, "id", {})), "нет поля «id»");
  EXPECT_EQ(describeDecodingError(JSONDecodeError(Kind::keyNotFound, path({"profiles"}).appendingIndex(0), "id", {})),
            "profiles[1]: нет поля «id»");
  EXPECT_EQ(describeDecodingError(JSONDecodeError(Kind::dataCorrupted, path({"watchdog", "recoveryAction"}), {},
                                                  "unknown value \"medium\"")),
            "watchdog.recoveryAction: unknown value \"medium\"");
  EXPECT_EQ(describeDecodingError(std::runtime_error("x")), "файл не разобран");
}

TEST(DescribeDecodingError, SpeaksEnglish) {
  LanguageScope english(AppLanguage::en);
  using Kind = JSONDecodeError::Kind;
  EXPECT_EQ(describeDecodingError(JSONDecodeError(Kind::keyNotFound, {}, "id", {})), "no field “id”");
  EXPECT_EQ(describeDecodingError(JSONDecodeError(Kind::typeMismatch, {}, {}, {})), "file root: wrong value type");
  EXPECT_EQ(describeDecodingError(std::runtime_error("x")), "the file could not be parsed");
}

}  // namespace
}  // namespace pelorin
