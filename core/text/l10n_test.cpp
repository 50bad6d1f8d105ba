/*
 * Checks how texts are built, resolved, filled, reworded and counted in both languages, and that
 * this holds while another thread switches the language. Most cases are tables of inputs with the
 * expected Russian and English forms, and they rely on entries of the real text table, so
 * rewording a twin there can change what is expected here. The process language is shared by all
 * tests, so those that depend on it set it through a scope that puts the old one back. The thread
 * tests come last and run readers against a thread that keeps switching.
 */
#include "core/text/l10n.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/text/english_text_table.h"
#include "core/text/language_scope.h"

namespace pelorin::l10n_test {
namespace {

TEST(LocalizedText, BuildsKeyRenderedTextAndValues) {
  const LocalizedText done = LocalizedText::literal("Готово");
  EXPECT_EQ(done, (LocalizedText{"Готово", "Готово", {}}));

  const LocalizedText printfPattern = LocalizedText::literal("%.1f мс");
  // literal() takes a finished text, so its "%" is doubled in the key; otherwise format() could
  // take part of the text for a placeholder.
  EXPECT_EQ(printfPattern.key, "%%.1f мс");
  EXPECT_EQ(printfPattern.rendered, "%.1f мс");

  const LocalizedText noAnswer = localized("Служба не ответила: %@", "timeout");
  EXPECT_EQ(noAnswer,
            (LocalizedText{"Служба не ответила: %@", "Служба не ответила: timeout", {"timeout"}}));

  // Integers are written in decimal, negatives with "-".
  EXPECT_EQ(localized("%@ д %@ ч", std::int64_t{-3}, 7u).rendered, "-3 д 7 ч");
  // A value is never read as a pattern.
  EXPECT_EQ(localized("%@ и %%", "50% %@").rendered, "50% %@ и %");
}

TEST(L10n, ResolvesInTheCurrentLanguage) {
  struct Case {
    LocalizedText text;
    const char* russian;
    const char* english;
  };
  // The two tunnel texts have English twins with the values in another order: the address comes
  // first in Russian and last, or nearly last, in English. This only works if values are matched
  // by number and not by place.
  const Case cases[] = {
      {LocalizedText::literal("Готово"), "Готово", "Done"},
      {localized("Служба не ответила: %@", "timeout"), "Служба не ответила: timeout",
       "The service did not respond: timeout"},
      {LocalizedText::literal("%.1f мс"), "%.1f мс", "%.1f ms"},
      {localized("через туннель до %@ проходят пакеты не больше %@ байт", "10.0.0.1", "1380"),
       "через туннель до 10.0.0.1 проходят пакеты не больше 1380 байт",
       "packets of at most 1380 bytes pass through the tunnel to 10.0.0.1"},
      {localized("Пелорин: через туннель до %@ не проходят даже пакеты %@ байт, MTU %@", "10.0.0.1",
                 "1400", "1380"),
       "Пелорин: через туннель до 10.0.0.1 не проходят даже пакеты 1400 байт, MTU 1380",
       "Pelorin: even 1400-byte packets do not pass through the tunnel to 10.0.0.1, MTU 1380"},
      {localized("Служба приняла настройки, но:\n"), "Служба приняла настройки, но:\n",
       "The service accepted the settings, but:\n"},
      // Values arrive untouched in both languages.
      {localized("Служба не ответила: %@", "50% %@ тайм-аут"),
       "Служба не ответила: 50% %@ тайм-аут", "The service did not respond: 50% %@ тайм-аут"},
      // A text without a twin stays Russian, values included.
      {localized("Нет такого текста %@", "50%"), "Нет такого текста 50%", "Нет такого текста 50%"},
      {LocalizedText::literal("готово"), "готово", "готово"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.key);
    {
      // The inner block ends the Russian scope before the English one starts, so each form is
      // resolved with just one scope in force.
      LanguageScope russian(AppLanguage::ru);
      EXPECT_EQ(L10n::resolve(c.text), c.russian);
    }
    LanguageScope english(AppLanguage::en);
    EXPECT_EQ(L10n::resolve(c.text), c.english);
  }
}

TEST(L10n, TrBuildsAndResolves) {
  LanguageScope english(AppLanguage::en);
  // The integer 5 is turned to text by localized() before the twin is filled, so callers can pass
  // numbers as they are.
  EXPECT_EQ(tr("%@: нет ответа за %@ с", "ping", 5), "ping: no answer in 5 s");
  EXPECT_EQ(tr("Шлюз «%@» занят", "Офис"), "Gateway “Офис” is busy");
}

TEST(L10n, ContextsGiveTheSecondMeaning) {
  {
    LanguageScope english(AppLanguage::en);
    // Without a context the plain twin is used, even though the key has a second meaning.
    EXPECT_EQ(tr("Подключение"), "Connecting");
    EXPECT_EQ(trIn("noun", "Подключение"), "Connection");
    EXPECT_EQ(tr("нет"), "none");
    EXPECT_EQ(trIn("answer", "нет"), "no");
    // A context a key does not have falls back to the plain meaning, then to Russian.
    EXPECT_EQ(trIn("noun", "Готово"), "Done");
    // Neither table knows this key, so both fallbacks are used up and the Russian text comes back.
    EXPECT_EQ(trIn("noun", "Нет такого текста"), "Нет такого текста");
    // An empty context skips the context table and acts like tr().
    EXPECT_EQ(trIn("", "Подключение"), "Connecting");
  }
  LanguageScope russian(AppLanguage::ru);
  EXPECT_EQ(trIn("noun", "Подключение"), "Подключение");
}

TEST(L10n, RewordsAFinishedTextIntoTheOtherLanguage) {
  struct Case {
    const char* russian;
    const char* english;
  };
  // Each pair must work in both directions, so a new pair needs an English form that leads back to
  // the same Russian text. Values unknown to the table, such as "занято", pass through unchanged.
  const Case cases[] = {
      {"Подключение не найдено", "Connection not found"},
      {"Служба не приняла настройки: занято", "The service did not accept the settings: занято"},
      // A value that is a text of the table is reworded too.
      {"Служба не ответила: Подключение не найдено",
       "The service did not respond: Connection not found"},
      // Values the other language puts in another order.
      {"через туннель до 10.0.0.1 проходят пакеты не больше 1380 байт",
       "packets of at most 1380 bytes pass through the tunnel to 10.0.0.1"},
      // A text the table does not know stays.
      {"Офис на Ленина", "Офис на Ленина"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(L10n::reword(c.russian, AppLanguage::ru, AppLanguage::en), c.english);
    EXPECT_EQ(L10n::reword(c.english, AppLanguage::en, AppLanguage::ru), c.russian);
    // With equal languages the text comes back before any table is consulted.
    EXPECT_EQ(L10n::reword(c.russian, AppLanguage::ru, AppLanguage::ru), c.russian);
  }
}

TEST(L10n, FormatFillsPlainAndNumberedValues) {
  struct Case {
    const char* pattern;
    std::vector<std::string> values;
    const char* expected;
  };
  // In "%3$@|%0$@|%9$@" with one value, 3 and 9 are valid placeholders without a value and vanish,
  // while "%0" is literal because numbers start at 1. The long row of nines stays literal too:
  // reading stops after four digits, and the next character is a 9, not "$".
  const Case cases[] = {
      {"no percent at all", {"x"}, "no percent at all"},
      {"%@ and %@", {"a", "b"}, "a and b"},
      {"%2$@ before %1$@", {"a", "b"}, "b before a"},
      {"%%.1f ms", {}, "%.1f ms"},
      {"100%%", {}, "100%"},
      // Mismatches never crash: missing values leave nothing, extra ones are unused.
      {"%@ and %@", {"a"}, "a and "},
      {"%3$@|%0$@|%9$@", {"a"}, "|%0$@|"},
      {"%@", {"a", "b"}, "a"},
      // Anything else after "%" is literal text.
      {"%d %s %1 %n %", {"a"}, "%d %s %1 %n %"},
      {"%99999999999999999999$@", {"a"}, "%99999999999999999999$@"},
      {"%1$", {"a"}, "%1$"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(L10n::format(c.pattern, c.values), c.expected) << c.pattern;
  }
}

TEST(L10n, FormatSurvivesRandomPatterns) {
  // A fixed seed gives the same patterns on each run, so a failure can be repeated.
  std::mt19937 random(20240607);
  // Mostly characters that mean something in a pattern, so that whole, broken and overlapping
  // placeholders turn up often among the random strings.
  const std::string alphabet = "%@$0123456789ab\n ";
  for (int round = 0; round < 20000; ++round) {
    std::string pattern;
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) pattern.push_back(alphabet[random() % alphabet.size()]);
    // From 0 to 3 values, each up to 3 characters of the same alphabet, so values can look like
    // placeholders themselves.
    std::vector<std::string> values(random() % 4);
    for (std::string& value : values)
      value = alphabet.substr(random() % alphabet.size(), random() % 4);
    const std::string result = L10n::format(pattern, values);
    // Every value is inserted at most once per placeholder, so the result
    // never grows beyond the pattern plus the values for each placeholder.
    std::size_t valuesLength = 0;
    for (const std::string& value : values) valuesLength += value.size();
    // A loose bound: a placeholder takes at least two characters, so there are fewer of them than
    // characters in a non-empty pattern, and each adds at most one value.
    EXPECT_LE(result.size(), pattern.size() + valuesLength * pattern.size());

    // fromPattern() must keep the pattern as the key, without the escaping that literal() does, or
    // the twin would not be found.
    const LocalizedText built = LocalizedText::fromPattern(pattern, values);
    EXPECT_EQ(built.key, pattern);
  }
}

TEST(L10n, EveryTwinResolvesWithTooFewOrTooManyValues) {
  LanguageScope english(AppLanguage::en);
  std::mt19937 random(7);
  for (const EnglishTextEntry& entry : englishTextEntries()) {
    // From 0 to 4 values, whatever the entry asks for. Each holds "%@" and a bare "%", which would
    // show if values were read as patterns.
    std::vector<std::string> values(random() % 5, "%@ 50%");
    const LocalizedText text = LocalizedText::fromPattern(entry.key, values);
    // Passing the entry's own context reaches its own twin; an empty context means the plain one.
    const std::string shown = L10n::resolveIn(entry.context, text);
    // Only a twin without "%" has a result that does not depend on the number of values, so only
    // those are compared; for the others the call just has to return.
    if (entry.english.find('%') == std::string_view::npos) {
      EXPECT_EQ(shown, entry.english);
    }
  }
}

TEST(L10n, VariantsListEveryForm) {
  // No language is set here, because variants() lists the forms of both languages whatever the
  // current one is.
  EXPECT_EQ(L10n::variants("ошибка"), (std::set<std::string>{"ошибка", "error"}));
  EXPECT_EQ(L10n::variants("Пелорин:"), (std::set<std::string>{"Пелорин:", "Pelorin:"}));
  EXPECT_EQ(L10n::variants("%.1f мс"), (std::set<std::string>{"%.1f мс", "%.1f ms"}));
  EXPECT_EQ(L10n::variants("не ключ"), (std::set<std::string>{"не ключ"}));
  // The plain twin and the one for the "noun" context are both listed, next to the Russian text.
  EXPECT_EQ(L10n::variants("Подключение"),
            (std::set<std::string>{"Подключение", "Connecting", "Connection"}));
  // A text the same in both languages appears once.
  EXPECT_EQ(L10n::variants("MTU %@: %@ → %@"), (std::set<std::string>{"MTU %@: %@ → %@"}));
}

TEST(L10n, PluralWordsInBothLanguages) {
  struct Case {
    std::int64_t count;
    const char* russian;  // of подключение / подключения / подключений
    const char* english;
  };
  // Russian goes by the last digits: 21 and 101 take the singular, but 11 to 14 and 111 take the
  // third form. English uses the singular for 1 and -1 only. The smallest 64-bit number has no
  // positive counterpart in its type, so it checks that the sign is dropped without overflow; it
  // ends in 08 and the largest in 07, both third form.
  const Case cases[] = {
      {0, "подключений", "connections"},
      {1, "подключение", "connection"},
      {2, "подключения", "connections"},
      {4, "подключения", "connections"},
      {5, "подключений", "connections"},
      {11, "подключений", "connections"},
      {12, "подключений", "connections"},
      {14, "подключений", "connections"},
      {21, "подключение", "connections"},
      {22, "подключения", "connections"},
      {25, "подключений", "connections"},
      {101, "подключение", "connections"},
      {111, "подключений", "connections"},
      {-1, "подключение", "connection"},
      {-22, "подключения", "connections"},
      {std::numeric_limits<std::int64_t>::min(), "подключений", "connections"},
      {std::numeric_limits<std::int64_t>::max(), "подключений", "connections"},
  };
  for (const Case& c : cases) {
    {
      LanguageScope russian(AppLanguage::ru);
      EXPECT_EQ(L10n::plural(c.count, "подключение", "подключения", "подключений"), c.russian)
          << c.count;
    }
    LanguageScope english(AppLanguage::en);
    EXPECT_EQ(L10n::plural(c.count, "подключение", "подключения", "подключений"), c.english)
        << c.count;
  }
  LanguageScope english(AppLanguage::en);
  // A singular the English plural table does not know stays Russian.
  EXPECT_EQ(L10n::plural(1, "секунда", "секунды", "секунд"), "секунда");
  // The current language is English, yet the form is chosen by Russian rules, since the word stays
  // Russian.
  EXPECT_EQ(L10n::plural(5, "секунда", "секунды", "секунд"), "секунд");
  // 3 is "few" in Russian but "other" in English, so the category must come from the language of
  // the word shown.
  EXPECT_EQ(L10n::plural(3, "день", "дня", "дней"), "days");
  EXPECT_EQ(L10n::plural(1, "строка", "строки", "строк"), "line");
}

TEST(L10n, LanguageScopePutsThePreviousLanguageBack) {
  // The outer scope gives a known language to return to, so the last check does not depend on what
  // ran before.
  LanguageScope russian(AppLanguage::ru);
  {
    LanguageScope english(AppLanguage::en);
    EXPECT_EQ(L10n::language(), AppLanguage::en);
  }
  EXPECT_EQ(L10n::language(), AppLanguage::ru);
}

TEST(L10n, ApplyPreferredCodeSetsOnlyWhatDiffers) {
  // The calls below change the process language for real; this scope puts back the one from before
  // the test. The steps build on each other, so their order matters.
  LanguageScope restore(AppLanguage::ru);
  EXPECT_FALSE(L10n::applyPreferredCode("  \n"));
  EXPECT_FALSE(L10n::applyPreferredCode("ru-RU"));
  EXPECT_EQ(L10n::language(), AppLanguage::ru);
  // Surrounding whitespace and the underscore form are both accepted.
  EXPECT_TRUE(L10n::applyPreferredCode(" en_GB\n"));
  EXPECT_EQ(L10n::language(), AppLanguage::en);
  // English is already current by now, so picking it again reports no change.
  EXPECT_FALSE(L10n::applyPreferredCode("de"));  // another language means English
  EXPECT_TRUE(L10n::applyPreferredCode("RU"));
  EXPECT_EQ(L10n::language(), AppLanguage::ru);
}

// Texts resolve on many threads while another one switches the language:
// every result is one of the two forms, never a mix, and the tables are
// built once however many threads ask first.
TEST(L10nThreads, ResolveWhileTheLanguageChanges) {
  LanguageScope restore(AppLanguage::ru);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  // Switches through both setters, so both ways of writing the language run against the readers.
  std::thread switcher([&] {
    for (int i = 0; !stop.load(); ++i) {
      if (i % 2 == 0) {
        L10n::setLanguage(AppLanguage::en);
      } else {
        L10n::applyPreferredCode("ru");
      }
    }
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Numbers differ between threads and rounds, for example 10005 for thread 1 in round 5, so
        // a value that strayed from another thread's text would be noticed.
        const std::string value = std::to_string(t * 10000 + i);
        const std::string text = tr("Служба не ответила: %@", value);
        // Either language is right here, since the switch may come at any moment; only a text that
        // is neither form counts as wrong.
        if (text != "Служба не ответила: " + value &&
            text != "The service did not respond: " + value)
          ++wrong;
        const std::string word = L10n::plural(i, "выход", "выхода", "выходов");
        if (word.empty()) ++wrong;
        // The language does not affect this, so there must be two forms at any moment.
        if (L10n::variants("ошибка").size() != 2) ++wrong;
        if (trIn("noun", "Подключение").empty()) ++wrong;
      }
    });
  }
  // Readers are joined before the switcher is told to stop, so the switching goes on as long as
  // they read. Both kinds must be joined before the test ends, since destroying a joinable
  // std::thread terminates the program.
  for (std::thread& reader : readers) reader.join();
  stop = true;
  switcher.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A worker words a text with a worded value inside while another thread
// switches the language: pinned, the whole text is in the pinned language
// (unpinned, the value and the text around it could come out in two).
TEST(L10nThreads, APinnedThreadWordsEveryPartOfATextInItsLanguage) {
  LanguageScope restore(AppLanguage::ru);
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    for (int i = 0; !stop.load(); ++i)
      L10n::setLanguage(i % 2 == 0 ? AppLanguage::en : AppLanguage::ru);
  });
  // A plain int is enough: one worker at a time writes it, and it is joined before the next starts
  // and before the value is read.
  int mixed = 0;
  for (const AppLanguage pinned : {AppLanguage::ru, AppLanguage::en}) {
    std::string expected;
    {
      // The switcher is already running, so the expected text needs the pin as well: the inner and
      // outer tr() each read the language. The block ends the pin before the worker starts.
      const PinnedLanguage wording(pinned);
      expected = tr("Пароли и ключи лежат в файле %@ (права 0600): %@", "/f",
                    tr("хранилище выбрано вручную."));
    }
    std::thread worker([&] {
      // The pin has to be made inside the worker, because a pin on the thread that starts it does
      // not carry over.
      const PinnedLanguage wording(pinned);
      for (int i = 0; i < 3000; ++i) {
        if (L10n::language() != pinned || tr("Пароли и ключи лежат в файле %@ (права 0600): %@",
                                             "/f", tr("хранилище выбрано вручную.")) != expected)
          ++mixed;
      }
    });
    worker.join();
  }
  // The switcher must be finished before the language is set below, or it could change it again
  // before the check.
  stop = true;
  switcher.join();
  EXPECT_EQ(mixed, 0);
  // The pin is the worker's own: this thread follows the process again.
  L10n::setLanguage(AppLanguage::en);
  EXPECT_EQ(L10n::language(), AppLanguage::en);
}

}  // namespace
}  // namespace pelorin::l10n_test
