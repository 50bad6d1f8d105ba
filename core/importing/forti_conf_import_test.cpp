/*
 * Checks the import on files from testdata, on short texts written in place and on records filled
 * by hand. Most texts go through `imported`, which unwraps a successful parse; tests that expect a
 * refusal call `parse` themselves. A `LanguageScope` has to be in force before `parse` wherever
 * notes are compared, as they are worded there. For `carriedText` and `failureText` it has to be
 * in force at the call, so one parsed result can be checked in both languages.
 */
#include "core/importing/forti_conf_import.h"

#include <gtest/gtest.h>

#include <tuple>
#include <utility>
#include <vector>

#include "core/text/language_scope.h"
#include "testlab/test_files.h"

namespace pelorin::forti_conf_import_test {
namespace {

// Both constants are already in normalised form, 64 lower-case hexadecimal digits, so they can be
// compared with the stored list directly. The parentheses matter: braces would make a string of
// two characters.
const std::string kA(64, 'a');
const std::string kB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Gives the record of a text that must be readable. `ADD_FAILURE` is used because the fatal
// assertions cannot stand in a function that returns a value; the test then goes on with an empty
// record and its comparisons fail as well.
FortiConfImport imported(std::string_view bytes) {
  auto result = FortiConfImport::parse(bytes);
  if (auto* failure = std::get_if<FortiConfImport::Failure>(&result)) {
    // A scoped enum has no stream output of its own, hence the cast to a number.
    ADD_FAILURE() << "failed with " << static_cast<int>(*failure);
    return {};
  }
  return std::get<FortiConfImport>(result);
}

TEST(FortiConfImportFiles, ReadsEveryKeyOfTheManualPage) {
  LanguageScope english(AppLanguage::en);
  const FortiConfImport result =
      imported(testlab::readWholeFile("testdata/openfortivpn-every-key.conf"));
  EXPECT_EQ(result.host, "vpn-gateway");
  EXPECT_EQ(result.port, 8443);
  EXPECT_EQ(result.username, "foo");
  EXPECT_EQ(result.password, "bar");
  EXPECT_EQ(result.realm, "some-realm");
  EXPECT_EQ(result.trustedCertificates, (std::vector<std::string>{kA, kB}));
  // The order is part of the check. Notes stand in the order the file first names their keys, a
  // group's note at the place of its first key, and keys inside a group follow the file too: "otp,
  // otp-delay, otp-prompt" here, though the group's table has "otp-prompt" second.
  const std::vector<std::string> notes{
      "“pinentry” is not carried over: Pelorin sets this itself",
      "one-time codes, cookies and SAML are not supported (otp, otp-delay, otp-prompt, "
      "no-ftm-push, cookie, "
      "cookie-on-stdin, saml-login)",
      "sign-in with a client certificate is not supported (user-cert, user-key, pem-passphrase)",
      "TLS settings are not carried over: the certificate is checked against the system root "
      "certificates and the "
      "fingerprints (ca-file, insecure-ssl, cipher-list, min-tls, seclevel-1, sni)",
      "gateway routes and DNS are not carried over: Pelorin sets them itself from the profile’s "
      "addresses and "
      "domains (set-dns, use-resolvconf, set-routes, half-internet-routes, pppd-use-peerdns, "
      "pppd-plugin, "
      "pppd-ifname, pppd-ipparam, pppd-call)",
      "pppd-log is not needed: Pelorin reconnects and keeps the log itself",
      "use-syslog is not needed: Pelorin reconnects and keeps the log itself",
      "persistent is not needed: Pelorin reconnects and keeps the log itself",
      "“user-agent” is not carried over: Pelorin sets this itself",
      "“hostcheck” is not carried over: Pelorin sets this itself",
      "“check-virtual-desktop” is not carried over: Pelorin sets this itself",
      "“ifname” is not carried over: Pelorin sets this itself",
      "“pppd-accept-remote” is not carried over: Pelorin sets this itself",
      "“pppd” is not carried over: Pelorin sets this itself",
      "“ppp-system” is not carried over: Pelorin sets this itself",
  };
  EXPECT_EQ(result.notes, notes);
  for (const std::string& note : result.notes) {
    // "bar" is the password read above. A new note text that happens to contain one of these
    // strings would fail here too.
    for (const std::string secret : {"bar", "baz", "123456", "SVPNCOOKIE"}) {
      EXPECT_EQ(note.find(secret), std::string::npos) << note;
    }
  }
}

// A mark left in place would spoil the first key, and a carriage return left at a line's end would
// show up in the values compared here.
TEST(FortiConfImportFiles, ReadsAWindowsFileWithAByteOrderMark) {
  LanguageScope russian(AppLanguage::ru);
  const FortiConfImport result = imported(testlab::readWholeFile("testdata/windows-bom-crlf.conf"));
  EXPECT_EQ(result.host, "gw.corp.test");
  EXPECT_EQ(result.port, 10443);
  EXPECT_EQ(result.username, "alice");
  // Only the ends of a value are trimmed; the blank inside the password stays.
  EXPECT_EQ(result.password, "p@ss w0rd");
  EXPECT_EQ(result.realm, "staff");
  EXPECT_TRUE(result.trustedCertificates.empty());
  // The unknown key "passwd" is named without its value, and the bad fingerprint is reported
  // without being quoted.
  EXPECT_EQ(result.notes,
            (std::vector<std::string>{
                "неизвестная настройка «passwd» пропущена",
                "trusted-cert: это не отпечаток SHA-256 (нужны 64 шестнадцатеричные цифры), запись "
                "пропущена",
            }));
}

// The note of an import names what the file gave, each thing only when the
// file holds it, in either language; a file without a gateway gives no form,
// and its refusal says why.
TEST(FortiConfImportFiles, TheNoteNamesWhatTheFileGave) {
  // For a file that is refused, the two texts are those of `failureText` instead of `carriedText`.
  struct Case {
    const char* file;
    const char* russian;
    const char* english;
  };
  const std::vector<Case> cases{
      {"gateway-only.conf", "Шлюз перенесён из файла.",
       "The gateway was carried over from the file."},
      {"gateway-and-login.conf", "Шлюз и логин перенесены из файла.",
       "The gateway and login were carried over from the file."},
      {"gateway-and-realm.conf", "Шлюз и область перенесены из файла.",
       "The gateway and realm were carried over from the file."},
      {"password-without-login.conf", "Шлюз и пароль перенесены из файла.",
       "The gateway and password were carried over from the file."},
      {"login-and-fingerprint.conf", "Шлюз, логин и отпечатки перенесены из файла.",
       "The gateway, login and fingerprints were carried over from the file."},
      {"empty-values.conf", "Шлюз перенесён из файла.",
       "The gateway was carried over from the file."},
      {"windows-bom-crlf.conf", "Шлюз, логин, пароль и область перенесены из файла.",
       "The gateway, login, password and realm were carried over from the file."},
      {"openfortivpn-every-key.conf",
       "Шлюз, логин, пароль, область и отпечатки перенесены из файла.",
       "The gateway, login, password, realm and fingerprints were carried over from the file."},
      {"login-without-gateway.conf",
       "В файле нет строки «host = …»: это не настройки openfortivpn.",
       "The file has no “host = …” line: it is not an openfortivpn configuration."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Parsed once, outside the language loop: the record and the failure hold no wording that this
    // test compares, so both languages can be asked of the same result.
    const auto parsed =
        FortiConfImport::parse(testlab::readWholeFile(std::string("testdata/") + c.file));
    for (const auto& [language, expected] :
         {std::pair{AppLanguage::ru, c.russian}, std::pair{AppLanguage::en, c.english}}) {
      LanguageScope scope(language);
      // Taken by "login-without-gateway.conf". A file that changes sides between refused and read
      // still fails, because the two kinds of text differ.
      if (const auto* failure = std::get_if<FortiConfImport::Failure>(&parsed)) {
        EXPECT_EQ(FortiConfImport::failureText(*failure), expected);
      } else {
        EXPECT_EQ(std::get<FortiConfImport>(parsed).carriedText(), expected);
      }
    }
  }
}

// Each thing alone takes its own form of the verb; a record that holds
// nothing (no file gives one) has no note.
TEST(FortiConfImportTexts, ANoteOfOneThingAgreesWithIt) {
  // These records are filled by hand because `parse` refuses a file without a host, so a login,
  // realm or fingerprint list alone cannot come from it.
  FortiConfImport login;
  login.username = "u";
  FortiConfImport realm;
  realm.realm = "r";
  FortiConfImport fingerprints;
  fingerprints.trustedCertificates = {kA};
  const std::vector<std::tuple<FortiConfImport, const char*, const char*>> cases{
      {login, "Логин перенесён из файла.", "The login was carried over from the file."},
      {realm, "Область перенесена из файла.", "The realm was carried over from the file."},
      {fingerprints, "Отпечатки перенесены из файла.",
       "The fingerprints were carried over from the file."},
      {FortiConfImport{}, "", ""},
  };
  // The last record is a default one. Its port of 443 is not among the things named, so the text
  // is empty in both languages.
  for (const auto& [record, russian, english] : cases) {
    SCOPED_TRACE(russian);
    LanguageScope inRussian(AppLanguage::ru);
    EXPECT_EQ(record.carriedText(), russian);
    // Opened while the Russian scope is still alive; the two end in reverse order at the close of
    // each pass.
    LanguageScope inEnglish(AppLanguage::en);
    EXPECT_EQ(record.carriedText(), english);
  }
}

TEST(FortiConfImportTexts, ReadsSettingsLineByLine) {
  LanguageScope english(AppLanguage::en);
  // What one text must give. The login and realm are not compared here; the file tests cover them.
  struct Case {
    std::string text;
    std::string host;
    std::int64_t port;
    std::string password;
    std::vector<std::string> trusted;
    std::vector<std::string> notes;
  };
  std::string pairs;
  // Writes kB as 32 pairs with colons between them, "01:23:45:67:89:ab" and so on; no colon
  // precedes the first pair.
  for (std::size_t i = 0; i < kB.size(); i += 2) pairs += (i ? ":" : "") + kB.substr(i, 2);
  // `toupper` is undefined for negative values other than EOF, so the character goes through
  // unsigned char. The result differs from kB in colons and case only, and the import must treat
  // the two as one.
  for (char& c : pairs) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Two cases hang on the limit of 40 scalars. The port of "\x01" and 50 nines is 51 long, so the
  // note shows "?" and 39 nines. The key of 45 "k" and "\x7f" is cut before the control character,
  // so no "?" appears. The two cases with a good and a bad port show that the note names the port
  // held at that line: 443 when the bad one comes first, 10443 when it comes second.
  const std::vector<Case> cases{
      {"host=gw", "gw", 443, "", {}, {}},
      {"host = gw\nhost = gw2\n", "gw2", 443, "", {}, {}},
      {"\t host \t=\t gw \t\n", "gw", 443, "", {}, {}},
      {"host = gw\nport = 0x1bb", "gw", 443, "", {}, {"port “0x1bb” is invalid, 443 was kept"}},
      {"host = gw\nport = 0443", "gw", 443, "", {}, {"port “0443” is invalid, 443 was kept"}},
      {"host = gw\nport = abc\nport = 10443",
       "gw",
       10443,
       "",
       {},
       {"port “abc” is invalid, 443 was kept"}},
      {"host = gw\nport = 10443\nport = 65536",
       "gw",
       10443,
       "",
       {},
       {"port “65536” is invalid, 10443 was kept"}},
      {"host = gw\nport = 65535", "gw", 65535, "", {}, {}},
      {"host = gw\nport = \x01" + std::string(50, '9'),
       "gw",
       443,
       "",
       {},
       {"port “?" + std::string(39, '9') + "” is invalid, 443 was kept"}},
      {"host = gw\ntrusted-cert = " + pairs + "\ntrusted-cert = " + kB, "gw", 443, "", {kB}, {}},
      {"host = gw\ntrusted-cert = 123\ntrusted-cert = 123",
       "gw",
       443,
       "",
       {},
       {"trusted-cert: this is not a SHA-256 fingerprint (64 hexadecimal digits are needed), the "
        "entry was skipped"}},
      {"host = gw\nset-dns = 0\nset-routes = 1\nset-dns = 1",
       "gw",
       443,
       "",
       {},
       {"gateway routes and DNS are not carried over: Pelorin sets them itself from the profile’s "
        "addresses and "
        "domains (set-dns, set-routes)"}},
      {"host = gw\npassword = secret\nfoo\n", "gw", 443, "secret", {}, {}},
      {"host = gw\npassword = a=b=c", "gw", 443, "a=b=c", {}, {}},
      {"host = gw\npassword = x\npassword =", "gw", 443, "", {}, {}},
      {"host = gw\npasswd = hunter2\npasswd = hunter3",
       "gw",
       443,
       "",
       {},
       {"unknown setting “passwd” skipped"}},
      {"host = gw\nHost = other", "gw", 443, "", {}, {"unknown setting “Host” skipped"}},
      {"host = gw\n" + std::string(45, 'k') + "\x7f = v",
       "gw",
       443,
       "",
       {},
       {"unknown setting “" + std::string(40, 'k') + "” skipped"}},
      {"host = gw\npersistent = 1\npersistent = 2",
       "gw",
       443,
       "",
       {},
       {"persistent is not needed: Pelorin reconnects and keeps the log itself"}},
      {"  # host = commented\n;host = too\nhost = gw", "gw", 443, "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const FortiConfImport result = imported(c.text);
    EXPECT_EQ(result.host, c.host);
    EXPECT_EQ(result.port, c.port);
    EXPECT_EQ(result.password, c.password);
    EXPECT_EQ(result.trustedCertificates, c.trusted);
    // Whole lists are compared, so an unexpected note fails as well: the line "foo" without "="
    // must leave none, as it may be the rest of a password.
    EXPECT_EQ(result.notes, c.notes);
  }
}

TEST(FortiConfImportTexts, RefusesFilesThatAreNotConfigurations) {
  // The length of 10 is given because "host = gw" has 9 characters and the NUL is the tenth; built
  // from the literal alone, the string would stop before it. In the third text one byte order mark
  // is dropped, and the byte "\xff" at the end makes it invalid UTF-8. "host = gw" followed by
  // "host =" is refused because the last value counts.
  const std::vector<std::pair<std::string, FortiConfImport::Failure>> cases{
      {std::string("host = gw\0", 10), FortiConfImport::Failure::notText},
      {"host = gw\xe9", FortiConfImport::Failure::notText},
      {"\xEF\xBB\xBF\xEF\xBB\xBFhost = gw\xff", FortiConfImport::Failure::notText},
      {"", FortiConfImport::Failure::noHostLine},
      {"\xEF\xBB\xBF", FortiConfImport::Failure::noHostLine},
      {"username = a\n", FortiConfImport::Failure::noHostLine},
      {"host = \n", FortiConfImport::Failure::noHostLine},
      {"host = gw\nhost =", FortiConfImport::Failure::noHostLine},
      {"# host = gw", FortiConfImport::Failure::noHostLine},
  };
  for (const auto& [text, failure] : cases) {
    SCOPED_TRACE(text);
    auto result = FortiConfImport::parse(text);
    // Fatal on purpose: `std::get` on the next line would throw if the text had been read after
    // all.
    ASSERT_TRUE(std::holds_alternative<FortiConfImport::Failure>(result));
    EXPECT_EQ(std::get<FortiConfImport::Failure>(result), failure);
  }
  // No language is needed above, where only the kind of failure is compared; it matters from here
  // on, where the failure is put into words.
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(FortiConfImport::failureText(FortiConfImport::Failure::notText),
            "The file is not text.");
  EXPECT_EQ(FortiConfImport::failureText(FortiConfImport::Failure::noHostLine),
            "The file has no “host = …” line: it is not an openfortivpn configuration.");
  LanguageScope russian(AppLanguage::ru);
  EXPECT_EQ(FortiConfImport::failureText(FortiConfImport::Failure::notText), "Файл не текстовый.");
}

TEST(FortiConfImportProfile, IsANewProfileWithTheImportedGateway) {
  const FortiConfImport result =
      imported("host = gw.corp.test\nusername = u\nrealm = r\npassword = p\ntrusted-cert = " + kA);
  // Two profiles from one import: each call makes a new one, so the ids must differ.
  const InternalProfile first = result.profile();
  const InternalProfile second = result.profile();
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(first.name, "");
  EXPECT_EQ(first.host, "gw.corp.test");
  // The text has no port line, so this is the default of the import.
  EXPECT_EQ(first.port, 443);
  EXPECT_EQ(first.username, "u");
  EXPECT_EQ(first.realm, "r");
  EXPECT_EQ(first.trustedCertificates, std::vector<std::string>{kA});
  // From here on the values are those `makeNew` gives, as `profile` does not touch these fields. A
  // changed default of a new profile has to be changed here too.
  EXPECT_EQ(first.tcpProbePort, 3389);
  EXPECT_TRUE(first.addresses.empty());
  EXPECT_TRUE(first.domains.empty());
  EXPECT_FALSE(first.viaExit);
  EXPECT_FALSE(first.singleDevice);
}

}  // namespace
}  // namespace pelorin::forti_conf_import_test
