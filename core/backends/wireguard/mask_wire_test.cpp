#include "core/backends/wireguard/mask_wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "core/crypto/hex.h"
#include "core/crypto/sha256.h"

namespace pelorin::mask_wire_test {
namespace {

// The known-answer vector: server key 00 01 ... 1f, nonce a0...ab, a
// keepalive-shaped message and 5 bytes of padding.
const std::string kServerKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string kMaskKeyHex = "709ddac8f1931573f21e1ea9ce87997580847fc912f57bce82ca03b347f881f4";
const std::string kNonceHex = "a0a1a2a3a4a5a6a7a8a9aaab";
const std::string kMessageHex = "04000000010203040000000000000000101112131415161718191a1b1c1d1e1f";
const std::string kDatagramHex =
    "a0a1a2a3a4a5a6a7a8a9aaaba1f69d1b1526742724d2045a7b03f7ba5f2744e9ba87c4b776654620ec9f3da14859b0"
    "3c9fd528";

MaskWire::Key key() {
  return *MaskWire::deriveKey(kServerKey);
}

MaskWire::Nonce nonceOf(const std::string& hex) {
  MaskWire::Nonce nonce{};
  const Bytes bytes = *bytesFromHex(hex);
  std::copy(bytes.begin(), bytes.end(), nonce.begin());
  return nonce;
}

// A WireGuard-shaped message of the type and size.
Bytes message(std::uint8_t type, std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  if (size >= 4) {
    bytes[0] = type;
    bytes[1] = bytes[2] = bytes[3] = 0;
  }
  return bytes;
}

Bytes masked(const Bytes& plain, std::uint8_t draw) {
  Bytes out(plain.size() + MaskWire::overhead);
  out.resize(MaskWire::mask(key(), plain, nonceOf(kNonceHex), draw, out));
  return out;
}

std::optional<Bytes> unmasked(Bytes datagram) {
  auto inside = MaskWire::unmask(key(), datagram);
  if (!inside) return std::nullopt;
  return Bytes(inside->begin(), inside->end());
}

TEST(MaskWire, KnownAnswerVector) {
  EXPECT_EQ(hexLower(key()), kMaskKeyHex);
  // The vector's padding is 5: a draw of 5 (and of 5 + 64) gives it.
  for (std::uint8_t draw : {5, 69, 197}) {
    EXPECT_EQ(hexLower(masked(*bytesFromHex(kMessageHex), draw)), kDatagramHex) << int(draw);
  }
  EXPECT_EQ(unmasked(*bytesFromHex(kDatagramHex)), bytesFromHex(kMessageHex));
}

// Longer known answers, over several blocks of the key stream (checked with
// OpenSSL's command line): the vector's key and nonce, messages of bytes
// i * 7 + 3 under their type's header, and the SHA-256 of each datagram.
TEST(MaskWire, KnownAnswerVectorsOverSeveralBlocks) {
  struct Case {
    std::uint8_t type;
    std::size_t size;
    std::uint8_t draw;
    std::size_t datagramSize;
    const char* sha256;
  };
  const Case cases[] = {
      {1, 148, 40, 202, "2052f065a2d5da91595161cf49e13134ca33aa301d5de61b57b667c4ad9a3790"},
      {4, 1400, 63, 1472, "fb9c7e399d90e6924393049b4a6ae947c03f3d4fcf714e40f131bb4506099a02"},
      {4, 1452, 255, 1472, "733fe422e758fd25ad413f3e46535f3b6df1af43b4621489af7d5abe47bce4f3"},
      {4, 1500, 17, 1514, "4a5b5a7dcf38e0877951e5193d929fc25691b20e444b4949fe0fcacfad461cd6"},
  };
  for (const Case& c : cases) {
    const Bytes plain = message(c.type, c.size);
    const Bytes datagram = masked(plain, c.draw);
    EXPECT_EQ(datagram.size(), c.datagramSize) << c.size;
    EXPECT_EQ(hexLower(sha256(datagram)), c.sha256) << c.size;
    EXPECT_EQ(unmasked(datagram), plain) << c.size;
  }
}

TEST(MaskWire, KnownAnswerDatagramChangedOrCut) {
  struct Case {
    const char* what;
    void (*change)(Bytes&);
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"padding byte set", [](Bytes& d) { d.back() ^= 1; }, std::nullopt},
      {"length 288", [](Bytes& d) { d[12] ^= 1; }, std::nullopt},
      {"45 bytes", [](Bytes& d) { d.resize(45); }, std::nullopt},
      {"length 33: a data message followed by one zero byte", [](Bytes& d) { d[13] ^= 1; },
       kMessageHex + "00"},
      {"nonce changed", [](Bytes& d) { d[0] ^= 0x80; }, std::nullopt},
      {"one padding byte cut", [](Bytes& d) { d.pop_back(); }, kMessageHex},
      {"all padding cut", [](Bytes& d) { d.resize(46); }, kMessageHex},
      {"empty", [](Bytes& d) { d.clear(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    Bytes datagram = *bytesFromHex(kDatagramHex);
    c.change(datagram);
    const std::optional<Bytes> inside = unmasked(datagram);
    if (c.message) {
      EXPECT_EQ(inside, bytesFromHex(*c.message)) << c.what;
    } else {
      EXPECT_FALSE(inside) << c.what;
    }
  }
}

TEST(MaskWire, RoundTripsEverySizeAndDraw) {
  for (std::size_t size : {32, 64, 92, 148, 1451, 1452, 1458, 1500}) {
    const std::uint8_t type = size == 64 ? 3 : size == 92 ? 2 : size == 148 ? 1 : 4;
    for (std::uint8_t draw : {0, 63, 255}) {
      const Bytes plain = message(type, size);
      const Bytes datagram = masked(plain, draw);
      const std::size_t padding = datagram.size() - 14 - size;
      EXPECT_EQ(padding, MaskWire::paddingFor(size, draw)) << size;
      EXPECT_LE(padding, 63u);
      EXPECT_TRUE(datagram.size() <= MaskWire::payloadCap || padding == 0)
          << size << " " << int(draw);
      EXPECT_EQ(unmasked(datagram), plain) << size << " " << int(draw);
    }
  }
}

// Masking in place, around a message that already stands after room for the
// header, gives the datagram that masking a copy gives, whatever the room
// held before (the padding is written, not found).
TEST(MaskWire, MaskingInPlaceGivesTheSameDatagram) {
  for (std::size_t size : {32, 148, 1400, 1452, 1500}) {
    const std::uint8_t type = size == 148 ? 1 : 4;
    for (std::uint8_t draw : {0, 40, 63}) {
      const Bytes plain = message(type, size);
      Bytes room(MaskWire::headerBytes + size + MaskWire::maxPadding, 0xEE);
      std::copy(plain.begin(), plain.end(), room.begin() + MaskWire::headerBytes);
      const std::size_t made = MaskWire::maskInPlace(key(), room, size, nonceOf(kNonceHex), draw);
      room.resize(made);
      EXPECT_EQ(room, masked(plain, draw)) << size << " " << int(draw);
    }
  }
  // Too little room for the padding drawn, and just enough.
  Bytes room(MaskWire::headerBytes + 32 + 4);
  EXPECT_EQ(MaskWire::maskInPlace(key(), room, 32, nonceOf(kNonceHex), 5), 0u);
  EXPECT_EQ(MaskWire::maskInPlace(key(), room, 32, nonceOf(kNonceHex), 4), room.size());
  EXPECT_EQ(MaskWire::maskInPlace(key(), room, 0x10000, nonceOf(kNonceHex), 0), 0u);
}

// With room past the datagram, masking and unmasking in place may run the
// key stream on to the end of its last block: the datagram and the message
// stay what they are without the room, and nothing past the room is
// touched, whatever the room's size against the block edges.
TEST(MaskWire, RoomPastTheDatagramChangesNeitherDatagramNorMessage) {
  constexpr std::uint8_t kGuard = 0xA5;
  for (std::size_t size : {32, 33, 50, 51, 113, 114, 148, 1400, 1402, 1436, 1452, 1458, 1500}) {
    const std::uint8_t type = size == 148 ? 1 : 4;
    for (std::uint8_t draw : {0, 1, 37, 63}) {
      const Bytes plain = message(type, size);
      const Bytes expected = masked(plain, draw);
      for (std::size_t extra : {0, 1, 13, 63, 64, 65, 200}) {
        const std::size_t roomSize = expected.size() + extra;
        Bytes buffer(roomSize + 128, kGuard);
        const std::span<std::uint8_t> room(buffer.data(), roomSize);
        std::fill(room.begin(), room.end(), 0xEE);
        std::copy(plain.begin(), plain.end(), room.begin() + MaskWire::headerBytes);
        ASSERT_EQ(MaskWire::maskInPlace(key(), room, size, nonceOf(kNonceHex), draw),
                  expected.size());
        const std::string where =
            std::to_string(size) + " " + std::to_string(draw) + " +" + std::to_string(extra);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), room.begin())) << where;
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(roomSize),
                                buffer.end(), [](std::uint8_t b) { return b == kGuard; }))
            << where;
        const auto inside = MaskWire::unmaskInPlace(key(), room, expected.size());
        ASSERT_TRUE(inside) << where;
        EXPECT_EQ(Bytes(inside->begin(), inside->end()), plain) << where;
        EXPECT_EQ(inside->data(), room.data() + MaskWire::headerBytes) << where;
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(roomSize),
                                buffer.end(), [](std::uint8_t b) { return b == kGuard; }))
            << where;
      }
    }
  }
  // A datagram said to be longer than its room is refused, not read past it.
  Bytes room = masked(message(4, 64), 0);
  EXPECT_FALSE(MaskWire::unmaskInPlace(key(), room, room.size() + 1));
}

// Masking into a larger buffer leaves what it holds past the datagram.
TEST(MaskWire, MaskLeavesTheOutputPastTheDatagram) {
  const Bytes plain = message(4, 1400);
  Bytes out(2048, 0x5A);
  const std::size_t made = MaskWire::mask(key(), plain, nonceOf(kNonceHex), 3, out);
  ASSERT_EQ(made, 14u + 1400u + 3u);
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(made), out.end(),
                          [](std::uint8_t b) { return b == 0x5A; }));
}

TEST(MaskWire, PaddingIsCutAtThePayloadCap) {
  struct Case {
    std::size_t size;
    std::uint8_t draw;
    std::size_t padding;
  };
  const Case cases[] = {{32, 63, 63},  {32, 64, 0},  {32, 255, 63}, {1395, 63, 63}, {1396, 63, 62},
                        {1452, 63, 6}, {1452, 3, 3}, {1457, 63, 1}, {1458, 63, 0},  {1500, 63, 0}};
  for (const Case& c : cases) EXPECT_EQ(MaskWire::paddingFor(c.size, c.draw), c.padding) << c.size;
}

TEST(MaskWire, ValidityRulesOnDatagramsBuiltFromAValidOne) {
  // Each case masks a chosen plain text (length field, message, padding)
  // with the vector's key and nonce.
  struct Case {
    const char* what;
    std::uint16_t length;
    Bytes body;  // message and padding as sent
    bool valid;
  };
  const Bytes data = message(4, 100);
  const auto withPadding = [](Bytes bytes, std::size_t zeros) {
    bytes.insert(bytes.end(), zeros, 0);
    return bytes;
  };
  const Case cases[] = {
      {"data with 10 bytes of padding", 100, withPadding(data, 10), true},
      {"length raised by one over zero padding", 101, withPadding(data, 10), true},
      {"length beyond the datagram", 111, withPadding(data, 10), false},
      {"length 31", 31, withPadding(message(4, 31), 10), false},
      {"padding byte set", 100,
       [&] {
         Bytes b = withPadding(data, 10);
         b.back() = 1;
         return b;
       }(),
       false},
      {"64 bytes of padding", 100, withPadding(data, 64), false},
      {"63 bytes of padding", 100, withPadding(data, 63), true},
      {"type 5", 100, withPadding(message(5, 100), 2), false},
      {"type 0", 100, withPadding(message(0, 100), 2), false},
      {"reserved byte set", 100,
       [&] {
         Bytes b = withPadding(data, 2);
         b[2] = 1;
         return b;
       }(),
       false},
      {"initiation of 147 bytes", 147, withPadding(message(1, 147), 2), false},
      {"initiation of 148 bytes", 148, withPadding(message(1, 148), 2), true},
      {"response of 92 bytes", 92, message(2, 92), true},
      {"response of 93 bytes", 93, message(2, 93), false},
      {"cookie of 64 bytes", 64, message(3, 64), true},
      {"data of 31 bytes, 45-byte datagram", 31, message(4, 31), false},
  };
  for (const Case& c : cases) {
    Bytes datagram = *bytesFromHex(kNonceHex);
    datagram.push_back(static_cast<std::uint8_t>(c.length >> 8));
    datagram.push_back(static_cast<std::uint8_t>(c.length & 0xFF));
    datagram.insert(datagram.end(), c.body.begin(), c.body.end());
    // Encrypt as the masking does: mask a message of the right total size,
    // then XOR our plain text in place of its key stream.
    Bytes zeros(datagram.size() - 14, 0);
    Bytes stream(datagram.size());
    MaskWire::Nonce nonce = nonceOf(kNonceHex);
    zeros[0] = 4;  // any shape: the key stream does not depend on the plain text
    const std::size_t made = MaskWire::mask(key(), zeros, nonce, 0, stream);
    ASSERT_EQ(made, datagram.size());
    // stream = nonce | E(len | zeros); recover the key stream and apply it.
    const std::size_t n = zeros.size();
    Bytes plainOfStream{static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF)};
    plainOfStream.insert(plainOfStream.end(), zeros.begin(), zeros.end());
    for (std::size_t i = 12; i < datagram.size(); ++i)
      datagram[i] ^= stream[i] ^ plainOfStream[i - 12];
    EXPECT_EQ(unmasked(datagram).has_value(), c.valid) << c.what;
  }
}

// A padding byte that is not zero, wherever it stands in padding of any
// length and however the padding falls across the key stream's blocks,
// makes the datagram invalid.
TEST(MaskWire, EveryPaddingByteIsChecked) {
  for (const std::size_t size : {std::size_t{100}, std::size_t{1380}}) {
    for (std::uint8_t draw = 1; draw <= MaskWire::maxPadding; ++draw) {
      const Bytes datagram = masked(message(4, size), draw);
      ASSERT_EQ(datagram.size(), 14 + size + draw);
      ASSERT_TRUE(unmasked(datagram)) << size << " " << int{draw};
      for (std::size_t at = 14 + size; at < datagram.size(); ++at) {
        Bytes changed = datagram;
        changed[at] ^= 0x80;
        EXPECT_FALSE(unmasked(changed)) << size << " " << int{draw} << " " << at;
        Bytes room = changed;
        room.resize(changed.size() + 64, 0);
        EXPECT_FALSE(MaskWire::unmaskInPlace(key(), room, changed.size()))
            << size << " " << int{draw} << " " << at;
      }
    }
  }
}

TEST(MaskWire, ShapeRules) {
  struct Case {
    Bytes bytes;
    bool shaped;
  };
  const Case cases[] = {{message(1, 148), true}, {message(1, 149), false}, {message(2, 92), true},
                        {message(3, 64), true},  {message(3, 63), false},  {message(4, 32), true},
                        {message(4, 31), false}, {message(4, 1452), true}, {message(5, 64), false},
                        {Bytes{}, false},        {message(4, 4), false}};
  for (const Case& c : cases)
    EXPECT_EQ(MaskWire::isWireGuardShaped(c.bytes), c.shaped) << c.bytes.size();
}

TEST(MaskWire, KeyNeedsAServerKey) {
  EXPECT_FALSE(MaskWire::deriveKey(""));
  EXPECT_FALSE(MaskWire::deriveKey(kServerKey.substr(1)));
  EXPECT_EQ(MaskWire::deriveKey(" " + kServerKey + "\n"), key());
}

TEST(MaskWire, MaskRefusesTooSmallOutput) {
  const Bytes plain = message(4, 32);
  Bytes out(14 + 32 + 4);
  EXPECT_EQ(MaskWire::mask(key(), plain, nonceOf(kNonceHex), 5, out), 0u);
  EXPECT_EQ(MaskWire::mask(key(), plain, nonceOf(kNonceHex), 4, out), out.size());
}

// Random draws spread keepalives over 46...109 bytes and leave no byte
// position constant.
TEST(MaskWire, RandomMaskedKeepalivesLookRandom) {
  const Bytes keepalive = message(4, 32);
  std::set<std::size_t> sizes;
  std::vector<std::set<std::uint8_t>> seen(46);
  Bytes out(32 + MaskWire::overhead);
  for (int i = 0; i < 10000; ++i) {
    MaskWire::Nonce nonce{};
    std::uint8_t draw = 0;
    MaskWire::drawRandom(nonce, draw);
    const std::size_t size = MaskWire::mask(key(), keepalive, nonce, draw, out);
    sizes.insert(size);
    for (std::size_t at = 0; at < seen.size(); ++at) seen[at].insert(out[at]);
  }
  EXPECT_EQ(sizes.size(), 64u);
  EXPECT_EQ(*sizes.begin(), 46u);
  EXPECT_EQ(*sizes.rbegin(), 109u);
  for (std::size_t at = 0; at < seen.size(); ++at) EXPECT_GT(seen[at].size(), 200u) << at;
}

// Mutated and random datagrams never crash the decoder, and whatever it
// accepts is WireGuard-shaped and lies inside the datagram.
TEST(MaskWire, MutatedAndRandomDatagramsNeverCrash) {
  std::mt19937 random(4242);
  std::uniform_int_distribution<int> byte(0, 255);
  const Bytes seed = masked(message(1, 148), 40);
  int acceptedRandom = 0;
  for (int round = 0; round < 20000; ++round) {
    Bytes datagram;
    if (round % 2 == 0) {
      datagram.resize(random() % 1600);
      for (auto& b : datagram) b = static_cast<std::uint8_t>(byte(random));
    } else {
      datagram = seed;
      for (int change = 1 + round % 4; change > 0; --change) {
        const std::size_t at = random() % datagram.size();
        if (random() % 3 == 0) {
          datagram.resize(at + 1);
        } else {
          datagram[at] = static_cast<std::uint8_t>(byte(random));
        }
      }
    }
    Bytes copy = datagram;
    const auto inside = MaskWire::unmask(key(), copy);
    if (!inside) continue;
    if (round % 2 == 0) ++acceptedRandom;
    EXPECT_TRUE(MaskWire::isWireGuardShaped(*inside));
    EXPECT_GE(inside->data(), copy.data() + 14);
    EXPECT_LE(inside->data() + inside->size(), copy.data() + copy.size());
  }
  // Random bytes pass with a chance below 2^-40.
  EXPECT_EQ(acceptedRandom, 0);
}

}  // namespace
}  // namespace pelorin::mask_wire_test
