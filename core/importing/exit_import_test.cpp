/*
 * Tests the import of exit settings from both text formats, the field checks and the error texts
 * in Russian and English. Most cases go through ExitImport::parse, as a paste would; parseRecord
 * and parseWireGuard are called directly where incomplete fields must be seen before the checks
 * refuse them. Expected keys come from the same fixture set as the texts. Expectations outside a
 * LanguageScope are in Russian, and messages are compared as whole lists, so their order matters.
 */
#include "core/importing/exit_import.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/text/language_scope.h"
#include "testlab/lab_process.h"
#include "testlab/requirements.h"
#include "testlab/test_files.h"

namespace pelorin::exit_import_test {
namespace {

using Kind = ExitImportParseError::Kind;
using Texts = std::vector<std::string>;

std::string fixture(const std::string& name) {
  return testlab::fixtureText(name);
}

// Client private key, server public key and preshared key of the fixtures.
struct FixtureKeys {
  std::string client, server, preshared;
};

// Reads three words separated by white space, in the order client, server, preshared. A missing
// word leaves its field empty.
FixtureKeys fixtureKeys() {
  std::istringstream line(fixture("keys.txt"));
  FixtureKeys keys;
  line >> keys.client >> keys.server >> keys.preshared;
  return keys;
}

// Both helpers return a pointer into the given result, or null for the other alternative. The
// result must be a named variable that outlives the pointer.
const ExitImport* imported(const ExitImportResult& result) {
  return std::get_if<ExitImport>(&result);
}
const ExitImportParseError* failed(const ExitImportResult& result) {
  return std::get_if<ExitImportParseError>(&result);
}

// Gives the messages of an invalid result. Any other outcome gives a marker that matches no real
// message, so the comparison fails and shows what happened instead of reading through a null
// pointer.
Texts invalidMessages(std::string_view text) {
  const auto result = ExitImport::parse(text);
  if (!failed(result) || failed(result)->kind != Kind::invalid) return {"(not invalid)"};
  return failed(result)->messages;
}

TEST(ExitImport, ReadsARealWireGuardClientText) {
  const FixtureKeys keys = fixtureKeys();
  const std::string text = fixture("client.conf");
  const auto result = ExitImport::parse(text);
  // The text after << is evaluated only when the assertion fails. The result then holds the error,
  // so the pointer is not null.
  ASSERT_TRUE(imported(result)) << failed(result)->message();
  const ExitImport& import = *imported(result);
  EXPECT_EQ(import.endpointHost, "203.0.113.7");
  EXPECT_EQ(import.endpointPort, 51820);
  EXPECT_EQ(import.serverPublicKey, keys.server);
  EXPECT_EQ(import.clientPrivateKey, keys.client);
  EXPECT_EQ(import.presharedKey, keys.preshared);
  EXPECT_EQ(import.address, "10.66.66.5");  // the first Address line, IPv4 item, without prefix
  EXPECT_EQ(import.dnsServers, Texts{"1.1.1.1"});
  EXPECT_EQ(import.mtu, 1420);
  // A WireGuard text gives an unmasked exit, although both the struct and the exit code reader
  // default to masked.
  EXPECT_FALSE(import.masked);
  EXPECT_TRUE(import.excludedRoutes.empty());
  EXPECT_EQ(import.name, "");

  // The same text with CR LF line ends and surrounding blank lines.
  std::string crlf;
  // Each branch is made a string, so that one character and the two-character line end have a
  // common type.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Compares the whole result, so any field changed by a stray carriage return would show.
  EXPECT_EQ(ExitImport::parse("\n\n" + crlf + "\r\n"), result);
}

// What a command of wireguard-tools printed, without its line feed; none
// when it failed.
std::optional<std::string> outputOf(const std::string& command) {
  // The line feeds are removed because the output is placed inside a configuration line and later
  // compared with the parsed key, which has none.
  std::optional<std::string> output = testlab::shellOutput(command);
  while (output && !output->empty() && output->back() == '\n') output->pop_back();
  return output;
}

TEST(ExitImport, ReadsATextMadeWithWireGuardToolsNow) {
  PELORIN_REQUIRE_TOOL("wg");
  const auto clientKey = outputOf("wg genkey 2>/dev/null");
  ASSERT_TRUE(clientKey);
  // Makes a second, independent key pair and keeps only its public half, which is all a client
  // configuration carries for the server.
  const auto serverKey = outputOf("wg genkey 2>/dev/null | wg pubkey");
  ASSERT_TRUE(serverKey);
  // Written without spaces around "=", and without MTU or DNS lines, to show what the reader fills
  // in.
  const std::string text = "[Interface]\nPrivateKey=" + *clientKey +
                           "\nAddress=10.66.66.2/24\n[Peer]\nPublicKey=" + *serverKey +
                           "\nEndpoint=198.51.100.20:443\nAllowedIPs=0.0.0.0/0\n";
  const auto result = ExitImport::parse(text);
  ASSERT_TRUE(imported(result)) << failed(result)->message();
  EXPECT_EQ(imported(result)->clientPrivateKey, *clientKey);
  EXPECT_EQ(imported(result)->serverPublicKey, *serverKey);
  EXPECT_EQ(imported(result)->address, "10.66.66.2");
  EXPECT_EQ(imported(result)->endpointPort, 443);
  EXPECT_EQ(imported(result)->mtu, 1360);
  // A WireGuard text without DNS gives an empty list, while an exit code without "dns" gives
  // 1.1.1.1.
  EXPECT_TRUE(imported(result)->dnsServers.empty());
}

TEST(ExitImport, RefusesMoreThanOnePeer) {
  const auto result = ExitImport::parse(fixture("two_peers.conf"));
  ASSERT_TRUE(failed(result));
  // The reader refuses this text itself but reports it as invalid, so that the user gets a text
  // naming the cause rather than the general unrecognized one.
  EXPECT_EQ(failed(result)->kind, Kind::invalid);
  EXPECT_EQ(failed(result)->message(),
            "В конфигурации WireGuard больше одного раздела [Peer]: у выхода один сервер, оставьте "
            "только его раздел");

  LanguageScope english(AppLanguage::en);
  // Parsed again rather than reused: an invalid error stores finished text, so the language must
  // be set before the parse.
  const auto inEnglish = ExitImport::parse(fixture("two_peers.conf"));
  ASSERT_TRUE(failed(inEnglish));
  EXPECT_EQ(failed(inEnglish)->message(),
            "The WireGuard configuration has more than one [Peer] section: an exit has one server, "
            "keep only its "
            "section");
}

TEST(ExitImport, ReadsAnExitCodeWithEveryKey) {
  const FixtureKeys keys = fixtureKeys();
  const auto result = ExitImport::parse(fixture("exit_code.json"));
  ASSERT_TRUE(imported(result)) << failed(result)->message();
  // The values follow the order in which ExitImport declares its fields. Each one that has a
  // default differs from it, so a key that was ignored would show.
  const ExitImport expected{"203.0.113.7",
                            443,
                            keys.server,
                            keys.client,
                            keys.preshared,
                            "10.66.66.9",
                            {"10.66.66.1", "1.1.1.1"},
                            1380,
                            false,
                            {"203.0.113.0/24", "192.0.2.0/24"},
                            "Амстердам"};
  EXPECT_EQ(*imported(result), expected);
}

TEST(ExitImport, ExitCodeDefaults) {
  const auto result =
      ExitImport::parseRecord(R"({"t": "pelorin-wg", "clientKey": "", "mtu": null})");
  ASSERT_TRUE(imported(result));
  const ExitImport& import = *imported(result);
  EXPECT_EQ(import.endpointHost, "");
  EXPECT_EQ(import.endpointPort, 0);
  EXPECT_FALSE(import.clientPrivateKey);
  EXPECT_EQ(import.address, "10.66.66.2");
  EXPECT_EQ(import.dnsServers, Texts{"1.1.1.1"});
  EXPECT_EQ(import.mtu, 1360);
  EXPECT_TRUE(import.masked);
  // Only the tag: the VPS address, port and server key fail, nothing else.
  EXPECT_EQ(invalidMessages(R"({"t":"pelorin-wg"})"),
            (Texts{"Адрес VPS должен быть IPv4, например 203.0.113.7", "Порт VPS: от 1 до 65535",
                   "Открытый ключ сервера не разбирается (44 символа base64)"}));
}

// Cases where the text as a whole is refused, before any field check. A tag in other letter case,
// a port given as a string and text after the closing brace all make an exit code unrecognized.
// The header "[ Interface ]" with inner spaces is not found by the search for "[interface]", so
// that text reaches no reader.
TEST(ExitImport, ErrorsOfTheWholeText) {
  struct Case {
    const char* text;
    ExitImportParseError error;
  };
  const std::vector<Case> cases{
      {" \n\t\r\n ", ExitImportParseError::empty()},
      {R"({"t":"pelorin-wg","v":2})", ExitImportParseError::unsupportedVersion(2)},
      {R"({"v":1})", ExitImportParseError::unrecognized()},
      {R"({"t":"Pelorin-WG"})", ExitImportParseError::unrecognized()},
      {R"({"t":"pelorin-wg","port":"443"})", ExitImportParseError::unrecognized()},
      {R"({"t":"pelorin-wg"} trailing)", ExitImportParseError::unrecognized()},
      {"{not json", ExitImportParseError::unrecognized()},
      {"[1, 2]", ExitImportParseError::unrecognized()},
      {"hello", ExitImportParseError::unrecognized()},
      {"[Interface]\nPrivateKey = x\n", ExitImportParseError::unrecognized()},
      {"[Interface]\nAddress = 10.0.0.2\n[Peer]\n# nothing\n",
       ExitImportParseError::unrecognized()},
      {"[ Interface ]\nAddress = 10.0.0.2\n[Peer]\nPublicKey = k\n",
       ExitImportParseError::unrecognized()},
  };
  for (const Case& c : cases) {
    const auto result = ExitImport::parse(c.text);
    ASSERT_TRUE(failed(result)) << c.text;
    // Compares the complete error, so the version number counts as well as the kind.
    EXPECT_EQ(*failed(result), c.error) << c.text;
  }
}

TEST(ExitImport, HostileTextsFailCleanly) {
  // Nests 100000 arrays to show that depth ends in an ordinary error and does not exhaust the
  // stack.
  const std::string deep = "{\"t\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(ExitImport::parse(deep), ExitImportResult(ExitImportParseError::unrecognized()));
  const std::string huge = R"({"t":"pelorin-wg","v":123456789012345678901234567890})";
  EXPECT_EQ(ExitImport::parse(huge), ExitImportResult(ExitImportParseError::unrecognized()));
  // The smallest 64-bit integer still fits, so it is read as a version and reported back exactly;
  // the 30-digit number above does not fit and makes the code unreadable.
  EXPECT_EQ(ExitImport::parse(R"({"t":"pelorin-wg","v":-9223372036854775808})"),
            ExitImportResult(ExitImportParseError::unsupportedVersion(INT64_MIN)));
  std::string binary = "[Interface]\n";
  // Adds every byte value once, including zero. The string carries its length, so the zero byte
  // does not cut the text short, and the header in front sends it to the WireGuard reader.
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  EXPECT_TRUE(failed(ExitImport::parse(binary + "\n[Peer]\n=\n")));
}

// The largest double is about 1.8e308, so 1e400 and a 1 followed by more than 308 zeros have no
// finite value. Such texts are refused while being read, not reported as a port or MTU out of
// range.
TEST(ExitImport, NumbersBeyondADoubleAreNotACode) {
  for (std::string_view text :
       {R"({"":1e400})", R"({"t":"pelorin-wg","v":1,"mtu":-1e400})",
        R"({"t":"pelorin-wg","port":1)"
        "000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000000000000000000000}"}) {
    EXPECT_EQ(ExitImport::parse(text), ExitImportResult(ExitImportParseError::unrecognized()))
        << text;
  }
}

TEST(ExitImport, OneLeadingByteOrderMarkIsDropped) {
  const std::string bom = "\xEF\xBB\xBF";
  // As a Windows editor saves it: the mark right before "[Interface]".
  std::string wireGuard = fixture("client.conf");
  // Drops whatever precedes the section header, so that the mark added below touches it directly.
  wireGuard.erase(0, wireGuard.find("[Interface]"));
  const std::string code = fixture("exit_code.json");
  for (const std::string& text : {wireGuard, code}) {
    const auto plain = ExitImport::parse(text);
    ASSERT_TRUE(imported(plain));
    // The mark must change nothing: the result equals that of the plain text in every field.
    EXPECT_EQ(ExitImport::parse(bom + text), plain);

    // Only one, and only at the very start.
    EXPECT_EQ(ExitImport::parse(bom + bom + text),
              ExitImportResult(ExitImportParseError::unrecognized()));
    EXPECT_EQ(ExitImport::parse(" " + bom + text),
              ExitImportResult(ExitImportParseError::unrecognized()));
  }
  // Once the mark is gone nothing remains, so this counts as empty rather than unrecognized.
  EXPECT_EQ(ExitImport::parse(bom), ExitImportResult(ExitImportParseError::empty()));
  EXPECT_EQ(ExitImport::parse(bom + " \n"), ExitImportResult(ExitImportParseError::empty()));
}

// An error of the first three kinds is put into words when message() is called, so one object
// answers in both languages. An invalid error only joins its stored lines and reads the same in
// each.
TEST(ExitImport, ErrorTextsInBothLanguages) {
  struct Case {
    ExitImportParseError error;
    const char* ru;
    const char* en;
  };
  const std::vector<Case> cases{
      {ExitImportParseError::empty(), "Пусто: в коде нет текста",
       "Empty: the code contains no text"},
      {ExitImportParseError::unrecognized(),
       "Это не настройки Пелорина и не конфигурация WireGuard",
       "This is neither Pelorin settings nor a WireGuard configuration"},
      {ExitImportParseError::unsupportedVersion(2),
       "Версия формата 2 не поддерживается этим приложением",
       "Format version 2 is not supported by this app"},
      {ExitImportParseError::invalid({"one", "two"}), "one\ntwo", "one\ntwo"},
  };
  for (const Case& c : cases) {
    {
      // The inner block ends the Russian scope before the English one begins.
      LanguageScope russian(AppLanguage::ru);
      EXPECT_EQ(c.error.message(), c.ru);
    }
    LanguageScope english(AppLanguage::en);
    EXPECT_EQ(c.error.message(), c.en);
  }
}

TEST(ExitImport, EveryFieldCheckHasItsMessage) {
  const FixtureKeys keys = fixtureKeys();
  ExitImport import{"vps.example",
                    70000,
                    "short",
                    std::string(),
                    "=",
                    "fd00::2",
                    {"1.1.1.1", "dns.test", "::1"},
                    1600,
                    true,
                    {"10.0.0.0/8", "10.0.0.1", "10.0.0.1/8"},
                    "Bad\nname"};
  const Texts ru = ExitImport::issues(import);
  EXPECT_EQ(ru,
            (Texts{"Адрес VPS должен быть IPv4, например 203.0.113.7", "Порт VPS: от 1 до 65535",
                   "Открытый ключ сервера не разбирается (44 символа base64)",
                   "Закрытый ключ клиента не разбирается (44 символа base64)",
                   "Общий ключ не разбирается (44 символа base64)",
                   "Адрес клиента в туннеле должен быть IPv4", "DNS «dns.test» не IPv4",
                   "DNS «::1» не IPv4", "MTU: от 1280 до 1500", "Маршрут «10.0.0.1» не CIDR IPv4",
                   "Маршрут «10.0.0.1/8» не CIDR IPv4",
                   "Название не может содержать перевод строки или управляющие символы"}));
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(
      ExitImport::issues(import),
      (Texts{"The VPS address must be IPv4, for example 203.0.113.7", "VPS port: from 1 to 65535",
             "The server public key cannot be parsed (44 base64 characters)",
             "The client private key cannot be parsed (44 base64 characters)",
             "The preshared key cannot be parsed (44 base64 characters)",
             "The client tunnel address must be IPv4", "DNS “dns.test” is not IPv4",
             "DNS “::1” is not IPv4", "MTU: from 1280 to 1500",
             "Route “10.0.0.1” is not an IPv4 CIDR", "Route “10.0.0.1/8” is not an IPv4 CIDR",
             "Name cannot contain a line break or control characters"}));

  // The least an import needs: no client key, preshared key, DNS servers, routes or name, and an
  // MTU exactly on the lower bound, which is allowed.
  const ExitImport good{"203.0.113.7", 51820, keys.server, std::nullopt, "", "10.66.66.2", {}, 1280,
                        true,          {},    ""};
  EXPECT_TRUE(ExitImport::issues(good).empty());
}

TEST(ExitImport, WireGuardFieldsFollowTheirRules) {
  const FixtureKeys keys = fixtureKeys();
  const std::string peer = "[Peer]\nPublicKey = " + keys.server + "\n";
  // Puts the given lines into a configuration with a valid peer and reads it without the field
  // checks, so that values parse would refuse can be looked at. A refused text gives a default
  // ExitImport.
  const auto read = [&](const std::string& interface, const std::string& endpoint) {
    const auto result = ExitImport::parseWireGuard("[Interface]\n" + interface + peer + endpoint);
    return imported(result) ? *imported(result) : ExitImport{};
  };
  // Without a port, the port is 0; the last ":" splits; brackets stay in the host.
  EXPECT_EQ(read("Address = 10.0.0.2\n", "Endpoint = 203.0.113.7\n").endpointPort, 0);
  EXPECT_EQ(read("Address = 10.0.0.2\n", "Endpoint = [2001:db8::1]:51820\n").endpointHost,
            "[2001:db8::1]");
  // A leading plus sign is accepted in the port, while "4x" and a number too large for 64 bits
  // each give 0.
  EXPECT_EQ(read("Address = 10.0.0.2\n", "Endpoint = 203.0.113.7:+443\n").endpointPort, 443);
  EXPECT_EQ(read("Address = 10.0.0.2\n", "Endpoint = 203.0.113.7:4x\n").endpointPort, 0);
  EXPECT_EQ(
      read("Address = 10.0.0.2\n", "Endpoint = 203.0.113.7:99999999999999999999\n").endpointPort,
      0);
  // IPv6-only address gives none; an MTU that is no number gives 1360.
  EXPECT_EQ(read("Address = fd00::2/64\nMTU = big\n", "").address, "");
  EXPECT_EQ(read("Address = 10.0.0.2\nMTU = big\n", "").mtu, 1360);
  // PrivateKey with nothing after "=" is an empty key; none at all is no key.
  EXPECT_EQ(read("PrivateKey =\nAddress = 10.0.0.2\n", "").clientPrivateKey, "");
  EXPECT_FALSE(read("Address = 10.0.0.2\n", "").clientPrivateKey);
  // Keys of a section are case-insensitive, the first occurrence wins.
  EXPECT_EQ(read("ADDRESS = 10.0.0.3\naddress = 10.0.0.4\n", "").address, "10.0.0.3");

  // Valid except for the endpoint, which each case adds, so the message list shows exactly one
  // problem.
  const std::string base =
      "[Interface]\nPrivateKey = " + keys.client + "\nAddress = 10.66.66.2/32\n" + peer;
  EXPECT_EQ(invalidMessages(base + "Endpoint = vps.example:51820\n"),
            Texts{"Адрес VPS должен быть IPv4, например 203.0.113.7"});
  EXPECT_EQ(invalidMessages(base + "Endpoint = 203.0.113.7\n"), Texts{"Порт VPS: от 1 до 65535"});
  // A second [Interface] section after the peer is read as well: its MTU of 1600 reaches the range
  // check.
  EXPECT_EQ(invalidMessages(base + "Endpoint = 203.0.113.7:51820\n[Interface]\nMTU = 1600\n"),
            Texts{"MTU: от 1280 до 1500"});
}

}  // namespace
}  // namespace pelorin::exit_import_test
