/*
 * Checks how the sync book survives a trip through JSON: text is decoded into a book, the book is
 * written back as compact text, and both ends are compared. Reading and writing share one date
 * form, seconds since 2001, so a number given as a date comes back as the same number. The cases
 * cover an empty book, a full one with a junk entry, and the line between values that are forgiven
 * and values that fail the decode.
 */
#include "core/config/icloud_sync_book.h"

#include <gtest/gtest.h>

#include "core/json/json_text.h"
#include "testlab/json_text.h"

namespace pelorin::icloud_sync_book_test {
namespace {

constexpr const char* kID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

ICloudSyncBook read(const std::string& text) {
  return testlab::decodeJSONText<ICloudSyncBook>(text, JSONDates::secondsSince2001);
}

std::string write(const ICloudSyncBook& book) {
  return writeCompactJSON(book.toJSON(JSONDates::secondsSince2001));
}

TEST(ICloudSyncBook, EmptyBookWritesEveryAlwaysKey) {
  EXPECT_EQ(read("{}"), ICloudSyncBook());
  // Keys come out in alphabetical order; the three optional ones are missing because none is set.
  EXPECT_EQ(
      write(ICloudSyncBook()),
      R"({"conflicts":{},"enabled":false,"exits":[],"profiles":[],"serverAgreed":false,"stamps":{},)"
      R"("started":false,"transport":"icloud"})");
}

TEST(ICloudSyncBook, FullBookRoundTripsWithUpperCaseIDs) {
  std::string lower = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
  ICloudSyncBook book =
      read(R"({"enabled": true, "started": true, "lastAgreedAt": 12.5, "profiles": [")" + lower +
           R"("], "stamps": {")" + lower + R"(": {"revision": 3, "modifiedAt": 1, "computer": "pc",
                             "fingerprint": "f"}, "junk": {}}, "directStamp": {"revision": 1, "modifiedAt": 0,
                             "computer": "pc", "fingerprint": "g"}, "conflicts": {")" +
           lower +
           R"(": "both changed"}, "directConflict": "d", "transport": "server",
                             "serverAgreed": true})");
  EXPECT_TRUE(book.listsProfile(*UUID::parse(kID)));
  EXPECT_FALSE(book.listsExit(*UUID::parse(kID)));
  // "junk" is dropped as a key that is no UUID, so its empty object, which lacks every required
  // stamp key, does not fail the book.
  EXPECT_EQ(book.stamps.size(), 1u);
  EXPECT_EQ(book.transport, SyncTransportKind::server);
  std::string text = write(book);
  EXPECT_NE(text.find(std::string("\"profiles\":[\"") + kID), std::string::npos);
  EXPECT_NE(text.find("\"lastAgreedAt\":12.5"), std::string::npos);
  EXPECT_EQ(read(text), book);
  EXPECT_EQ(std::hash<ICloudSyncBook>{}(read(text)), std::hash<ICloudSyncBook>{}(book));
}

TEST(ICloudSyncBook, UnknownTransportReadsAsICloudButBrokenRecordsFail) {
  // Whatever the transport holds, it never fails the book.
  for (const char* transport : {R"("carrier-pigeon")", "1", "true", "null", "[]", R"({"a": 1})"}) {
    EXPECT_EQ(read(std::string(R"({"transport": )") + transport + "}").transport,
              SyncTransportKind::icloud)
        << transport;
  }
  // An id in a list is strict, unlike an id used as a map key, and a null revision counts as
  // missing.
  for (const char* bad :
       {R"({"profiles": ["nope"]})", R"({"enabled": "yes"})",
        R"({"directStamp": {"modifiedAt": 0, "computer": "pc", "fingerprint": "g"}})",
        R"({"directStamp": {"revision": null, "modifiedAt": 0, "computer": "pc",
                              "fingerprint": "g"}})"}) {
    EXPECT_THROW(read(bad), JSONDecodeError) << bad;
  }
}

}  // namespace
}  // namespace pelorin::icloud_sync_book_test
