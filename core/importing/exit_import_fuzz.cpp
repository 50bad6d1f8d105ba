// Pasted text for a new exit: an exit code or a WireGuard configuration. The
// reader answers with an import or a parse error, never anything else.

#include <cstdint>
#include <string_view>
#include <variant>

#include "core/importing/exit_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ExitImportResult result = ExitImport::parse(text);
  if (const auto* import = std::get_if<ExitImport>(&result)) (void)ExitImport::issues(*import);
  return 0;
}
