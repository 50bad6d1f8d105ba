// What a setup script prints comes from the user's server: the readers take
// any bytes, and the tail stays within its bounds whatever the pieces are.

#include <cstdint>
#include <string_view>

#include "core/backends/exit-server/script_output_tail.h"
#include "core/backends/exit-server/wireguard_server_script.h"
#include "core/base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  const auto result = WireGuardServerScript::parseResult(output);
  if (result.port && (*result.port < 1 || *result.port > 65535)) __builtin_trap();
  (void)WireGuardServerScript::parseStage(output);

  // The first byte chooses the size of the pieces the output arrives in.
  if (output.empty()) return 0;
  const std::size_t pieceSize = static_cast<unsigned char>(output[0]) % 64 + 1;
  ScriptOutputTail tail;
  for (std::size_t at = 1; at < output.size(); at += pieceSize) {
    tail.append(output.substr(at, pieceSize));
  }
  const auto snapshot = tail.snapshot();
  if (!isValidUTF8(snapshot.text)) __builtin_trap();
  // Each byte kept may read as a three-byte U+FFFD.
  if (snapshot.text.size() > 3 * ScriptOutputTail::kLimit) __builtin_trap();
  if (codePointCount(tail.partialLine()) > ScriptOutputTail::kPartialLineLimit) __builtin_trap();
  return 0;
}
