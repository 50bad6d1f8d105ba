#pragma once

#include <string_view>

namespace pelorin {

// The UTF-8 form of U+FEFF, which editors on some systems put at the start
// of a text file.
inline constexpr std::string_view kUTF8ByteOrderMark = "\xEF\xBB\xBF";

// The text without one leading byte-order mark. Every reader of text that
// comes from a file or a paste (WireGuard texts, openfortivpn
// configurations, settings files, exit codes) calls this before anything
// else; a second mark, or one further in, stays.
constexpr std::string_view withoutByteOrderMark(std::string_view text) {
  if (text.starts_with(kUTF8ByteOrderMark)) text.remove_prefix(kUTF8ByteOrderMark.size());
  return text;
}

}  // namespace pelorin
