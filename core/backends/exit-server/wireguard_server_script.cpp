/*
 * Builds the shell script that sets up an exit server, and reads back what such a script prints.
 * render() checks the keys, writes the header comments, then the P_ values and T_ texts as quoted
 * shell assignments, and last the embedded body with the unmasker's source put in. A key that does
 * not decode gives a short script that only reports the refusal. In the other direction,
 * parseStage() and parseResult() look for PELORIN_ markers line by line and skip values they
 * cannot accept.
 */
#include "core/backends/exit-server/wireguard_server_script.h"

#include <vector>

#include "core/base/text_trimming.h"
#include "core/base/utf8.h"
#include "core/crypto/base64.h"
#include "core/crypto/wireguard_key.h"
#include "core/net/ipv4_address.h"
#include "core/text/l10n.h"
#include "core/validation/control_characters.h"
#include "core/validation/form_text.h"

namespace pelorin::WireGuardServerScript {
namespace {

// The included file supplies the initializer itself, so the directive needs a line of its own and
// the semicolon follows it.
constexpr std::string_view kEmbeddedBody =
#include "core/backends/exit-server/exit_server_body.inc"
    ;
constexpr std::string_view kEmbeddedUnmaskerSource =
#include "core/backends/exit-server/pelorin_mask_server_source.inc"
    ;

static_assert(!historyExpansionMark(kEmbeddedBody).has_value(),
              "exit-server-body.sh holds a \"!\" that interactive bash would expand");

constexpr std::string_view kUnmaskerMarkerLine = "@@UNMASKER_SOURCE@@";
// 76 base64 characters carry 57 bytes of the source.
constexpr std::size_t kBase64LineLength = 76;
constexpr std::int64_t kDefaultServerPort = 51820;
constexpr std::string_view kStageMarker = "PELORIN_STAGE=";

// A value that never occurs in a text: the texts block splits each text at
// the places where the script inserts its values.
constexpr std::string_view kValueSlot = "\x01";

// `variable` is the shell name the text is assigned to, and `key` the pattern to translate, with
// %@ where the script puts a value of its own. A pattern with values is spread over several
// numbered variables.
struct ScriptText {
  std::string_view variable;
  std::string_view key;
};

// The texts the script prints, in the order of its texts block. The summary's
// address line depends on the device and is written apart.
constexpr std::array<ScriptText, 31> kScriptTexts{{
    {"T_NOT_ROOT",
     "Скрипт нужно запускать от root: войдите на сервер как root или выполните его через sudo "
     "bash."},
    {"T_NO_APT", "На сервере нет apt-get: скрипт рассчитан на Ubuntu 24.04 LTS или Debian 12."},
    {"T_OS", "На сервере %@, а скрипт проверен на Ubuntu 24.04 LTS и Debian 12: продолжаем."},
    {"T_BUSY", "Скрипт уже выполняется на этом сервере: дождитесь конца и запустите его снова."},
    {"T_WG0_OTHER",
     "На сервере уже есть интерфейс wg0, но нет /etc/wireguard/wg0.conf: им управляет другая "
     "программа. Скрипт его не трогает."},
    {"T_WG0_CLIENT",
     "/etc/wireguard/wg0.conf — настройки клиента WireGuard, а не сервера (peer с Endpoint или "
     "маршрутом на весь интернет). Скрипт его не трогает."},
    {"T_NO_WG", "В ядре сервера нет WireGuard, и нет /dev/net/tun: WireGuard здесь не запустить."},
    {"T_DPKG",
     "dpkg на сервере не закончил прошлую установку: выполните dpkg --configure -a и запустите "
     "скрипт ещё раз."},
    {"T_PKG", "Пакеты не установились (%@): причина в выводе apt-get выше."},
    {"T_NO_SERVER_ADDR",
     "В /etc/wireguard/wg0.conf нет IPv4-адреса сервера (Address) с маской от /16 до /30."},
    {"T_NO_SUBNET",
     "Для туннеля нет свободной подсети: все подсети от 10.66.66.0/24 до 10.66.99.0/24 уже "
     "заняты маршрутами сервера."},
    {"T_BAD_SERVER_KEY", "В /etc/wireguard/wg0.conf нет правильного ключа сервера (PrivateKey)."},
    {"T_NO_FREE_ADDRESS",
     "В подсети туннеля нет свободных адресов. Удалите ненужные peer из /etc/wireguard/wg0.conf "
     "и запустите скрипт ещё раз."},
    {"T_NO_INNER_PORT", "Не нашёлся свободный UDP-порт для WireGuard за маскировкой."},
    {"T_PORT_BUSY",
     "UDP-порт %@ на сервере уже занят другой программой: выберите другой порт выхода."},
    {"T_NET_COMMENT", "Пелорин: пересылка и файрвол сервера выхода. Файл пишет скрипт для VPS."},
    {"T_NET_FAIL", "Правила пересылки и файрвола (nftables) не установились."},
    {"T_UFW_FAIL", "ufw не принял правило «%@»: UDP-порт выхода остался бы закрыт."},
    {"T_FIREWALLD",
     "На сервере работает firewalld: откройте в нём UDP-порт %@ и включите masquerade."},
    {"T_BUILD", "Маскировка не собралась: %@"},
    {"T_WG_FAIL", "WireGuard не запустился: %@"},
    {"T_MASK_FAIL", "Маскировка не запустилась: %@"},
    {"T_ERR", "Скрипт остановился из-за ошибки в строке %@ (код %@)."},
    {"T_SUM_KEY", "Публичный ключ сервера (вставьте в Пелорин):"},
    {"T_SUM_ADDRESS", ""},
    {"T_SUM_EXT", "Внешний IPv4 сервера:"},
    {"T_SUM_PORT", "Порт сервера:"},
    {"T_SUM_MASK", "Маскировка WireGuard на сервере:"},
    {"T_ON", "включена"},
    {"T_OFF", "выключена"},
    {"T_SUM_FW", "Если у провайдера есть свой файрвол, откройте в нём UDP-порт %@."},
}};

// Pairs are read from left to right, so "%%@" counts no value: the first two characters are an
// escaped percent sign and the '@' is plain text. A '%' at the very end has no partner and is not
// looked at.
std::size_t valueCount(std::string_view key) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 1 < key.size(); ++i) {
    if (key[i] != '%') continue;
    if (key[i + 1] == '@') ++count;
    ++i;  // "%%" and "%@" are both two characters
  }
  return count;
}

// The text in the current language, cut at its values.
std::vector<std::string> textPieces(std::string_view key) {
  // Each value is filled with the slot byte, so the finished translation shows where its values
  // stand and can be cut there.
  const std::vector<std::string> slots(valueCount(key), std::string(kValueSlot));
  const std::string text = L10n::resolve(LocalizedText::fromPattern(key, slots));
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at = text.find(kValueSlot); at != std::string::npos;
       at = text.find(kValueSlot, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + kValueSlot.size();
  }
  // The rest after the last slot is kept even when empty, so a text with n values gives n + 1
  // pieces.
  pieces.push_back(text.substr(start));
  return pieces;
}

// A text without values becomes one variable under its own name. Otherwise the pieces are numbered
// from 1: T_ERR, with two values, gives T_ERR_1 for the text before the line number, T_ERR_2 for
// the text between the two values and T_ERR_3 for the end.
void appendTextVariable(std::string& script, std::string_view variable, std::string_view key) {
  const auto pieces = textPieces(key);
  if (pieces.size() == 1) {
    script += std::string(variable) + "=" + shellQuote(pieces.front()) + "\n";
    return;
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    script +=
        std::string(variable) + "_" + std::to_string(i + 1) + "=" + shellQuote(pieces[i]) + "\n";
  }
}

// The title as it may stand in a comment line and a value: control and
// format characters and the line and paragraph separators become spaces.
std::string scriptTitle(const ExitProfile& exit) {
  // A line break left in the name would end the header comment early, and the shell would run the
  // rest of the name as a command.
  std::u32string scalars = decodeUTF8(exit.displayName(), BadBytes::eachSubpart);
  for (char32_t& c : scalars) {
    if (isControlOrFormatCharacter(c) || c == U'\u0085' || c == U'\u2028' || c == U'\u2029') {
      c = U' ';
    }
  }
  return encodeUTF8(scalars);
}

// The title must have passed through scriptTitle, since it is written into a comment without
// quoting.
std::string headerLine(std::string_view title) {
  return tr("# Сервер выхода для Пелорина: «%@».", title) + "\n";
}

// The refusal is itself a script: run on the server, it prints the reason to standard error and
// ends with status 1. The exit stands in a subshell, so pasting the text into an open shell sets
// the status without closing that shell. `refusal` must be a single line, because it also follows
// a "# ".
std::string refusalScript(std::string_view title, const std::string& refusal) {
  return "#!/usr/bin/env bash\n" + headerLine(title) + "# " + refusal + "\n" + "printf '%s\\n' " +
         shellQuote(refusal) + " >&2\n" + "(exit 1)\n";
}

// Lines are joined without a break after the last one: 80 characters give a line of 76 and a line
// of 4. The break that ends the marker line in the body serves as the final one.
std::string unmaskerBase64Lines() {
  const std::string_view source = kEmbeddedUnmaskerSource;
  const std::string encoded =
      base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()));
  std::string lines;
  for (std::size_t at = 0; at < encoded.size(); at += kBase64LineLength) {
    if (!lines.empty()) lines += '\n';
    lines += encoded.substr(at, kBase64LineLength);
  }
  return lines;
}

// The body with the unmasker's source in place of its marker line.
std::string bodyWithUnmasker() {
  std::string text(kEmbeddedBody);
  const std::string marker = std::string(kUnmaskerMarkerLine) + "\n";
  const std::size_t at = text.find(marker);
  // The marker counts only when it fills a whole line. If its first match starts in the middle of
  // a line, or there is none, the body is returned unchanged.
  if (at != std::string::npos && (at == 0 || text[at - 1] == '\n')) {
    // Only the marker's own length is replaced, so its line break stays and separates the base64
    // text from the line after it.
    text.replace(at, kUnmaskerMarkerLine.size(), unmaskerBase64Lines());
  }
  return text;
}

// The text after the last occurrence of `marker` in the line, trimmed.
std::optional<std::string_view> valueAfter(std::string_view line, std::string_view marker) {
  // Searching from the end lets other output stand before the marker on the same line. The view
  // returned points into `line`, so the output must outlive it.
  const std::size_t at = line.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return trimText(line.substr(at + marker.size()), Trim::whitespace);
}

bool isTunnelHostAddress(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos || text.substr(slash + 1) != "32") return false;
  return IPv4Address::parse(text.substr(0, slash)).has_value();
}

std::optional<int> portNumber(std::string_view text) {
  // Five digits at most keep the value at 99999 or less, so the int cannot overflow before the
  // range is checked. Leading zeros are accepted within that length: "00080" reads as 80, while
  // "65536" is refused below.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

}  // namespace

std::string_view rawName(Stage stage) {
  return nameOf(stage);
}

// Takes the word as it stands after the stage marker, already trimmed by the caller; an unknown
// word gives none.
std::optional<Stage> stageFromRaw(std::string_view name) {
  return enumFromName<Stage>(name);
}

// Inside single quotes the shell takes every character literally except the quote itself. A quote
// therefore closes the string, adds an escaped quote and opens the string again: it's becomes
// 'it'\''s'. Empty text gives '', which is still a valid assignment.
std::string shellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

// This is the body before the unmasker is put in, with its marker line still in place; render()
// works on a changed copy.
std::string_view body() {
  return kEmbeddedBody;
}

std::string_view unmaskerSource() {
  return kEmbeddedUnmaskerSource;
}

// Always returns a script, so a caller that must tell a refusal apart cannot do it by looking for
// an empty string.
std::string render(const ExitProfile& exit, std::string_view clientPublicKeyBase64,
                   std::string_view presharedKey, PlatformTexts::Flavor flavour) {
  const std::string title = scriptTitle(exit);
  const auto clientKey = WireGuardKey::decode(clientPublicKeyBase64);
  if (!clientKey) {
    return refusalScript(title, tr("Скрипт для VPS не собран: открытый ключ клиента не "
                                   "разбирается (44 символа base64)"));
  }
  const std::string_view psk = trimText(presharedKey, Trim::whitespace);
  std::optional<Bytes> pskBytes;
  // A blank shared key means that none is used. One that is present but does not decode stops the
  // rendering, rather than being dropped and leaving the server without a key the user had
  // entered.
  if (!psk.empty()) {
    pskBytes = WireGuardKey::decode(psk);
    if (!pskBytes) {
      return refusalScript(
          title, tr("Скрипт для VPS не собран: общий ключ не разбирается (44 символа base64)"));
    }
  }

  // A port outside 1 to 65535, such as 0, falls back to 51820; the same number then goes into the
  // header comment and P_PORT.
  const std::int64_t port =
      exit.endpointPort >= 1 && exit.endpointPort <= 65535 ? exit.endpointPort : kDefaultServerPort;
  // A switch is asked for only when the server's mode is known and differs from the wanted one.
  // With vpsMask unset, the script gets P_SWITCH=no whatever exit.mask is.
  const bool switches = exit.vpsMask.has_value() && *exit.vpsMask != exit.mask;
  const auto address = exit.tunnelIPv4();
  const std::string maskWord = exit.mask ? tr("включена") : tr("выключена");
  const PlatformTexts platform{flavour};

  std::string script = "#!/usr/bin/env bash\n";
  script += headerLine(title);
  script += tr("# Запускать от root на Ubuntu 24.04 LTS или Debian 12.") + "\n";
  script += platform.scriptRerunComment() + "\n";
  script += platform.scriptAddressComment() + "\n";
  if (switches) {
    script +=
        tr("# Маскировка WireGuard: %@. Запуск переводит сервер в этот режим: остальные "
           "устройства на нём перестанут подключаться, пока не переключатся и они.",
           maskWord);
  } else {
    script +=
        tr("# Если сервер уже настроен, скрипт не меняет его режим маскировки и порт "
           "(запрошены: маскировка %@, порт %@); настоящие значения он напечатает в конце.",
           maskWord, port);
  }
  script += "\n\n";

  // The keys are encoded again from their decoded bytes, so the script does not carry the caller's
  // own text. A missing shared key or address is still written, as an empty value, so the body
  // finds every P_ variable assigned by this script and not one left over from the environment.
  const std::pair<std::string_view, std::string> values[] = {
      {"P_TITLE", title},
      {"P_CLIENT_KEY", base64Encode(*clientKey)},
      {"P_PSK", pskBytes ? base64Encode(*pskBytes) : std::string()},
      {"P_PORT", std::to_string(port)},
      {"P_MASK", exit.mask ? "on" : "off"},
      {"P_SWITCH", switches ? "yes" : "no"},
      {"P_ADDRESS", address ? address->description() : std::string()},
  };
  for (const auto& [name, value] : values) {
    script += std::string(name) + "=" + shellQuote(value) + "\n";
  }

  for (const auto& text : kScriptTexts) {
    // The table's empty key for this entry only holds its place in the order; the text comes from
    // the platform's own wording.
    if (text.variable == "T_SUM_ADDRESS") {
      script += "T_SUM_ADDRESS=" + shellQuote(platform.scriptAddressPrompt()) + "\n";
    } else {
      appendTextVariable(script, text.variable, text.key);
    }
  }

  script += "\n";
  // The body goes last because a shell runs from top to bottom, and the assignments above have to
  // be made before it starts.
  script += bodyWithUnmasker();
  return script;
}

// The last line with a known stage decides, and an unknown name does not undo an earlier one:
// network followed by "PELORIN_STAGE=later" stays network. Without a known stage, any visible
// output reads as connect and blank output as none. ScriptOutputTail passes single lines here and
// so does not store connect, which may only mean an ordinary line.
std::optional<Stage> parseStage(std::string_view output) {
  std::optional<Stage> found;
  for (std::string_view line : splitLines(output)) {
    const auto value = valueAfter(line, kStageMarker);
    if (!value) continue;
    if (const auto stage = stageFromRaw(*value)) found = stage;
  }
  if (found) return found;
  if (trimText(output, Trim::whitespace).empty()) return std::nullopt;
  return Stage::connect;
}

// Each field is read on its own, and a later good value replaces an earlier one. A bad value
// changes nothing: after "PELORIN_PORT=51820", a line "PELORIN_PORT=70000" leaves 51820 in place.
// Fields that never get a good value keep their initial state, so partial output gives a partial
// result.
Result parseResult(std::string_view output) {
  Result result;
  for (std::string_view line : splitLines(output)) {
    if (const auto value = valueAfter(line, "PELORIN_TUNNEL_ADDRESS=");
        value && isTunnelHostAddress(*value)) {
      result.tunnelAddress = std::string(*value);
    }
    if (const auto value = valueAfter(line, "PELORIN_SERVER_PUBLIC_KEY=");
        value && value->size() == WireGuardKey::kTextLength && WireGuardKey::isValid(*value)) {
      result.serverPublicKey = std::string(*value);
    }
    if (const auto value = valueAfter(line, "PELORIN_MASK=")) {
      // Only the exact words count; anything else, "ON" included, leaves the mask as it was.
      if (*value == "on") result.mask = true;
      if (*value == "off") result.mask = false;
    }
    if (const auto value = valueAfter(line, "PELORIN_PORT=")) {
      if (const auto port = portNumber(*value)) result.port = port;
    }
  }
  return result;
}

}  // namespace pelorin::WireGuardServerScript
