#include "core/crypto/chacha20.h"

#include <gtest/gtest.h>

#include "core/crypto/hex.h"

namespace pelorin::chacha20_test {
namespace {

ChaCha20Stream::Key keyOf(std::uint8_t first, std::uint8_t step) {
  ChaCha20Stream::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i * step);
  return key;
}

std::array<std::uint8_t, 12> nonceOf(const std::string& hex) {
  std::array<std::uint8_t, 12> nonce{};
  const Bytes bytes = *bytesFromHex(hex);
  std::copy(bytes.begin(), bytes.end(), nonce.begin());
  return nonce;
}

// The encryption example of RFC 8439 (section 2.4.2). Its block counter
// starts at 1, so the first block of the stream (counter 0) is passed over.
TEST(ChaCha20, MatchesTheRFCExample) {
  const std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  const std::string cipher =
      "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd"
      "62b3571639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818c"
      "e91ab77937365af90bbf74a35be6b40b8eedf2785e42874d";
  const auto nonce = nonceOf("000000000000004a00000000");
  ChaCha20Stream& stream = ChaCha20Stream::forThisThread();
  // In one piece, and in pieces that continue each other.
  for (std::size_t piece : {std::size_t{1000}, std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
    stream.begin(keyOf(0, 1), nonce);
    Bytes skipped(64);
    stream.apply(skipped);
    Bytes text(plain.begin(), plain.end());
    for (std::size_t at = 0; at < text.size(); at += piece)
      stream.apply(std::span(text).subspan(at, std::min(piece, text.size() - at)));
    EXPECT_EQ(hexLower(text), cipher) << piece;
  }
}

// One stream started in turn with two keys, and again part way through its
// stream: each start gives its own key's stream from the first byte,
// whatever came before. The streams were checked with OpenSSL's command
// line.
TEST(ChaCha20, EachStartGivesItsKeysStreamFromTheStart) {
  const auto nonce = nonceOf("a0a1a2a3a4a5a6a7a8a9aaab");
  const std::string counting =
      "f7baf7e4cc1bfeaea3e5885e99ca209f520adea739997a357f85ab6e14007197598afb967692ece398007de856"
      "3b9c10de4228eca19f9510dc4a4954687797330cab785f4de6c2ada00ff314fcfafdfb9d5ed3bf436a60a3b4d8"
      "dbb17162c30c6c80168a";
  const std::string allOnes =
      "c43b81a2f2998afa3056a9a90ac49fb4fb607d8e7b7b72aaaed3b797769b3e03f8ca9416d384747e3b7debcd2f"
      "826c542e791d63d6bec331399ad181398a7521fdb0ed8df8b3fd67e2b1937c9c53683500bee1dd3d53601e06e1"
      "f68b816ef70fd642191a";
  ChaCha20Stream stream;
  struct Step {
    ChaCha20Stream::Key key;
    const std::string* expected;
    std::size_t before;  // bytes taken of a stream started just before
  };
  const Step steps[] = {{keyOf(0, 1), &counting, 0},   {keyOf(0xff, 0), &allOnes, 0},
                        {keyOf(0, 1), &counting, 0},   {keyOf(0, 1), &counting, 30},
                        {keyOf(0xff, 0), &allOnes, 0}, {keyOf(0xff, 0), &allOnes, 64},
                        {keyOf(0, 1), &counting, 99}};
  int index = 0;
  for (const Step& step : steps) {
    if (step.before > 0) {
      stream.begin(step.key, nonce);
      Bytes partial(step.before);
      stream.apply(partial);
    }
    stream.begin(step.key, nonce);
    Bytes zeros(100);
    stream.apply(zeros);
    EXPECT_EQ(hexLower(zeros), *step.expected) << "step " << index;
    ++index;
  }
}

}  // namespace
}  // namespace pelorin::chacha20_test
