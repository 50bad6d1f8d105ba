/*
 * Exercises the catalogue parser with texts signed on the spot, so that a refusal can be traced to
 * the part a case altered. The fixture makes a key pair, builds payloads from a header half and a
 * body half, signs them, and reduces a parse to its error kind or none. One test checks the
 * converted record, a table of cases checks the order of the refusals, and the rest check what the
 * errors carry and how the text is taken out of a reply body.
 */
#include "core/site/direct_set_catalog_parser.h"

#include <gtest/gtest.h>

#include "core/crypto/base64.h"

namespace pelorin::direct_set_catalog_parser_test {
namespace {

using Kind = DirectSetCatalogError::Kind;

// GoogleTest builds a new fixture for each test, so each runs with its own key pair. keys is made
// from seed and must stay declared after it.
class DirectSetCatalogParserTest : public testing::Test {
 protected:
  const Ed25519::PrivateKey seed = Ed25519::newPrivateKey();
  const std::map<std::string, Ed25519::PublicKey> keys{{"k1", Ed25519::publicKey(seed)}};
  const TimePoint fetchedAt = fromSecondsSince1970(1'700'000'000);

  // Signs the encoded segment rather than the payload, because that is what parse verifies;
  // signing the raw JSON would turn the good case into badSignature.
  std::string sign(const std::string& payload) const {
    const std::string segment = base64URLEncode(bytesOf(payload));
    return segment + "." + base64URLEncode(Ed25519::sign(seed, bytesOf(segment)));
  }

  // Joins two runs of members into one object, so a case can alter the header and keep the body,
  // or the reverse.
  static std::string payload(const std::string& header, const std::string& rest) {
    return "{" + header + "," + rest + "}";
  }
  static constexpr const char* kHeader = R"("v":1,"kid":"k1","type":"direct-sets")";
  // The country is in small letters, so the good case passes only because parse compares in
  // capitals.
  static constexpr const char* kBody = R"("country":"ru","iat":1700000000,"sets":[])";

  // The kind of the error the text gives, or none when it parses.
  std::optional<Kind> failure(std::string_view text, std::string_view country = "RU") const {
    // Only catalogue errors become a kind; another exception would escape and fail the test.
    try {
      DirectSetCatalogParser::parse(text, keys, country, std::nullopt, fetchedAt);
      return std::nullopt;
    } catch (const DirectSetCatalogError& error) {
      return error.kind();
    }
  }
};

TEST_F(DirectSetCatalogParserTest, ConvertsASignedCatalogue) {
  const std::string text = sign(R"({"v":1,"kid":"k1","type":"direct-sets","country":"ru",
    "iat":1700000000,"extra":1,"sets":[
    {"id":"banks","revision":3,"updatedAt":1600000000,"name":"Банки","nameEn":"Banks",
     "description":"д","descriptionEn":"d","entries":[
       {"kind":"network","value":"192.0.2.0/24","comment":"c"},
       {"kind":"network","value":"example.com"},
       {"kind":"domain","value":"198.51.100.0/24"},
       {"value":"  203.0.113.0/24\t"},
       {"kind":"domain","value":"Bank.Example.RU"},
       {"kind":"network","value":"203.0.113.7"},
       {"kind":"odd","value":"10.0.0.1/8"},
       {"kind":"domain","value":"https://pay.example.net/login"},
       {"value":"not a name!"}]},
    {"id":"empty","revision":1,"updatedAt":0,"name":"Пусто","entries":[]}]})");
  const CachedCatalog catalog = DirectSetCatalogParser::parse("\n\n" + text + " \r\n", keys, "RU",
                                                              std::string("\"e1\""), fetchedAt);
  EXPECT_EQ(catalog.country, "RU");
  EXPECT_EQ(catalog.etag, "\"e1\"");
  EXPECT_EQ(catalog.fetchedAt, fetchedAt);
  ASSERT_EQ(catalog.sets.size(), 2u);
  const CatalogSet& banks = catalog.sets[0];
  EXPECT_EQ(banks.id, "banks");
  EXPECT_EQ(banks.revision, 3);
  EXPECT_EQ(banks.updatedAt, fromSecondsSince1970(1'600'000'000));
  EXPECT_EQ(banks.nameEn, "Banks");
  EXPECT_EQ(banks.descriptionEn, "d");
  const std::vector<DirectEntry> expected{
      {"192.0.2.0/24", "c"},
      {"203.0.113.0/24", ""},
      {"Bank.Example.RU", ""},
      {"203.0.113.7", ""},
      {"https://pay.example.net/login", ""},
  };
  EXPECT_EQ(banks.entries, expected);
  const CatalogSet& empty = catalog.sets[1];
  EXPECT_EQ(empty.nameEn, "");
  EXPECT_EQ(empty.description, "");
  EXPECT_EQ(empty.descriptionEn, "");
  EXPECT_TRUE(empty.entries.empty());
}

TEST_F(DirectSetCatalogParserTest, ChecksInAFixedOrder) {
  const std::string good = sign(payload(kHeader, kBody));
  const std::string segment = good.substr(0, good.find('.'));
  // The signature's first character: every bit of it counts (the last
  // character of a Base64 text carries unused bits).
  std::string flipped = good;
  char& first = flipped[good.find('.') + 1];
  // Picks a letter that differs from the present one, so the signature does change.
  first = first == 'A' ? 'B' : 'A';
  // Encodes well-formed Base64 of the given length, so the refusal comes from the signature check
  // and not from decoding.
  const auto shortSignature = [&](std::size_t size) {
    return segment + "." + base64URLEncode(Bytes(size, 1));
  };
  const std::string unsignedOnly = base64URLEncode(bytesOf(payload(kHeader, kBody)));
  // Some cases carry two faults to show which is reported first: version 2 with type sets gives
  // wrongType, and version 2 with key k9 gives unsupportedVersion. country is the one asked for,
  // RU unless a case gives its own.
  const struct {
    const char* name;
    std::string text;
    std::optional<Kind> expected;
    std::string country = "RU";
  } cases[] = {
      {"good", good, std::nullopt},
      {"lower-case request", good, std::nullopt, "ru"},
      {"three pieces", good + ".x", Kind::malformed},
      {"empty signature", segment + ".", Kind::malformed},
      {"no full stop", segment, Kind::malformed},
      {"padded segment", segment + "=." + good.substr(good.find('.') + 1), Kind::malformed},
      {"line break inside", segment + "\n." + good.substr(good.find('.') + 1), Kind::malformed},
      {"payload not JSON", sign("not json"), Kind::malformed},
      {"header member missing", sign(R"({"v":1,"kid":"k1","country":"RU"})"), Kind::malformed},
      {"v not an integer", sign(R"({"v":"1","kid":"k1","type":"direct-sets"})"), Kind::malformed},
      {"type in capitals", sign(payload(R"("v":1,"kid":"k1","type":"Direct-Sets")", kBody)),
       Kind::wrongType},
      {"type before version", sign(payload(R"("v":2,"kid":"k1","type":"sets")", kBody)),
       Kind::wrongType},
      {"version before key", sign(payload(R"("v":2,"kid":"k9","type":"direct-sets")", kBody)),
       Kind::unsupportedVersion},
      {"key ids exact", sign(payload(R"("v":1,"kid":"K1","type":"direct-sets")", kBody)),
       Kind::unknownKey},
      {"bogus 64-byte signature", shortSignature(64), Kind::badSignature},
      {"63-byte signature", shortSignature(63), Kind::badSignature},
      {"65-byte signature", shortSignature(65), Kind::badSignature},
      {"flipped signature", flipped, Kind::badSignature},
      {"no sets after a good signature", sign(R"({"v":1,"kid":"k1","type":"direct-sets",
        "country":"RU","iat":1})"),
       Kind::malformed},
      {"no iat", sign(payload(kHeader, R"("country":"RU","sets":[])")), Kind::malformed},
      {"iat beyond 64 bits",
       sign(payload(kHeader, R"("country":"RU","iat":18446744073709551615,"sets":[])")),
       Kind::malformed},
      {"entry without value",
       sign(payload(kHeader, R"("country":"RU","iat":1,"sets":[{"id":"a","revision":1,
         "updatedAt":1,"name":"n","entries":[{"kind":"domain"}]}])")),
       Kind::malformed},
      {"set name a number",
       sign(payload(kHeader, R"("country":"RU","iat":1,"sets":[{"id":"a","revision":1,
         "updatedAt":1,"name":5,"entries":[]}])")),
       Kind::malformed},
      {"another country", sign(payload(kHeader, R"("country":"KZ","iat":1,"sets":[])")),
       Kind::wrongCountry},
      {"unsigned payload", unsignedOnly, Kind::malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(c.text, c.country), c.expected);
  }
}

TEST_F(DirectSetCatalogParserTest, UnknownKeyWinsOverABrokenSignature) {
  // The ring holds k1 alone, so k2 stops parse at the key lookup, before the signature is
  // verified.
  const std::string text = sign(payload(R"("v":1,"kid":"k2","type":"direct-sets")", kBody));
  std::string broken = text;
  broken.back() = broken.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(failure(broken), Kind::unknownKey);
  EXPECT_EQ(failure(sign(payload(kHeader, kBody))), std::nullopt);
  // Another ring that lacks the key.
  try {
    DirectSetCatalogParser::parse(text, {}, "RU", std::nullopt, fetchedAt);
    FAIL();
  } catch (const DirectSetCatalogError& error) {
    EXPECT_EQ(error.kind(), Kind::unknownKey);
    EXPECT_EQ(error.detail(), "k2");
    EXPECT_EQ(error.message(), "Каталог наборов подписан неизвестным ключом");
  }
}

TEST_F(DirectSetCatalogParserTest, ErrorsCarryWhatTheSiteSent) {
  try {
    DirectSetCatalogParser::parse(sign(payload(R"("v":2,"kid":"k1","type":"direct-sets")", kBody)),
                                  keys, "RU", std::nullopt, fetchedAt);
    // Reached only when parse did not throw; without it a missing error would pass unnoticed.
    FAIL();
  } catch (const DirectSetCatalogError& error) {
    EXPECT_EQ(error.message(), "Каталог наборов формата 2: обновите Пелорин");
  }
  try {
    DirectSetCatalogParser::parse(sign(payload(kHeader, R"("country":"kz","iat":1,"sets":[])")),
                                  keys, "RU", std::nullopt, fetchedAt);
    FAIL();
  } catch (const DirectSetCatalogError& error) {
    // The country is given as the site wrote it, not in the capitals used for the comparison.
    EXPECT_EQ(error.detail(), "kz");
  }
}

TEST(CatalogReplyTest, TakesTheCatalogMember) {
  EXPECT_EQ(DirectSetCatalogParser::catalogText(R"({"catalog":"a.b","x":1})"), "a.b");
  // In turn: no JSON at all, an array, a catalog that is not a string, no catalog, and an object
  // cut short.
  for (const char* body : {"", "[]", R"({"catalog":1})", R"({"other":"a.b"})", "{"}) {
    SCOPED_TRACE(body);
    EXPECT_THROW(DirectSetCatalogParser::catalogText(body), DirectSetCatalogError);
  }
}

}  // namespace
}  // namespace pelorin::direct_set_catalog_parser_test
