/*
 * Keeps one record as an item of the desktop secret service by running secret-tool and turning its
 * exit code and error output into a record, "none" or a VaultError. Each operation puts its verb
 * before the same attribute list and goes through run, which applies the time limit. Reading is
 * the delicate part: a lookup that finds nothing is followed by a search, so a locked item is not
 * mistaken for a missing one. Failed runs get their wording from failureText.
 */
#include "agent/secrets/secret_tool_blob.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "agent/secrets/vault_error.h"
#include "core/base/text_trimming.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// The limit holds for each run, so a read that needs both a lookup and a search can take twice as
// long.
constexpr double kSecretToolSeconds = 60;

std::string trimmedToolDetail(const std::string& text) {
  return std::string(trimText(text, Trim::whitespace));
}

// Lowercasing lets "D-Bus" and "DBus" match alike. The unsigned char parameter matters:
// std::tolower is undefined for negative values, which bytes of UTF-8 text can be as plain char.
bool mentionsBus(const std::string& detail) {
  std::string lowered = detail;
  std::ranges::transform(lowered, lowered.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered.find("org.freedesktop.secrets") != std::string::npos ||
         lowered.find("dbus") != std::string::npos || lowered.find("d-bus") != std::string::npos;
}

// The line comes back untrimmed. A text with nothing but blank lines comes back whole.
std::string firstNonEmptyLine(const std::string& detail) {
  std::size_t start = 0;
  while (start <= detail.size()) {
    const std::size_t end = detail.find('\n', start);
    const std::string line = detail.substr(start, end == std::string::npos ? end : end - start);
    if (!trimmedToolDetail(line).empty()) return line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return detail;
}

}  // namespace

SecretToolBlob::SecretToolBlob(std::shared_ptr<InputCommandRunning> runner, std::string executable,
                               const std::vector<std::pair<std::string, std::string>>& attributes,
                               std::string label, double timeoutSeconds)
    : runner_(std::move(runner)),
      executable_(std::move(executable)),
      label_(std::move(label)),
      timeout_(timeoutSeconds) {
  // Flattened to the order the tool expects on its command line: service pelorin kind secrets.
  for (const auto& [name, value] : attributes) {
    attributes_.push_back(name);
    attributes_.push_back(value);
  }
}

std::shared_ptr<SecretToolBlob> SecretToolBlob::connectionSecrets(
    std::shared_ptr<InputCommandRunning> runner, std::string executable) {
  return std::make_shared<SecretToolBlob>(
      std::move(runner), std::move(executable),
      std::vector<std::pair<std::string, std::string>>{{"service", "pelorin"}, {"kind", "secrets"}},
      "Pelorin: passwords and keys of connections", kSecretToolSeconds);
}

std::shared_ptr<SecretToolBlob> SecretToolBlob::deviceRecord(
    std::shared_ptr<InputCommandRunning> runner, std::string executable) {
  return std::make_shared<SecretToolBlob>(
      std::move(runner), std::move(executable),
      std::vector<std::pair<std::string, std::string>>{{"service", "pelorin"}, {"kind", "device"}},
      "Pelorin: device key", kSecretToolSeconds);
}

// The pointer decides, not the content: an empty string is still passed as input, null means a run
// without any.
CommandResult SecretToolBlob::run(std::vector<std::string> arguments, const std::string* input) {
  if (input) return runner_->runWithInput(executable_, arguments, *input, timeout_);
  return runner_->run(executable_, arguments, timeout_);
}

std::string SecretToolBlob::failureText(int status, const std::string& errorOutput,
                                        double timeoutSeconds) {
  // Fractions are cut off, so 60.9 is shown as 60 and 0.5 as 0. Infinite or NaN limits become 0
  // because they cannot be converted to an integer.
  if (status == -2) {
    const double whole = std::isfinite(timeoutSeconds) ? std::max(0.0, timeoutSeconds) : 0;
    return tr(
        "служба секретов не ответила за %@ с: возможно, она ждёт, пока вы разблокируете связку "
        "ключей",
        std::to_string(static_cast<long long>(whole)));
  }
  if (status == -1) return tr("secret-tool не найден: установите пакет libsecret-tools");
  const std::string detail = trimmedToolDetail(errorOutput);
  // Must come before the general refusal below, which would otherwise show the tool's whole output
  // instead of telling the user that the session has no service.
  if (mentionsBus(detail)) {
    return tr("служба секретов недоступна в этом сеансе (%@)", firstNonEmptyLine(detail));
  }
  if (!detail.empty()) return tr("служба секретов отказала: %@", detail);
  return tr("secret-tool завершился с кодом %@", std::to_string(status));
}

// "None" lets a caller treat the record as absent and write a new one, so it is returned only when
// the tool's answers show that; any doubt throws.
std::optional<Bytes> SecretToolBlob::read() {
  std::vector<std::string> lookup{"lookup"};
  lookup.insert(lookup.end(), attributes_.begin(), attributes_.end());
  const CommandResult found = run(lookup, nullptr);
  if (found.status == 0) {
    std::string secret = found.output;
    while (!secret.empty() && secret.back() == '\n') secret.pop_back();
    // Only line feeds are stripped, so other trailing whitespace stays part of the record.
    if (secret.empty()) return std::nullopt;
    return toBytes(secret);
  }
  // Exit code 1 with a blank error output is the tool's plain "not found" and the only result that
  // goes on to the search.
  if (found.status != 1 || !trimmedToolDetail(found.errorOutput).empty()) {
    throw VaultError::unavailable(failureText(found.status, found.errorOutput, timeout_));
  }
  // Nothing unlocked answered: an item that exists in a locked keyring is
  // still found by a search.
  std::vector<std::string> search{"search", "--all"};
  search.insert(search.end(), attributes_.begin(), attributes_.end());
  const CommandResult check = run(search, nullptr);
  if (check.status == 0) {
    // Exit code 0 with no output at all also means that nothing matched. Text on either stream
    // counts as a found item that the lookup could not hand out.
    if (check.output.empty() && check.errorOutput.empty()) return std::nullopt;
    throw VaultError::unavailable(
        tr("запись в службе секретов есть, но связка ключей заблокирована или отказала в "
           "доступе: разблокируйте её и повторите"));
  }
  if (check.status == 1 && trimmedToolDetail(check.errorOutput).empty()) return std::nullopt;
  throw VaultError::unavailable(failureText(check.status, check.errorOutput, timeout_));
}

void SecretToolBlob::write(std::span<const std::uint8_t> bytes) {
  // Checked before the run, because a cut record would be stored without an error: 8000 bytes
  // pass, 8001 throw.
  if (bytes.size() > kMaxRecordBytes) {
    throw VaultError::unavailable(
        tr("запись (%@ байт) не помещается в secret-tool: он обрезает секрет на 8 КиБ. Уменьшите "
           "число подключений или храните секреты в файле (--secrets-file)",
           std::to_string(bytes.size())));
  }
  std::vector<std::string> store{"store", "--label=" + label_};
  store.insert(store.end(), attributes_.begin(), attributes_.end());
  // The record travels on standard input and not among the arguments, which other processes can
  // list.
  const std::string input = toString(bytes);
  const CommandResult result = run(store, &input);
  if (result.status != 0)
    throw VaultError::unavailable(failureText(result.status, result.errorOutput, timeout_));
}

std::string SecretToolBlob::setAside() {
  throw VaultError::unavailable(
      tr("запись в службе секретов повреждена и не может быть отложена: удалите её командой "
         "secret-tool clear service pelorin"));
}

void SecretToolBlob::clear() {
  std::vector<std::string> clear{"clear"};
  clear.insert(clear.end(), attributes_.begin(), attributes_.end());
  const CommandResult result = run(clear, nullptr);
  if (result.status != 0)
    throw VaultError::unavailable(failureText(result.status, result.errorOutput, timeout_));
}

}  // namespace pelorin
