#include "core/base/utf8.h"

#include <gtest/gtest.h>

namespace pelorin {
namespace {

TEST(UTF8, AcceptsWellFormedTextOnly) {
  for (std::string_view good : {std::string_view(""), std::string_view("ascii"), std::string_view("Пелорин"),
                                std::string_view("\xE2\x80\xA8"), std::string_view("\xF0\x9F\x87\xB3\xF0\x9F\x87\xB1"),
                                std::string_view("\xF4\x8F\xBF\xBF"), std::string_view("a\0b", 3)}) {
    EXPECT_TRUE(isValidUTF8(good)) << good;
  }
  for (std::string_view bad : {"\xC3\x28", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                               "\xF5\x80\x80\x80", "\xFF", "\x80", "\xE2\x80", "\xF0\x9F\x87"}) {
    EXPECT_FALSE(isValidUTF8(bad)) << bad;
  }
}

}  // namespace
}  // namespace pelorin
