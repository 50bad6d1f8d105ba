#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace pelorin {

// The ChaCha20 stream cipher of RFC 8439 (block counter starting at 0),
// from the crypto library. One object per thread; it allocates only when
// made.
class ChaCha20Stream {
 public:
  using Key = std::array<std::uint8_t, 32>;
  using Nonce = std::span<const std::uint8_t, 12>;

  // Throws CryptoError when the library has no ChaCha20.
  ChaCha20Stream();
  ~ChaCha20Stream();
  ChaCha20Stream(const ChaCha20Stream&) = delete;
  ChaCha20Stream& operator=(const ChaCha20Stream&) = delete;

  // Starts the key stream of (key, nonce) at its first byte.
  void begin(const Key& key, Nonce nonce);
  // XORs the next bytes of the key stream into `data`, in place; calls
  // continue the stream where the previous one stopped.
  void apply(std::span<std::uint8_t> data);

  // The stream object of the calling thread.
  static ChaCha20Stream& forThisThread();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace pelorin
