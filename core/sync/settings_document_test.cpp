/*
 * Checks the settings file format from both ends: text goes through SettingsDocument::parse,
 * documents go out through encode, and what was written is parsed again and compared. Input comes
 * from fixtures in testdata or from JSON written inline. Tests that expect a file to read go
 * through parsed, tests that expect a refusal through failureMessage, so an unexpected outcome is
 * reported in one place. Messages and summaries follow the current language, so a test that
 * compares a whole text holds a LanguageScope while it asks for it.
 */
#include "core/sync/settings_document.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json/json_text.h"
#include "core/sync/sync_document.h"
#include "core/text/language_scope.h"
#include "core/validation/configuration_validator.h"

namespace pelorin::settings_document_test {
namespace {

// The path is relative, so the tests must run in the folder that holds testdata. A file that
// cannot be opened gives an empty string, which parse refuses as not a JSON object, so the mistake
// shows up in parsed. Binary mode keeps the bytes as they are on disk.
std::string fixture(const std::string& name) {
  std::ifstream file("testdata/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// ADD_FAILURE records the refusal but does not stop the test, and the caller goes on with an empty
// document. A test that indexes a list or dereferences an optional should therefore ASSERT on it
// first, as ReadsAFullFileWithItsNormalisations does.
SettingsDocument parsed(std::string_view bytes) {
  auto result = SettingsDocument::parse(bytes);
  if (auto* error = std::get_if<SettingsDocumentError>(&result)) {
    ADD_FAILURE() << error->message();
    return {};
  }
  return std::get<SettingsDocument>(result);
}

// The reverse of parsed: here a successful read is the failure. The empty string returned then
// also fails the caller's comparison with the expected message.
std::string failureMessage(std::string_view bytes) {
  auto result = SettingsDocument::parse(bytes);
  auto* error = std::get_if<SettingsDocumentError>(&result);
  if (!error) {
    ADD_FAILURE() << "read without error: " << bytes;
    return {};
  }
  return error->message();
}

// The ids of the connections "Office" and "Amsterdam" in settings_full.json. Secrets are looked up
// by these ids, so they must change together with the fixture.
const UUID kOffice = *UUID::parse("0A8F7C6E-1D2B-4C3A-8B9D-112233445566");
const UUID kAmsterdam = *UUID::parse("5B1C8B9E-3B7C-4F3E-9A55-0C1D2E3F4A5B");

TEST(SettingsDocument, ReadsAFullFileWithItsNormalisations) {
  SettingsDocument document = parsed(fixture("settings_full.json"));
  const PelorinConfiguration& configuration = document.configuration;
  ASSERT_EQ(configuration.profiles.size(), 1u);
  const InternalProfile& office = configuration.profiles[0];
  EXPECT_EQ(office.id, kOffice);
  EXPECT_EQ(office.port, 443);
  EXPECT_EQ(office.tcpProbePort, 3389);
  // The expected form of a certificate entry is 64 lowercase hex digits with nothing between them.
  EXPECT_EQ(
      office.trustedCertificates,
      std::vector<std::string>{"abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"});
  // Passwords and keys sit beside the configuration, in maps keyed by the connection's id. A
  // missing entry makes `at` throw, which fails the test.
  EXPECT_EQ(document.secrets.internals.at(kOffice).password, "secret/one");
  ASSERT_EQ(configuration.exits.size(), 1u);
  EXPECT_EQ(configuration.exits[0].countryCode, "NL");
  EXPECT_TRUE(configuration.exits[0].mask);
  EXPECT_EQ(document.secrets.exits.at(kAmsterdam).privateKey,
            "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
  EXPECT_EQ(configuration.directList.addresses,
            (std::vector<std::string>{"203.0.113.0/24", "198.51.100.7"}));
  EXPECT_EQ(configuration.directList.domains, std::vector<std::string>{"example.com"});
  EXPECT_EQ(configuration.watchdog.periodSeconds, 5);
  EXPECT_EQ(configuration.watchdog.pingPeriodSeconds, 60);
  EXPECT_TRUE(configuration.tearDownOnQuit);
  // The flat list above is filled while `direct` is empty: the list and the choices beside it are
  // separate fields of the configuration, although the file keeps both under "directList".
  EXPECT_TRUE(configuration.direct.empty());
  EXPECT_EQ(configuration.iCloud, ICloudSyncBook{});
  ASSERT_TRUE(document.exportedAt);
  EXPECT_EQ(secondsSince1970(*document.exportedAt), 1741944413.0);
}

TEST(SettingsDocument, WhatIsWrittenReadsBackTheSame) {
  SettingsDocument original = parsed(fixture("settings_full.json"));
  // The three quarters of a second are there to be lost: 1741944413.75 is written as 09:26:53Z and
  // reads back as 1741944413.0. That is why the test compares configuration, secrets and date one
  // by one and not the two documents as a whole.
  original.exportedAt = fromSecondsSince1970(1741944413.75);
  original.configuration.exits[0].vpsMask = false;
  original.configuration.profiles[0].viaExit = true;
  const std::string bytes = original.encode();
  // The closing and opening quotes are part of the search, so a slash written as "\/" would not
  // match.
  EXPECT_NE(bytes.find("\"secret/one\""), std::string::npos) << "slashes are not escaped";
  EXPECT_NE(bytes.find("\"exportedAt\": \"2025-03-14T09:26:53Z\""), std::string::npos);
  EXPECT_EQ(bytes.find("peerFingerprint"), std::string::npos);
  EXPECT_NE(bytes.find("\"singleDevice\": false"), std::string::npos);
  EXPECT_NE(bytes.find("\"mask\": true"), std::string::npos);

  SettingsDocument again = parsed(bytes);
  EXPECT_EQ(again.configuration, original.configuration);
  EXPECT_EQ(again.secrets, original.secrets);
  EXPECT_EQ(secondsSince1970(*again.exportedAt), 1741944413.0);
  EXPECT_EQ(again.encode(), SettingsDocument{again}.encode());
}

// Puts a value into each part that must stay out of the file, then looks at the written JSON
// itself, since parse would hide a stray key by clearing those parts.
TEST(SettingsDocument, WritingLeavesOutTheSyncBookAndTheCachedCatalogue) {
  SettingsDocument document = parsed(fixture("settings_full.json"));
  // A catalogue choice belongs in the file while the catalogue itself does not, so both are set to
  // show that encode tells them apart.
  document.configuration.direct.enabledCatalogSets = {"ru-banks"};
  document.configuration.direct.catalog = CachedCatalog{};
  document.configuration.iCloud.enabled = true;
  // A missing export date leaves the key out altogether; it is not written as null.
  document.exportedAt.reset();
  const JSONValue written = parseJSON(document.encode());
  EXPECT_FALSE(written.contains("direct"));
  EXPECT_FALSE(written.contains("iCloud"));
  EXPECT_FALSE(written.contains("exportedAt"));
  EXPECT_FALSE(written["directList"].contains("catalog"));
  EXPECT_EQ(written["format"], "pelorin-settings");
  EXPECT_EQ(written["version"], 2);
  EXPECT_FALSE(parsed(document.encode()).configuration.direct.catalog);
}

// The own sets, catalogue choices and comments are the user's direct
// record: they go into the file as the sync document's direct record
// writes them, and come back from it.
TEST(SettingsDocument, TheDirectChoicesGoIntoTheFileAndComeBack) {
  SettingsDocument original = parsed(fixture("settings_full.json"));
  // A reference into `original`, so the edits below change the document that gets encoded, and
  // later comparisons with `direct` compare with that document.
  DirectSettings& direct = original.configuration.direct;
  direct.comments = {{"example.com", "почта"}};
  // The two sets differ in id, in their flag and in whether each entry has a comment, so a field
  // that is dropped or reset to a default breaks the comparison after reading.
  direct.ownSets = {
      OwnDirectSet{DirectSettings::defaultOwnSetID,
                   "Мои записи",
                   true,
                   {{"192.0.2.0/24", "офис"}, {"bank.example", ""}}},
      OwnDirectSet{*UUID::parse("1C2D3E4F-5A6B-4C7D-8E9F-A0B1C2D3E4F5"),
                   "Дача",
                   false,
                   {{"dacha.example", "камеры"}}},
  };
  direct.enabledCatalogSets = {"ru-banks", "ru-gov"};

  const std::string bytes = original.encode();
  const JSONValue written = parseJSON(bytes)["directList"];
  // The expected JSON is produced by the sync record's own writer, not typed out here. If either
  // format changes alone, the comparison by key fails.
  SyncDirectRecord record;
  record.comments = direct.comments;
  record.ownSets = direct.ownSets;
  record.enabledCatalogSets = direct.enabledCatalogSets;
  const JSONValue shared = record.toJSON(JSONDates::iso8601);
  for (const char* key : {"comments", "ownSets", "enabledCatalogSets"}) {
    ASSERT_TRUE(written.contains(key)) << key << " in " << written.dump();
    EXPECT_EQ(written.at(key), shared.at(key)) << key;
  }

  SettingsDocument again = parsed(bytes);
  // Whole configurations can be compared because this one has no cached catalogue and an empty
  // sync book. Encoding drops both, so setting either would make the two sides differ.
  EXPECT_EQ(again.configuration, original.configuration);
  EXPECT_EQ(again.configuration.direct.ownSets, direct.ownSets);
  LanguageScope russian(AppLanguage::ru);
  // Two addresses and one domain in the flat list, two entries in the first own set and one in the
  // second: 3 + 2 + 1 = 6. The set whose flag is false counts too; comments and catalogue choices
  // do not.
  EXPECT_EQ(again.summary(), "1 подключение, 1 выход, 6 записей «Прямо в интернет»")
      << "the own sets' entries are counted with the flat list";
}

TEST(SettingsDocument, EmptyDirectChoicesAreLeftOutAndAnOlderFileReadsWithout) {
  SettingsDocument document = parsed(fixture("settings_full.json"));
  const JSONValue written = parseJSON(document.encode())["directList"];
  // Exactly the two flat lists are left under "directList". Empty choices are omitted, not written
  // as empty lists or objects.
  EXPECT_EQ(written.size(), 2u) << written.dump();
  EXPECT_TRUE(written.contains("addresses"));
  EXPECT_TRUE(written.contains("domains"));

  // Null reads like an absent key here and not like a wrong type. The text also has no "profiles"
  // or "exits", which a file may leave out.
  const SettingsDocument older = parsed(R"({"format":"pelorin-settings","version":2,
    "directList":{"addresses":["192.0.2.0/24"],"domains":null,"comments":null,"ownSets":null,
    "enabledCatalogSets":null}})");
  EXPECT_EQ(older.configuration.directList.addresses, std::vector<std::string>{"192.0.2.0/24"});
  EXPECT_TRUE(older.configuration.direct.empty());
}

// An exit synced from another computer has no private key here, and a
// profile may have no stored password: such a file still reads back, and
// the connections are named.
TEST(SettingsDocument, ConnectionsWithoutSecretsReadAndAreNamed) {
  SettingsDocument document = parsed(fixture("settings_full.json"));
  // Only the secrets go; the connections themselves stay in the configuration, which is the state
  // the file has to carry.
  document.secrets.exits.erase(kAmsterdam);
  document.secrets.internals.erase(kOffice);
  SettingsDocument again = parsed(document.encode());
  // Internal connections are named before exits, whatever order their secrets were removed in.
  EXPECT_EQ(again.connectionsMissingSecrets(), (std::vector<std::string>{"Office", "Amsterdam"}));
  ASSERT_TRUE(again.missingSecretsNote());
  // The search covers just the quoted, comma-separated names, which leaves the wording around them
  // free to change.
  EXPECT_NE(again.missingSecretsNote()->find("«Office», «Amsterdam»"), std::string::npos);
  EXPECT_FALSE(parsed(fixture("settings_full.json")).missingSecretsNote());
}

TEST(SettingsDocument, MinimalFileReadsEmpty) {
  LanguageScope russian(AppLanguage::ru);
  SettingsDocument document = parsed(fixture("settings_v1_minimal.json"));
  EXPECT_TRUE(document.configuration.profiles.empty());
  EXPECT_TRUE(document.configuration.directList.empty());
  EXPECT_EQ(document.configuration.watchdog, WatchdogSettings{});
  EXPECT_FALSE(document.configuration.tearDownOnQuit);
  EXPECT_FALSE(document.exportedAt);
  // With no direct entries the summary ends after the exits; the third part is dropped, not shown
  // as zero.
  EXPECT_EQ(document.summary(), "0 подключений, 0 выходов");
}

// The entries leave out whatever has a default. They still need enough valid fields to pass the
// validator, because parse refuses a file that fails it and no defaults could then be seen.
TEST(SettingsDocument, EntriesTakeTheirDefaults) {
  SettingsDocument document = parsed(R"({"format":"pelorin-settings","version":2,
    "profiles":[{"name":"Office","host":"vpn.example.com","username":"a","password":"p"}],
    "exits":[{"name":"E","endpointHost":"198.51.100.20","serverPublicKey":
      "xTERU5vayPykE5eywepk8f625MxFPAs2ZFS8iEfn6Gd=","privateKey":
      "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","tunnelAddress":"10.66.66.2/32",
      "dnsServers":["1.1.1.1"],"vpsMask":null}],
    "exportedAt":"2025-03-14T09:26:53.250Z","tearDownOnQuit":null})");
  ASSERT_EQ(document.configuration.profiles.size(), 1u);
  // An entry without an id is given one of its own, so it must differ from a default-constructed
  // UUID.
  EXPECT_NE(document.configuration.profiles[0].id, UUID());
  EXPECT_EQ(document.configuration.profiles[0].port, 443);
  EXPECT_EQ(document.configuration.exits[0].endpointPort, 51820);
  EXPECT_EQ(document.configuration.exits[0].mtu, 1420);
  EXPECT_EQ(document.configuration.exits[0].persistentKeepalive, 25);
  EXPECT_FALSE(document.configuration.exits[0].vpsMask);
  // Only whole-second date-times are understood. 09:26:53.250Z costs the file its export date but
  // does not get it refused.
  EXPECT_FALSE(document.exportedAt) << "a fraction of a second reads as absent";
}

// One row of the table below: `name` is printed when the row fails, and `russian` is the complete
// expected message, not a part of it.
struct RefusedFile {
  const char* name;
  std::string bytes;
  std::string russian;
};

TEST(SettingsDocument, RefusedFilesSayWhyInTheUsersLanguage) {
  LanguageScope russian(AppLanguage::ru);
  const std::string unsupported = "Версия файла %@ не поддерживается. Пелорин читает версии 1–2.";
  // Puts the shown version in place of the two characters "%@" in a copy of the template, so
  // version("3") gives "Версия файла 3 не поддерживается…" and the template stays usable for the
  // next row.
  const auto version = [&](std::string shown) {
    std::string text = unsupported;
    return text.replace(text.find("%@"), 2, shown);
  };
  // The rows also fix the order of the checks: JSON object, then format, then version, then
  // fields. A sync document of version 7 is thus recognised by its format before its version
  // matters. Positions in a message count from one, so the first profile is profiles[1]. A version
  // given as text is shown in quotes, and one too large for a 64-bit integer is shown as 1e+20.
  const std::vector<RefusedFile> cases = {
      {"not JSON", "{format", "Файл повреждён: это не JSON-объект."},
      {"array at the top", "[1, 2]", "Файл повреждён: это не JSON-объект."},
      {"empty text", "", "Файл повреждён: это не JSON-объект."},
      {"format is a number", R"({"format": 5, "version": 2})",
       "Это не файл настроек Пелорина: нет поля «format»: «pelorin-settings»."},
      {"empty object", "{}",
       "Это не файл настроек Пелорина: нет поля «format»: «pelorin-settings»."},
      {"other format", R"({"format": "other", "version": 2})",
       "Это не файл настроек Пелорина: нет поля «format»: «pelorin-settings»."},
      {"sync document", R"({"format": "pelorin-sync", "version": 7})",
       "Это файл синхронизации. Он подхватывается сам, когда на вкладке «Настройки» включена "
       "синхронизация."},
      {"no version", R"({"format": "pelorin-settings"})", "В файле нет номера версии."},
      {"null version", R"({"format": "pelorin-settings", "version": null})",
       "В файле нет номера версии."},
      {"version as text", R"({"format": "pelorin-settings", "version": "2"})", version("«2»")},
      {"fractional version", R"({"format": "pelorin-settings", "version": 2.5})", version("2.5")},
      {"huge version", R"({"format": "pelorin-settings", "version": 100000000000000000000})",
       version("1e+20")},
      {"version 3", R"({"format": "pelorin-settings", "version": 3})", version("3")},
      {"version 0", R"({"format": "pelorin-settings", "version": 0})", version("0")},
      {"port as text",
       R"({"format": "pelorin-settings", "version": 2, "profiles": [{"port": "443"}]})",
       "Файл повреждён: profiles[1].port: неверный тип значения."},
      {"profiles not a list", R"({"format": "pelorin-settings", "version": 2, "profiles": {}})",
       "Файл повреждён: profiles: неверный тип значения."},
      {"entry not an object", R"({"format": "pelorin-settings", "version": 2, "exits": [3]})",
       "Файл повреждён: exits[1]: неверный тип значения."},
      {"bad id", R"({"format": "pelorin-settings", "version": 2, "exits": [{"id": "x"}]})",
       "Файл повреждён: exits[1].id: «x» — не UUID."},
      {"own sets not a list",
       R"({"format": "pelorin-settings", "version": 2, "directList": {"ownSets": {}}})",
       "Файл повреждён: directList.ownSets: неверный тип значения."},
      {"a comment not a text",
       R"({"format": "pelorin-settings", "version": 2,
           "directList": {"comments": {"example.com": 3}}})",
       "Файл повреждён: directList.comments.example.com: неверный тип значения."},
  };
  // EXPECT and not ASSERT, so one wrong row does not hide the rows after it.
  for (const RefusedFile& refused : cases)
    EXPECT_EQ(failureMessage(refused.bytes), refused.russian) << refused.name;
}

TEST(SettingsDocument, ErrorsHaveEnglishTwins) {
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(failureMessage("[]"), "The file is damaged: it is not a JSON object.");
  // The offending value keeps its «» quotes in the English text too.
  EXPECT_EQ(failureMessage(R"({"format": "pelorin-settings", "version": "x"})"),
            "File version «x» is not supported. Pelorin reads versions 1–2.");
  EXPECT_EQ(failureMessage(R"({"format": "pelorin-sync"})"),
            "This is a sync file. It is picked up automatically when sync is turned on in the "
            "“Settings” tab.");
  EXPECT_EQ(failureMessage(R"({"format": "pelorin-settings", "version": 1,
                              "profiles": [{"port": true}]})"),
            "The file is damaged: profiles[1].port: wrong value type.");
}

TEST(SettingsDocument, AFileThatFailsTheChecksListsEightProblemsThenCountsTheRest) {
  LanguageScope russian(AppLanguage::ru);
  // Eleven exits with nothing in them: each has at least one problem.
  std::string exits;
  // Builds the entries E0 to E10 with a comma before each except the first. Eleven entries with at
  // least one problem each are sure to pass the limit of eight.
  for (int i = 0; i < 11; ++i)
    exits += std::string(i ? "," : "") + R"({"name": "E)" + std::to_string(i) + R"("})";
  const std::string message =
      failureMessage(R"({"format":"pelorin-settings","version":2,"exits":[)" + exits + "]}");
  ASSERT_TRUE(message.starts_with("В файле ошибки, настройки не заменены:\n• "));
  std::size_t bullets = 0;
  // Moving on by one byte is enough: it lands inside the three-byte UTF-8 bullet, where no new
  // match can begin, so no bullet is counted twice.
  for (std::size_t at = message.find("• "); at != std::string::npos;
       at = message.find("• ", at + 1))
    ++bullets;
  EXPECT_EQ(bullets, 8u);
  // The number of remaining problems is left open, because one empty exit may have several.
  EXPECT_NE(message.find("\n…и ещё "), std::string::npos);
}

TEST(SettingsDocument, RepeatedIdsAreRefused) {
  LanguageScope russian(AppLanguage::ru);
  // The same entry is used twice, so the two share an id. The message is searched and not compared
  // whole, which leaves room for other problems in the list.
  const std::string entry =
      R"({"id": "0A8F7C6E-1D2B-4C3A-8B9D-112233445566", "name": "Office", "host": "vpn.example.com",
          "username": "alice", "password": "x"})";
  const std::string message = failureMessage(
      R"({"format":"pelorin-settings","version":2,"profiles":[)" + entry + "," + entry + "]}");
  EXPECT_NE(message.find("• Подключение «Office»: повторяется идентификатор"), std::string::npos)
      << message;
}

TEST(SettingsDocument, AByteOrderMarkIsDropped) {
  // The three bytes are the UTF-8 byte order mark. No EXPECT is needed, since parsed itself
  // reports a refusal.
  parsed("\xEF\xBB\xBF" + fixture("settings_v1_minimal.json"));
}

// Covers the Russian plural forms for one and for three. Each inner block ends its LanguageScope
// before the next language is set.
TEST(SettingsDocument, SummaryCountsInBothLanguages) {
  SettingsDocument document = parsed(fixture("settings_full.json"));
  {
    LanguageScope russian(AppLanguage::ru);
    EXPECT_EQ(document.summary(), "1 подключение, 1 выход, 3 записи «Прямо в интернет»");
  }
  {
    LanguageScope english(AppLanguage::en);
    EXPECT_EQ(document.summary(), "1 connection, 1 exit, 3 entries “Direct to the Internet”");
  }
  // The added profiles are copies with the same id. parse would refuse such a file, but summary
  // only counts entries.
  document.configuration.profiles.resize(3, document.configuration.profiles[0]);
  LanguageScope russian(AppLanguage::ru);
  EXPECT_EQ(document.summary(), "3 подключения, 1 выход, 3 записи «Прямо в интернет»");
}

}  // namespace
}  // namespace pelorin::settings_document_test
