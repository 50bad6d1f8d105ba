/*
 * Checks the rendered server script mainly by giving it to a real bash, and the readers of its
 * output by tables of inputs and expected values. Small helpers start bash, cut off the part of
 * the script before its body, and read back the variables that part sets. The tests go from
 * quoting and the values block, through header texts, refusals and the embedded sources, to full
 * runs as an unprivileged user. The last ones cover stage names and the parsing of progress and
 * results. Several expectations are written directly in Russian, so these tests count on Russian
 * being the current language unless a LanguageScope says otherwise.
 */
#include "core/backends/exit-server/wireguard_server_script.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/crypto/base64.h"
#include "core/process/child_environment.h"
#include "core/process/command_execution.h"
#include "core/text/l10n.h"
#include "core/text/language_scope.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::wireguard_server_script_test {
namespace {

namespace Script = WireGuardServerScript;
using Script::Stage;

// Both keys have the full 44 base64 characters, so dropping the first character (43 left) or
// adding one (45) makes a key that must be refused. They differ from each other, so values put in
// the wrong variable would show.
const std::string kClientKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string kPresharedKey = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";

// The arguments go to bash as a list, with no outer shell to quote for, so a test controls exactly
// what bash parses. The exit status is left for the caller to check, since some tests expect a
// failure.
CommandResult runBash(std::vector<std::string> arguments, std::optional<std::string> input = {}) {
  CommandExecution::Request request;
  request.executable = "/bin/bash";
  request.arguments = std::move(arguments);
  request.environment = ChildEnvironment::standard();
  request.input = std::move(input);
  request.timeLimitSeconds = 30;
  return CommandExecution::run(request);
}

// The host matters beyond being filled in: it becomes the script's title when the name is empty.
ExitProfile exitNamed(std::string name) {
  ExitProfile exit = ExitProfile::makeNew();
  exit.name = std::move(name);
  exit.endpointHost = "203.0.113.7";
  return exit;
}

// The script without its body: the comment header and the values and texts
// blocks, which bash can run on its own.
std::string scriptHead(const std::string& script) {
  // The body's first line, with its newline, marks where the head ends. The whole body can't be
  // searched for, because rendering replaces the unmasker placeholder inside it. The head must not
  // contain that same line, or the cut would come too early.
  const std::string_view body = Script::body();
  const std::size_t at = script.find(std::string(body.substr(0, body.find('\n') + 1)));
  EXPECT_NE(at, std::string::npos);
  return script.substr(0, at);
}

// What bash sees in the given variables once it has read the script's head.
std::vector<std::string> variablesInBash(const std::string& script,
                                         const std::vector<std::string>& names) {
  // Sourcing keeps the assignments in the shell that then runs the printf commands; a child bash
  // would lose them.
  std::string program = "source /dev/stdin";
  // A zero byte ends each value, since a bash variable can't hold one. Values with line breaks,
  // and empty ones, therefore stay apart.
  for (const auto& name : names) program += "; printf '%s\\0' \"$" + name + "\"";
  const auto result = runBash({"-c", program}, scriptHead(script));
  EXPECT_EQ(result.status, 0) << result.errorOutput;
  std::vector<std::string> values;
  std::size_t start = 0;
  // An entry is added per zero byte, so an empty variable still gives an entry: "a", zero, zero
  // becomes {"a", ""}. Bytes after the last zero byte are ignored.
  for (std::size_t at = result.output.find('\0'); at != std::string::npos;
       at = result.output.find('\0', start)) {
    values.push_back(result.output.substr(start, at - start));
    start = at + 1;
  }
  return values;
}

// Blank lines inside the text are kept, which lets tests address header lines by index, but a
// final newline adds no empty entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::size_t start = 0;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
    found.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  if (start < text.size()) found.push_back(text.substr(start));
  return found;
}

TEST(WireGuardServerScriptTest, ShellQuoteKeepsHostileTextsLiteralInBash) {
  testlab::TempDirectory scratch;
  // The file some of the values try to create. It lies in the scratch directory, so its absence at
  // the end shows that no substitution or second command ran.
  const std::string victim = (scratch.path() / "x").string();
  const std::vector<std::string> values = {
      "",
      "plain",
      "O'Brien",
      "''",
      "'",
      "$(touch " + victim + ")",
      "`touch " + victim + "`",
      "a\"b\\c",
      "${IFS}$HOME$((1+1))",
      "!x !! ^a^b",
      "; touch " + victim + " #",
      "line one\nline two\r\n",
      "\t*?[a-z]~",
      "пример «кавычки» \xE2\x80\xA8",
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value);
    // printf with '%s' adds no newline and leaves backslashes in its argument alone, so the output
    // must equal the input byte for byte. For O'Brien bash is given 'O'\''Brien'.
    const auto result = runBash({"-c", "printf '%s' " + Script::shellQuote(value)});
    EXPECT_EQ(result.status, 0) << result.errorOutput;
    EXPECT_EQ(result.output, value);
  }
  EXPECT_FALSE(std::filesystem::exists(victim));
}

TEST(WireGuardServerScriptTest, ValuesBlockCarriesTheSanitisedTitleAndTheExitsSettings) {
  testlab::TempDirectory scratch;
  const std::string victim = (scratch.path() / "x").string();
  struct Case {
    std::string name;
    std::string title;  // P_TITLE as bash reads it
  };
  // The long name puts a line feed, a carriage return, U+2028, a zero byte, U+0085 and U+200B
  // between its letters, and each must become one space. The zero byte is added as a char because
  // a literal converted to a string would end there. Quotes, dollars and backticks must stay as
  // they are.
  const std::vector<Case> cases = {
      {"O'Brien", "O'Brien"},
      {"$(touch " + victim + ")", "$(touch " + victim + ")"},
      {"`touch " + victim + "`", "`touch " + victim + "`"},
      {"a\"b", "a\"b"},
      {std::string("a\nb\rc\xE2\x80\xA8"
                   "d") +
           '\0' +
           "e\xC2\x85"
           "f\xE2\x80\x8Bg",
       "a b c d e f g"},
      {"x\n$(touch " + victim + ")", "x $(touch " + victim + ")"},
      {"", "203.0.113.7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script =
        Script::render(exitNamed(c.name), kClientKey, "", PlatformTexts::Flavor::linux);
    const auto values = variablesInBash(script, {"P_TITLE", "P_CLIENT_KEY", "P_PSK"});
    // Stops the test here if a variable is missing, as the checks below index the vector.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], c.title);
    EXPECT_EQ(values[1], kClientKey);
    EXPECT_EQ(values[2], "");
    // The title also stands in a comment of the header. A line break left in it would end the
    // comment, and the rest of the name would run as a command.
    EXPECT_EQ(lines(script).at(1), "# Сервер выхода для Пелорина: «" + c.title + "».");
    // With -n bash parses the whole script, body included, without executing it.
    EXPECT_EQ(runBash({"-n"}, script).status, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(victim));
}

TEST(WireGuardServerScriptTest, ValuesFollowPortMaskingAndAddress) {
  struct Case {
    std::int64_t port;
    bool mask;
    std::optional<bool> vpsMask;
    std::string tunnelAddress;
    std::string presharedKey;
    std::vector<std::string> expected;  // P_PSK P_PORT P_MASK P_SWITCH P_ADDRESS
  };
  // Ports outside 1 to 65535, here 0 and 70000, fall back to 51820. P_SWITCH is "yes" only when
  // vpsMask is known and differs from mask; an unset vpsMask gives "no". The address loses its
  // prefix length, be it /32 or /24, and becomes empty when it doesn't parse. Blanks around the
  // preshared key are trimmed.
  const std::vector<Case> cases = {
      {51820, true, std::nullopt, "10.66.66.2/32", "", {"", "51820", "on", "no", "10.66.66.2"}},
      {0, true, true, "10.66.66.3", "", {"", "51820", "on", "no", "10.66.66.3"}},
      {70000, false, true, "", "", {"", "51820", "off", "yes", ""}},
      {443,
       true,
       false,
       "nonsense",
       " " + kPresharedKey + "\n",
       {kPresharedKey, "443", "on", "yes", ""}},
      {65535, false, false, "10.66.67.9/24", "", {"", "65535", "off", "no", "10.66.67.9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    ExitProfile exit = exitNamed("Exit");
    exit.endpointPort = c.port;
    exit.mask = c.mask;
    exit.vpsMask = c.vpsMask;
    exit.tunnelAddress = c.tunnelAddress;
    const std::string script =
        Script::render(exit, kClientKey, c.presharedKey, PlatformTexts::Flavor::linux);
    EXPECT_EQ(variablesInBash(script, {"P_PSK", "P_PORT", "P_MASK", "P_SWITCH", "P_ADDRESS"}),
              c.expected);
    const auto header = lines(script);
    // The fourth expected value is P_SWITCH, and it also decides which of two texts the sixth
    // header line carries. The text for an unchanged server names the corrected port, so port 0
    // appears there as 51820.
    const bool switches = c.expected[3] == "yes";
    const std::string maskWord = c.mask ? "включена" : "выключена";
    EXPECT_EQ(header.at(5), switches ? tr("# Маскировка WireGuard: %@. Запуск переводит сервер в "
                                          "этот режим: остальные устройства на нём перестанут "
                                          "подключаться, пока не переключатся и они.",
                                          maskWord)
                                     : tr("# Если сервер уже настроен, скрипт не меняет его режим "
                                          "маскировки и порт (запрошены: маскировка %@, порт %@); "
                                          "настоящие значения он напечатает в конце.",
                                          maskWord, c.expected[1]));
  }
}

TEST(WireGuardServerScriptTest, HeaderAndTextsFollowTheDeviceAndTheLanguage) {
  for (const auto language : {AppLanguage::ru, AppLanguage::en}) {
    // The scope must cover both render and the tr calls below, or the script and the expected
    // texts could be in different languages.
    LanguageScope scope(language);
    for (const auto flavour :
         {PlatformTexts::Flavor::linux, PlatformTexts::Flavor::macOS, PlatformTexts::Flavor::iOS}) {
      SCOPED_TRACE(std::string(PlatformTexts::code(flavour)));
      const PlatformTexts platform{flavour};
      const std::string script = Script::render(exitNamed("Exit"), kClientKey, "", flavour);
      const auto header = lines(script);
      EXPECT_EQ(header.at(0), "#!/usr/bin/env bash");
      EXPECT_EQ(header.at(2), tr("# Запускать от root на Ubuntu 24.04 LTS или Debian 12."));
      EXPECT_EQ(header.at(3), platform.scriptRerunComment());
      EXPECT_EQ(header.at(4), platform.scriptAddressComment());
      EXPECT_EQ(header.at(6), "");
      // A search backwards from position 0 can match only at the start, so this tests that the
      // line begins with the assignment. The blank line before it separates the comments from the
      // values.
      EXPECT_EQ(header.at(7).rfind("P_TITLE=", 0), 0u);

      const auto texts = variablesInBash(
          script, {"T_ERR_1", "T_ERR_2", "T_ERR_3", "T_NOT_ROOT", "T_SUM_ADDRESS", "T_OFF"});
      // The error text is stored in three pieces, split at its two placeholders, because the line
      // and the exit code are known only when the script runs. Joined around 12 and 3, the pieces
      // must give the same sentence as tr does.
      const std::string error = texts.at(0) + "12" + texts.at(1) + "3" + texts.at(2);
      EXPECT_EQ(error, tr("Скрипт остановился из-за ошибки в строке %@ (код %@).", 12, 3));
      EXPECT_EQ(texts.at(3), tr("Скрипт нужно запускать от root: войдите на сервер как root или "
                                "выполните его через sudo bash."));
      EXPECT_EQ(texts.at(4), platform.scriptAddressPrompt());
      EXPECT_EQ(texts.at(5), tr("выключена"));
    }
  }
}

TEST(WireGuardServerScriptTest, UnparsableKeysGiveAScriptThatSaysWhyAndFails) {
  struct Case {
    std::string clientKey;
    std::string presharedKey;
    std::string refusal;
  };
  // An empty client key is refused, though an empty preshared key is allowed. The refusal names
  // the kind of key but doesn't repeat its value, so "$(touch x)" never reaches the script.
  const std::vector<Case> cases = {
      {"", "",
       "Скрипт для VPS не собран: открытый ключ клиента не разбирается (44 символа base64)"},
      {kClientKey.substr(1), kPresharedKey,
       "Скрипт для VPS не собран: открытый ключ клиента не разбирается (44 символа base64)"},
      {kClientKey, "$(touch x)",
       "Скрипт для VPS не собран: общий ключ не разбирается (44 символа base64)"},
      {kClientKey, kPresharedKey + "A",
       "Скрипт для VPS не собран: общий ключ не разбирается (44 символа base64)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clientKey + " / " + c.presharedKey);
    const std::string script = Script::render(exitNamed("It's mine"), c.clientKey, c.presharedKey,
                                              PlatformTexts::Flavor::linux);
    const auto scriptLines = lines(script);
    // Five lines are the whole script: the interpreter line, the title, the reason as a comment,
    // and two more that must account for the message and the status checked below.
    ASSERT_EQ(scriptLines.size(), 5u) << script;
    EXPECT_EQ(scriptLines[0], "#!/usr/bin/env bash");
    EXPECT_EQ(scriptLines[1], "# Сервер выхода для Пелорина: «It's mine».");
    EXPECT_EQ(scriptLines[2], "# " + c.refusal);
    const auto run = runBash({"-s"}, script);
    EXPECT_EQ(run.status, 1);
    // The reason goes to the error output alone; parseStage gives no stage for blank standard
    // output.
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errorOutput, c.refusal + "\n");
  }
}

TEST(WireGuardServerScriptTest, EmbedsTheRepositoryFilesAndTheUnmaskerAsBase64Lines) {
  // Compares the embedded copies with the files in the repository, so a build holding outdated
  // text fails here.
  EXPECT_EQ(Script::body(), testlab::readWholeFile("exit-server/exit-server-body.sh"));
  const std::string source = testlab::readWholeFile("exit-server/pelorin-mask-server.c");
  EXPECT_EQ(Script::unmaskerSource(), source);

  const std::string script =
      Script::render(exitNamed("Exit"), kClientKey, "", PlatformTexts::Flavor::linux);
  EXPECT_EQ(script.find("@@UNMASKER_SOURCE@@"), std::string::npos);
  const auto scriptLines = lines(script);
  // The search needs the exact indentation and array name used in the body, so changing that line
  // in the shell file means changing it here too.
  auto line = std::find(scriptLines.begin(), scriptLines.end(), "  unmasker_source_base64=(");
  ASSERT_NE(line, scriptLines.end());
  std::string encoded;
  // Starts just after the opening line and stops at the closing bracket. The lines are joined
  // without separators, because the encoded text is one base64 string cut into pieces.
  for (++line; line != scriptLines.end() && *line != "  )"; ++line) {
    EXPECT_LE(line->size(), 76u);
    encoded += *line;
  }
  const auto decoded = base64Decode(encoded);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), source);
}

TEST(WireGuardServerScriptTest, HistoryExpansionCheck) {
  EXPECT_FALSE(Script::historyExpansionMark(Script::body()).has_value());
  // The offsets count bytes from 0: in "echo ${!name}" the mark is at 7. A "!" at the very end
  // counts as a mark too. In the last case the "!" at 4 passes because a space follows it, and the
  // one at 16 is reported.
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
      {"if ! true; then :; fi", std::nullopt},
      {"[ \"$a\" != b ]", std::nullopt},
      {"shopt -s extglob; echo !(x)", std::nullopt},
      {"echo ${!name}", 7},
      {"echo hi!", 7},
      {"echo !!", 5},
      {"a=1\n! true\necho !$", 16},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Script::historyExpansionMark(text), expected) << text;
  }
}

TEST(WireGuardServerScriptTest, RenderedScriptsPassShellcheck) {
  PELORIN_REQUIRE_TOOL("shellcheck");
  testlab::TempDirectory scratch;
  std::vector<std::string> scripts;
  for (const std::string name : {"O'Brien", "$(id)", "`id`", "a\"b\nc"}) {
    ExitProfile exit = exitNamed(name);
    scripts.push_back(
        Script::render(exit, kClientKey, kPresharedKey, PlatformTexts::Flavor::linux));
    // Setting the opposite of mask forces P_SWITCH to "yes", so the second script for each name
    // has the switching header, along with another flavour and no preshared key.
    exit.vpsMask = !exit.mask;
    scripts.push_back(Script::render(exit, kClientKey, "", PlatformTexts::Flavor::iOS));
  }
  // The short refusal script must pass as well, which makes nine scripts in all.
  scripts.push_back(Script::render(exitNamed("x"), "bad", "", PlatformTexts::Flavor::linux));
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const std::string path = (scratch.path() / ("script" + std::to_string(i) + ".sh")).string();
    testlab::writeWholeFile(path, scripts[i]);
    CommandExecution::Request request;
    request.executable = "/usr/bin/shellcheck";
    // Findings below the warning level, such as style hints, don't fail the test.
    request.arguments = {"-S", "warning", path};
    // The scripts hold Cyrillic text, so shellcheck needs a UTF-8 locale to read and print them.
    request.environment = ChildEnvironment::merging({{"LANG", "C.UTF-8"}});
    request.timeLimitSeconds = 60;
    const auto result = CommandExecution::run(request);
    EXPECT_EQ(result.status, 0) << result.output << result.errorOutput;
    EXPECT_EQ(runBash({"-n", path}).status, 0);
  }
}

// Run as an unprivileged user, the script stops at its first check before
// it touches anything, fed to "bash -s" as ssh does and pasted into an
// interactive shell (history expansion on), which goes on running.
TEST(WireGuardServerScriptTest, NonRootRunStopsWithItsReasonAndLeavesAPastingShellAlive) {
  // Root is needed here because setpriv has to change to another user and group before it starts
  // bash.
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("setpriv");
  // The title holds a substitution, quotes and "!!", so the pasted run also tests quoting against
  // history expansion.
  const std::string script = Script::render(exitNamed("$(id) 'x' !!"), kClientKey, kPresharedKey,
                                            PlatformTexts::Flavor::linux);
  const std::string refusal =
      tr("Скрипт нужно запускать от root: войдите на сервер как root или выполните его через sudo "
         "bash.");
  const auto unprivileged = [&](std::vector<std::string> bashArguments, std::string input) {
    CommandExecution::Request request;
    request.executable = "/usr/bin/setpriv";
    // Clearing the supplementary groups matters as well, since changing only the user and group
    // ids would leave root's other groups in place.
    request.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash"};
    request.arguments.insert(request.arguments.end(), bashArguments.begin(), bashArguments.end());
    // A home that doesn't exist keeps startup and history files of the calling user out of the
    // run.
    request.environment = ChildEnvironment::merging({{"HOME", "/nonexistent"}});
    request.input = std::move(input);
    request.timeLimitSeconds = 30;
    return CommandExecution::run(request);
  };

  const auto fed = unprivileged({"-s"}, script);
  EXPECT_EQ(fed.status, 1);
  EXPECT_EQ(fed.output, "");
  EXPECT_EQ(fed.errorOutput, refusal + "\n");

  // The two lines after the script run only if the shell outlives the refusal. The first shows
  // that the script's status, 1, is still in $?; the second shows that P_TITLE was set in this
  // very shell, unexpanded.
  const auto pasted = unprivileged(
      {"--norc", "-i"}, script + "echo \"still here $?\"\nprintf '<%s>\\n' \"$P_TITLE\"\n");
  // An interactive shell also writes prompts and other text, so these checks search the outputs
  // instead of comparing them whole.
  EXPECT_NE(pasted.output.find("still here 1"), std::string::npos) << pasted.output;
  EXPECT_NE(pasted.output.find("<$(id) 'x' !!>"), std::string::npos) << pasted.output;
  EXPECT_NE(pasted.errorOutput.find(refusal + "\n"), std::string::npos) << pasted.errorOutput;
  // This is bash's message when a "!" is taken as a history reference that it can't find.
  EXPECT_EQ(pasted.errorOutput.find("event not found"), std::string::npos) << pasted.errorOutput;
}

TEST(WireGuardServerScriptTest, StageNames) {
  for (const auto stage : allCases<Stage>()) {
    EXPECT_EQ(Script::stageFromRaw(Script::rawName(stage)), stage);
  }
  // The round trip above would also pass with the names swapped among the stages, so one name is
  // fixed literally.
  EXPECT_EQ(Script::rawName(Stage::packages), "packages");
  EXPECT_EQ(Script::stageFromRaw("Done"), std::nullopt);
  EXPECT_EQ(Script::stageFromRaw(" done"), std::nullopt);
}

TEST(WireGuardServerScriptTest, ParseStageTakesTheLastKnownStageLine) {
  // Within a line only the last marker counts, so "done" followed by "nothing" gives connect,
  // whereas an unknown stage on a line of its own leaves the earlier one in force. The last stage
  // wins even if it is an earlier step: network, then packages, gives packages. Lines may end with
  // a carriage return, U+0085 or U+2029, and blanks around a name are dropped.
  const std::vector<std::pair<std::string, std::optional<Stage>>> cases = {
      {"", std::nullopt},
      {" \n\t\r\n\xE2\x80\xA8", std::nullopt},
      {"Reading package lists...", Stage::connect},
      {"PELORIN_STAGE=packages\n", Stage::packages},
      {"PELORIN_STAGE=peer\r", Stage::peer},
      {"PELORIN_STAGE=peer\r\nPELORIN_STAGE=network\r\n", Stage::network},
      {"PELORIN_STAGE=network\nPELORIN_STAGE=packages", Stage::packages},
      {"PELORIN_STAGE=service\nPELORIN_STAGE=unknown\n", Stage::service},
      {"PELORIN_STAGE=unknown\n", Stage::connect},
      {"x PELORIN_STAGE=peer PELORIN_STAGE=done", Stage::done},
      {"PELORIN_STAGE=done PELORIN_STAGE=nothing", Stage::connect},
      {"PELORIN_STAGE=\t done \t", Stage::done},
      {"PELORIN_STAGE=DONE", Stage::connect},
      {"PELORIN_STAGE=peer\xC2\x85"
       "PELORIN_STAGE=service\xE2\x80\xA9",
       Stage::service},
      {"PELORIN_STAGE=connect\n", Stage::connect},
  };
  for (const auto& [output, expected] : cases) {
    EXPECT_EQ(Script::parseStage(output), expected) << output;
  }
}

TEST(WireGuardServerScriptTest, ParseResultAcceptsOnlyWellFormedValues) {
  struct Case {
    std::string output;
    Script::Result expected;
  };
  const std::string key = kClientKey;
  // The expected fields are the address, server key, masking and port. An address needs /32 and no
  // leading zero in a number. A port has at most five digits and lies within 1 to 65535, so 00443
  // is read as 443 but 000443 is refused. A malformed later value doesn't erase a good earlier
  // one.
  const std::vector<Case> cases = {
      {"", {}},
      {"PELORIN_TUNNEL_ADDRESS=10.66.66.2/32\nPELORIN_SERVER_PUBLIC_KEY=" + key +
           "\r\nPELORIN_MASK=on\nPELORIN_PORT=51820\n",
       {"10.66.66.2/32", key, true, 51820}},
      {"PELORIN_TUNNEL_ADDRESS=10.66.66.2/24", {}},
      {"PELORIN_TUNNEL_ADDRESS=10.66.66.2", {}},
      {"PELORIN_TUNNEL_ADDRESS=010.66.66.2/32", {}},
      {"PELORIN_TUNNEL_ADDRESS= 10.66.66.3/32 \r", {"10.66.66.3/32", {}, {}, {}}},
      {"PELORIN_TUNNEL_ADDRESS=10.66.66.2/32\nPELORIN_TUNNEL_ADDRESS=10.66.66.4/32",
       {"10.66.66.4/32", {}, {}, {}}},
      {"PELORIN_TUNNEL_ADDRESS=10.66.66.2/32\nPELORIN_TUNNEL_ADDRESS=junk",
       {"10.66.66.2/32", {}, {}, {}}},
      {"PELORIN_SERVER_PUBLIC_KEY=" + key.substr(1), {}},
      {"PELORIN_SERVER_PUBLIC_KEY=" + key + "A", {}},
      {"PELORIN_MASK=ON", {}},
      {"PELORIN_MASK=off", {{}, {}, false, {}}},
      {"PELORIN_MASK=on PELORIN_MASK=off", {{}, {}, false, {}}},
      {"PELORIN_PORT=0", {}},
      {"PELORIN_PORT=65536", {}},
      {"PELORIN_PORT=+80", {}},
      {"PELORIN_PORT=1e3", {}},
      {"PELORIN_PORT=000443", {}},
      {"PELORIN_PORT=80 ", {{}, {}, {}, 80}},
      {"PELORIN_PORT=00443", {{}, {}, {}, 443}},
  };
  for (const auto& c : cases) {
    // Whole results are compared, so a value that lands in the wrong field fails too.
    EXPECT_EQ(Script::parseResult(c.output), c.expected) << c.output;
  }
}

}  // namespace
}  // namespace pelorin::wireguard_server_script_test
