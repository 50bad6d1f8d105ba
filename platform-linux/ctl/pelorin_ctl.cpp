/*
 * Turns a command line into one request to the service, sends it, and turns the answer into
 * printed text and an exit code. parse consumes the leading options and keeps the remaining words
 * as the command; run has makeRequest build the request from those words, hands it to the
 * transport and picks the output by the type of the response. Text is in Russian and errors travel
 * as plain strings, so the second alternative of a variant here is a message for the user. Nothing
 * is kept between runs: the parsed object is only read once parse has returned it.
 */
#include "platform-linux/ctl/pelorin_ctl.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "core/base/enum_names.h"
#include "core/base/text_joining.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "core/json/json_value.h"
#include "core/protocol/build_version.h"
#include "core/protocol/daemon_frame.h"
#include "core/protocol/daemon_socket_transport.h"
#include "core/protocol/helper_coding.h"
#include "core/status/connection_status.h"
#include "core/store/engine_paths.h"
#include "core/store/local_file_store.h"

namespace pelorin {

namespace {

// In bytes, 8 MiB. Input of exactly this size is still accepted; one byte more is refused.
constexpr std::size_t kLongestInput = 8388608;

// The length is checked before the parser is asked, so a form of another length, such as 32 hex
// digits without hyphens, is refused whatever the parser would make of it.
std::optional<UUID> commandUUID(const std::string& text) {
  if (text.size() != 36) return std::nullopt;
  return UUID::parse(text);
}

std::string usageLine(std::string_view form, std::string_view description) {
  std::string line = "  " + std::string(form);
  // Padded to 30 characters, counted as characters, not bytes.
  std::size_t characters = 0;
  // In UTF-8 the second and later bytes of a character have the form 10xxxxxx; skipping them
  // counts characters, so "ПУТЬ" counts as 4 although it takes 8 bytes.
  for (const unsigned char byte : form) characters += (byte & 0xC0) != 0x80;
  // "enable UUID | disable UUID" has 26 characters and gets 4 spaces. The comparison comes first
  // because the subtraction is unsigned: for a form longer than 30 it would wrap round to a huge
  // count.
  line.append(characters < 30 ? 30 - characters : 0, ' ');
  return line + std::string(description);
}

// Gives an empty string for a value that cannot be written as JSON, whether the check on the
// document says so or the encoder throws, so callers need no error handling of their own.
template <typename T>
std::string prettyJSON(const T& value) {
  try {
    const JSONValue document = HelperCoding::document(value);
    if (!HelperCoding::isWritable(document)) return "";
    return HelperCoding::encodePretty(value);
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

std::string PelorinCtl::defaultSocketPath() {
  return EnginePaths::linuxDefaults().runDirectory + "/daemon.sock";
}

std::string PelorinCtl::usage() {
  return joinText(
      std::vector<std::string>{
          "Использование: pelorinctl [--socket ПУТЬ] [--timeout СЕКУНДЫ] <команда>",
          "",
          usageLine("hello", "версия службы и протокола"),
          usageLine("status", "сводка: сеть, подключения"),
          usageLine("snapshot", "снимок состояния службы в JSON"),
          usageLine("enable UUID | disable UUID", "включить или выключить подключение"),
          usageLine("disable-all", "выключить все подключения"),
          usageLine("probe UUID", "«Проверить маршрут» для подключения (JSON)"),
          usageLine("clear-logs [UUID]", "удалить ротированные журналы"),
          usageLine("request JSON|-",
                    "любой HelperRequest как есть; «-» читает JSON из stdin: запрос с "
                    "паролями или ключами передавайте только так, аргументы команды видны "
                    "всем пользователям компьютера"),
          "",
          "Коды выхода: 0 — успех, 1 — служба ответила отказом или ошибкой, 2 — неверные "
          "аргументы,",
          "69 — службы нет, 77 — нет доступа (нужна группа pelorin).",
      },
      "\n");
}

// Options count only before the command: the first word that is neither option ends the parsing,
// and everything from it on, later options included, belongs to the command. A repeated option
// keeps its last value. A returned PelorinCtl has at least one word in command, which makeRequest
// and run rely on when they take the first one.
std::variant<PelorinCtl, std::string> PelorinCtl::parse(const std::vector<std::string>& arguments) {
  PelorinCtl ctl;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (argument == "--socket") {
      // The value must begin with a slash, so in "--socket --timeout 5" the second option is not
      // swallowed as a path.
      if (index + 1 >= arguments.size() || !arguments[index + 1].starts_with('/')) {
        return std::string("после --socket нужен абсолютный путь");
      }
      ctl.socketPath = arguments[++index];
    } else if (argument == "--timeout") {
      if (index + 1 >= arguments.size()) return std::string("после --timeout нужно число секунд");
      const std::string& value = arguments[++index];
      char* end = nullptr;
      errno = 0;
      const double seconds = std::strtod(value.c_str(), &end);
      // The whole text must be a number: for "5s" the conversion stops at the "s" and the value is
      // refused. Writing the test as not greater than zero also catches NaN, and the last check
      // catches infinity, including a number too large for a double.
      if (value.empty() || end != value.c_str() + value.size() || !(seconds > 0) ||
          !std::isfinite(seconds)) {
        return std::string("после --timeout нужно число секунд");
      }
      ctl.timeout = seconds;
    } else {
      ctl.command.assign(arguments.begin() + static_cast<std::ptrdiff_t>(index), arguments.end());
      return ctl;
    }
  }
  return std::string("нужна команда");
}

// Reads until the end of input. Empty input and input over the limit both give nullopt, which
// makeRequest reports like JSON it cannot parse.
std::optional<std::string> PelorinCtl::readStandardInput(int descriptor) {
  std::string bytes;
  std::string chunk(65536, '\0');
  for (;;) {
    const ssize_t received = ::read(descriptor, chunk.data(), chunk.size());
    if (received < 0) {
      // A signal interrupted the read before it took any data, so it is tried again.
      if (errno == EINTR) continue;
      break;
    }
    if (received == 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(received));
    // Checked after each chunk, so the buffer grows past the limit by one chunk at most before the
    // input is given up.
    if (bytes.size() > kLongestInput) return std::nullopt;
  }
  if (bytes.empty()) return std::nullopt;
  // Repaired only once all chunks are joined: a character split between two reads would otherwise
  // look broken.
  return repairedUTF8(bytes);
}

// Needs a non-empty command. The reader is called for "request -" alone, so no other command waits
// on standard input.
std::variant<HelperRequest, std::string> PelorinCtl::makeRequest(const Reader& input) const {
  const std::string& word = command.at(0);
  const std::vector<std::string> arguments(command.begin() + 1, command.end());
  const auto oneUUID = [&]() -> std::optional<UUID> {
    if (arguments.size() != 1) return std::nullopt;
    return commandUUID(arguments[0]);
  };
  if (word == "hello") {
    return HelperRequest{HelperRequest::Hello{std::string(kBuildVersion), std::nullopt}};
  }
  // Both words send the same request; run looks at the word again to choose between the summary
  // and JSON.
  if (word == "status" || word == "snapshot") return HelperRequest{HelperRequest::Snapshot{}};
  if (word == "enable" || word == "disable") {
    const auto id = oneUUID();
    if (!id) return word + ": нужен один UUID подключения";
    return HelperRequest{HelperRequest::SetEnabled{*id, word == "enable"}};
  }
  if (word == "disable-all") return HelperRequest{HelperRequest::DisableAll{}};
  if (word == "probe") {
    const auto id = oneUUID();
    if (!id) return std::string("probe: нужен один UUID подключения");
    return HelperRequest{HelperRequest::Probe{*id}};
  }
  if (word == "clear-logs") {
    // Without an argument the request carries no id; a word that is not a UUID is an error and is
    // never taken as "no id".
    if (arguments.empty()) return HelperRequest{HelperRequest::ClearLogs{std::nullopt}};
    if (arguments.size() > 1) return std::string("clear-logs: UUID один или ни одного");
    const auto id = commandUUID(arguments[0]);
    if (!id) return "clear-logs: «" + arguments[0] + "» не UUID";
    return HelperRequest{HelperRequest::ClearLogs{*id}};
  }
  if (word == "request") {
    if (arguments.size() != 1) return std::string("request: нужен один аргумент — JSON или «-»");
    // A reader that gave nothing and text that fails to parse end in the same message below.
    std::optional<std::string> text = arguments[0] == "-" ? input() : arguments[0];
    if (text) {
      try {
        return HelperCoding::parse<HelperRequest>(*text);
      } catch (const std::exception&) {
      }
    }
    return std::string("request: это не HelperRequest");
  }
  return "неизвестная команда " + word;
}

// Looks into the three request kinds listed here and answers false for the rest, so a new kind
// that carries secrets has to be added or run will not warn about it. Empty strings do not count:
// an update with an empty password is no secret.
bool PelorinCtl::carriesSecrets(const HelperRequest& request) {
  const auto anySecret = [](const SecretsBundle& secrets) {
    for (const auto& [id, internal] : secrets.internals) {
      if (!internal.password.empty()) return true;
    }
    for (const auto& [id, exit] : secrets.exits) {
      if (!exit.privateKey.empty() || !exit.presharedKey.empty()) return true;
    }
    return false;
  };
  if (const auto* stage = request.as<HelperRequest::StageRemote>())
    return anySecret(stage->secrets);
  if (const auto* replace = request.as<HelperRequest::ReplaceAll>())
    return anySecret(replace->secrets);
  if (const auto* update = request.as<HelperRequest::UpdateSecrets>()) {
    for (const SecretsChange& change : update->changes) {
      if (const auto* internal = std::get_if<SecretsChange::Internal>(&change.value);
          internal && !internal->secrets.password.empty())
        return true;
      if (const auto* exit = std::get_if<SecretsChange::Exit>(&change.value);
          exit && (!exit->secrets.privateKey.empty() || !exit->secrets.presharedKey.empty()))
        return true;
    }
  }
  return false;
}

std::string PelorinCtl::secretsInArgumentWarning() {
  return "pelorinctl: в аргументе команды пароли или ключи, а аргументы видны всем пользователям "
         "компьютера: передавайте такой запрос на стандартный ввод (pelorinctl request -)";
}

// The --timeout value wins over the default, which depends on the request. run does not apply it.
double PelorinCtl::timeoutFor(const HelperRequest& request) const {
  return timeout ? *timeout : DaemonSocketTransport::defaultTimeout(request);
}

// The note is looked for beside the socket, so --socket moves it too: /run/x/daemon.sock leads to
// /run/x/protection-removed.txt. A failed read counts as no note, so that it cannot hide the
// failure being reported.
std::optional<std::string> PelorinCtl::readProtectionNote() const {
  const auto slash = socketPath.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : socketPath.substr(0, slash);
  try {
    const auto bytes = LocalFileStore().readBytes(directory + "/protection-removed.txt", 1 << 20);
    if (!bytes) return std::nullopt;
    return repairedUTF8(std::string(bytes->begin(), bytes->end()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Keeps to the exit codes that usage lists: 77 for no access, 69 for no service, and 1 for every
// other failure.
int PelorinCtl::exitCodeForFailure(const HelperTransportFailure& failure) {
  if (failure.code == DaemonErrorCode::unauthorized) return noAccess;
  if (failure.code == HelperTransportFailure::notRunning) return noService;
  return refused;
}

int PelorinCtl::run(HelperTransport& transport, const Reader& input, const Reader& protectionNote,
                    const Output& output, const Output& error) const {
  auto request = makeRequest(input);
  if (const auto* message = std::get_if<std::string>(&request)) {
    error("pelorinctl: " + *message + "\n" + usage());
    return wrongArguments;
  }
  // Taking the second word is fine here, since makeRequest accepts "request" only with exactly one
  // argument. This must come before the send, which moves the request away. The warning does not
  // stop the request.
  if (command.at(0) == "request" && command.at(1) != "-" &&
      carriesSecrets(std::get<HelperRequest>(request)))
    error(secretsInArgumentWarning());
  const HelperTransportResult result =
      transport.sendAndWait(std::move(std::get<HelperRequest>(request)));
  if (const auto* failure = std::get_if<HelperTransportFailure>(&result)) {
    error("pelorinctl: " + failure->description);
    // A reader given by the caller replaces the file beside the socket, even when it returns
    // nothing.
    const std::optional<std::string> note =
        protectionNote ? protectionNote() : readProtectionNote();
    if (note) error("\n" + *note);
    return exitCodeForFailure(*failure);
  }
  const HelperResponse& response = std::get<HelperResponse>(result);
  if (const auto* hello = response.as<HelperResponse::Hello>()) {
    output("служба " + hello->info.version + ", протокол " +
           std::to_string(hello->info.protocolVersion));
  } else if (const auto* snapshot = response.as<HelperResponse::Snapshot>()) {
    // A snapshot fetched through "request" is printed as JSON; only the word "status" gives the
    // summary.
    output(command.at(0) == "status" ? statusSummary(snapshot->snapshot)
                                     : snapshotJSON(snapshot->snapshot));
  } else if (const auto* probe = response.as<HelperResponse::Probe>()) {
    output(probeJSON(probe->report));
  } else if (response.as<HelperResponse::Ok>()) {
    output("ok");
  } else if (const auto* refusal = response.as<HelperResponse::Failure>()) {
    // The service was reached but refused; this is a normal response, so no protection note is
    // added.
    error("pelorinctl: " + refusal->message);
    return refused;
  }
  return success;
}

std::string PelorinCtl::physicalText(const EngineSnapshot& snapshot) {
  if (!snapshot.physical) return "физической сети нет";
  const PhysicalNetwork& network = *snapshot.physical;
  std::string text = network.interface + " " + network.address.text();
  if (network.router) text += ", шлюз " + network.router->text();
  return text;
}

// Lines about a foreign VPN, a proxy or another user appear only when there is something to say;
// the service, the network and the connections are always reported.
std::string PelorinCtl::statusSummary(const EngineSnapshot& snapshot) {
  std::vector<std::string> lines = {"служба " + snapshot.helperVersion,
                                    "сеть: " + physicalText(snapshot)};
  if (!snapshot.foreignFullTunnel.empty()) {
    lines.push_back("чужой полный VPN: " + joinText(snapshot.foreignFullTunnel, ", "));
  }
  if (snapshot.proxyWarning) lines.push_back("предупреждение: " + *snapshot.proxyWarning);
  if (snapshot.otherUser == OtherUserUse::active) {
    lines.emplace_back(
        "службой пользуется другой пользователь компьютера: его подключения включены");
  } else if (snapshot.otherUser == OtherUserUse::idle) {
    lines.emplace_back(
        "в службе настройки другого пользователя компьютера, все его подключения выключены");
  }
  if (snapshot.sessions.empty()) {
    lines.emplace_back("подключений нет");
  } else {
    lines.emplace_back("подключения:");
    for (const SessionSnapshot& session : snapshot.sessions) {
      std::string id = session.id.text();
      for (char& character : id) character = static_cast<char>(std::tolower(character));
      // A finished line reads like "  <id> выход — connected, pelorin-wg: detail", where the
      // interface and the detail are each left out when absent.
      std::string line = "  " + id + " " +
                         (session.kind == ProfileKind::exit ? "выход" : "внутренний") + " — " +
                         std::string(nameOf(session.status));
      if (session.interface) line += ", " + *session.interface;
      if (session.detail) line += ": " + *session.detail;
      lines.push_back(std::move(line));
    }
  }
  return joinText(lines, "\n");
}

std::string PelorinCtl::snapshotJSON(const EngineSnapshot& snapshot) {
  return prettyJSON(snapshot);
}

std::string PelorinCtl::probeJSON(const RouteProbeReport& report) {
  return prettyJSON(report);
}

}  // namespace pelorin
