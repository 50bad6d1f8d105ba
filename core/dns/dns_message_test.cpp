/*
 * Checks the DNS message code against bytes written by hand and against responses from
 * ResponseBuilder. The builder starts with a header whose counts are zero; each question or record
 * is appended in call order and raises its count, so a question has to be added before the
 * records. The finished bytes go through parseResponse and, in the address tests, on to addresses.
 * Where the kind of a failure matters, decodeErrorOf turns the thrown DecodeError into a value to
 * compare.
 */
#include "core/dns/dns_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelorin::dns_message_test {
namespace {

using DNSMessage::DecodeError;
using Kind = DNSMessage::DecodeError::Kind;

// Takes ints so that one list can mix numbers and character literals; each value is cut to its low
// eight bits.
Bytes hex(std::initializer_list<int> values) {
  Bytes bytes;
  for (int value : values) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

// Builds response messages by hand, the way a server writes them.
class ResponseBuilder {
 public:
  explicit ResponseBuilder(std::uint16_t id = 0x1234, std::uint16_t flags = 0x8180) {
    DNSMessage::appendUInt16(bytes_, id);
    DNSMessage::appendUInt16(bytes_, flags);
    // The id and flags take four bytes; growing to 12 adds the four section counts as zeros, which
    // bump raises later.
    bytes_.resize(12, 0);
  }
  ResponseBuilder& question(const std::string& name) {
    name_(name);
    // Type 1 (A) and class 1 (IN); the question count sits at offset 4.
    DNSMessage::appendUInt16(bytes_, 1);
    DNSMessage::appendUInt16(bytes_, 1);
    bump(4);
    return *this;
  }
  ResponseBuilder& a(const std::string& owner, std::uint32_t ttl, std::uint32_t address) {
    header(owner, DNSMessage::kTypeA, ttl, 4);
    DNSMessage::appendUInt32(bytes_, address);
    return *this;
  }
  ResponseBuilder& cname(const std::string& owner, std::uint32_t ttl, const std::string& target) {
    Bytes data;
    // The data length comes before the data, so the target is encoded on its own first: one swap
    // puts an empty buffer under name_, the other restores the message. The target "b" becomes 1,
    // 'b', 0, a length of 3.
    std::swap(data, bytes_);
    name_(target);
    std::swap(data, bytes_);
    header(owner, DNSMessage::kTypeCNAME, ttl, static_cast<std::uint16_t>(data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  // Takes raw data with a fixed TTL of 60, so a test can pair a type with data that does not fit
  // it, such as three bytes for an A record.
  ResponseBuilder& record(const std::string& owner, std::uint16_t type, const Bytes& data) {
    header(owner, type, 60, static_cast<std::uint16_t>(data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  Bytes bytes() const { return bytes_; }

 private:
  // Writes a name without compression: "a.lab" becomes 1 'a' 3 'l' 'a' 'b' 0. Labels must be 1 to
  // 63 bytes long, as nothing is checked here; an empty one would write a zero that ends the name
  // early.
  void name_(const std::string& name) {
    std::size_t start = 0;
    while (start < name.size()) {
      // After the last dot find gives npos, which min brings down to the end of the name; start
      // then passes the end and the loop stops.
      const std::size_t dot = std::min(name.find('.', start), name.size());
      bytes_.push_back(static_cast<std::uint8_t>(dot - start));
      bytes_.insert(bytes_.end(), name.begin() + start, name.begin() + dot);
      start = dot + 1;
    }
    bytes_.push_back(0);
  }
  // Writes a record up to its data. The caller must append exactly `length` bytes next, or later
  // records are read from the wrong place.
  void header(const std::string& owner, std::uint16_t type, std::uint32_t ttl,
              std::uint16_t length) {
    name_(owner);
    DNSMessage::appendUInt16(bytes_, type);
    DNSMessage::appendUInt16(bytes_, 1);
    DNSMessage::appendUInt32(bytes_, ttl);
    DNSMessage::appendUInt16(bytes_, length);
    bump(6);
  }
  void bump(std::size_t countOffset) {
    // The count is big-endian, so adding one may carry: 255 (00 FF) becomes 256 (01 00).
    const std::uint16_t count =
        static_cast<std::uint16_t>((bytes_[countOffset] << 8) | bytes_[countOffset + 1]) + 1;
    bytes_[countOffset] = static_cast<std::uint8_t>(count >> 8);
    bytes_[countOffset + 1] = static_cast<std::uint8_t>(count);
  }

  Bytes bytes_;
};

Kind decodeErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const DecodeError& error) {
    return error.kind();
  }
  // Reached only when nothing was thrown. The failure is already recorded here, so the returned
  // kind is a filler and cannot make a test pass, even where truncatedMessage is expected.
  ADD_FAILURE() << "no decode error";
  return Kind::truncatedMessage;
}

TEST(DNSMessageQuery, MatchesTheWireFormat) {
  // The rows are the header with one question and one additional record, the name, its type and
  // class, and the OPT record: root name, type 0x0029 (41) and, in the class field, the payload
  // size 0x04D0 (1232).
  EXPECT_EQ(DNSMessage::makeQuery(0x1234, "a.b", 1, 1232),
            hex({0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  //
                 0x01, 0x61, 0x01, 0x62, 0x00,                                            //
                 0x00, 0x01, 0x00, 0x01,                                                  //
                 0x00, 0x00, 0x29, 0x04, 0xd0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST(DNSMessageQuery, EmptyLabelsVanishAndLongLabelsAreCut) {
  const Bytes plain = DNSMessage::makeQuery(7, "a.b", 1, 1232);
  for (const char* name : {"a..b.", ".a.b", "a.b.", "..a...b.."}) {
    EXPECT_EQ(DNSMessage::makeQuery(7, name, 1, 1232), plain) << name;
  }
  const Bytes root = DNSMessage::makeQuery(7, "", 1, 512);
  EXPECT_EQ(DNSMessage::makeQuery(7, ".", 1, 512), root);
  EXPECT_EQ(root[12], 0);

  const Bytes longLabel = DNSMessage::makeQuery(7, std::string(70, 'x') + ".lan", 1, 1232);
  EXPECT_EQ(longLabel[12], 63);
  // The cut label takes one length byte and 63 bytes of text, so the length of "lan" follows 64
  // bytes after the first.
  EXPECT_EQ(longLabel[12 + 64], 3);
  EXPECT_EQ(DNSMessage::parseResponse(longLabel).questionName, std::string(63, 'x') + ".lan");
}

TEST(DNSMessageReadName, FollowsPointersAndReportsWhereTheNameEnds) {
  // "a.b" at 12, then "c" + pointer to 12 at 17.
  Bytes message(12, 0);
  const Bytes names = hex({1, 'a', 1, 'b', 0, 1, 'c', 0xC0, 12});
  message.insert(message.end(), names.begin(), names.end());
  auto first = DNSMessage::readName(message, 12);
  EXPECT_EQ(first.name, "a.b");
  EXPECT_EQ(first.end, 17u);
  auto second = DNSMessage::readName(message, 17);
  EXPECT_EQ(second.name, "c.a.b");
  // The end counts the bytes where reading began, not those behind a pointer: 1, 'c' and the two
  // pointer bytes fill 17 to 20.
  EXPECT_EQ(second.end, 21u);
  auto pointer = DNSMessage::readName(message, 19);
  EXPECT_EQ(pointer.name, "a.b");
  EXPECT_EQ(pointer.end, 21u);
  // Offset 16 holds the zero that closes "a.b"; read alone it is the root name.
  EXPECT_EQ(DNSMessage::readName(message, 16).name, "");
}

TEST(DNSMessageReadName, ThirtyOnePointersAreReadAndThirtyTwoAreALoop) {
  // Offsets 0..61: pointers each to the next; at 62 the name "x".
  Bytes chain;
  for (int i = 0; i < 31; ++i) {
    const int next = (i + 1) * 2;
    chain.push_back(0xC0);
    chain.push_back(static_cast<std::uint8_t>(next));
  }
  const Bytes tail = hex({1, 'x', 0});
  chain.insert(chain.end(), tail.begin(), tail.end());
  const auto read = DNSMessage::readName(chain, 0);
  EXPECT_EQ(read.name, "x");
  EXPECT_EQ(read.end, 2u);

  // One more pointer goes in front, which moves the old chain by two bytes, so each old target
  // must grow by two as well. The bound leaves out the last three bytes, which hold the name "x"
  // and no pointer.
  Bytes longer = hex({0xC0, 2});
  longer.insert(longer.end(), chain.begin(), chain.end());
  for (std::size_t i = 2; i + 1 < longer.size() - 3; i += 2) longer[i + 1] += 2;  // shift targets
  EXPECT_EQ(decodeErrorOf([&] { DNSMessage::readName(longer, 0); }), Kind::compressionLoop);
}

TEST(DNSMessageReadName, Errors) {
  // The kind depends on what is missing: a length byte or half a pointer gives truncatedMessage,
  // label text gives badName, and a pointer target at or past the end counts as compressionLoop,
  // like a real loop.
  const struct {
    const char* name;
    Bytes message;
    std::size_t offset;
    Kind kind;
  } cases[] = {
      {"pointer to itself", hex({0xC0, 0x00}), 0, Kind::compressionLoop},
      {"pointer past the end", hex({0xC0, 0x05}), 0, Kind::compressionLoop},
      {"pointer to the end", hex({0xC0, 0x02}), 0, Kind::compressionLoop},
      {"length 0x40", hex({0x40, 'a'}), 0, Kind::badName},
      {"length 0xBF", hex({0xBF, 'a'}), 0, Kind::badName},
      {"ends inside a label", hex({3, 'a', 'b'}), 0, Kind::badName},
      {"ends before a length", hex({1, 'a'}), 0, Kind::truncatedMessage},
      {"start past the end", hex({0}), 1, Kind::truncatedMessage},
      {"pointer cut in half", hex({1, 'a', 0xC0}), 0, Kind::truncatedMessage},
      {"empty message", Bytes{}, 0, Kind::truncatedMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeErrorOf([&] { DNSMessage::readName(c.message, c.offset); }), c.kind);
  }
}

TEST(DNSMessageReadName, LabelsAreDecodedAsUTF8WithReplacement) {
  // C3 A9 is valid UTF-8 and stays; FF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF
  // BD.
  const Bytes message = hex({2, 0xC3, 0xA9, 2, 'x', 0xFF, 0});
  EXPECT_EQ(DNSMessage::readName(message, 0).name, "\xC3\xA9.x\xEF\xBF\xBD");
}

TEST(DNSMessageParse, ReadsHeaderQuestionAndAnswers) {
  // 0x8183 holds the response bit and code 3; 0x0200 adds the truncation bit.
  const Bytes message = ResponseBuilder(0xBEEF, 0x8183 | 0x0200)
                            .question("Host.Lab")
                            .cname("host.lab", 30, "a.lab")
                            .a("a.lab", 60, 0xC6336407)
                            .record("a.lab", 28, Bytes(16, 0))
                            .record("a.lab", 1, hex({1, 2, 3}))
                            .bytes();
  const auto response = DNSMessage::parseResponse(message);
  EXPECT_EQ(response.id, 0xBEEF);
  EXPECT_TRUE(response.isResponse);
  EXPECT_TRUE(response.truncated);
  EXPECT_EQ(response.rcode, 3);
  EXPECT_EQ(response.questionName, "Host.Lab");
  ASSERT_EQ(response.answers.size(), 4u);
  EXPECT_EQ(response.answers[0], (DNSMessage::Record{"host.lab", 5, 30, std::nullopt, "a.lab"}));
  EXPECT_EQ(response.answers[1],
            (DNSMessage::Record{"a.lab", 1, 60, IPv4Address{0xC6336407}, std::nullopt}));
  // The type 28 record and the A record with three data bytes stay in the list without an address;
  // neither fails the parse.
  EXPECT_EQ(response.answers[2], (DNSMessage::Record{"a.lab", 28, 60, std::nullopt, std::nullopt}));
  EXPECT_EQ(response.answers[3], (DNSMessage::Record{"a.lab", 1, 60, std::nullopt, std::nullopt}));
}

TEST(DNSMessageParse, ShortAndCutMessages) {
  EXPECT_EQ(decodeErrorOf([] { DNSMessage::parseResponse(Bytes(11, 0)); }), Kind::truncatedMessage);
  const auto empty = DNSMessage::parseResponse(Bytes(12, 0));
  EXPECT_FALSE(empty.questionName);
  EXPECT_FALSE(empty.isResponse);
  EXPECT_TRUE(empty.answers.empty());

  const Bytes whole = ResponseBuilder().question("a.lab").a("a.lab", 5, 1).bytes();
  // The header announces a question and an answer, so each shorter length lacks something. The
  // kind varies with the place of the cut, so only the exception type is checked.
  for (std::size_t size = 12; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_THROW(DNSMessage::parseResponse(cut), DecodeError);
  }
  EXPECT_NO_THROW(DNSMessage::parseResponse(whole));
}

TEST(DNSMessageParse, ABadCNAMETargetFailsTheWholeParse) {
  const Bytes message =
      ResponseBuilder().question("a.lab").record("a.lab", 5, hex({0xC0, 0xFF})).bytes();
  EXPECT_EQ(decodeErrorOf([&] { DNSMessage::parseResponse(message); }), Kind::compressionLoop);
}

TEST(DNSMessage, CanonicalName) {
  EXPECT_EQ(DNSMessage::canonicalName("Host.LAB.."), "host.lab");
  EXPECT_EQ(DNSMessage::canonicalName("."), "");
  EXPECT_EQ(DNSMessage::canonicalName("ПРИМЕР.рф."), "пример.рф");
}

TEST(DNSMessageAddresses, FollowsTheCNAMEChainAndKeepsTheSmallestTTL) {
  const auto response = DNSMessage::parseResponse(ResponseBuilder()
                                                      .question("host")
                                                      .cname("host", 300, "a")
                                                      .cname("A", 120, "b")
                                                      .a("b", 200, 0x0A000001)
                                                      .a("b", 5, 0x0A000001)
                                                      .a("c", 1, 0x0A000002)
                                                      .bytes());
  // The chain host, a, b has TTLs 300, 120 and 200. The 5 belongs to a repeated address and the 1
  // to a name outside the chain, so neither counts.
  const auto found = DNSMessage::addresses(response, "Host.");
  EXPECT_EQ(found.addresses, std::vector<IPv4Address>{IPv4Address{0x0A000001}});
  EXPECT_EQ(found.ttl, 120u);
}

TEST(DNSMessageAddresses, ReverseOrderResolvesOneAliasPerPass) {
  const auto response = DNSMessage::parseResponse(ResponseBuilder()
                                                      .a("b", 200, 0x0A000001)
                                                      .cname("a", 120, "b")
                                                      .cname("host", 90, "a")
                                                      .bytes());
  // The record of "a" stands before the one that leads to it, so the first pass learns only "a"
  // and the second learns "b".
  const auto found = DNSMessage::addresses(response, "host");
  EXPECT_EQ(found.addresses, std::vector<IPv4Address>{IPv4Address{0x0A000001}});
  EXPECT_EQ(found.ttl, 90u);
}

TEST(DNSMessageAddresses, AChainNeedingMoreThanTenPassesStopsGrowing) {
  // n0 -> n1 -> ... -> nK, written in reverse so each pass adds one alias.
  const auto chain = [](int links) {
    ResponseBuilder builder;
    builder.a("n" + std::to_string(links), 50, 0x0A000009);
    for (int i = links - 1; i >= 0; --i)
      builder.cname("n" + std::to_string(i), 100, "n" + std::to_string(i + 1));
    return DNSMessage::parseResponse(builder.bytes());
  };
  // Ten links need ten passes and just fit. With eleven the last name is not reached, and the
  // aliases followed give no TTL without an address.
  EXPECT_EQ(DNSMessage::addresses(chain(10), "n0").addresses.size(), 1u);
  const auto tooLong = DNSMessage::addresses(chain(11), "n0");
  EXPECT_TRUE(tooLong.addresses.empty());
  EXPECT_FALSE(tooLong.ttl);
}

TEST(DNSMessageAddresses, IgnoresRecordsOfOtherNames) {
  const auto response = DNSMessage::parseResponse(ResponseBuilder()
                                                      .question("wanted")
                                                      .a("other", 10, 0x0A000001)
                                                      .cname("x", 10, "wanted")
                                                      .bytes());
  // Aliases are followed from owner to target only, so "x" pointing at "wanted" adds nothing.
  const auto found = DNSMessage::addresses(response, "wanted");
  EXPECT_TRUE(found.addresses.empty());
  EXPECT_FALSE(found.ttl);
  EXPECT_TRUE(DNSMessage::addresses(DNSMessage::parseResponse(ResponseBuilder().bytes()), "x")
                  .addresses.empty());
}

TEST(DNSMessageAddresses, KeepsAnswerOrderWithoutDuplicates) {
  const auto response = DNSMessage::parseResponse(ResponseBuilder()
                                                      .a("h", 40, 0x0A000003)
                                                      .a("h", 30, 0x0A000001)
                                                      .a("h", 20, 0x0A000003)
                                                      .a("h", 50, 0x0A000002)
                                                      .bytes());
  const auto found = DNSMessage::addresses(response, "h");
  EXPECT_EQ(found.addresses,
            (std::vector<IPv4Address>{IPv4Address{0x0A000003}, IPv4Address{0x0A000001},
                                      IPv4Address{0x0A000002}}));
  EXPECT_EQ(found.ttl, 30u) << "a repeated address does not lower the TTL";
}

}  // namespace
}  // namespace pelorin::dns_message_test
