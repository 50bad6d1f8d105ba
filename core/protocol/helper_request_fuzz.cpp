// A request document as a client sends it: it reads, or it is refused with a
// syntax or decoding error; nothing else may come out of the readers.

#include <cstdint>
#include <string_view>

#include "core/json/json_errors.h"
#include "core/protocol/helper_coding.h"
#include "core/protocol/helper_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const HelperRequest request = HelperCoding::parse<HelperRequest>(text);
    (void)HelperCoding::document(request);
  } catch (const JSONSyntaxError&) {
  } catch (const JSONDecodeError&) {
  }
  return 0;
}
