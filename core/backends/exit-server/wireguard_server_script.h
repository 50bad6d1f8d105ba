#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/enum_names.h"
#include "core/config/exit_profile.h"
#include "core/drafts/wireguard_server_script_result.h"
#include "core/text/platform_texts.h"

namespace pelorin::WireGuardServerScript {

// The bash script that makes the user's VPS the WireGuard server of one exit
// and adds this computer as its peer, and the readers of its progress and
// results in the script's output.

// The stages the script announces with "PELORIN_STAGE=<name>" lines.
enum class Stage : std::uint8_t { connect, packages, peer, network, service, done };

std::string_view rawName(Stage stage);
// Exactly a stage's name (case-sensitive), or none.
std::optional<Stage> stageFromRaw(std::string_view name);

// The text as one single-quoted shell word: "'" + the text with every "'"
// written as '\'' + "'". Nothing from outside enters the script otherwise.
std::string shellQuote(std::string_view text);

// The whole script, in the current language. Never fails: a client key or
// preshared key that does not parse gives a short script that prints why it
// was not built and ends with status 1. The preshared key may be empty.
std::string render(const ExitProfile& exit, std::string_view clientPublicKeyBase64,
                   std::string_view presharedKey, PlatformTexts::Flavor flavour);

// The stage named by the last stage line of the output; `connect` when the
// output holds anything but no stage line; none when it is blank.
std::optional<Stage> parseStage(std::string_view output);

// The values the script printed: for each, the last acceptable one.
Result parseResult(std::string_view output);

// The script's body and the unmasker's C source, as the build embeds them.
std::string_view body();
std::string_view unmaskerSource();

// Where the body holds a "!" that an interactive bash would read as history
// expansion (one not followed by a blank, "=" or "("): the byte offset of the
// first one, or none. The body is pasted into shells by hand, so the build
// refuses a body with such a mark.
constexpr std::optional<std::size_t> historyExpansionMark(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '!') continue;
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (next != ' ' && next != '\t' && next != '=' && next != '(') return i;
  }
  return std::nullopt;
}

}  // namespace pelorin::WireGuardServerScript

namespace pelorin {

template <>
struct EnumNames<WireGuardServerScript::Stage> {
  static constexpr std::array<std::string_view, 6> names{"connect", "packages", "peer",
                                                         "network", "service",  "done"};
};

}  // namespace pelorin
