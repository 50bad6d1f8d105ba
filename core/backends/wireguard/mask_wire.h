#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pelorin {

// The masking layer between this computer and its exit server: every
// WireGuard message M (n bytes) travels as
//
//   nonce (12) | ChaCha20(K, nonce, counter 0) XOR (n as 2 bytes big-endian | M | p zero bytes)
//
// with a random nonce and p random in 0...63, cut so that the datagram stays
// within 1472 bytes unless M alone is longer. Receivers accept only what
// decodes to a WireGuard-shaped message with a matching length and zero
// padding, and drop everything else without answer. The layer hides
// WireGuard's fixed headers and sizes; it adds no secrecy or integrity of
// its own (WireGuard has both).
//
// K = SHA-256("pelorin-mask-v1" | the server's 32-byte public key). The
// server side (pelorin-mask-server) implements the same format in C.
namespace MaskWire {

inline constexpr std::size_t nonceBytes = 12;
inline constexpr std::size_t lengthBytes = 2;
// Where the message starts in a datagram: after the nonce and the length.
inline constexpr std::size_t headerBytes = nonceBytes + lengthBytes;
inline constexpr std::size_t maxPadding = 63;
inline constexpr std::size_t overhead = nonceBytes + lengthBytes + maxPadding;  // 77
inline constexpr std::size_t payloadCap = 1472;
inline constexpr std::size_t minMessage = 32;
// The shortest datagram a receiver accepts.
inline constexpr std::size_t minDatagram = headerBytes + minMessage;

using Key = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, nonceBytes>;

// The key for a server public key in WireGuard's text form; none when the
// text is not a key.
std::optional<Key> deriveKey(std::string_view serverPublicKeyBase64);

// Whether the bytes have the shape of a WireGuard message: type 1 to 4,
// three zero bytes, and the exact size of its type (148, 92, 64) or, for
// data, at least 32 bytes.
bool isWireGuardShaped(std::span<const std::uint8_t> message);

// The padding for a message of `size` bytes and one random byte.
std::size_t paddingFor(std::size_t size, std::uint8_t draw);

// Masks `message` into `out` with the given nonce and padding draw; answers
// the datagram's size, or 0 when `out` is too small or the message longer
// than 65535 bytes. `out` must not overlap `message`.
std::size_t mask(const Key& key, std::span<const std::uint8_t> message, const Nonce& nonce,
                 std::uint8_t paddingDraw, std::span<std::uint8_t> out);

// The same, in place: the message of `messageSize` bytes already stands in
// `datagram` at `headerBytes`, where the masked datagram is written around
// it (the room after it takes the padding). Answers the datagram's size, or
// 0 when the room is too small or the message longer than 65535 bytes. The
// room past the datagram, up to the end of the key stream's last block,
// may be overwritten.
std::size_t maskInPlace(const Key& key, std::span<std::uint8_t> datagram, std::size_t messageSize,
                        const Nonce& nonce, std::uint8_t paddingDraw);

// Unmasks a datagram in place; the WireGuard message inside it, or none
// when the datagram is not valid (its bytes are then undefined).
std::optional<std::span<std::uint8_t>> unmask(const Key& key, std::span<std::uint8_t> datagram);

// The same for the datagram of `size` bytes at the start of `room`; the
// room past the datagram, up to the end of the key stream's last block,
// may be overwritten.
std::optional<std::span<std::uint8_t>> unmaskInPlace(const Key& key, std::span<std::uint8_t> room,
                                                     std::size_t size);

// Random nonces and padding draws for the calling thread, taken from a
// 4096-byte buffer refilled from the system's generator.
void drawRandom(Nonce& nonce, std::uint8_t& paddingDraw);

}  // namespace MaskWire
}  // namespace pelorin
