/*
 * Checks the JSON form of the secrets bundle by decoding short texts and comparing the result or
 * its compact output.
 */
#include "core/config/secrets_bundle.h"

#include <gtest/gtest.h>

#include "core/json/json_text.h"
#include "testlab/json_text.h"

namespace pelorin::secrets_bundle_test {
namespace {

constexpr const char* kUpper = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
constexpr const char* kLower = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";

SecretsBundle read(const std::string& text) {
  return testlab::decodeJSONText<SecretsBundle>(text, JSONDates::secondsSince1970);
}

std::string write(const SecretsBundle& bundle) {
  return writeCompactJSON(bundle.toJSON(JSONDates::secondsSince1970));
}

TEST(SecretsBundle, EmptyReadsAndWritesBothMaps) {
  EXPECT_EQ(read("{}"), SecretsBundle());
  EXPECT_EQ(write(SecretsBundle()), R"({"exits":{},"internals":{}})");
}

TEST(SecretsBundle, TheOldKeyIsReadOnlyWhenInternalsIsMissing) {
  // Built without the outer braces so that it can stand alone or follow an "internals" member. The
  // lower-case id has to come back in upper case.
  std::string legacy = std::string(R"("openVPN": {")") + kLower + R"(": {"password": "p/w"}})";
  SecretsBundle bundle = read("{" + legacy + "}");
  ASSERT_EQ(bundle.internals.size(), 1u);
  EXPECT_EQ(bundle.internals.begin()->second.password, "p/w");
  // The output has its members in name order, not in the order toJSON lists them, and the slash in
  // p/w is escaped.
  EXPECT_EQ(write(bundle),
            std::string(R"({"exits":{},"internals":{")") + kUpper + R"(":{"password":"p\/w"}}})");
  EXPECT_EQ(read(R"({"internals": null, )" + legacy + "}").internals.size(), 1u);
  EXPECT_TRUE(read(R"({"internals": {}, )" + legacy + "}").internals.empty());
}

TEST(SecretsBundle, ForeignKeysAreSkippedAndShapesChecked) {
  std::string id = std::string("\"") + kUpper + "\"";
  // The foreign name is dropped together with its value, while the empty object under a valid id
  // is kept as an entry with an empty password.
  SecretsBundle bundle =
      read(R"({"internals": {"not-an-id": {"password": "x"}, )" + id + R"(: {}}})");
  ASSERT_EQ(bundle.internals.size(), 1u);
  EXPECT_EQ(bundle.internals.begin()->second.password, "");
  EXPECT_EQ(
      read(R"({"exits": {)" + id + R"(: {"privateKey": "k", "presharedKey": ""}}})").exits.size(),
      1u);
  // In order: a missing required key, a string where an entry object belongs, an array in place of
  // a map, and a number as the password.
  for (const std::string& bad :
       {R"({"exits": {)" + id + R"(: {"privateKey": "k"}}})",
        R"({"internals": {)" + id + R"(: "pw"}})", std::string(R"({"exits": []})"),
        R"({"internals": {)" + id + R"(: {"password": 1}}})"}) {
    EXPECT_THROW(read(bad), JSONDecodeError) << bad;
  }
}

}  // namespace
}  // namespace pelorin::secrets_bundle_test
