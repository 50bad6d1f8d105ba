/*
 * Guards the translation table as data and the parser that reads it. The broad tests walk through
 * the entries and compare a twin with its key: values, line breaks, outer blanks and program names
 * must match, because texts are filled in and joined the same way in both languages. A separate
 * test feeds the parser a small text with good and bad lines. The last ones look up chosen keys,
 * which shows that the finished map is reachable by the Russian text itself.
 */
#include "core/text/english_text_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/text/l10n.h"
#include "core/text/language_scope.h"

namespace pelorin::english_text_table_test {
namespace {

// The placeholders of a text, by kind.
struct Placeholders {
  int plain = 0;                     // "%@"
  std::vector<int> numbered;         // "%2$@" gives 2
  int percents = 0;                  // "%%"
  std::multiset<std::string> other;  // "%1", "%n" of the interface's texts, a stray "%"
};

// Sorts each "%" of a text into one kind, stepping over the characters it has used. "%%" is tested
// first, so in "%%@" the second "%" does not start a value: the result is one percent sign and an
// ordinary "@". For "%2$@ of %1$@" the numbered list is 2, 1, in the order of the text.
Placeholders placeholdersOf(std::string_view text) {
  Placeholders result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 < text.size() && text[i + 1] == '%') {
      ++result.percents;
      ++i;
    } else if (i + 1 < text.size() && text[i + 1] == '@') {
      ++result.plain;
      ++i;
    } else if (i + 1 < text.size() && text[i + 1] == 'n') {
      result.other.insert("%n");
      ++i;
    } else {
      // Reads the digits after "%", then looks for "$@". In "%2$@" at position 0, j stops at 2 on
      // the "$", so the number is 2 and i moves to 3, the "@"; the loop's own step then goes past
      // it.
      std::size_t j = i + 1;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      const std::string digits(text.substr(i + 1, j - i - 1));
      if (!digits.empty() && j + 1 < text.size() && text[j] == '$' && text[j + 1] == '@') {
        result.numbered.push_back(std::stoi(digits));
        i = j + 1;
      } else {
        result.other.insert("%" + digits);
        // Steps back to the last digit, or stays on the "%" when there is none, so that the loop
        // goes on with the next unread character.
        i = j - 1;
      }
    }
  }
  return result;
}

// A text of blanks alone is returned whole: find_first_not_of gives npos, and substr takes that as
// "to the end".
std::string leadingBlanks(std::string_view text) {
  return std::string(text.substr(0, text.find_first_not_of(" \t\n")));
}

// Here npos needs its own case, because npos + 1 wraps round to 0; the whole text is returned too,
// and this spells it out.
std::string trailingBlanks(std::string_view text) {
  const std::size_t last = text.find_last_not_of(" \t\n");
  return std::string(last == std::string_view::npos ? text : text.substr(last + 1));
}

bool hasCyrillic(std::string_view text) {
  // Cyrillic letters are U+0400..U+04FF: lead bytes 0xD0..0xD3 in UTF-8.
  return std::any_of(text.begin(), text.end(), [](char c) {
    // char may be signed, and then 0xD0 would be negative and the comparison would fail.
    // Continuation bytes lie in 0x80..0xBF, so they cannot be taken for these lead bytes.
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0xD0 && byte <= 0xD3;
  });
}

TEST(EnglishTextTable, EveryTwinKeepsWhatItsKeyJoinsTo) {
  // Finds lower-case names joined by "-", ".", "_" or "/"; a single word such as "iproute2" has no
  // joint and is not matched. Group 1 takes the character in front, so that group 2 is the bare
  // name.
  static const std::regex programName(R"((^|[^\w.-])([a-z0-9]+(?:[-._/][a-z0-9]+)+)(?![\w-]))");
  // Guards the loop below, which would pass without checking anything if the table were empty.
  ASSERT_GT(englishTextEntries().size(), 1028u);
  for (const EnglishTextEntry& entry : englishTextEntries()) {
    // Names the entry in the message of any check that fails in this round.
    SCOPED_TRACE("key \"" + std::string(entry.key) + "\" context \"" + std::string(entry.context) +
                 "\"");
    const Placeholders key = placeholdersOf(entry.key);
    const Placeholders twin = placeholdersOf(entry.english);

    EXPECT_TRUE(key.numbered.empty()) << "keys use plain values only";
    if (twin.numbered.empty()) {
      EXPECT_EQ(twin.plain, key.plain) << entry.english;
    } else {
      // Numbered values: each of the key's values exactly once, no plain ones.
      std::vector<int> expected(static_cast<std::size_t>(key.plain));
      // A key with three values expects 1, 2, 3. A twin that uses "%2$@", "%1$@", "%3$@" gives the
      // same list once sorted, so values may change places but not be dropped or repeated.
      for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i + 1);
      std::vector<int> numbered = twin.numbered;
      std::sort(numbered.begin(), numbered.end());
      EXPECT_EQ(numbered, expected) << entry.english;
      EXPECT_EQ(twin.plain, 0) << entry.english;
    }
    EXPECT_EQ(twin.percents, key.percents) << entry.english;
    // A multiset compares how often each one occurs and ignores the order.
    EXPECT_EQ(twin.other, key.other) << entry.english;
    EXPECT_EQ(std::count(entry.english.begin(), entry.english.end(), '\n'),
              std::count(entry.key.begin(), entry.key.end(), '\n'))
        << entry.english;
    // Some texts are pieces put next to others, such as "\n…и ещё %@", so a lost or added blank
    // would show at the joint.
    EXPECT_EQ(leadingBlanks(entry.english), leadingBlanks(entry.key)) << entry.english;
    EXPECT_EQ(trailingBlanks(entry.english), trailingBlanks(entry.key)) << entry.english;
    EXPECT_FALSE(hasCyrillic(entry.english)) << entry.english;

    // Programs, files, commands and options are named identically.
    const std::string key_text(entry.key);
    // The iterator works on std::string and keeps pointing into it, so the key is copied to a
    // named string that lives through the loop.
    for (auto it = std::sregex_iterator(key_text.begin(), key_text.end(), programName);
         it != std::sregex_iterator(); ++it) {
      EXPECT_NE(entry.english.find((*it)[2].str()), std::string_view::npos) << (*it)[2].str();
    }
    // One name for the product, in both languages.
    if (entry.key.find("Пелорин") != std::string_view::npos) {
      EXPECT_NE(entry.english.find("Pelorin"), std::string_view::npos) << entry.english;
    }
  }
}

TEST(EnglishTextTable, DataFileReadsWithoutProblemsAndKeysAreUnique) {
  EXPECT_TRUE(englishTextData().problems.empty())
      << ::testing::PrintToString(englishTextData().problems);
  // The context is part of the identity: one key may occur again under another context, but not
  // twice under the same one.
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const EnglishTextEntry& entry : englishTextEntries()) {
    EXPECT_TRUE(seen.emplace(entry.context, entry.key).second) << "twice: " << entry.key;
  }
  const auto entries = englishTextEntries();
  const auto plainCount = std::count_if(entries.begin(), entries.end(),
                                        [](const auto& e) { return e.context.empty(); });
  // The map drops a repeated key without a word, and its size would then fall short of the count.
  EXPECT_EQ(englishTextTable().size(), static_cast<std::size_t>(plainCount));
}

TEST(EnglishTextTable, ParsesTheDataFileForm) {
  // Declared before the data, whose entries are views into it.
  std::deque<std::string> storage;
  const EnglishTextData data = parseEnglishTexts(
      "# a comment\n"
      "\n"
      "\\nПревышено\\tвремя\t\\nTimed\\tout\n"
      "\\# Адрес\t# Address\n"
      "только ключ\n"
      "ключ\\q\ttwin\n"
      "ключ\ttwin\r\n"
      "\tempty key\n"
      "последняя\tlast",
      storage);
  ASSERT_EQ(data.entries.size(), 3u);
  EXPECT_EQ(data.entries[0].key, "\nПревышено\tвремя");
  EXPECT_EQ(data.entries[0].english, "\nTimed\tout");
  EXPECT_EQ(data.entries[0].context, "");
  EXPECT_EQ(data.entries[1].key, "# Адрес");
  EXPECT_EQ(data.entries[2].english, "last");
  ASSERT_EQ(data.problems.size(), 4u);
  // rfind with position 0 can match at the start alone, so this tests the prefix and leaves the
  // wording of the problem free.
  EXPECT_EQ(data.problems[0].rfind("line 5: ", 0), 0u) << data.problems[0];
  EXPECT_EQ(data.problems[1].rfind("line 6: ", 0), 0u) << data.problems[1];
  EXPECT_EQ(data.problems[2].rfind("line 7: ", 0), 0u) << data.problems[2];
  EXPECT_EQ(data.problems[3].rfind("line 8: ", 0), 0u) << data.problems[3];
}

TEST(EnglishTextTable, EveryContextHasAPlainMeaningOrIsTheOnlyOne) {
  for (const auto& [key, meanings] : englishContextTable()) {
    for (const auto& [context, twin] : meanings) {
      EXPECT_FALSE(context.empty());
      // A key may live in contexts alone, and then there is nothing to compare. Where a plain twin
      // exists, a context that repeats it would serve no purpose.
      if (auto plain = englishTextTable().find(key); plain != englishTextTable().end()) {
        EXPECT_NE(plain->second, twin) << key << " in " << context << " repeats the plain twin";
      }
    }
  }
}

// A Russian key and the exact English twin it must have in the plain table.
struct TellingEntry {
  const char* key;
  const char* english;
};

class EnglishTextTableTelling : public testing::TestWithParam<TellingEntry> {};

TEST_P(EnglishTextTableTelling, GivesItsTwin) {
  const auto& table = englishTextTable();
  auto found = table.find(GetParam().key);
  // Stops before `found` is dereferenced if the key is missing.
  ASSERT_NE(found, table.end()) << GetParam().key;
  EXPECT_EQ(found->second, GetParam().english);
}

// The MTU row shows why numbered values exist: the Russian text names the address first and the
// size second, the English one the other way round, so "%2$@" comes before "%1$@". Date patterns
// are entries as well, which lets English put the month before the day.
INSTANTIATE_TEST_SUITE_P(
    Entries, EnglishTextTableTelling,
    testing::Values(
        TellingEntry{"d MMMM yyyy", "MMMM d, yyyy"}, TellingEntry{"d MMMM", "MMMM d"},
        TellingEntry{"HH:mm", "h:mm a"}, TellingEntry{"Пелорин:", "Pelorin:"},
        TellingEntry{"ошибка", "error"}, TellingEntry{"предупреждение", "warning"},
        TellingEntry{"ничего", "nothing"}, TellingEntry{"[скрыто]", "[hidden]"},
        TellingEntry{"Пелорин", "Pelorin"}, TellingEntry{"Пелорин %@.%@", "Pelorin %@.%@"},
        TellingEntry{"Пелорин: %@", "Pelorin: %@"}, TellingEntry{"%%.1f мс", "%%.1f ms"},
        TellingEntry{"%@: нет ответа за %@ с", "%@: no answer in %@ s"},
        TellingEntry{
            "Пелорин: через туннель до %@ не проходят даже пакеты %@ байт, MTU %@",
            "Pelorin: even %2$@-byte packets do not pass through the tunnel to %1$@, MTU %3$@"},
        TellingEntry{"через туннель до %@ проходят пакеты не больше %@ байт",
                     "packets of at most %2$@ bytes pass through the tunnel to %1$@"},
        TellingEntry{"Неизвестный запрос: обновите Пелорин", "Unknown request: update Pelorin"},
        TellingEntry{"%@\nПревышено время ожидания SSH", "%@\nSSH timed out"},
        TellingEntry{"\n…и ещё %@", "\n…and %@ more"},
        TellingEntry{"В файле ошибки, настройки не заменены:\n%@%@",
                     "The file has errors, settings were not replaced:\n%@%@"},
        TellingEntry{"Служба приняла настройки, но:\n",
                     "The service accepted the settings, but:\n"},
        TellingEntry{"Шлюз «%@» занят", "Gateway “%@” is busy"},
        // The product's name on the Russian side, in the genitive.
        TellingEntry{"Служба Пелорина %@ говорит на другой версии протокола. Обновите Пелорин.",
                     "Pelorin service %@ speaks a different protocol version. Update Pelorin."},
        TellingEntry{"система как до Пелорина", "the system is as it was before Pelorin"},
        // Twins that were missing from every quote.
        TellingEntry{"5 часов", "5 hours"}, TellingEntry{"Литва", "Lithuania"},
        TellingEntry{"Польша", "Poland"}, TellingEntry{"Швеция", "Sweden"},
        TellingEntry{"Украина", "Ukraine"},
        TellingEntry{"маршрут не обработан", "route not processed"}));

TEST(EnglishTextTable, KeysOfTheGroupsAllHaveTwins) {
  // A sample from every kind of group: log markers, the macOS wording, the
  // engine, the Linux platform, the agent, forms.
  for (const char* key : {"ничего", "Помощник ответил не на тот запрос", "маршрут не встал",
                          "не найден %@: установите пакет iproute2", "Агент завершается",
                          "Укажите название", "Мои записи", "%@, %@", "не проверяется"}) {
    // Checks presence in the plain table and not the wording; a key found under a context alone
    // would fail.
    EXPECT_TRUE(englishTextTable().contains(key)) << key;
  }
}

}  // namespace
}  // namespace pelorin::english_text_table_test
