// Mutated documents for the request and response readers: each either reads
// or fails with a decoding error naming the place, never anything else, and
// what reads writes back to a document that reads the same. The seed is
// fixed, so a failure can be replayed.

#include <gtest/gtest.h>

#include <random>

#include "core/protocol/helper_coding.h"
#include "core/protocol/helper_request.h"
#include "core/protocol/helper_response.h"
#include "testlab/protocol/helper_record_samples.h"

namespace pelorin::helper_records_fuzz_test {
namespace {

constexpr std::uint64_t kSeed = 0x7E57C0DE;
// With three seed documents on each side, every request and every response seed is mutated 1000
// times.
constexpr int kRounds = 3000;

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : random_(seed) {}

  // The document with one to three random changes.
  JSONValue mutated(JSONValue document) {
    // pick(3) gives 0 to 2, so one to three changes. Each starts again at the root and may hit
    // what an earlier one put in.
    const std::size_t changes = 1 + pick(3);
    for (std::size_t i = 0; i < changes; ++i) change(document);
    return document;
  }

 private:
  // An index from 0 to count - 1. The count must be at least 1, because 0 - 1 wraps round to the
  // largest size.
  std::size_t pick(std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
  }

  JSONValue anyValue() {
    // Mixes wrong types with values at the edges of the number ranges and with pieces that are
    // valid elsewhere, such as a ping case. The smallest 64-bit integer is written as a
    // subtraction because its digits alone do not fit a signed literal.
    static const JSONValue values[] = {
        nullptr,
        true,
        false,
        0,
        -1,
        1.5,
        1e300,
        -1e300,
        18446744073709551615ULL,
        -9223372036854775807LL - 1,
        "",
        "x",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "10.0.0.1",
        "connected",
        "reply",
        JSONValue::array(),
        JSONValue::object(),
        JSONValue::parse(R"({"hidden":{}})"),
        JSONValue::parse(R"({"reply":{"_0":1}})"),
        JSONValue::parse(R"([1,"a",null])"),
    };
    return values[pick(std::size(values))];
  }

  // Walks down to a random node and replaces, removes or adds something there.
  void change(JSONValue& node) {
    // A filled object or array is entered three times out of four; otherwise the change lands on
    // the node itself. Scalars and empty containers always end the walk.
    if (node.is_structured() && !node.empty() && pick(4) != 0) {
      auto it = node.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(pick(node.size())));
      change(*it);
      return;
    }
    switch (pick(3)) {
      case 0:
        node = anyValue();
        break;
      case 1:
        // Removal takes the first child, which in an object is the one with the lowest key. A node
        // with nothing to remove is replaced instead.
        if (node.is_object() && !node.empty())
          node.erase(node.begin());
        else if (node.is_array() && !node.empty())
          node.erase(node.begin());
        else
          node = anyValue();
        break;
      default:
        // "_0" is a real payload key, so this may overwrite a value as well as add one.
        if (node.is_object())
          node[pick(2) == 0 ? "_0" : "extra"] = anyValue();
        else if (node.is_array())
          node.push_back(anyValue());
        else
          node = anyValue();
        break;
    }
  }

  // Each pick advances this generator, so one more or one fewer draw changes all the documents
  // that follow.
  std::mt19937_64 random_;
};

template <typename Record>
void checkReading(const JSONValue& document) {
  try {
    const Record record = HelperCoding::decode<Record>(document);
    const JSONValue written = HelperCoding::document(record);
    // Records are compared, not documents: ignored keys and nulls in the mutated input are not
    // written back, so the two texts may differ.
    EXPECT_EQ(HelperCoding::decode<Record>(written), record) << document.dump();
  } catch (const JSONDecodeError&) {
    // refused with its place
  }
}

TEST(HelperRecordsFuzz, MutatedRequestsAndResponsesReadOrFailCleanly) {
  const std::vector<JSONValue> requests = {
      HelperCoding::document(HelperRequest{
          HelperRequest::StageRemote{testlab::sampleConfiguration(), testlab::sampleSecrets()}}),
      JSONValue::parse(
          R"({"updateSecrets":{"_0":[{"internal":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
          R"("_1":{"password":"p"}}},{"remove":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}}]}})"),
      JSONValue::parse(
          R"({"pause":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","_1":{"manual":true,"until":5}}})"),
  };
  const std::vector<JSONValue> responses = {
      HelperCoding::document(HelperResponse{HelperResponse::Snapshot{testlab::sampleSnapshot()}}),
      HelperCoding::document(HelperResponse{HelperResponse::Probe{testlab::sampleReport()}}),
      HelperCoding::document(HelperResponse{HelperResponse::Hello{HelperInfo{"2.3.28", 3, "d"}}}),
  };
  Mutator mutator(kSeed);
  for (int round = 0; round < kRounds; ++round) {
    // The mutator works on its own copy, so the seeds stay intact. Requests and responses draw
    // from the same generator in turn.
    checkReading<HelperRequest>(
        mutator.mutated(requests[static_cast<std::size_t>(round) % requests.size()]));
    checkReading<HelperResponse>(
        mutator.mutated(responses[static_cast<std::size_t>(round) % responses.size()]));
  }
}

}  // namespace
}  // namespace pelorin::helper_records_fuzz_test
