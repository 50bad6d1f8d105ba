/*
 * Checks that each response case writes its expected document and reads back equal, with the same
 * hash and bytes. One table of samples feeds that test, while a list of malformed texts covers
 * refusal. Two smaller tests tie the sessions' failure reply to the typed one and show that
 * protocol versions are read without being judged.
 */
#include "core/protocol/helper_response.h"

#include <gtest/gtest.h>

#include "core/protocol/daemon_request_handler.h"
#include "core/protocol/helper_coding.h"
#include "testlab/protocol/helper_record_samples.h"

namespace pelorin::helper_response_test {
namespace {

using testlab::sampleReport;
using testlab::sampleSnapshot;
using Response = HelperResponse;

struct Case {
  const char* name;
  Response response;
  JSONValue json;
};

std::vector<Case> allCases() {
  const HelperInfo info{"2.3.28", 3, "cbf29ce484222325-0"};
  return {
      {"hello",
       Response{Response::Hello{info}},
       {{"hello",
         {{"_0",
           {{"configurationDigest", "cbf29ce484222325-0"},
            {"protocolVersion", 3},
            {"version", "2.3.28"}}}}}}},
      {"snapshot",
       Response{Response::Snapshot{sampleSnapshot()}},
       {{"snapshot", {{"_0", HelperCoding::document(sampleSnapshot())}}}}},
      {"probe",
       Response{Response::Probe{sampleReport()}},
       {{"probe", {{"_0", HelperCoding::document(sampleReport())}}}}},
      {"ok", Response::ok(), {{"ok", JSONValue::object()}}},
      {"failure",
       Response::failure("Подключение не найдено"),
       {{"failure", {{"_0", "Подключение не найдено"}}}}},
  };
}

TEST(HelperResponse, EveryCaseRoundTripsThroughItsJSONForm) {
  const std::vector<Case> cases = allCases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The label doubles as the expected case name, so a second row for the same case could not
    // have a label of its own.
    EXPECT_EQ(c.response.name(), c.name);
    EXPECT_EQ(HelperCoding::document(c.response), c.json);
    const std::string written = HelperCoding::encode(c.response);
    const Response back = HelperCoding::parse<Response>(written);
    EXPECT_EQ(back, c.response);
    EXPECT_EQ(std::hash<Response>{}(back), std::hash<Response>{}(c.response));
    EXPECT_EQ(HelperCoding::encode(back), written);
    // Equality must hold for a row with itself and with no other.
    for (std::size_t j = 0; j < cases.size(); ++j)
      EXPECT_EQ(cases[j].response == c.response, i == j);
  }
}

TEST(HelperResponse, SessionFailureReplyIsTheFailureCase) {
  // Clients read both replies as the same type, so the two ways of building a failure must give
  // the same document.
  EXPECT_EQ(failureResponse("нет"), HelperCoding::document(Response::failure("нет")));
}

TEST(HelperResponse, RefusesWhatIsNoResponse) {
  // The hello rows vary one field at a time: no digest, a version given as text, a fraction, and
  // 9223372036854775808, which is 2 to the power 63 and one more than a signed 64-bit integer
  // holds.
  for (
      const char* text : {
          R"({"ok":{},"failure":{"_0":"x"}})",
          R"({"done":{}})",
          R"({"failure":{}})",
          R"({"failure":{"_0":5}})",
          R"({"hello":{"_0":{"version":"2.3.28","protocolVersion":3}}})",
          R"({"hello":{"_0":{"version":"2.3.28","protocolVersion":"3","configurationDigest":""}}})",
          R"({"hello":{"_0":{"version":"2.3.28","protocolVersion":3.5,"configurationDigest":""}}})",
          R"({"hello":{"_0":{"version":"2.3.28","protocolVersion":9223372036854775808,"configurationDigest":""}}})",
          R"({"snapshot":{"_0":{}}})",
          R"({"probe":{}})",
      }) {
    EXPECT_THROW(HelperCoding::parse<Response>(text), JSONDecodeError) << text;
  }
}

TEST(HelperInfo, AnyProtocolVersionReads) {
  const auto info = HelperCoding::parse<HelperInfo>(
      R"({"version":"2.3.1","protocolVersion":2,"configurationDigest":"x","extra":true})");
  EXPECT_EQ(info, (HelperInfo{"2.3.1", 2, "x"}));
  // Version 2 is not the current one and still reads, so a caller can compare versions itself
  // instead of meeting a decoding error.
  EXPECT_NE(info.protocolVersion, HelperConstants::protocolVersion);
}

}  // namespace
}  // namespace pelorin::helper_response_test
