/*
 * Checks the problems of whole configurations as exact lines, so that wording, order and number
 * are all held. Each test starts from testlab samples or default values and breaks chosen fields.
 * Expected texts are Russian unless a test switches the language. Tests that are not about secrets
 * pass none, which keeps missing passwords and keys out of their lists.
 */
#include "core/validation/configuration_validator.h"

#include <gtest/gtest.h>

#include "testlab/validation/validation_samples.h"

namespace pelorin::configuration_validator_test {
namespace {

using ConfigurationValidator::problems;
using testlab::kKeyA;
using testlab::sampleExit;
using testlab::sampleProfile;
using Lines = std::vector<std::string>;

// Turns problems into plain strings, scope first and message after it, so that a failed comparison
// prints readable text.
Lines linesOf(const std::vector<ConfigurationValidator::Problem>& found) {
  Lines lines;
  for (const auto& problem : found) lines.push_back(problem.text());
  return lines;
}

TEST(ConfigurationProblems, EmptyConfigurationIsFine) {
  EXPECT_TRUE(problems(PelorinConfiguration{}, std::nullopt, false).empty());
  // An empty bundle demands nothing here, as there is no connection that would need a secret.
  EXPECT_TRUE(problems(PelorinConfiguration{}, SecretsBundle{}, false).empty());
}

// Two profiles sharing an id, lists that overlap, an exit with a broken key
// and the id of a profile, and a direct list that takes a profile's network.
PelorinConfiguration troubledConfiguration() {
  PelorinConfiguration configuration;
  InternalProfile office = sampleProfile("Офис", {"10.0.0.0/8", "10.0.0.0/8"}, {"corp.test"});
  InternalProfile lab = sampleProfile("Лаб", {"10.1.0.0/16"}, {"corp.test"});
  lab.id = office.id;
  ExitProfile exit = sampleExit("NL");
  exit.id = office.id;
  exit.serverPublicKey = "not a key";
  // The order here decides the order of the expected lines and makes Офис the first holder of the
  // id, so only Лаб and the exit are called repeats.
  configuration.profiles = {office, lab};
  configuration.exits = {exit};
  configuration.directList.addresses = {"10.0.0.0/8", "192.0.2.0/24"};
  return configuration;
}

TEST(ConfigurationProblems, ListEveryProblemInOrderOnce) {
  // A repeated id comes first among the lines of its connection, because it is added before the
  // other checks run.
  const Lines expected{
      "Подключение «Офис»: 10.0.0.0/8 уже занят списком «Прямо в интернет»",
      "Подключение «Офис»: 10.0.0.0/8 указан дважды",
      "Подключение «Лаб»: повторяется идентификатор",
      "Подключение «Лаб»: 10.1.0.0/16 пересекается с 10.0.0.0/8, а эта сеть уже занята списком "
      "«Прямо в интернет»",
      "Выход «NL»: повторяется идентификатор",
      "Выход «NL»: Ключ WireGuard — 44 символа base64",
      "Прямо в интернет: 10.0.0.0/8 уже занят подключением «Офис»",
  };
  // No secrets are given, so the only line about a key is the one for the exit's broken public
  // key.
  EXPECT_EQ(linesOf(problems(troubledConfiguration(), std::nullopt, false)), expected);
}

TEST(ConfigurationProblems, EnglishScopesAndMessages) {
  PelorinConfiguration configuration;
  configuration.profiles = {sampleProfile("A", {"10.0.0.0/8"})};
  configuration.directList.addresses = {"10.0.0.0/8"};
  // Stays in force to the end of the test, so both comparisons below are in English.
  LanguageScope english(AppLanguage::en);
  // Both claims report the other one.
  EXPECT_EQ(
      linesOf(problems(configuration, std::nullopt, false)),
      (Lines{"Connection “A”: 10.0.0.0/8 is already taken by the “Direct to the Internet” list",
             "Direct to the Internet: 10.0.0.0/8 is already taken by connection “A”"}));
  // Moves the direct list off the profile's network, so that the overlap goes away and only the
  // port and MTU set below are wrong.
  configuration.directList.addresses = {"192.168.0.0/16"};
  // Just below the lowest port allowed, 1.
  configuration.profiles[0].port = 0;
  configuration.exits = {sampleExit("NL")};
  configuration.exits[0].mtu = 1;
  EXPECT_EQ(linesOf(problems(configuration, std::nullopt, false)),
            (Lines{"Connection “A”: Port from 1 to 65535", "Exit “NL”: MTU from 1000 to 1500"}));
}

TEST(ConfigurationProblems, RepeatedIdentifiersNamesAndServersInBothLanguages) {
  PelorinConfiguration configuration;
  InternalProfile office = sampleProfile("Офис");
  office.host = "198.51.100.9";
  InternalProfile lab = sampleProfile("Лаб");
  lab.host = "gw2.corp.test";
  lab.id = office.id;
  InternalProfile store = sampleProfile("Склад", {"198.51.100.0/24"});
  store.host = "gw.corp.test";
  configuration.profiles = {office, lab, store};
  // Scopes are worded while problems runs, so it has to be called inside the callback, anew for
  // each language.
  const auto lines = testlab::inBothLanguages([&] {
    std::string joined;
    for (const std::string& line : linesOf(problems(configuration, std::nullopt, false)))
      joined += line + "\n";
    return joined;
  });
  EXPECT_EQ(lines.ru,
            "Подключение «Лаб»: повторяется идентификатор\n"
            "Подключение «Склад»: 198.51.100.0/24 — адрес сервера подключения «Офис»\n");
  // The connections' own names stay as they were typed; only the words and quotation marks around
  // them change.
  EXPECT_EQ(lines.en,
            "Connection “Лаб”: the identifier is repeated\n"
            "Connection “Склад”: 198.51.100.0/24 — server address of connection “Офис”\n");

  configuration.profiles = {office};
  // Blanks at the ends and capitals do not make a name different, so this still repeats Офис.
  configuration.exits = {sampleExit(" ОФИС ")};
  // Only the first problem is compared, the profile's, since profiles come before exits. If the
  // list were empty, at() would throw instead of reading past its end.
  EXPECT_EQ(testlab::inBothLanguages(
                [&] { return problems(configuration, std::nullopt, false).at(0).text(); }),
            (testlab::BothLanguages{"Подключение «Офис»: Такое название уже есть",
                                    "Connection “Офис”: This name already exists"}));
}

TEST(ConfigurationProblems, SecretsDecideWhetherPasswordsAndKeysAreDemanded) {
  PelorinConfiguration configuration;
  configuration.profiles = {sampleProfile("A")};
  configuration.exits = {sampleExit("NL")};
  EXPECT_TRUE(problems(configuration, std::nullopt, false).empty());
  // An empty bundle is not the same as none: the secrets are now known to be missing, so both are
  // demanded.
  EXPECT_EQ(linesOf(problems(configuration, SecretsBundle{}, false)),
            (Lines{"Подключение «A»: Укажите пароль",
                   "Выход «NL»: Сгенерируйте или вставьте приватный ключ"}));
  // The third argument excuses the private key only. The password is still demanded, because
  // allowMissingPasswords keeps its default, false.
  EXPECT_EQ(linesOf(problems(configuration, SecretsBundle{}, true)),
            Lines{"Подключение «A»: Укажите пароль"});

  SecretsBundle secrets;
  secrets.internals[configuration.profiles[0].id] = InternalSecrets{"secret"};
  // Not empty, so the key is judged and found wrong although missing keys are allowed in the next
  // call.
  secrets.exits[configuration.exits[0].id] = ExitSecrets{"short", ""};
  EXPECT_EQ(linesOf(problems(configuration, secrets, true)),
            Lines{"Выход «NL»: Ключ WireGuard — 44 символа base64"});
  // The preshared key stays empty and no line is expected for it, so an exit may go without one.
  secrets.exits[configuration.exits[0].id] = ExitSecrets{kKeyA, ""};
  EXPECT_TRUE(problems(configuration, secrets, false).empty());
}

TEST(ConfigurationProblems, IdenticalProblemsOfAlikeConnectionsAppearOnce) {
  PelorinConfiguration configuration;
  InternalProfile first;
  // Separate ids keep the repeated-identifier line out; all else is left at its default, so the
  // two profiles fail the same checks.
  first.id = UUID::random();
  InternalProfile second;
  second.id = UUID::random();
  configuration.profiles = {first, second};
  const Lines lines = linesOf(problems(configuration, std::nullopt, false));
  // With neither name nor host both profiles get the title "Без названия". Their scopes and
  // messages are then equal, and the second set of lines is dropped.
  EXPECT_EQ(lines, (Lines{"Подключение «Без названия»: Укажите название",
                          "Подключение «Без названия»: Укажите адрес шлюза FortiGate",
                          "Подключение «Без названия»: Укажите логин"}));
}

}  // namespace
}  // namespace pelorin::configuration_validator_test
