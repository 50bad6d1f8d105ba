#include "core/backends/wireguard/mask_wire.h"

#include <algorithm>
#include <cstring>

#include "core/crypto/chacha20.h"
#include "core/crypto/secure_random.h"
#include "core/crypto/sha256.h"
#include "core/crypto/wireguard_key.h"

namespace pelorin::MaskWire {

namespace {

constexpr std::string_view kKeyLabel = "pelorin-mask-v1";

// A thread's stock of random bytes.
struct RandomStock {
  std::array<std::uint8_t, 4096> bytes{};
  std::size_t used = bytes.size();

  const std::uint8_t* take(std::size_t count) {
    if (used + count > bytes.size()) {
      fillSecureRandom(bytes);
      used = 0;
    }
    const std::uint8_t* start = bytes.data() + used;
    used += count;
    return start;
  }
};

// The key stream comes in 64-byte blocks. A run of the cipher that ends
// inside a block costs the library that block once more and a pass byte by
// byte (a fifth of a 1,400-byte datagram's cipher time), so where the room
// allows, the run goes on to the end of its last block; the bytes past the
// datagram are the room's own scratch.
std::span<std::uint8_t> cipheredRun(std::span<std::uint8_t> room, std::size_t bytes) {
  constexpr std::size_t block = 64;
  const std::size_t whole = (bytes + block - 1) / block * block;
  return room.first(std::max(bytes, std::min(whole, room.size())));
}

// Whether every byte is zero: eight at a time, not one by one with a test
// for each.
bool allZero(std::span<const std::uint8_t> bytes) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    any |= word;
  }
  for (; i < bytes.size(); ++i) any |= bytes[i];
  return any == 0;
}

}  // namespace

std::optional<Key> deriveKey(std::string_view serverPublicKeyBase64) {
  std::optional<Bytes> publicKey = WireGuardKey::decode(serverPublicKeyBase64);
  if (!publicKey) return std::nullopt;
  SHA256Hasher hasher;
  hasher.update(kKeyLabel);
  hasher.update(*publicKey);
  return hasher.finish();
}

bool isWireGuardShaped(std::span<const std::uint8_t> message) {
  if (message.size() < minMessage) return false;
  if (message[1] != 0 || message[2] != 0 || message[3] != 0) return false;
  switch (message[0]) {
    case 1:
      return message.size() == 148;
    case 2:
      return message.size() == 92;
    case 3:
      return message.size() == 64;
    case 4:
      return true;
    default:
      return false;
  }
}

std::size_t paddingFor(std::size_t size, std::uint8_t draw) {
  const std::size_t wanted = draw & maxPadding;
  const std::size_t room = payloadCap > headerBytes + size ? payloadCap - headerBytes - size : 0;
  return std::min(wanted, room);
}

std::size_t mask(const Key& key, std::span<const std::uint8_t> message, const Nonce& nonce,
                 std::uint8_t paddingDraw, std::span<std::uint8_t> out) {
  if (message.size() > 0xFFFF || out.size() < headerBytes + message.size()) return 0;
  if (!message.empty()) std::memcpy(out.data() + headerBytes, message.data(), message.size());
  // What the caller's buffer holds past the datagram stays as it was.
  const std::size_t total = headerBytes + message.size() + paddingFor(message.size(), paddingDraw);
  return maskInPlace(key, out.first(std::min(total, out.size())), message.size(), nonce,
                     paddingDraw);
}

std::size_t maskInPlace(const Key& key, std::span<std::uint8_t> datagram, std::size_t messageSize,
                        const Nonce& nonce, std::uint8_t paddingDraw) {
  if (messageSize > 0xFFFF) return 0;
  const std::size_t padding = paddingFor(messageSize, paddingDraw);
  const std::size_t total = headerBytes + messageSize + padding;
  if (datagram.size() < total) return 0;
  std::copy(nonce.begin(), nonce.end(), datagram.begin());
  datagram[nonceBytes] = static_cast<std::uint8_t>(messageSize >> 8);
  datagram[nonceBytes + 1] = static_cast<std::uint8_t>(messageSize & 0xFF);
  std::memset(datagram.data() + headerBytes + messageSize, 0, padding);
  ChaCha20Stream& stream = ChaCha20Stream::forThisThread();
  stream.begin(key, std::span<const std::uint8_t, nonceBytes>(nonce));
  stream.apply(cipheredRun(datagram.subspan(nonceBytes), total - nonceBytes));
  return total;
}

std::optional<std::span<std::uint8_t>> unmask(const Key& key, std::span<std::uint8_t> datagram) {
  return unmaskInPlace(key, datagram, datagram.size());
}

std::optional<std::span<std::uint8_t>> unmaskInPlace(const Key& key, std::span<std::uint8_t> room,
                                                     std::size_t size) {
  if (size < minDatagram || size > room.size()) return std::nullopt;
  ChaCha20Stream& stream = ChaCha20Stream::forThisThread();
  stream.begin(key, std::span<const std::uint8_t, nonceBytes>(room.data(), nonceBytes));
  // The whole datagram at once: the cipher takes one pass over it much
  // quicker than a first block and then the rest.
  stream.apply(cipheredRun(room.subspan(nonceBytes), size - nonceBytes));
  std::span<std::uint8_t> body = room.subspan(nonceBytes, size - nonceBytes);
  const std::size_t length = (std::size_t{body[0]} << 8) | body[1];
  if (length < minMessage || length > size - headerBytes) return std::nullopt;
  if (size - headerBytes - length > maxPadding) return std::nullopt;
  std::span<std::uint8_t> message = body.subspan(lengthBytes, length);
  if (!isWireGuardShaped(message)) return std::nullopt;
  if (!allZero(body.subspan(lengthBytes + length))) return std::nullopt;
  return message;
}

void drawRandom(Nonce& nonce, std::uint8_t& paddingDraw) {
  thread_local RandomStock stock;
  const std::uint8_t* bytes = stock.take(nonceBytes + 1);
  std::copy(bytes, bytes + nonceBytes, nonce.begin());
  paddingDraw = bytes[nonceBytes];
}

}  // namespace pelorin::MaskWire
