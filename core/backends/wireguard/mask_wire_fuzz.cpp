// A datagram from the network at either end of the masking: it unmasks to a
// WireGuard-shaped message inside it, or it is dropped. What is accepted
// masks again to a datagram that unmasks to the same message.

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/backends/wireguard/mask_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  static const MaskWire::Key key =
      *MaskWire::deriveKey("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  std::vector<std::uint8_t> datagram(data, data + size);
  const auto message = MaskWire::unmask(key, datagram);
  if (!message) return 0;
  if (!MaskWire::isWireGuardShaped(*message) || message->data() < datagram.data() + 14 ||
      message->data() + message->size() > datagram.data() + datagram.size()) {
    __builtin_trap();
  }
  std::vector<std::uint8_t> again(message->size() + MaskWire::overhead);
  MaskWire::Nonce nonce{};
  std::memcpy(nonce.data(), data, nonce.size());
  again.resize(MaskWire::mask(key, *message, nonce, data[size - 1], again));
  const auto back = MaskWire::unmask(key, again);
  if (!back || back->size() != message->size() ||
      std::memcmp(back->data(), message->data(), back->size()) != 0) {
    __builtin_trap();
  }
  return 0;
}
