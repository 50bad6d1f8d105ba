/*
 * Checks the exit form end to end: how a draft is built from defaults, from a stored exit or from
 * an import, how its keys and DNS line are read back, and what a script result may change in it.
 * The cases edit draft fields directly, as a form would, and then compare the derived value.
 * Script results are rows of a table run by one loop, each on its own draft. User messages are
 * compared as whole texts, so rewording one means changing it here too.
 */
#include "core/drafts/exit_draft.h"

#include <gtest/gtest.h>

#include "core/crypto/wireguard_key.h"
#include "testlab/validation/validation_samples.h"

namespace pelorin::exit_draft_test {
namespace {

using Kind = FormField::Kind;
using Applied = ExitDraft::ScriptApplication;
using testlab::kKeyA;
using testlab::kKeyB;

TEST(ExitDraft, BlankDraftsHoldTheDefaults) {
  const ExitDraft draft = ExitDraft::blank(kKeyA);
  EXPECT_EQ(draft.profile.endpointPort, 51820);
  EXPECT_EQ(draft.profile.tunnelAddress, "10.66.66.2/32");
  EXPECT_EQ(draft.profile.dnsServers, (std::vector<std::string>{"1.1.1.1", "1.0.0.1"}));
  EXPECT_EQ(draft.dnsText, "1.1.1.1, 1.0.0.1");
  EXPECT_EQ(draft.profile.mtu, 1420);
  EXPECT_EQ(draft.profile.persistentKeepalive, 25);
  EXPECT_TRUE(draft.profile.mask);
  // The server's masking state has three values. Unset means not known, which differs from a
  // recorded false.
  EXPECT_FALSE(draft.profile.vpsMask);
  EXPECT_EQ(draft.privateKey, kKeyA);
  EXPECT_EQ(draft.presharedKey, "");
  EXPECT_TRUE(draft.isNew);

  // The id is copied first, so the remaining difference is the key alone. Once the keys match too,
  // equality shows that blank() varies nothing else between calls.
  ExitDraft other = ExitDraft::blank(kKeyB);
  other.profile.id = draft.profile.id;
  EXPECT_NE(other, draft);
  other.privateKey = kKeyA;
  EXPECT_EQ(other, draft);
}

TEST(ExitDraft, InitFromAStoredExit) {
  ExitProfile exit = testlab::sampleExit("NL");
  exit.dnsServers = {"9.9.9.9", "1.1.1.1"};
  const ExitDraft withSecrets = ExitDraft::init(exit, ExitSecrets{kKeyA, ""}, false, true);
  EXPECT_EQ(withSecrets.dnsText, "9.9.9.9, 1.1.1.1");
  EXPECT_EQ(withSecrets.presharedKey, "");
  EXPECT_FALSE(withSecrets.secretsUnavailable);
  EXPECT_TRUE(withSecrets.synced);
  // The DNS line is split back into the same list in the same order. The comparison holds only
  // while the sample exit is already in its stored form.
  EXPECT_EQ(withSecrets.normalizedExit(), exit);

  exit.dnsServers = {};
  const ExitDraft without = ExitDraft::init(exit, std::nullopt, false, false);
  EXPECT_EQ(without.dnsText, "");
  EXPECT_TRUE(without.privateKey.empty() && without.presharedKey.empty());
  EXPECT_TRUE(without.secretsUnavailable);
  // No secrets at all, rather than a pair of empty keys, so a caller can tell keys that were not
  // read from keys that were emptied.
  EXPECT_FALSE(without.secrets());
}

TEST(ExitDraft, SecretsAndTheStoredPrivateKey) {
  ExitDraft draft =
      ExitDraft::init(testlab::sampleExit("NL"), ExitSecrets{" \n", ""}, false, false);
  // White space alone trims to an empty key, so it counts as an emptied field and the stored
  // private key is kept.
  EXPECT_EQ(draft.secrets(), (ExitSecrets{"", ""}));
  EXPECT_TRUE(draft.keepsStoredPrivateKey());
  draft.privateKey = std::string(kKeyA) + "\n";
  EXPECT_EQ(draft.secrets(), (ExitSecrets{kKeyA, ""}));
  EXPECT_FALSE(draft.keepsStoredPrivateKey());
  // Emptied again, so that isNew alone decides the next check: a new exit has no stored key to
  // keep.
  draft.privateKey = "";
  draft.isNew = true;
  EXPECT_FALSE(draft.keepsStoredPrivateKey());
}

TEST(ExitDraft, IssuesDemandAKeyOnlyWhereNoneIsKept) {
  PelorinConfiguration configuration;
  ExitDraft draft = ExitDraft::init(testlab::sampleExit("NL"), ExitSecrets{"", ""}, false, false);
  // The configuration holds this very exit, and its own entry must not be reported as a clash with
  // the draft.
  configuration.exits = {draft.profile};
  EXPECT_TRUE(draft.issues(configuration).empty());  // the stored key is kept
  draft.isNew = true;
  EXPECT_EQ(ValidationIssue::messageForField(draft.issues(configuration), Kind::privateKey),
            "Сгенерируйте или вставьте приватный ключ");
  const ExitDraft unavailable =
      ExitDraft::init(testlab::sampleExit("NL"), std::nullopt, false, false);
  EXPECT_TRUE(unavailable.issues(PelorinConfiguration{}).empty());

  // A blank draft lacks a name, a host and a server key. They are filled in here so that the DNS
  // line is the only thing left to report.
  ExitDraft dns = ExitDraft::blank(kKeyA);
  dns.profile.name = "DE";
  dns.profile.endpointHost = "203.0.113.9";
  dns.profile.serverPublicKey = kKeyB;
  // The semicolon separates items just as the comma does. The first item passes as an IPv4
  // address, while the host name is reported by its own text.
  dns.dnsText = "10.66.66.1; dns.test";
  EXPECT_EQ(dns.issues(configuration),
            (std::vector<ValidationIssue>{{Kind::exitDNS, "«dns.test» — не IPv4-адрес"}}));
}

TEST(ExitDraft, FromImport) {
  ExitImport import;
  import.endpointHost = "203.0.113.7";
  import.endpointPort = 443;
  import.serverPublicKey = kKeyB;
  import.address = "10.66.66.9";
  import.dnsServers = {"10.66.66.1"};
  import.mtu = 9000;
  import.masked = false;
  import.excludedRoutes = {"192.0.2.0/24"};
  import.name = "Imported";
  // Counts the calls of makeKey across both imports, to show that a key is made only when the
  // import brings none.
  int made = 0;
  const auto makeKey = [&] {
    ++made;
    return std::string(kKeyA);
  };
  const ExitDraft draft = ExitDraft::fromImport(import, std::nullopt, makeKey);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(draft.privateKey, kKeyA);
  EXPECT_EQ(draft.profile.name, "Imported");
  // A bare address gets /32 added, while the second import's /24 is left as it is.
  EXPECT_EQ(draft.profile.tunnelAddress, "10.66.66.9/32");
  // An MTU out of range is moved to the nearest limit instead of being refused: 9000 comes down to
  // 1500 here, and 576 goes up to 1000 below.
  EXPECT_EQ(draft.profile.mtu, 1500);
  EXPECT_EQ(draft.profile.persistentKeepalive, 25);
  EXPECT_FALSE(draft.profile.mask);
  // The import's masking flag sets only the exit's own mask. The server's state stays unknown.
  EXPECT_FALSE(draft.profile.vpsMask);
  EXPECT_EQ(draft.profile.countryCode, "");
  EXPECT_EQ(draft.dnsText, "10.66.66.1");
  EXPECT_TRUE(draft.isNew);

  import.clientPrivateKey = kKeyB;
  import.address = "10.66.66.9/24";
  import.mtu = 576;
  const ExitDraft named = ExitDraft::fromImport(import, std::string("Мой выход"), makeKey);
  // Still one call, because this import carries its own private key.
  EXPECT_EQ(made, 1);
  EXPECT_EQ(named.privateKey, kKeyB);
  EXPECT_EQ(named.profile.name, "Мой выход");
  EXPECT_EQ(named.profile.tunnelAddress, "10.66.66.9/24");
  EXPECT_EQ(named.profile.mtu, 1000);
  EXPECT_NE(named.profile.id, draft.profile.id);
}

// One row of the script table: `before` edits the draft, then `result`, `host` and `full` go into
// applyScriptResult, whose answer must equal `applied`, and `after` looks at the fields. Both
// inner values are filled by position: a result is address, key, mask, port, with {} for a value
// not reported, and the flags follow the order of ScriptApplication.
struct ScriptCase {
  const char* what;
  std::function<void(ExitDraft&)> before;
  WireGuardServerScript::Result result;
  const char* host;
  bool full;
  Applied applied;
  std::function<void(const ExitDraft&)> after;
};

// The rows lean on the sample exit's values, such as server key kKeyB, port 51820 and host
// 203.0.113.7. Changing the sample can turn a "same host" row into an "another host" one.
TEST(ExitDraft, ApplyScriptResultTakesWhatItMay) {
  const auto none = [](ExitDraft&) {};
  const auto nothingChecked = [](const ExitDraft&) {};
  const std::vector<ScriptCase> cases{
      {"not full: only the address",
       none,
       {"10.66.66.7/32", kKeyA, true, 443},
       "203.0.113.7",
       false,
       Applied{true, false, false, false, false, false},
       [](const ExitDraft& d) {
         EXPECT_EQ(d.profile.tunnelAddress, "10.66.66.7/32");
         // The script also reported a key, masking and port 443, but without `full` they are left
         // alone even though the host matches.
         EXPECT_EQ(d.profile.serverPublicKey, kKeyB);
       }},
      {"the same address and nothing else",
       none,
       {"10.66.66.2/32", {}, {}, {}},
       "203.0.113.7",
       true,
       Applied{},
       nothingChecked},
      {"another host keeps a set key",
       none,
       {{}, kKeyA, {}, {}},
       "198.51.100.1",
       true,
       Applied{},
       [](const ExitDraft& d) { EXPECT_EQ(d.profile.serverPublicKey, kKeyB); }},
      {"an empty host is filled first, then the key is taken",
       [](ExitDraft& d) { d.profile.endpointHost = ""; },
       {{}, kKeyA, {}, {}},
       " 198.51.100.1\n",
       true,
       Applied{false, true, true, false, false, false},
       [](const ExitDraft& d) {
         EXPECT_EQ(d.profile.endpointHost, "198.51.100.1");
         // The order matters: once the empty host is filled, it equals the script's host, so the
         // key may replace a set one. The row above shows a different host keeping kKeyB.
         EXPECT_EQ(d.profile.serverPublicKey, kKeyA);
       }},
      {"masking on, same host",
       [](ExitDraft& d) { d.profile.mask = false; },
       {{}, {}, true, {}},
       "203.0.113.7",
       true,
       Applied{false, false, false, true, true, false},
       [](const ExitDraft& d) {
         // Two separate effects: the server's state is recorded, and the exit's own mask follows
         // it because the host is the same.
         EXPECT_EQ(d.profile.vpsMask, true);
         EXPECT_TRUE(d.profile.mask);
       }},
      {"masking on, another host: recorded only",
       [](ExitDraft& d) { d.profile.mask = false; },
       {{}, {}, true, 443},
       "198.51.100.1",
       true,
       Applied{false, false, false, true, false, false},
       [](const ExitDraft& d) {
         // The state is still recorded for a different host, but the exit's own mask and port do
         // not follow it.
         EXPECT_FALSE(d.profile.mask);
         EXPECT_EQ(d.profile.endpointPort, 51820);
       }},
      {"port of the same host, case aside",
       [](ExitDraft& d) { d.profile.endpointHost = " VPS.Example "; },
       {{}, {}, {}, 443},
       "vps.example",
       true,
       Applied{false, false, false, false, false, true},
       [](const ExitDraft& d) { EXPECT_EQ(d.profile.endpointPort, 443); }},
      {"a printed address that is no address",
       none,
       {"bad/32", {}, {}, {}},
       "203.0.113.7",
       true,
       Applied{},
       nothingChecked},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row, so changes made by one row cannot reach the next.
    ExitDraft draft =
        ExitDraft::init(testlab::sampleExit("NL"), ExitSecrets{kKeyA, ""}, false, false);
    c.before(draft);
    EXPECT_EQ(draft.applyScriptResult(c.result, c.host, c.full), c.applied);
    c.after(draft);
  }
}

// Walks the three server states with the exit's masking on: unknown asks for an update, false says
// masking was switched, and true gives no note.
TEST(ExitServerText, VPSScriptNoteWhenTheServerMayBeOutOfDate) {
  ExitProfile exit = testlab::sampleExit("NL");
  EXPECT_EQ(ExitServerText::vpsScriptNote(exit),
            "Скрипт для VPS обновлён: выполните его на сервере ещё раз, и маскировка станет "
            "быстрой. Если уже выполнили "
            "вручную, отметьте это кнопкой «Скрипт уже выполнен».");
  exit.vpsMask = false;
  {
    LanguageScope english(AppLanguage::en);
    EXPECT_EQ(ExitServerText::vpsScriptNote(exit),
              "Masking was switched, but the VPS is still set up the old way: run the VPS script "
              "again. If you have "
              "already run it by hand, press “Script already run”.");
  }
  exit.vpsMask = true;
  EXPECT_FALSE(ExitServerText::vpsScriptNote(exit));
}

}  // namespace
}  // namespace pelorin::exit_draft_test
