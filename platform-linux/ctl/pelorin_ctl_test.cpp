/*
 * Exercises the control tool with no daemon and no socket: commands run against a transport that
 * answers from memory, and the texts handed to the callbacks are gathered and compared whole. The
 * helpers at the top are shared by the tests, which go from building requests and parsing options
 * to exit codes, printed answers, the warning about secrets and the reading of standard input
 * through a real pipe. The expected texts are exact, so a change of wording or line breaks in the
 * tool has to be made here too.
 */
#include "platform-linux/ctl/pelorin_ctl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/protocol/build_version.h"
#include "core/protocol/helper_coding.h"

namespace pelorin::pelorin_ctl_test {
namespace {

// Lower case matters: the status summary prints a UUID this way, and the request test pairs this
// text with its upper-case form to show that both give one id.
const std::string kID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Sets the command directly, without `parse`, so the socket path and timeout keep their defaults
// and only the command words decide the result.
PelorinCtl withCommand(std::vector<std::string> command) {
  PelorinCtl ctl;
  ctl.command = std::move(command);
  return ctl;
}

// Answers every request with one fixed result and keeps the request.
class FixedTransport final : public HelperTransport {
 public:
  explicit FixedTransport(HelperTransportResult result) : result_(std::move(result)) {}
  // Calls `done` before returning, on the caller's thread, so a test needs no waiting. The request
  // is stored first and can be inspected afterwards.
  void send(HelperRequest request, Completion done) override {
    requests.push_back(std::move(request));
    done(result_);
  }
  std::vector<HelperRequest> requests;

 private:
  HelperTransportResult result_;
};

struct Printed {
  // Not one of the exit codes, so a code that was never set cannot pass for success.
  int code = -1;
  std::string output;
  std::string error;
};

// Adds a line feed after each text, so "ok\n" means one call with "ok". Even an empty text would
// leave a line feed behind, which is why comparing with "" proves that a callback was not used.
Printed runWith(const PelorinCtl& ctl, HelperTransport& transport,
                std::optional<std::string> note = std::nullopt,
                std::optional<std::string> input = std::nullopt) {
  Printed printed;
  // Without a note, `run` still gets a callable reader that returns nothing. An empty function
  // would make it read the note beside the socket, and the result would depend on the machine.
  printed.code = ctl.run(
      transport, [&] { return input; }, [&] { return note; },
      [&](const std::string& text) { printed.output += text + "\n"; },
      [&](const std::string& text) { printed.error += text + "\n"; });
  return printed;
}

TEST(PelorinCtl, CommandsBecomeRequestsOrArgumentErrors) {
  struct Case {
    std::vector<std::string> command;
    std::optional<std::string> input;
    // Holds a request or an error text, so one comparison checks both which of the two came back
    // and what it contains.
    std::variant<HelperRequest, std::string> expected;
  };
  const UUID id = *UUID::parse(kID);
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  // Extra words after `hello` and `status` are ignored, even when they look like options, while
  // `enable`, `disable`, `probe` and `clear-logs` check their count. Missing input for `request -`
  // gives the same error as JSON of the wrong shape.
  const std::vector<Case> cases = {
      {{"hello", "x"}, {}, HelperRequest{HelperRequest::Hello{kBuildVersion, std::nullopt}}},
      {{"status", "--socket", "/x"}, {}, HelperRequest{HelperRequest::Snapshot{}}},
      {{"enable", upper}, {}, HelperRequest{HelperRequest::SetEnabled{id, true}}},
      {{"disable", kID}, {}, HelperRequest{HelperRequest::SetEnabled{id, false}}},
      {{"enable", "not-a-uuid"}, {}, std::string("enable: нужен один UUID подключения")},
      {{"disable"}, {}, std::string("disable: нужен один UUID подключения")},
      {{"disable-all"}, {}, HelperRequest{HelperRequest::DisableAll{}}},
      {{"probe", kID, kID}, {}, std::string("probe: нужен один UUID подключения")},
      {{"clear-logs"}, {}, HelperRequest{HelperRequest::ClearLogs{std::nullopt}}},
      {{"clear-logs", kID}, {}, HelperRequest{HelperRequest::ClearLogs{id}}},
      {{"clear-logs", kID, kID}, {}, std::string("clear-logs: UUID один или ни одного")},
      {{"clear-logs", "x"}, {}, std::string("clear-logs: «x» не UUID")},
      {{"request", "{\"snapshot\":{}}"}, {}, HelperRequest{HelperRequest::Snapshot{}}},
      {{"request", "-"}, "{\"disableAll\":{}}", HelperRequest{HelperRequest::DisableAll{}}},
      {{"request", "-"}, std::nullopt, std::string("request: это не HelperRequest")},
      {{"request", "[1]"}, {}, std::string("request: это не HelperRequest")},
      {{"request"}, {}, std::string("request: нужен один аргумент — JSON или «-»")},
      {{"help", "me"}, {}, std::string("неизвестная команда help")},
  };
  for (const Case& entry : cases) {
    // Names the failing case by its command word and argument count, such as "clear-logs with 2".
    SCOPED_TRACE(entry.command.front() + " with " + std::to_string(entry.command.size() - 1));
    const auto request = withCommand(entry.command).makeRequest([&] { return entry.input; });
    EXPECT_EQ(request, entry.expected);
  }
}

TEST(PelorinCtl, ParsesOptionsBeforeTheCommandWord) {
  using Parsed = std::variant<PelorinCtl, std::string>;
  const auto parsed = [](std::vector<std::string> arguments) {
    return PelorinCtl::parse(arguments);
  };
  EXPECT_EQ(std::get<std::string>(parsed({})), "нужна команда");
  EXPECT_EQ(std::get<std::string>(parsed({"--socket", "relative", "status"})),
            "после --socket нужен абсолютный путь");
  EXPECT_EQ(std::get<std::string>(parsed({"--socket"})), "после --socket нужен абсолютный путь");
  // "nan" is the subtle one: it can be read as a number, yet every ordered comparison with it is
  // false, so a check for `value <= 0` alone would let it through.
  for (const char* bad : {"0", "-1", "soon", "nan", ""}) {
    EXPECT_EQ(std::get<std::string>(parsed({"--timeout", bad, "status"})),
              "после --timeout нужно число секунд")
        << bad;
  }
  // A repeated option takes its last value, so 0.5 gives way to 3. Parsing stops at `status`: the
  // second `--socket` stays among the command's words and the path remains "/s".
  const Parsed good =
      parsed({"--timeout", "0.5", "--timeout", "3", "--socket", "/s", "status", "--socket", "/t"});
  const auto& ctl = std::get<PelorinCtl>(good);
  EXPECT_EQ(ctl.timeout, 3.0);
  EXPECT_EQ(ctl.socketPath, "/s");
  EXPECT_EQ(ctl.command, (std::vector<std::string>{"status", "--socket", "/t"}));
  EXPECT_EQ(std::get<PelorinCtl>(parsed({"hello"})).socketPath, "/run/pelorin/daemon.sock");
}

TEST(PelorinCtl, ExitCodesFollowTheFailureCodeInEitherLanguage) {
  struct Case {
    std::string text;
    std::optional<std::string> failureCode;
    int code;
  };
  // The same code appears with Russian and English texts, so matching on the words would fail
  // here. An unlisted code such as "busy", or no code at all, gives the general exit code 1.
  const std::vector<Case> cases = {
      {"служба Пелорина не запущена (sudo systemctl start pelorin-daemon)", "notRunning", 69},
      {"нет доступа к службе Пелорина: добавьте пользователя в группу pelorin", "unauthorized", 77},
      // The service answers in the language the agent chose.
      {"No access to the Pelorin service: add the user to the pelorin group", "unauthorized", 77},
      {"the Pelorin service is not running", "notRunning", 69},
      {"Служба Пелорина занята", "busy", 1},
      {"служба не ответила за 20 с", std::nullopt, 1},
  };
  for (const Case& entry : cases) {
    FixedTransport transport(HelperTransportFailure{entry.text, entry.failureCode});
    const Printed printed = runWith(withCommand({"status"}), transport, "Защита снята.\n");
    EXPECT_EQ(printed.code, entry.code) << entry.text;
    // The failure text comes first, then a blank line, then the protection note.
    EXPECT_EQ(printed.error, "pelorinctl: " + entry.text + "\n\nЗащита снята.\n\n");
  }
}

TEST(PelorinCtl, PrintsEachAnswerByItsKind) {
  HelperInfo info;
  info.version = "2.3.28";
  info.protocolVersion = 3;
  FixedTransport hello(HelperResponse{HelperResponse::Hello{info}});
  EXPECT_EQ(runWith(withCommand({"hello"}), hello).output, "служба 2.3.28, протокол 3\n");

  FixedTransport ok(HelperResponse::ok());
  EXPECT_EQ(runWith(withCommand({"disable-all"}), ok).output, "ok\n");

  // A refusal arrives as a delivered response, not as a transport failure, yet it also goes to the
  // error output and ends with 1.
  FixedTransport refusal(HelperResponse::failure("профиль не найден"));
  const Printed refused = runWith(withCommand({"enable", kID}), refusal);
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.error, "pelorinctl: профиль не найден\n");

  EngineSnapshot snapshot;
  snapshot.helperVersion = "2.3.28";
  FixedTransport answer(HelperResponse{HelperResponse::Snapshot{snapshot}});
  // `request` prints a snapshot as JSON, unlike `status`, which prints the short summary.
  const Printed json = runWith(withCommand({"request", "{\"snapshot\":{}}"}), answer);
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.output, PelorinCtl::snapshotJSON(snapshot) + "\n");
  // Reading the JSON back must give an equal snapshot, so the printed form can be used by programs
  // without losing fields set here.
  EXPECT_EQ(HelperCoding::parse<EngineSnapshot>(PelorinCtl::snapshotJSON(snapshot)), snapshot);

  // Reuses `ok`, which already holds the `disable-all` request: a count of one below means that
  // `probe` added nothing.
  const Printed wrong = runWith(withCommand({"probe"}), ok);
  EXPECT_EQ(wrong.code, 2);
  EXPECT_EQ(wrong.error,
            "pelorinctl: probe: нужен один UUID подключения\n" + PelorinCtl::usage() + "\n");
  EXPECT_EQ(ok.requests.size(), 1U);  // wrong arguments never reach the daemon
}

TEST(PelorinCtl, StatusSummary) {
  EngineSnapshot snapshot;
  snapshot.helperVersion = "2.3.28";
  // An empty snapshot still gets its network and connection lines, and the text has no line feed
  // at its end.
  EXPECT_EQ(PelorinCtl::statusSummary(snapshot),
            "служба 2.3.28\nсеть: физической сети нет\nподключений нет");
  // Another user's connections are not shown; that they are there is.
  snapshot.otherUser = OtherUserUse::active;
  EXPECT_EQ(PelorinCtl::statusSummary(snapshot),
            "служба 2.3.28\nсеть: физической сети нет\n"
            "службой пользуется другой пользователь компьютера: его подключения включены\n"
            "подключений нет");
  snapshot.otherUser = OtherUserUse::idle;
  EXPECT_EQ(PelorinCtl::statusSummary(snapshot),
            "служба 2.3.28\nсеть: физической сети нет\n"
            "в службе настройки другого пользователя компьютера, все его подключения выключены\n"
            "подключений нет");
  // Cleared so that the full summary below is checked without the line about another user.
  snapshot.otherUser.reset();

  PhysicalNetwork network;
  network.interface = "veth0";
  network.address = *IPv4Address::parse("192.0.2.2");
  network.router = IPv4Address::parse("192.0.2.1");
  snapshot.physical = network;
  snapshot.foreignFullTunnel = {"tun7", "wg9"};
  SessionSnapshot exit;
  exit.id = *UUID::parse(kID);
  // Only this session gets a kind; the other keeps the default, which the summary must print as
  // internal.
  exit.kind = ProfileKind::exit;
  exit.status = ConnectionStatus::connected;
  exit.interface = "pelorin-wg";
  exit.detail = "198.51.100.2";
  SessionSnapshot internal;
  internal.id = *UUID::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
  // With neither interface nor detail set, this session's line has to end right after the status
  // word, with no stray comma or colon. Its UUID is given in upper case and printed in lower case.
  internal.status = ConnectionStatus::authFailed;
  snapshot.sessions = {exit, internal};
  EXPECT_EQ(PelorinCtl::statusSummary(snapshot),
            "служба 2.3.28\n"
            "сеть: veth0 192.0.2.2, шлюз 192.0.2.1\n"
            "чужой полный VPN: tun7, wg9\n"
            "подключения:\n"
            "  0f8fad5b-d9cb-469f-a165-70867728950e выход — connected, pelorin-wg: 198.51.100.2\n"
            "  aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee внутренний — authFailed");
}

// The width is counted after the two-space indent: "hello" has 5 characters and gets 25 spaces,
// and the `enable` form has 26 and gets 4, so both descriptions start in the same column.
TEST(PelorinCtl, UsagePadsCommandFormsToThirtyCharacters) {
  const std::string usage = PelorinCtl::usage();
  EXPECT_NE(usage.find("\n  hello                         версия службы и протокола\n"),
            std::string::npos);
  EXPECT_NE(usage.find("\n  enable UUID | disable UUID    включить или выключить подключение\n"),
            std::string::npos);
  EXPECT_TRUE(usage.ends_with("69 — службы нет, 77 — нет доступа (нужна группа pelorin)."));
}

TEST(PelorinCtl, ARequestWithSecretsInItsArgumentWarnsAndStillGoes) {
  const UUID id = *UUID::parse(kID);
  const auto text = [](HelperRequest request) { return HelperCoding::encode(request); };
  SecretsBundle keys;
  // One filled field in one entry must be enough to count as a secret.
  keys.exits[id].presharedKey = "ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoM=";
  SecretsBundle none;
  // The entry exists but its password is empty, so a check that merely looks for entries would
  // warn wrongly.
  none.internals[id].password = "";
  const std::string password = text(HelperRequest{HelperRequest::UpdateSecrets{
      {SecretsChange{SecretsChange::Internal{id, InternalSecrets{"s3cret"}}}}}});
  const std::string key = text(HelperRequest{HelperRequest::ReplaceAll{{}, keys}});
  // Removing secrets names a connection but carries no password or key.
  const std::string forget =
      text(HelperRequest{HelperRequest::UpdateSecrets{{SecretsChange{SecretsChange::Remove{id}}}}});
  const std::string noSecrets = text(HelperRequest{HelperRequest::StageRemote{{}, none}});
  const std::string warning = PelorinCtl::secretsInArgumentWarning() + "\n";
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::optional<std::string> input;
    bool warns;
  };
  // The first and third cases send the same password text; only the way it is passed differs, and
  // only the argument form warns.
  const std::vector<Case> cases{
      {"password in the argument", {"request", password}, std::nullopt, true},
      {"key in the argument", {"request", key}, std::nullopt, true},
      {"password on standard input", {"request", "-"}, password, false},
      {"a change without a secret", {"request", forget}, std::nullopt, false},
      {"an import without secrets", {"request", noSecrets}, std::nullopt, false},
      {"a snapshot", {"request", R"({"snapshot":{}})"}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedTransport ok(HelperResponse::ok());
    const Printed printed = runWith(withCommand(c.command), ok, std::nullopt, c.input);
    EXPECT_EQ(printed.code, 0);
    EXPECT_EQ(printed.output, "ok\n");
    // The warning changes neither the exit code nor the printed answer, and the request is still
    // sent once.
    EXPECT_EQ(printed.error, c.warns ? warning : "");
    EXPECT_EQ(ok.requests.size(), 1U);
  }
  EXPECT_NE(PelorinCtl::usage().find("запрос с паролями или ключами передавайте только так"),
            std::string::npos);
}

TEST(PelorinCtl, StandardInputUpToEightMebibytes) {
  const auto through = [](const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // A pipe holds far less than 8 MiB, so writing everything before reading would block forever.
    // Closing the write end is what tells the reader that the input is over.
    std::thread writer([&] {
      std::size_t written = 0;
      while (written < bytes.size()) {
        // One write may take only part of the bytes, so the loop continues from where the last one
        // stopped.
        const ssize_t count = ::write(fds[1], bytes.data() + written, bytes.size() - written);
        if (count <= 0) break;
        written += static_cast<std::size_t>(count);
      }
      ::close(fds[1]);
    });
    auto text = PelorinCtl::readStandardInput(fds[0]);
    ::close(fds[0]);
    // The thread uses `bytes` and `fds` by reference, so it has to finish before they go out of
    // scope.
    writer.join();
    return text;
  };
  // Empty input gives no value, not an empty string.
  EXPECT_EQ(through(""), std::nullopt);
  // The single invalid byte becomes the three bytes of U+FFFD, and the text before it is kept.
  EXPECT_EQ(through("{\"snapshot\":{}}\xff"), "{\"snapshot\":{}}\xEF\xBF\xBD");
  // The limit is 8 × 1024 × 1024 = 8388608 bytes. One byte more gives nothing at all, not a
  // shortened text, while exactly the limit is accepted.
  EXPECT_EQ(through(std::string(8388609, ' ')), std::nullopt);
  EXPECT_EQ(through(std::string(8388608, ' '))->size(), 8388608U);
}

}  // namespace
}  // namespace pelorin::pelorin_ctl_test
