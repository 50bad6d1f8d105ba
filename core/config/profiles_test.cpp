/*
 * Tests the two kinds of connection side by side: their defaults, their JSON, the text they clean
 * up and the names they show. JSON cases start from a text holding a valid id plus the members
 * under test, so a failure comes from those members and not from a missing id. Values are then
 * written and read again to show that nothing is lost. The remaining cases set fields directly and
 * look at the lists, addresses and titles derived from them.
 */
#include <gtest/gtest.h>

#include "core/config/exit_profile.h"
#include "core/config/internal_profile.h"
#include "core/json/json_text.h"
#include "core/text/language_scope.h"
#include "testlab/json_text.h"

namespace pelorin::profiles_test {
namespace {

constexpr const char* kID = "0F1E2D3C-4B5A-4978-8877-665544332211";
// Already in the stored form, 64 lower-case hex digits, so normalising any spelling of it must
// give back exactly this text.
const std::string kPrint = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";

template <typename T>
T read(const std::string& text) {
  return testlab::decodeJSONText<T>(text, JSONDates::secondsSince2001);
}

template <typename T>
JSONValue written(const T& value) {
  return value.toJSON(JSONDates::secondsSince2001);
}

// The comma is added only when there are members, so an empty argument still gives valid JSON.
std::string withID(const std::string& members) {
  return std::string("{\"id\": \"") + kID + "\"" + (members.empty() ? "" : ", " + members) + "}";
}

TEST(InternalProfile, OnlyAnIDReadsWithTheDefaults) {
  auto profile = read<InternalProfile>(withID(""));
  EXPECT_EQ(profile.id.text(), kID);
  EXPECT_EQ(profile.port, 443);
  EXPECT_EQ(profile.tcpProbePort, 3389);
  EXPECT_TRUE(profile.name.empty() && profile.trustedCertificates.empty() &&
              profile.checkOverrides.empty());
  EXPECT_FALSE(profile.viaExit || profile.singleDevice);
  JSONValue json = written(profile);
  EXPECT_FALSE(json.contains("viaExit") || json.contains("singleDevice") ||
               json.contains("peerFingerprint"));
  // Thirteen keys are always written; the two flags are the only ones left out here.
  EXPECT_EQ(json.size(), 13u);
  profile.viaExit = profile.singleDevice = true;
  EXPECT_EQ(written(profile)["viaExit"], true);
  EXPECT_EQ(read<InternalProfile>(writeCompactJSON(written(profile))), profile);
}

TEST(InternalProfile, TheOldFingerprintKeyFillsAnEmptyList) {
  // One real fingerprint and one piece of junk, to show that the old text is split and that what
  // is no fingerprint is still kept.
  std::string legacy = "\"peerFingerprint\": \"" + kPrint + "; junk\"";
  EXPECT_EQ(read<InternalProfile>(withID(legacy)).trustedCertificates,
            (std::vector<std::string>{kPrint, "junk"}));
  EXPECT_EQ(read<InternalProfile>(withID("\"trustedCertificates\": [], " + legacy))
                .trustedCertificates.size(),
            2u);
  // Entries under the new key are taken as they stand: "AB" is neither lower-cased nor refused for
  // its length, and the old key is ignored.
  EXPECT_EQ(read<InternalProfile>(withID("\"trustedCertificates\": [\"AB\"], " + legacy))
                .trustedCertificates,
            (std::vector<std::string>{"AB"}));
  // A wrong type under the old key fails the profile; it is not treated as absent.
  EXPECT_THROW(read<InternalProfile>(withID("\"peerFingerprint\": 7")), JSONDecodeError);
  EXPECT_FALSE(written(read<InternalProfile>(withID(legacy))).contains("peerFingerprint"));
}

TEST(Profiles, MissingOrBadIDsAndWrongTypesFail) {
  for (const std::string& text :
       {std::string("{}"), std::string(R"({"id": "not-a-uuid"})"), withID("\"port\": \"443\""),
        withID("\"addresses\": \"10.0.0.0/8\""), withID("\"viaExit\": 1"),
        withID("\"checkOverrides\": []")}) {
    EXPECT_THROW(read<InternalProfile>(text), JSONDecodeError) << text;
  }
  // A fractional number does not pass for an integer, and one wrong element fails the whole list
  // of servers.
  for (const std::string& text : {std::string("{}"), withID("\"mtu\": 1420.5"),
                                  withID("\"vpsMask\": \"yes\""), withID("\"dnsServers\": [1]")}) {
    EXPECT_THROW(read<ExitProfile>(text), JSONDecodeError) << text;
  }
}

TEST(InternalProfile, NormalisesFingerprints) {
  // Builds the display form by hand, upper-case pairs joined with colons, to compare it in both
  // directions.
  std::string pairs;
  for (std::size_t i = 0; i < kPrint.size(); i += 2) {
    if (i > 0) pairs += ':';
    pairs += static_cast<char>(std::toupper(kPrint[i]));
    pairs += static_cast<char>(std::toupper(kPrint[i + 1]));
  }
  EXPECT_EQ(InternalProfile::normalizedFingerprint("  " + pairs + " \t"), kPrint);
  EXPECT_EQ(InternalProfile::displayFingerprint(kPrint), pairs);
  // 32 pairs of two characters and 31 colons make 95.
  EXPECT_EQ(InternalProfile::displayFingerprint(kPrint).size(), 95u);
  EXPECT_EQ(InternalProfile::displayFingerprint("abc"), "abc");
  // The three refusals are 63 digits, 65 digits, and 64 characters of which the first is no hex
  // digit.
  EXPECT_FALSE(InternalProfile::normalizedFingerprint(kPrint.substr(1)));
  EXPECT_FALSE(InternalProfile::normalizedFingerprint(kPrint + "0"));
  EXPECT_FALSE(InternalProfile::normalizedFingerprint("g" + kPrint.substr(1)));
  // The paired and the plain spelling collapse into one item. The inner spaces of "not a print"
  // survive while the outer ones are trimmed, and U+2028 splits like any line break.
  EXPECT_EQ(InternalProfile::fingerprints(pairs + ";\n" + kPrint + ", not a print ,\u2028,;"),
            (std::vector<std::string>{kPrint, "not a print"}));
  EXPECT_TRUE(InternalProfile::fingerprints(" ; \r\n ").empty());
}

TEST(InternalProfile, DerivedListsSkipWhatDoesNotParse) {
  InternalProfile profile;
  profile.addresses = {"10.0.0.0/8", "10.0.0.1/8", "192.168.1.1", "x"};
  profile.domains = {"Corp.LAN", " corp.lan", "intra.example"};
  ASSERT_EQ(profile.networks().size(), 2u);
  EXPECT_EQ(profile.networks()[1].text(), "192.168.1.1");
  // The entry with a leading space is dropped, not merged with the first one, which leaves two.
  ASSERT_EQ(profile.validDomains().size(), 2u);
  EXPECT_EQ(profile.validDomains()[0].text(), "corp.lan");
}

TEST(ExitProfile, OnlyAnIDReadsWithTheDefaultsAndMaskingOn) {
  auto exit = read<ExitProfile>(withID(""));
  EXPECT_EQ(exit.endpointPort, 51820);
  EXPECT_EQ(exit.mtu, 1420);
  EXPECT_EQ(exit.persistentKeepalive, 25);
  EXPECT_TRUE(exit.mask);
  EXPECT_FALSE(exit.vpsMask);
  // Neither flag is written while untouched, so an absent "mask" has to read as on.
  EXPECT_FALSE(written(exit).contains("mask") || written(exit).contains("vpsMask"));
  exit.mask = false;
  exit.vpsMask = true;
  EXPECT_EQ(written(exit)["mask"], false);
  EXPECT_EQ(written(exit)["vpsMask"], true);
  EXPECT_EQ(read<ExitProfile>(writeCompactJSON(written(exit))), exit);
  // Null counts as absent, so masking stays on and does not turn into false.
  EXPECT_EQ(read<ExitProfile>(withID("\"mask\": null, \"vpsMask\": null")).mask, true);
}

TEST(ExitProfile, NewExitsCarryTheAgreedDefaults) {
  ExitProfile exit = ExitProfile::makeNew();
  EXPECT_EQ(exit.tunnelAddress, "10.66.66.2/32");
  EXPECT_EQ(exit.dnsServers, (std::vector<std::string>{"1.1.1.1", "1.0.0.1"}));
  // Two calls must give two ids, since records are told apart by id alone.
  EXPECT_NE(exit.id, ExitProfile::makeNew().id);
  EXPECT_NE(InternalProfile::makeNew().id, UUID());
}

TEST(ExitProfile, TunnelAddressAndDNSServers) {
  ExitProfile exit;
  // The prefix length, outer blanks and even a leading slash do not matter; just the address comes
  // back.
  for (const char* text : {"10.66.66.2/32", "10.66.66.2", " 10.66.66.2 ", "/10.66.66.2/24"}) {
    exit.tunnelAddress = text;
    ASSERT_TRUE(exit.tunnelIPv4()) << text;
    EXPECT_EQ(exit.tunnelIPv4()->text(), "10.66.66.2");
  }
  // Three octets, an empty text and a lone slash leave no address to return.
  for (const char* text : {"10.66.66", "", "/"}) {
    exit.tunnelAddress = text;
    EXPECT_FALSE(exit.tunnelIPv4()) << text;
  }
  // The entry that is no address is skipped, and the others keep their order.
  exit.dnsServers = {"1.1.1.1", "dns", "9.9.9.9"};
  ASSERT_EQ(exit.dnsServerAddresses().size(), 2u);
  EXPECT_EQ(exit.dnsServerAddresses()[1].text(), "9.9.9.9");
}

TEST(ExitProfile, DisplayNameFallsBackThroughCountryAndHost) {
  LanguageScope russian(AppLanguage::ru);
  ExitProfile exit;
  EXPECT_EQ(exit.displayName(), "Выход");
  exit.endpointHost = "vps.example.net";
  EXPECT_EQ(exit.displayName(), "vps.example.net");
  // "ZZ" yields no country title, so the host is still shown.
  exit.countryCode = "ZZ";
  EXPECT_EQ(exit.displayName(), "vps.example.net");
  // A lower-case code is accepted. The test asks only that the host gives way, without fixing the
  // exact country title.
  exit.countryCode = "de";
  EXPECT_NE(exit.displayName(), "vps.example.net");
  // A name, once trimmed, wins over both the country and the host.
  exit.name = "  Мой VPS ";
  EXPECT_EQ(exit.displayName(), "Мой VPS");
}

TEST(Profiles, EqualityAndHashCoverEveryField) {
  ExitProfile a;
  ExitProfile b;
  EXPECT_EQ(std::hash<ExitProfile>{}(a), std::hash<ExitProfile>{}(b));
  // Storing false must make the exit unequal to a fresh one, so the starting value is distinct
  // from an explicit false.
  b.vpsMask = false;
  EXPECT_NE(a, b);
  InternalProfile p;
  InternalProfile q;
  // The change sits inside the nested overrides and must still reach both the comparison and the
  // hash of the profile.
  q.checkOverrides.set(CheckOverride::off, CheckKind::tcpProbe);
  EXPECT_NE(p, q);
  EXPECT_NE(std::hash<InternalProfile>{}(p), std::hash<InternalProfile>{}(q));
}

}  // namespace
}  // namespace pelorin::profiles_test
