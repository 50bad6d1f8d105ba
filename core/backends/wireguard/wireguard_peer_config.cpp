/*
 * Turns one peer configuration into the two texts that WireGuard takes: the INI form with base64
 * keys and the key=value form of its userspace interface with hex keys. Both refuse the whole
 * configuration, giving nothing, when a key doesn't decode or a number is out of range. The other
 * half keeps secrets out of messages: keyTexts collects the forms in which the secret keys can
 * appear, and hideKeys replaces them in a given text.
 */
#include <algorithm>

#include "core/base/text_trimming.h"
#include "core/crypto/base64.h"
#include "core/crypto/hex.h"
#include "core/crypto/secure_random.h"
#include "core/crypto/wireguard_key.h"
#include "core/platform/wireguard_driving.h"

namespace pelorin {

namespace {

// The canonical text of a key, none when it is not one.
std::optional<std::string> canonicalKey(const std::string& text) {
  std::optional<Bytes> bytes = WireGuardKey::decode(text);
  if (!bytes) return std::nullopt;
  std::string canonical = base64Encode(*bytes);
  // The raw bytes are wiped once encoded; the returned text is the caller's to look after.
  secureWipe(*bytes);
  return canonical;
}

// Adds base64 and hex, as the two configuration texts use one each. Text that is no valid key is
// added trimmed, so that a mistyped key is hidden too; blank text adds nothing.
void addKeyTexts(const std::string& key, std::vector<std::string>& texts) {
  if (std::optional<Bytes> bytes = WireGuardKey::decode(key)) {
    texts.push_back(base64Encode(*bytes));
    texts.push_back(hexLower(*bytes));
    secureWipe(*bytes);
    return;
  }
  std::string trimmed(trimText(key, Trim::whitespace));
  if (!trimmed.empty()) texts.push_back(std::move(trimmed));
}

}  // namespace

std::optional<std::string> WireGuardPeerConfig::setconfText(const WireGuardPeerConfig& config) {
  const std::optional<std::string> privateKey = canonicalKey(config.privateKey);
  const std::optional<std::string> publicKey = canonicalKey(config.serverPublicKey);
  if (!privateKey || !publicKey) return std::nullopt;
  std::optional<std::string> presharedKey;
  if (config.presharedKey) {
    presharedKey = canonicalKey(*config.presharedKey);
    // A missing preshared key is fine, but one that is given and invalid must not be dropped
    // silently.
    if (!presharedKey) return std::nullopt;
  }
  if (config.port < 1 || config.port > 65535) return std::nullopt;
  // Zero is allowed here, unlike for the ports: it turns keepalives off.
  if (config.persistentKeepalive < 0 || config.persistentKeepalive > 65535) return std::nullopt;
  if (config.listenPort && (*config.listenPort < 1 || *config.listenPort > 65535))
    return std::nullopt;

  std::string text = "[Interface]\nPrivateKey = " + *privateKey + "\n";
  if (config.listenPort) text += "ListenPort = " + std::to_string(*config.listenPort) + "\n";
  text += "\n[Peer]\nPublicKey = " + *publicKey + "\n";
  if (presharedKey) text += "PresharedKey = " + *presharedKey + "\n";
  text += "Endpoint = " + config.endpoint.text() + ":" + std::to_string(config.port) + "\n";
  text += "PersistentKeepalive = " + std::to_string(config.persistentKeepalive) + "\n";
  text += "AllowedIPs = 0.0.0.0/0\n";
  return text;
}

std::optional<std::string> WireGuardPeerConfig::uapiSetText(const WireGuardPeerConfig& config) {
  if (config.port < 1 || config.port > 65535) return std::nullopt;
  if (config.persistentKeepalive < 0 || config.persistentKeepalive > 65535) return std::nullopt;
  if (config.listenPort && (*config.listenPort < 1 || *config.listenPort > 65535))
    return std::nullopt;
  // Decoded after the range checks, so those can return with no key bytes to wipe; from here on a
  // return calls wipe first.
  std::optional<Bytes> privateKey = WireGuardKey::decode(config.privateKey);
  std::optional<Bytes> publicKey = WireGuardKey::decode(config.serverPublicKey);
  std::optional<Bytes> presharedKey;
  if (config.presharedKey) presharedKey = WireGuardKey::decode(*config.presharedKey);
  const auto wipe = [&] {
    for (std::optional<Bytes>* key : {&privateKey, &publicKey, &presharedKey}) {
      if (*key) secureWipe(**key);
    }
  };
  if (!privateKey || !publicKey || (config.presharedKey && !presharedKey)) {
    wipe();
    return std::nullopt;
  }
  // Reserved as a whole, so that no shorter copy of the key is left behind
  // by a growing buffer.
  std::string text;
  // Three keys of 64 digits make 192, and the other text comes to roughly 210 at its longest, so
  // 512 is enough.
  text.reserve(512);
  const auto appendHex = [&text](const Bytes& key) {
    std::string digits = hexLower(key);
    text += digits;
    secureWipe(digits);
  };
  text += "set=1\nprivate_key=";
  appendHex(*privateKey);
  // Port 0 leaves the choice to WireGuard; the INI form omits the line instead.
  text += "\nlisten_port=" + std::to_string(config.listenPort.value_or(0));
  text += "\nfwmark=0\nreplace_peers=true\npublic_key=";
  appendHex(*publicKey);
  if (presharedKey) {
    text += "\npreshared_key=";
    appendHex(*presharedKey);
  }
  text += "\nendpoint=" + config.endpoint.text() + ":" + std::to_string(config.port);
  text += "\npersistent_keepalive_interval=" + std::to_string(config.persistentKeepalive);
  // The empty line at the end closes the request in this protocol.
  text += "\nreplace_allowed_ips=true\nallowed_ip=0.0.0.0/0\n\n";
  wipe();
  return text;
}

// The public key is left out, as it is no secret.
std::vector<std::string> WireGuardPeerConfig::keyTexts(const WireGuardPeerConfig& config) {
  std::vector<std::string> texts;
  addKeyTexts(config.privateKey, texts);
  if (config.presharedKey) addKeyTexts(*config.presharedKey, texts);
  return texts;
}

std::string WireGuardPeerConfig::hideKeys(const std::string& text,
                                          const std::vector<std::string>& keys) {
  std::vector<std::string_view> order;
  for (const std::string& key : keys) {
    // An empty key would match everywhere with length 0, and the loop below would never advance.
    if (!key.empty()) order.push_back(key);
  }
  // Longest first, for keys that begin alike: with "ab" and "abcd", "xabcdy" becomes "x***y" and
  // not "x***cdy".
  std::stable_sort(order.begin(), order.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  if (order.empty()) return text;
  std::string result;
  result.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::string_view rest = std::string_view(text).substr(at);
    const auto found = std::find_if(order.begin(), order.end(),
                                    [&](std::string_view key) { return rest.starts_with(key); });
    if (found != order.end()) {
      result += "***";
      at += found->size();
    } else {
      result += text[at];
      ++at;
    }
  }
  return result;
}

}  // namespace pelorin
