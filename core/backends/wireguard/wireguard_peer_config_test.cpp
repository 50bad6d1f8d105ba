/*
 * Pins the text forms made from one peer configuration: the `wg setconf` file, the control
 * socket's request, the list of key spellings to hide and the masking itself. Apart from the
 * hideKeys table, the tests take a fresh copy of the same valid peer() and change a few of its
 * fields, so an expected text differs from the plain one just where the change reaches. Both
 * writers give an empty optional for a configuration they refuse. The last test chains the calls:
 * the written text is masked with what keyTexts lists for the same configuration.
 */
#include <gtest/gtest.h>

#include "core/crypto/wireguard_key.h"
#include "core/platform/wireguard_driving.h"

namespace pelorin::wireguard_peer_config_test {
namespace {

const std::string kPrivate = "wIEKXQl10X9Pi2ui4WeCBLD46XTE+By6gpiumZG4pmo=";
const std::string kPublic = "11g4glk5HawYBnziBBUfts2D0YfC1n2XgIBMBdf0P0s=";
const std::string kPreshared = "lE8BxreBMRyGjzwBx0qBRwqmqFA4XI22qplGWYhaADI=";

// The initializers follow the order of the fields: private key, server's public key, preshared
// key, address, port, keepalive, listen port. A new field in between would shift the values behind
// it.
WireGuardPeerConfig peer() {
  return {kPrivate, kPublic, std::nullopt, IPv4Address::fromOctets(192, 0, 2, 7),
          51820,    25,      std::nullopt};
}

TEST(WireGuardPeerConfig, SetconfTextIsExactWithAndWithoutPresharedKey) {
  EXPECT_EQ(WireGuardPeerConfig::setconfText(peer()),
            "[Interface]\nPrivateKey = " + kPrivate + "\n\n[Peer]\nPublicKey = " + kPublic +
                "\nEndpoint = 192.0.2.7:51820\nPersistentKeepalive = 25\nAllowedIPs = 0.0.0.0/0\n");
  WireGuardPeerConfig withPSK = peer();
  withPSK.presharedKey = kPreshared;
  // A keepalive of 0 is still written as its own line, not left out. 65535 is the highest port
  // accepted.
  withPSK.persistentKeepalive = 0;
  withPSK.port = 65535;
  EXPECT_EQ(WireGuardPeerConfig::setconfText(withPSK),
            "[Interface]\nPrivateKey = " + kPrivate + "\n\n[Peer]\nPublicKey = " + kPublic +
                "\nPresharedKey = " + kPreshared +
                "\nEndpoint = 192.0.2.7:65535\nPersistentKeepalive = 0\nAllowedIPs = 0.0.0.0/0\n");
}

TEST(WireGuardPeerConfig, SetconfTextGivesTheListenPortWhenThereIsOne) {
  WireGuardPeerConfig config = peer();
  // Without a listen port the file has no ListenPort line, while the socket request below then
  // says listen_port=0.
  config.listenPort = 40123;
  EXPECT_EQ(WireGuardPeerConfig::setconfText(config),
            "[Interface]\nPrivateKey = " + kPrivate +
                "\nListenPort = 40123\n\n[Peer]\nPublicKey = " + kPublic +
                "\nEndpoint = 192.0.2.7:51820\nPersistentKeepalive = 25\nAllowedIPs = 0.0.0.0/0\n");
}

// The control socket's request, line for line what `wg setconf` sends for
// the same settings (keys as hexadecimal digits, no preshared line without
// a preshared key, port and mark reset, peers and allowed networks
// replaced).
TEST(WireGuardPeerConfig, UapiSetTextIsWhatWgSetconfSends) {
  // The same three keys in hexadecimal, 64 digits for 32 bytes. They are written out, so an error
  // in the conversion can't slip into the expected text as well.
  const std::string privateHex = "c0810a5d0975d17f4f8b6ba2e1678204b0f8e974c4f81cba8298ae9991b8a66a";
  const std::string publicHex = "d758388259391dac18067ce204151fb6cd83d187c2d67d9780804c05d7f43f4b";
  const std::string presharedHex =
      "944f01c6b781311c868f3c01c74a81470aa6a850385c8db6aa994659885a0032";
  struct Case {
    const char* what;
    // Lambdas without captures convert to this pointer. They can still use the key constants,
    // which have static storage.
    void (*change)(WireGuardPeerConfig&);
    // The parts of the request that vary. preshared holds a whole line with its line break, or
    // nothing, because the line is absent without a preshared key.
    std::string listenPort, preshared, endpoint, keepalive;
  };
  const Case cases[] = {
      {"plain", [](WireGuardPeerConfig&) {}, "0", "", "192.0.2.7:51820", "25"},
      {"preshared key, keepalive off, highest port",
       [](WireGuardPeerConfig& c) {
         c.presharedKey = kPreshared;
         c.persistentKeepalive = 0;
         c.port = 65535;
       },
       "0", "preshared_key=" + presharedHex + "\n", "192.0.2.7:65535", "0"},
      {"own listen port", [](WireGuardPeerConfig& c) { c.listenPort = 40123; }, "40123", "",
       "192.0.2.7:51820", "25"},
      {"keys with white space around them",
       [](WireGuardPeerConfig& c) {
         // White space around a key must not reach the request, where a stray line break would
         // split the line in two.
         c.privateKey = "  " + kPrivate + "\n";
         c.serverPublicKey = "\t" + kPublic + " \r\n";
         c.presharedKey = kPreshared + "\n";
       },
       "0", "preshared_key=" + presharedHex + "\n", "192.0.2.7:51820", "25"},
  };
  for (const Case& c : cases) {
    WireGuardPeerConfig config = peer();
    c.change(config);
    // The first of the two final line breaks ends the allowed_ip line, and the second makes the
    // empty line that closes a request.
    EXPECT_EQ(WireGuardPeerConfig::uapiSetText(config),
              "set=1\nprivate_key=" + privateHex + "\nlisten_port=" + c.listenPort +
                  "\nfwmark=0\nreplace_peers=true\npublic_key=" + publicHex + "\n" + c.preshared +
                  "endpoint=" + c.endpoint + "\npersistent_keepalive_interval=" + c.keepalive +
                  "\nreplace_allowed_ips=true\nallowed_ip=0.0.0.0/0\n\n")
        << c.what;
  }
}

// Compares two written texts instead of a literal; the exact wording is pinned by the first test.
TEST(WireGuardPeerConfig, SetconfTextWritesKeysCanonically) {
  WireGuardPeerConfig loose = peer();
  loose.privateKey = "  " + kPrivate + "\n";
  loose.serverPublicKey = "\t" + kPublic + " \r\n";
  loose.presharedKey = kPreshared + "\n";
  WireGuardPeerConfig exact = peer();
  exact.presharedKey = kPreshared;
  EXPECT_EQ(WireGuardPeerConfig::setconfText(loose), WireGuardPeerConfig::setconfText(exact));
}

TEST(WireGuardPeerConfig, SetconfTextRefusesWhatWgWouldMisread) {
  struct Case {
    const char* what;
    void (*change)(WireGuardPeerConfig&);
  };
  // The numbers lie just outside the ranges: 1 to 65535 for ports, 0 to 65535 for the keepalive.
  // The 31-byte key has the usual 44 characters: 40 of them give 30 bytes and "AA==" one more, so
  // a check of the length alone would let it pass. An empty preshared key is refused and not taken
  // for a missing one.
  const Case cases[] = {
      {"43-character private key", [](WireGuardPeerConfig& c) { c.privateKey.pop_back(); }},
      {"45-character public key", [](WireGuardPeerConfig& c) { c.serverPublicKey += "A"; }},
      {"star in the key", [](WireGuardPeerConfig& c) { c.privateKey[3] = '*'; }},
      {"key of 31 bytes",
       [](WireGuardPeerConfig& c) { c.privateKey = std::string(40, 'A') + "AA=="; }},
      {"line break inside the key",
       [](WireGuardPeerConfig& c) {
         // Puts the line break in place of character 20, so the length stays 44. White space is
         // dropped around a key, not inside it.
         c.serverPublicKey = kPublic.substr(0, 20) + "\n" + kPublic.substr(21);
       }},
      {"invalid preshared key", [](WireGuardPeerConfig& c) { c.presharedKey = "abc"; }},
      {"empty preshared key", [](WireGuardPeerConfig& c) { c.presharedKey = ""; }},
      {"port 0", [](WireGuardPeerConfig& c) { c.port = 0; }},
      {"port 65536", [](WireGuardPeerConfig& c) { c.port = 65536; }},
      {"negative keepalive", [](WireGuardPeerConfig& c) { c.persistentKeepalive = -1; }},
      {"keepalive 65536", [](WireGuardPeerConfig& c) { c.persistentKeepalive = 65536; }},
      {"listen port 0", [](WireGuardPeerConfig& c) { c.listenPort = 0; }},
      {"listen port 65536", [](WireGuardPeerConfig& c) { c.listenPort = 65536; }},
  };
  for (const Case& c : cases) {
    WireGuardPeerConfig config = peer();
    c.change(config);
    // Both writers must refuse the same configurations, whichever of them is used.
    EXPECT_FALSE(WireGuardPeerConfig::setconfText(config)) << c.what;
    EXPECT_FALSE(WireGuardPeerConfig::uapiSetText(config)) << c.what;
  }
}

TEST(WireGuardPeerConfig, KeyTextsNameEverySecretFormButNotThePublicKey) {
  WireGuardPeerConfig config = peer();
  config.privateKey = " " + kPrivate + "\n";
  config.presharedKey = kPreshared;
  // Each secret is listed without surrounding white space, first as written and then in
  // hexadecimal, since the setconf text uses one spelling and the socket request the other.
  EXPECT_EQ(WireGuardPeerConfig::keyTexts(config),
            (std::vector<std::string>{kPrivate, *WireGuardKey::hex(kPrivate), kPreshared,
                                      *WireGuardKey::hex(kPreshared)}));
  // A text that is no key has no hexadecimal form but is still listed, trimmed, so that it can be
  // hidden too. One of white space alone adds no entry.
  config.privateKey = "  not a key \n";
  config.presharedKey = " \n";
  EXPECT_EQ(WireGuardPeerConfig::keyTexts(config), (std::vector<std::string>{"not a key"}));
}

TEST(WireGuardPeerConfig, HideKeysReplacesEveryOccurrence) {
  const std::string hex = *WireGuardKey::hex(kPrivate);
  struct Case {
    std::string text;
    std::vector<std::string> keys;
    std::string hidden;
  };
  // Longer keys win over shorter ones: "aaaa" with "a" and "aa" gives two masks, 6 stars, where
  // "a" first would give 12. For the same reason a key whose first 10 digits are also listed
  // leaves no rest behind. Masks are not masked again: three stars become 9, the key after them
  // adds 3, together 12.
  const Case cases[] = {
      {"Key `" + kPrivate + "' and again " + kPrivate, {kPrivate}, "Key `***' and again ***"},
      {"private_key=" + hex + "ff", {kPrivate, hex}, "private_key=***ff"},
      {"0000" + hex, {hex.substr(0, 10), hex}, "0000***"},
      {"nothing to hide", {}, "nothing to hide"},
      {"empty entries are ignored", {"", ""}, "empty entries are ignored"},
      {"aaaa", {"a", "aa"}, "******"},
      {"***" + kPrivate, {"*", kPrivate}, std::string(12, '*')},
      {"", {kPrivate}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WireGuardPeerConfig::hideKeys(c.text, c.keys), c.hidden) << c.text;
}

TEST(WireGuardPeerConfig, HiddenTextsOfAConfigurationHoldNoSecret) {
  WireGuardPeerConfig config = peer();
  config.presharedKey = kPreshared;
  const std::string hidden = WireGuardPeerConfig::hideKeys(
      *WireGuardPeerConfig::setconfText(config), WireGuardPeerConfig::keyTexts(config));
  EXPECT_EQ(hidden.find(kPrivate), std::string::npos);
  EXPECT_EQ(hidden.find(kPreshared), std::string::npos);
  // The public key has to survive, which shows that the masking takes out the secrets and not the
  // whole text.
  EXPECT_NE(hidden.find(kPublic), std::string::npos);
}

}  // namespace
}  // namespace pelorin::wireguard_peer_config_test
