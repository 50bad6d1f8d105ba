// A settings file as a user might pick it: it reads, or it is refused with
// a message; what reads writes back to bytes that read to the same
// configuration.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sync/settings_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = SettingsDocument::parse(text);
  if (auto* error = std::get_if<SettingsDocumentError>(&result)) {
    if (error->message().empty()) std::abort();
    return 0;
  }
  const SettingsDocument& document = std::get<SettingsDocument>(result);
  (void)document.summary();
  auto again = SettingsDocument::parse(document.encode());
  auto* reread = std::get_if<SettingsDocument>(&again);
  if (!reread || !(reread->configuration == document.configuration)) std::abort();
  return 0;
}
