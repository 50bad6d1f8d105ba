/*
 * Checks a client password or an exit's WireGuard keys and returns the translated text of the
 * first problem found, or no value when the input passes.
 */
#include "core/engine/secrets_checks.h"

#include "core/crypto/wireguard_key.h"
#include "core/forti/forti_config_builder.h"
#include "core/text/l10n.h"

namespace pelorin::SecretsChecks {

namespace {

std::string replacedWord(std::string text, std::string_view word, std::string_view by) {
  if (word == by) return text;
  // The search resumes after the inserted text, so a replacement that itself contains the word
  // cannot loop forever.
  for (std::size_t at = text.find(word); at != std::string::npos;
       at = text.find(word, at + by.size()))
    text.replace(at, word.size(), by);
  return text;
}

}  // namespace

std::optional<std::string> passwordProblem(std::string_view password, std::string_view clientName) {
  if (!password.empty() && password.size() <= kMaxPasswordBytes &&
      !FortiConfigBuilder::hasControlCharacters(password))
    return std::nullopt;
  std::string text =
      tr("Пароль нельзя передать openfortivpn: он пуст, в нём перевод строки или он длиннее %@ "
         "байт",
         std::to_string(kMaxPasswordBytes));
  // The name is swapped in after translation, so the message stays a fixed key for tr.
  return replacedWord(std::move(text), "openfortivpn", clientName);
}

std::optional<std::string> exitKeysProblem(const ExitSecrets& secrets,
                                           bool allowMissingPrivateKey) {
  // The flag excuses only an empty key; a malformed one still fails.
  const bool privateKeyMissing = allowMissingPrivateKey && secrets.privateKey.empty();
  if (!privateKeyMissing && !WireGuardKey::isValid(secrets.privateKey))
    return tr("Приватный ключ WireGuard неверный");
  if (!secrets.presharedKey.empty() && !WireGuardKey::isValid(secrets.presharedKey))
    return tr("Общий ключ WireGuard неверный");
  return std::nullopt;
}

}  // namespace pelorin::SecretsChecks
