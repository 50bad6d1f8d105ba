#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/hasher.h"
#include "core/config/exit_profile.h"
#include "core/config/pelorin_configuration.h"
#include "core/config/secrets_bundle.h"
#include "core/drafts/wireguard_server_script_result.h"
#include "core/importing/exit_import.h"
#include "core/validation/validation_issue.h"

namespace pelorin {

// The form of an exit while it is edited: the exit, its keys as typed, and
// its DNS servers as one line of text (the exit's own list is not used
// meanwhile).
struct ExitDraft {
  // What applying the exit-server script's output changed in the draft.
  struct ScriptApplication {
    bool addressChanged = false;    // the tunnel address became the one the script chose
    bool serverKeyChanged = false;  // the server key became the one the script printed
    bool hostFilled = false;        // the empty VPS address became the host the script ran on
    bool maskRecorded = false;      // the server's masking state went into `vpsMask`
    bool maskAdopted = false;       // the exit's own `mask` followed the server
    bool portAdopted = false;       // the port became the one the server already used
    friend bool operator==(const ScriptApplication&, const ScriptApplication&) = default;
  };

  ExitProfile profile;
  std::string privateKey;           // base64
  std::string presharedKey;         // base64 or empty
  std::string dnsText;              // "1.1.1.1, 1.0.0.1"
  bool secretsUnavailable = false;  // made without the stored keys, which could not be read
  bool isNew = false;
  bool synced = false;

  // A new exit with the given private key: a fresh id, port 51820, tunnel
  // address 10.66.66.2/32, DNS 1.1.1.1 and 1.0.0.1, MTU 1420, keepalive 25,
  // masking on.
  static ExitDraft blank(std::string privateKey);
  // The draft of a stored exit; without secrets both keys are empty and the
  // draft says the secrets were unavailable.
  static ExitDraft init(const ExitProfile& exit, const std::optional<ExitSecrets>& secrets,
                        bool isNew, bool synced);
  // A new exit from an exit code or a WireGuard text. `name` replaces the
  // import's name when given; `makePrivateKey` is called when the import
  // carries no private key. The import's excluded routes are not used.
  static ExitDraft fromImport(const ExitImport& import, const std::optional<std::string>& name,
                              const std::function<std::string()>& makePrivateKey);

  // The exit the form describes, in its stored form.
  ExitProfile normalizedExit() const;
  // The keys to store, trimmed of white space and line breaks; none when the
  // stored keys were unavailable.
  std::optional<ExitSecrets> secrets() const;
  // Whether saving keeps the stored private key: an existing exit whose
  // keys were read and whose private key field was emptied.
  bool keepsStoredPrivateKey() const;
  // What is wrong with the exit and its keys against the configuration. A
  // private key is not demanded where saving keeps the stored one.
  std::vector<ValidationIssue> issues(const PelorinConfiguration& configuration) const;

  // Takes over what the exit-server setup script reported, run on `host`.
  // A newly chosen tunnel address is always taken; with `full` also the
  // host (into an empty VPS address), the server key, the masking state and
  // the port, each under its own conditions.
  ScriptApplication applyScriptResult(const WireGuardServerScript::Result& result,
                                      std::string_view host, bool full);

  void hashInto(Hasher& hasher) const {
    hasher.add(profile)
        .add(privateKey)
        .add(presharedKey)
        .add(dnsText)
        .add(secretsUnavailable)
        .add(isNew)
        .add(synced);
  }
  friend bool operator==(const ExitDraft&, const ExitDraft&) = default;
};

// Texts about setting up an exit's server.
namespace ExitServerText {

// The note asking to run the server script again: when the masking the
// server was set up for is not known, or differs from the exit's own. None
// when the server is up to date.
std::optional<std::string> vpsScriptNote(const ExitProfile& exit);

}  // namespace ExitServerText
}  // namespace pelorin
