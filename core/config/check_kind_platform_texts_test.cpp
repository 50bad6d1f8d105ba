/*
 * Verifies where the platform wording of the watchdog checks departs from their general wording,
 * and where it falls back to it. Both tests switch the language to Russian first, because the
 * expected literals are the Russian texts. The Linux expectations go through
 * PlatformTexts::current() and so assume that Linux is the current flavour; the Windows and macOS
 * ones name their flavour.
 */
#include <gtest/gtest.h>

#include "core/config/check_kind.h"
#include "core/text/language_scope.h"
#include "core/text/platform_texts.h"

namespace pelorin::check_kind_platform_texts_test {
namespace {

// Picks the flavour by hand, so Windows and macOS wording can be checked on another system.
PlatformTexts flavored(PlatformTexts::Flavor flavor) {
  return PlatformTexts{flavor};
}

TEST(PlatformCheckTexts, LinuxNamesItsOwnPieces) {
  LanguageScope russian(AppLanguage::ru);
  PlatformTexts onLinux = PlatformTexts::current();
  // Only the exit kind gets the WireGuard interface name; an internal connection keeps the general
  // title.
  EXPECT_EQ(onLinux.checkTitle(CheckKind::tunnelInterface, ProfileKind::internal),
            title(CheckKind::tunnelInterface, ProfileKind::internal));
  EXPECT_EQ(onLinux.checkTitle(CheckKind::tunnelInterface, ProfileKind::exit),
            "Интерфейс pelorin-wg");
  EXPECT_EQ(onLinux.checkTitle(CheckKind::resolverFiles, ProfileKind::internal),
            "Настройки DNS доменов");
  EXPECT_EQ(onLinux.checkTitle(CheckKind::process, ProfileKind::exit), "Туннель WireGuard в ядре");
  EXPECT_EQ(
      flavored(PlatformTexts::Flavor::windows).checkTitle(CheckKind::process, ProfileKind::exit),
      "Служба туннеля WireGuard");
  // macOS returns before any replacement is considered, so even the exit tunnel keeps the general
  // title.
  EXPECT_EQ(
      flavored(PlatformTexts::Flavor::macOS).checkTitle(CheckKind::process, ProfileKind::exit),
      title(CheckKind::process, ProfileKind::exit));
  EXPECT_EQ(flavored(PlatformTexts::Flavor::macOS)
                .checkTitle(CheckKind::resolverFiles, ProfileKind::internal),
            "Файлы resolver");
}

TEST(PlatformCheckTexts, FailureTextsFallBackToTheChecksOwn) {
  LanguageScope russian(AppLanguage::ru);
  PlatformTexts onLinux = PlatformTexts::current();
  // session has no case in the switch and falls through for each kind, while exitDNS is replaced
  // without looking at the kind.
  for (ProfileKind kind : allCases<ProfileKind>()) {
    EXPECT_EQ(onLinux.checkFailureText(CheckKind::session, kind),
              failureText(CheckKind::session, kind));
    EXPECT_EQ(onLinux.checkFailureText(CheckKind::exitDNS, kind),
              "ретранслятор на 127.0.0.1 не отвечает, а система смотрит в него");
  }
  EXPECT_EQ(onLinux.checkFailureText(CheckKind::process, ProfileKind::internal),
            failureText(CheckKind::process, ProfileKind::internal));
  EXPECT_EQ(onLinux.checkFailureText(CheckKind::process, ProfileKind::exit),
            "интерфейса WireGuard нет, пока выход должен быть включён");
  EXPECT_EQ(flavored(PlatformTexts::Flavor::windows)
                .checkFailureText(CheckKind::process, ProfileKind::exit),
            "службы туннеля WireGuard нет, пока выход должен быть включён");
  // The general text says "Mac" where the other flavours say "система".
  EXPECT_EQ(flavored(PlatformTexts::Flavor::macOS)
                .checkFailureText(CheckKind::exitDNS, ProfileKind::exit),
            "ретранслятор на 127.0.0.1 не отвечает, а Mac смотрит в него");
}

}  // namespace
}  // namespace pelorin::check_kind_platform_texts_test
