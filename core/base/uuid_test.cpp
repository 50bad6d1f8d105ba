/*
 * Checks that UUID text is read in either case and refused in any other shape, and that random
 * identifiers carry the right marks and differ.
 */
#include "core/base/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace pelorin::uuid_test {
namespace {

TEST(UUID, ReadsEitherCaseAndWritesUpperCase) {
  auto lower = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  auto upper = UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  ASSERT_TRUE(lower && upper);
  EXPECT_EQ(*lower, *upper);
  EXPECT_EQ(lower->text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(UUID, RefusesAnythingButTheCanonicalForm) {
  // Most entries have a wrong length; the G and the underscore have the right one and fail on a
  // single character.
  for (const char* text :
       {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "E621E1F8_C36C-495A-93FC-0C247A3E6E5F", " E621E1F8-C36C-495A-93FC-0C247A3E6E5"}) {
    EXPECT_FALSE(UUID::parse(text)) << text;
  }
}

TEST(UUID, RandomIsVersionFourAndDistinct) {
  std::set<UUID> seen;
  for (int i = 0; i < 100; ++i) {
    UUID id = UUID::random();
    // Position 14 shows the version digit, and position 19 the variant: its top two bits are 10,
    // which leaves 8, 9, A or B.
    EXPECT_EQ(id.text()[14], '4');
    EXPECT_NE(std::string("89AB").find(id.text()[19]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace pelorin::uuid_test
