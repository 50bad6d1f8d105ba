/*
 * Checks the UTF-8 functions against each other and against byte strings worked out by hand.
 * Reading piece by piece with readUTF8 serves as the reference for the validity check, over seeded
 * random texts and over boundary sequences inserted into a longer text. Tables then pin how
 * ill-formed bytes turn into U+FFFD, once per maximal subpart when repairing and once per byte
 * under the other decoding rule. The last tests follow byte offsets through short mixed texts, for
 * reading in both directions, cutting and counting.
 */
#include "core/base/utf8.h"

#include <gtest/gtest.h>

#include <random>

namespace pelorin::utf8_test {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(UTF8, AcceptsWellFormedTextOnly) {
  // F4 8F BF BF is U+10FFFF, the last scalar there is. The text with a zero byte is given its
  // length, because a view made from the bare literal would end at that byte.
  for (std::string_view good :
       {std::string_view(""), std::string_view("ascii"), std::string_view("Пелорин"),
        std::string_view("\xE2\x80\xA8"), std::string_view("\xF0\x9F\x87\xB3\xF0\x9F\x87\xB1"),
        std::string_view("\xF4\x8F\xBF\xBF"), std::string_view("a\0b", 3)}) {
    EXPECT_TRUE(isValidUTF8(good)) << good;
  }
  // Each entry breaks one rule: C0 AF and E0 80 AF are longer than needed, ED A0 80 would be the
  // surrogate U+D800, F4 90 80 80 would be U+110000, and the last two stop before their final
  // byte.
  for (std::string_view bad :
       {"\xC3\x28", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", "\xFF", "\x80", "\xE2\x80", "\xF0\x9F\x87"}) {
    EXPECT_FALSE(isValidUTF8(bad)) << bad;
  }
}

// The fast paths of the check (eight ASCII bytes or four two-byte letters
// at a time, sixteen bytes at a time for longer texts) agree with reading
// piece by piece, wherever a bad byte falls and whatever surrounds it.
TEST(UTF8, CheckingAgreesWithReadingPieceByPiece) {
  // The slow reference: it stops at the first ill-formed piece, and empty text passes. The loop
  // ends because a piece takes at least one byte.
  const auto byPieces = [](std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const UTF8Piece piece = readUTF8(bytes, at);
      if (!piece.wellFormed) return false;
      at += piece.length;
    }
    return true;
  };
  // Two-byte letters, a three-byte sign and a four-byte one.
  const std::string_view pieces[] = {"П", "е", "л", "о", "Ё", "ж", "€", "😀", "a", " "};
  // Mostly the edges of the ranges a decoder tells apart. After E0 the second byte starts at A0,
  // after ED it ends at 9F, after F0 it starts at 90 and after F4 it ends at 8F; C0, C1 and F5
  // occur in no well-formed text.
  const unsigned char odd[] = {'a',  ' ',  '\n', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                               0xC1, 0xC2, 0xD0, 0xDF, 0xE0, 0xE2, 0xED, 0xF0, 0xF4, 0xF5};
  // The fixed seed gives the same texts on each run, so a failing round can be repeated.
  std::mt19937 random(21);
  std::size_t valid = 0, invalid = 0;
  for (int round = 0; round < 40000; ++round) {
    // Short texts with many odd bytes; texts of many sixteen-byte blocks
    // with none, with one byte changed, cut anywhere, or with a few odd ones.
    const int kind = round % 5;
    const std::size_t length = random() % (kind == 0 ? 40 : 200);
    const unsigned oddOneIn = kind == 0 ? 8 : kind == 4 ? 64 : 0;
    std::string text;
    // Whole pieces are added, so the text can pass the wanted length by up to three bytes but
    // never ends inside a character. Kind 1 therefore stays valid.
    while (text.size() < length) {
      if (oddOneIn != 0 && random() % oddOneIn == 0) {
        text += static_cast<char>(odd[random() % std::size(odd)]);
      } else {
        text += pieces[random() % std::size(pieces)];
      }
    }
    if (kind == 2 && !text.empty()) {
      // The new byte may equal the old one or be ASCII put over ASCII, which leaves the text
      // valid; the expected answer is computed below for that reason.
      text[random() % text.size()] = static_cast<char>(odd[random() % std::size(odd)]);
    }
    // The new size runs from 0 to the whole text, and a cut can fall inside a character or between
    // two.
    if (kind == 3) text.resize(random() % (text.size() + 1));
    const bool expected = byPieces(text);
    (expected ? valid : invalid)++;
    ASSERT_EQ(isValidUTF8(text), expected) << ::testing::PrintToString(text);
  }
  // Agreement would prove little if nearly all texts fell on one side, so both answers must come
  // up often.
  EXPECT_GT(valid, 5000u);
  EXPECT_GT(invalid, 5000u);

  // Every kind of error, and its nearest good neighbours, at every place of
  // a long text.
  const std::string_view samples[] = {"\xC3\x28",
                                      "\xC0\xAF",
                                      "\xC1\xBF",
                                      "\xC2\x80",
                                      "\xE0\x80\xAF",
                                      "\xE0\x9F\xBF",
                                      "\xE0\xA0\x80",
                                      "\xED\xA0\x80",
                                      "\xED\x9F\xBF",
                                      "\xEF\xBF\xBF",
                                      "\xF0\x8F\xBF\xBF",
                                      "\xF0\x90\x80\x80",
                                      "\xF4\x8F\xBF\xBF",
                                      "\xF4\x90\x80\x80",
                                      "\xF5\x80\x80\x80",
                                      "\xFF",
                                      "\x80",
                                      "\xE2\x80",
                                      "\xF0\x9F\x87",
                                      "\xE2\x82\xAC\xAC"};
  const std::string around = "Маршрут до сервера WireGuard смотрит в интерфейс";
  // Neighbouring samples sit on both sides of a limit: E0 9F BF is too long a form while E0 A0 80
  // is U+0800, and ED 9F BF is U+D7FF while ED A0 80 is the first surrogate.
  for (std::string_view sample : samples) {
    for (std::size_t at = 0; at <= around.size(); ++at) {
      // Inserting before a continuation byte would split a letter and make the text invalid
      // whatever the sample is. The end of the text is a valid place too, but has no byte to look
      // at.
      if (at < around.size() && (static_cast<unsigned char>(around[at]) & 0xC0) == 0x80) continue;
      const std::string text = around.substr(0, at) + std::string(sample) + around.substr(at);
      ASSERT_EQ(isValidUTF8(text), byPieces(text)) << ::testing::PrintToString(text);
    }
  }
}

// Repairing replaces each maximal ill-formed subpart once; decoding with
// the same rule gives the same text, and a text is valid exactly when
// repairing leaves it as it is.
TEST(UTF8, RepairingReplacesEachMaximalIllFormedPartOnce) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // E2 82 starts a well-formed sequence, so both bytes give one U+FFFD. In ED A0 80 the A0 cannot
  // follow ED, so ED stands alone and the two continuation bytes follow as pieces of their own:
  // three in all. Some literals are split because a letter such as b after \xFF would be read as
  // another hexadecimal digit.
  const Case cases[] = {
      {"ascii", "plain ascii", "plain ascii"},
      {"empty", "", ""},
      {"Cyrillic and emoji", "Пелорин ё 😀", "Пелорин ё 😀"},
      {"four bytes", "\xf0\x9f\x87\xb1", "\xf0\x9f\x87\xb1"},
      {"lone byte",
       "a\xFF"
       "b",
       "a" + kFFFD + "b"},
      {"lone continuation", "\x80", kFFFD},
      {"overlong lead bytes are never valid", "\xC0\xAF", kFFFD + kFFFD},
      {"overlong zero", "\xc0\x80", kFFFD + kFFFD},
      {"truncated three-byte sequence", "\xE2\x82", kFFFD},
      {"truncated at the end", "ok\xe2\x82", "ok" + kFFFD},
      {"truncated then ascii", "\xE2\x82x", kFFFD + "x"},
      {"surrogates are not scalar values", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
      {"above U+10FFFF", "\xf4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
      {"zero byte", std::string("\0x", 2), std::string("\0x", 2)},
      {"bad byte after a block of eight", "abcdefgh\xFFijklmnop", "abcdefgh" + kFFFD + "ijklmnop"},
      {"bad byte inside a block of eight",
       "abc\xFF"
       "defgh",
       "abc" + kFFFD + "defgh"},
      {"two-byte lead before a non-continuation",
       "Пело\xD0"
       "abcdefgh",
       "Пело" + kFFFD + "abcdefgh"},
      {"two-byte lead at the very end", "Пелорин\xD1", "Пелорин" + kFFFD},
      {"long text of two-byte letters", "Сторожевой журнал подключения Офис",
       "Сторожевой журнал подключения Офис"},
      {"three-byte piece among two-byte ones", "ж—ж\xE2\x80ж", "ж—ж" + kFFFD + "ж"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repairedUTF8(c.input), c.expected);
    EXPECT_EQ(encodeUTF8(decodeUTF8(c.input, BadBytes::eachSubpart)), c.expected);
    EXPECT_EQ(isValidUTF8(c.input), c.input == c.expected);
  }
}

TEST(UTF8, DecodeAndEncodeRoundTripValidText) {
  for (const char* text : {"", "plain", "пример.рф", "é€😀", "a\0b"}) {
    EXPECT_EQ(encodeUTF8(decodeUTF8(text, BadBytes::eachByte)), text);
  }
  // The three characters take two, three and four bytes, so each multi-byte length is decoded
  // once.
  EXPECT_EQ(decodeUTF8("é€😀", BadBytes::eachByte), (std::u32string{0xE9, 0x20AC, 0x1F600}));
}

// The contrast with the subpart rule is the cut sequence E2 82: two replacement characters here,
// one there.
TEST(UTF8, DecodingEachBadByteGivesOneReplacementCharacter) {
  const struct {
    const char* name;
    std::string bytes;
    std::u32string scalars;
  } cases[] = {
      {"lone continuation", "\x80", {0xFFFD}},
      {"cut sequence", "\xE2\x82", {0xFFFD, 0xFFFD}},
      {"overlong slash", "\xC0\xAF", {0xFFFD, 0xFFFD}},
      {"overlong three bytes", "\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"invalid then valid",
       "\xFF"
       "a",
       {0xFFFD, 'a'}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeUTF8(c.bytes, BadBytes::eachByte), c.scalars) << c.name;
  }
  // Encoding has its own replacement: a surrogate and the first value past U+10FFFF each come out
  // as EF BF BD.
  EXPECT_EQ(encodeUTF8(std::u32string{0xD800, 0x110000}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UTF8, ReadsPiecesForwardAndBackward) {
  const std::string text = "a\xD0\xB6\xE2\x82z\xF0\x9F\x98\x80";  // a, ж, a cut sequence, z, 😀
  struct Step {
    char32_t scalar;
    std::size_t length;
    bool wellFormed;
  };
  // The pieces start at bytes 0, 1, 3, 5 and 6, and the last one ends at 10, the size of the text.
  const Step steps[] = {
      {U'a', 1, true}, {0x436, 2, true}, {0xFFFD, 2, false}, {U'z', 1, true}, {0x1F600, 4, true}};
  std::size_t at = 0;
  for (const Step& step : steps) {
    const UTF8Piece piece = readUTF8(text, at);
    EXPECT_EQ(piece.scalar, step.scalar) << at;
    EXPECT_EQ(piece.length, step.length) << at;
    EXPECT_EQ(piece.wellFormed, step.wellFormed) << at;
    at += piece.length;
  }
  EXPECT_EQ(at, text.size());
  EXPECT_EQ(readUTF8Before(text, text.size())->scalar, char32_t{0x1F600});
  // Byte 3 is where ж ends, since it takes bytes 1 and 2.
  EXPECT_EQ(readUTF8Before(text, 3)->scalar, char32_t{0x436});
  EXPECT_FALSE(readUTF8Before(text, 5).has_value());  // ends inside the cut sequence
  EXPECT_FALSE(readUTF8Before(text, 0).has_value());
}

TEST(UTF8, CutsNeverSplitACharacter) {
  const std::string text = "a\xD0\xB6\xF0\x9F\x98\x80z";  // a, ж, 😀, z
  struct Case {
    std::size_t limit;
    std::size_t cut;
  };
  // The emoji takes bytes 3 to 6, so limits 4, 5 and 6 all fall back to 3, while 7 is already a
  // boundary. A limit of 100 is first brought down to the size, 8.
  const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3},
                        {5, 3}, {6, 3}, {7, 7}, {8, 8}, {100, 8}};
  for (const Case& c : cases) EXPECT_EQ(utf8CutBefore(text, c.limit), c.cut) << c.limit;
  // With no character start to find, the search ends at the beginning of the text.
  EXPECT_EQ(utf8CutBefore("\x80\x80", 1), 0u);  // continuation bytes only
}

TEST(UTF8, CountsAndFindsCodePoints) {
  EXPECT_EQ(codePointCount(""), 0u);
  EXPECT_EQ(codePointCount("ёжик"), 4u);
  EXPECT_EQ(codePointCount("a😀b"), 3u);
  EXPECT_EQ(codePointCount("\xE2\x82x"), 3u);  // each ill-formed byte counts as one
  // Offsets are in bytes: two letters of two bytes each come before index 2. In the next check
  // index 5 is past the end, which gives the size, 4.
  EXPECT_EQ(codePointOffset("ёжик", 2), 4u);
  EXPECT_EQ(codePointOffset("ёж", 5), 4u);
  EXPECT_EQ(codePointOffset("\xE2\x82x", 2), 2u);
}

}  // namespace
}  // namespace pelorin::utf8_test
