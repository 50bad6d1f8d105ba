#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/dns/dns_message.h"

namespace pelorin::dns_message_fuzz_test {
namespace {

// A well-formed response with a question, a compressed CNAME chain and A
// records: the seed that the mutations start from.
Bytes seedResponse() {
  Bytes message{0x12, 0x34, 0x81, 0x80, 0, 1, 0, 3, 0, 0, 0, 0};
  const Bytes question{3, 'w', 'w', 'w', 3, 'l', 'a', 'b', 0, 0, 1, 0, 1};
  message.insert(message.end(), question.begin(), question.end());
  // www.lab CNAME host.lab (owner and target compressed against the question)
  const Bytes cname{0xC0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, 7, 4, 'h', 'o', 's', 't', 0xC0, 16};
  message.insert(message.end(), cname.begin(), cname.end());
  const std::size_t host = 12 + question.size() + 12;  // the offset of "host" in the CNAME data
  for (std::uint8_t last : {10, 11}) {
    const Bytes a{0xC0, static_cast<std::uint8_t>(host), 0, 1, 0, 1, 0, 0, 0, 30, 0, 4, 203, 0, 113,
                  last};
    message.insert(message.end(), a.begin(), a.end());
  }
  return message;
}

Bytes mutate(Bytes message, std::mt19937& random) {
  std::uniform_int_distribution<int> operation(0, 4);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> count(1, 6);
  for (int i = count(random); i > 0; --i) {
    std::uniform_int_distribution<std::size_t> place(0, message.empty() ? 0 : message.size() - 1);
    switch (operation(random)) {
      case 0:  // flip a byte
        if (!message.empty()) message[place(random)] = static_cast<std::uint8_t>(byte(random));
        break;
      case 1:  // cut the end off
        message.resize(place(random));
        break;
      case 2:  // insert a byte
        message.insert(
            message.begin() + static_cast<std::ptrdiff_t>(message.empty() ? 0 : place(random)),
            static_cast<std::uint8_t>(byte(random)));
        break;
      case 3:  // a compression pointer somewhere
        if (message.size() > 1) {
          const std::size_t at = place(random) % (message.size() - 1);
          message[at] = static_cast<std::uint8_t>(0xC0 | (byte(random) & 0x3F));
          message[at + 1] = static_cast<std::uint8_t>(byte(random));
        }
        break;
      default:  // a large count in the header
        if (message.size() >= 8)
          message[4 + 2 * (byte(random) % 2) + 1] = static_cast<std::uint8_t>(byte(random));
        break;
    }
  }
  return message;
}

Bytes randomBytes(std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> length(0, 600);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes message(length(random));
  for (auto& b : message) b = static_cast<std::uint8_t>(byte(random));
  return message;
}

// Every operation either gives a result or a DecodeError, and a parsed
// response always yields addresses without trouble.
void exercise(const Bytes& message) {
  try {
    const DNSMessage::Response response = DNSMessage::parseResponse(message);
    const auto found = DNSMessage::addresses(response, response.questionName.value_or("www.lab"));
    EXPECT_EQ(found.ttl.has_value(), !found.addresses.empty());
  } catch (const DNSMessage::DecodeError&) {
  }
  for (std::size_t offset : {std::size_t{0}, std::size_t{12}, message.size() / 2, message.size()}) {
    try {
      const auto name = DNSMessage::readName(message, offset);
      EXPECT_LE(name.end, message.size());
      EXPECT_GT(name.end, offset);
    } catch (const DNSMessage::DecodeError&) {
    }
  }
}

TEST(DNSMessageFuzz, SeedParsesToTheExpectedAnswer) {
  const auto response = DNSMessage::parseResponse(seedResponse());
  const auto found = DNSMessage::addresses(response, "www.lab");
  ASSERT_EQ(found.addresses.size(), 2u);
  EXPECT_EQ(found.ttl, 30u);
}

TEST(DNSMessageFuzz, MutatedResponsesNeverCrashOrHang) {
  std::mt19937 random(1232);
  const Bytes seed = seedResponse();
  for (int round = 0; round < 5000; ++round) {
    exercise(mutate(seed, random));
  }
}

TEST(DNSMessageFuzz, RandomBytesNeverCrashOrHang) {
  std::mt19937 random(53);
  for (int round = 0; round < 3000; ++round) {
    Bytes message = randomBytes(random);
    if (message.size() >= 12 && round % 2 == 0) message[2] |= 0x80;
    exercise(message);
  }
}

TEST(DNSMessageFuzz, PointerMazesStopAtTheLimit) {
  // Every byte pair a pointer to a random even offset: names that wander
  // until the pointer limit stops them.
  std::mt19937 random(31);
  for (int round = 0; round < 500; ++round) {
    Bytes maze(256);
    std::uniform_int_distribution<int> target(0, 127);
    for (std::size_t i = 0; i < maze.size(); i += 2) {
      maze[i] = 0xC0;
      maze[i + 1] = static_cast<std::uint8_t>(2 * target(random));
    }
    EXPECT_THROW(DNSMessage::readName(maze, 0), DNSMessage::DecodeError);
  }
}

}  // namespace
}  // namespace pelorin::dns_message_fuzz_test
