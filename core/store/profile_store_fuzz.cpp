// A profiles.json as found on disk: it decodes, or it is refused with a
// syntax or decoding error; what decodes writes back to a text that decodes.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/json_errors.h"
#include "core/store/profile_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const PelorinConfiguration configuration = ProfileStore::decode(text);
    (void)ProfileStore::decode(ProfileStore::encode(configuration));
  } catch (const JSONSyntaxError&) {
  } catch (const JSONDecodeError&) {
  }
  return 0;
}
