/*
 * Words messages for a platform by choosing between complete patterns and passing the chosen one
 * to tr() with its values. Status and error texts ask isMac(), so macOS speaks of the helper and
 * Keychain while Linux, Windows and iOS share the service and the secret store. The setup script
 * lines switch on the flavour instead, because there the phone has its own wording too. Nothing is
 * cached here: the same object gives another string once the current language changes.
 */
#include "core/text/platform_texts.h"

#include "core/text/l10n.h"

namespace pelorin {

std::string_view PlatformTexts::code(Flavor flavor) {
  return nameOf(flavor);
}

// The match is exact, case included: "linux" gives Flavor::linux, while "Linux" and "macos" give
// nullopt, so callers have to handle the empty result.
std::optional<PlatformTexts::Flavor> PlatformTexts::flavorFromCode(std::string_view code) {
  return enumFromName<Flavor>(code);
}

// Each branch holds a whole sentence because the Russian verb agrees with its subject ("Помощник
// не ответил", "Служба не ответила"); swapping the noun alone would break the grammar. The pattern
// is also the lookup key, so an edit here needs the same edit in the translation table.
std::string PlatformTexts::serviceNoAnswer(std::string_view detail) const {
  return isMac() ? tr("Помощник не ответил: %@", detail) : tr("Служба не ответила: %@", detail);
}

// The advice differs along with the noun: macOS is told to update the helper, the other flavours
// to update Pelorin.
std::string PlatformTexts::protocolMismatch(std::string_view serviceVersion) const {
  return isMac() ? tr("Помощник %@ говорит на другой версии протокола. Обновите помощника.",
                      serviceVersion)
                 : tr("Служба Пелорина %@ говорит на другой версии протокола. Обновите Пелорин.",
                      serviceVersion);
}

std::string PlatformTexts::settingsRejected(std::string_view detail) const {
  return isMac() ? tr("Помощник не принял настройки: %@", detail)
                 : tr("Служба не приняла настройки: %@", detail);
}

std::string PlatformTexts::secretsRejected(std::string_view detail) const {
  return isMac() ? tr("Помощник не принял пароли и ключи: %@", detail)
                 : tr("Служба не приняла пароли и ключи: %@", detail);
}

std::string PlatformTexts::secretRejected(std::string_view detail) const {
  return isMac() ? tr("Помощник не принял пароль или ключ: %@", detail)
                 : tr("Служба не приняла пароль или ключ: %@", detail);
}

std::string PlatformTexts::savedButSettingsRejected(std::string_view detail) const {
  return isMac() ? tr("Сохранено, но помощник не принял настройки: %@", detail)
                 : tr("Сохранено, но служба не приняла настройки: %@", detail);
}

// The line break belongs to the key, so the table entry must carry it too.
std::string PlatformTexts::importRejected(std::string_view detail) const {
  return isMac() ? tr("Помощник не принял файл, текущие настройки не изменились:\n%@", detail)
                 : tr("Служба не приняла файл, текущие настройки не изменились:\n%@", detail);
}

std::string PlatformTexts::importNoAnswer(std::string_view detail) const {
  return isMac() ? tr("Помощник не ответил, текущие настройки не изменились: %@", detail)
                 : tr("Служба не ответила, текущие настройки не изменились: %@", detail);
}

std::string PlatformTexts::secretsNotLoaded(std::string_view detail) const {
  return isMac() ? tr("Связка ключей не отдала пароли и ключи: %@", detail)
                 : tr("Хранилище секретов не отдало пароли и ключи: %@", detail);
}

std::string PlatformTexts::secretsNotSaved(std::string_view detail) const {
  return isMac() ? tr("Связка ключей не сохранила пароли и ключи: %@", detail)
                 : tr("Хранилище секретов не сохранило пароли и ключи: %@", detail);
}

std::string PlatformTexts::openfortivpnNotStarted(std::string_view detail) const {
  return isMac() ? tr("Помощник не запустил openfortivpn. Исправьте подключение в настройках "
                      "Пелорина: %@",
                      detail)
                 : tr("Служба не запустила openfortivpn. Исправьте подключение в настройках "
                      "Пелорина: %@",
                      detail);
}

// Both fields come from one branch, so state and waiting describe the same platform.
PlatformTexts::MissingSecret PlatformTexts::exitKeyMissing() const {
  if (isMac()) return {tr("у помощника нет приватного ключа"), tr("ждём ключ из Связки ключей")};
  return {tr("у службы нет приватного ключа"), tr("ждём ключ из хранилища секретов")};
}

PlatformTexts::MissingSecret PlatformTexts::passwordMissing() const {
  if (isMac()) return {tr("у помощника нет пароля"), tr("ждём пароль из Связки ключей")};
  return {tr("у службы нет пароля"), tr("ждём пароль из хранилища секретов")};
}

std::string PlatformTexts::sessionAddressChanged(std::string_view sessionAddress,
                                                 std::string_view newAddress,
                                                 std::string_view interfaceName) const {
  // Values fill the placeholders from left to right: old address, new address, interface. All
  // three are strings, so a swapped pair would still compile.
  return isMac() ? tr("сессия FortiGate открыта с %@, а у Mac теперь %@ (%@)", sessionAddress,
                      newAddress, interfaceName)
                 : tr("сессия FortiGate открыта с %@, а у компьютера теперь %@ (%@)",
                      sessionAddress, newAddress, interfaceName);
}

std::string PlatformTexts::exitKeysUnavailable() const {
  return isMac() ? tr("Связка ключей не отдала ключи этого выхода")
                 : tr("Хранилище секретов не отдало ключи этого выхода");
}

std::string PlatformTexts::exitNotAddedHint() const {
  // Adjacent literals join before tr() sees them. Where they are split does not matter, but the
  // space at a seam does: without it two words run together and the key changes.
  return isMac() ? tr("Этот Mac ещё не добавлен на VPS. Пелорин сам создаст ключ и выберет "
                      "свободный адрес в "
                      "туннеле: нужен только пароль root от сервера.")
                 : tr("Этот компьютер ещё не добавлен на VPS. Пелорин сам создаст ключ и выберет "
                      "свободный адрес "
                      "в туннеле: нужен только пароль root от сервера.");
}

// No branch on the flavour: the text names neither the device nor the service.
std::string PlatformTexts::maskingOffHint() const {
  return tr(
      "Пакеты на проводе не похожи на WireGuard, и операторы их не обрывают. Без маскировки "
      "быстрее. "
      "После переключения выполните скрипт для VPS: он переведёт сервер в новый режим.");
}

std::string PlatformTexts::scriptRerunComment() const {
  switch (flavor) {
    case Flavor::macOS:
      // The leading "#" is part of the key and keeps the line a comment in the script, so a
      // translation has to keep it.
      return tr("# Повторный запуск дописывает этот Mac и не удаляет остальные peer.");
    case Flavor::iOS:
      return tr("# Повторный запуск дописывает этот телефон и не удаляет остальные peer.");
    // Linux and Windows leave the switch for the computer wording below. With no default label, a
    // compiler that warns about unhandled enumerators can point here when a flavour is added.
    case Flavor::linux:
    case Flavor::windows:
      break;
  }
  return tr("# Повторный запуск дописывает этот компьютер и не удаляет остальные peer.");
}

std::string PlatformTexts::scriptAddressComment() const {
  switch (flavor) {
    case Flavor::macOS:
      return tr("# Адрес этого Mac в туннеле скрипт выбирает сам: свободный в подсети сервера.");
    case Flavor::iOS:
      return tr(
          "# Адрес этого телефона в туннеле скрипт выбирает сам: свободный в подсети сервера.");
    case Flavor::linux:
    case Flavor::windows:
      break;
  }
  return tr("# Адрес этого компьютера в туннеле скрипт выбирает сам: свободный в подсети сервера.");
}

std::string PlatformTexts::scriptAddressPrompt() const {
  switch (flavor) {
    case Flavor::macOS:
      return tr("Адрес этого Mac в туннеле (впишите в Пелорин, если он не подставился сам):");
    case Flavor::iOS:
      return tr("Адрес этого телефона в туннеле (впишите в Пелорин, если он не подставился сам):");
    case Flavor::linux:
    case Flavor::windows:
      break;
  }
  return tr("Адрес этого компьютера в туннеле (впишите в Пелорин, если он не подставился сам):");
}

}  // namespace pelorin
