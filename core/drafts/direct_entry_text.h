#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config/direct_settings.h"

namespace pelorin {

// The text form of direct-list entries in a multi-line field: one entry per
// line, a comment after "  # ":
//
//   10.0.0.0/8  # office
//   corp.test
namespace DirectEntryText {

// The entries of a text. On each line the part after the first "#",
// trimmed of blanks, is the comment of every entry on that line; the part
// before it is split into items like any list field. Items are taken as
// typed; a line with only a comment gives nothing.
std::vector<DirectEntry> parse(std::string_view text);

// One line per entry: the value, then "  # " and the comment when there is
// one; lines joined with line feeds, none after the last.
std::string format(const std::vector<DirectEntry>& entries);

}  // namespace DirectEntryText
}  // namespace pelorin
