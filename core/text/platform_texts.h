#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/enum_names.h"

// The flavour names below include "linux", which GNU dialects of C++ define
// as a macro; the project builds with standard C++ (no compiler extensions).
#ifdef linux
#error \
    "build without GNU extensions (CMAKE_CXX_EXTENSIONS OFF): the macro linux hides a flavour name"
#endif

namespace pelorin {

enum class CheckKind : std::uint8_t;
enum class ProfileKind : std::uint8_t;

// The texts whose wording depends on the platform: what the privileged
// program is called (the service on Linux, the helper on macOS), where
// passwords and keys are kept (the secret store, Keychain), what the device is
// (computer, Mac, phone), and the WireGuard pieces some checks look at. Every
// text is resolved at once in the current language. The programs here always
// use the Linux flavour (`current()`); the others keep their wording for
// settings and logs that come from other platforms.
struct PlatformTexts {
  enum class Flavor : std::uint8_t { macOS, linux, windows, iOS };

  // What an unavailable password or key means for a connection: the state
  // (for the watchdog's result) and what the engine waits for (its action).
  struct MissingSecret {
    std::string state;
    std::string waiting;
    friend bool operator==(const MissingSecret&, const MissingSecret&) = default;
  };

  Flavor flavor = Flavor::linux;

  static constexpr PlatformTexts current() { return PlatformTexts{Flavor::linux}; }
  // "macOS", "linux", "windows" or "iOS"; any other text makes no flavour.
  static std::string_view code(Flavor flavor);
  static std::optional<Flavor> flavorFromCode(std::string_view code);

  // Messages about the service and the secret store; each inserts `detail`.
  std::string serviceNoAnswer(std::string_view detail) const;
  std::string protocolMismatch(std::string_view serviceVersion) const;
  std::string settingsRejected(std::string_view detail) const;
  std::string secretsRejected(std::string_view detail) const;
  std::string secretRejected(std::string_view detail) const;
  std::string savedButSettingsRejected(std::string_view detail) const;
  std::string importRejected(std::string_view detail) const;  // the detail starts a new line
  std::string importNoAnswer(std::string_view detail) const;
  std::string secretsNotLoaded(std::string_view detail) const;
  std::string secretsNotSaved(std::string_view detail) const;

  // Messages of the engine.
  std::string openfortivpnNotStarted(std::string_view detail) const;
  MissingSecret exitKeyMissing() const;
  MissingSecret passwordMissing() const;
  // The session's address, the device's new address and its interface.
  std::string sessionAddressChanged(std::string_view sessionAddress, std::string_view newAddress,
                                    std::string_view interfaceName) const;

  // Texts of the exit forms.
  std::string exitKeysUnavailable() const;
  std::string exitNotAddedHint() const;
  std::string maskingOffHint() const;

  // Lines of the exit-server setup script: the device is a computer on Linux
  // and Windows, a Mac on macOS and a phone on iOS.
  std::string scriptRerunComment() const;
  std::string scriptAddressComment() const;
  std::string scriptAddressPrompt() const;

  // The title and the failure text of a periodic check in this platform's
  // words; defined with the checks themselves (core/config).
  std::string checkTitle(CheckKind check, ProfileKind kind) const;
  std::string checkFailureText(CheckKind check, ProfileKind kind) const;

  friend bool operator==(const PlatformTexts&, const PlatformTexts&) = default;

 private:
  bool isMac() const { return flavor == Flavor::macOS; }
};

template <>
struct EnumNames<PlatformTexts::Flavor> {
  static constexpr std::array<std::string_view, 4> names{"macOS", "linux", "windows", "iOS"};
};

}  // namespace pelorin
