// What the engine does with each way an openfortivpn run can go, played by
// the fake openfortivpn in the routed lab: the real engine launches it,
// reads its output and its end, and answers with its records, its
// snapshot and its retries (or none), in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "core/engine/tunnel_engine.h"
#include "testlab/engine/internal_engine_lab.h"
#include "testlab/requirements.h"

namespace pelorin::internal_paths_lab_test {
namespace {

using testlab::InternalEngineLab;

// The digest of the certificate the fake's gateway shows.
constexpr const char* kDigest = "a672b387fd712a4efabe95bbe35c6288f0dab15f7ee1280c23bc3bf21cd2c29b";

struct Lab : InternalEngineLab {
  InternalProfile profile;
  PelorinConfiguration configuration;

  SessionSnapshot row() const { return InternalEngineLab::row(profile.id); }
  std::string story() const { return InternalEngineLab::story(profile.id); }

  // Runs until the tunnel is up and the connection counts as connected.
  void connect() {
    ASSERT_TRUE(drive([&] { return row().status == ConnectionStatus::connected; }))
        << nameOf(row().status) << " " << row().detail.value_or("") << "\n"
        << story();
  }
  // The fake's gateway takes its turn: the lines it prints and its end are
  // handled without virtual time moving on.
  void cueAndSettle(const std::function<bool()>& done) {
    cue();
    ASSERT_TRUE(settle(done)) << nameOf(row().status) << "\n" << story();
  }
  void settleStatus(ConnectionStatus status) {
    ASSERT_TRUE(settle([&] { return row().status == status; }))
        << nameOf(row().status) << " " << row().detail.value_or("") << "\n"
        << story();
  }
};

// One way of a run. `reach` drives the engine to the moment the path is
// about; the row, the newest record of `check` and the connection log are
// then compared; then the retry: one `retryIn` seconds after that moment
// (and not a moment earlier), or, for a path that ends the attempts, none
// for two minutes once the child is gone; `then` goes on from there.
struct Path {
  std::string name;
  std::string scenario;  // the fake's scenario, the profile's username
  bool singleDevice = false;
  std::function<void(PelorinConfiguration&)> configure;
  std::function<void(Lab&)> reach;
  ConnectionStatus status;
  std::optional<std::string> detail;
  std::optional<std::string> silenceNote;
  std::string check;
  bool ok = false;
  std::string result;  // the record's result begins with it
  std::string action;
  std::string logLine;  // a line of the connection log
  std::optional<double> retryIn;
  bool final = false;  // no attempt follows
  std::function<void(Lab&)> then;
};

void PrintTo(const Path& path, std::ostream* out) {
  *out << path.name;
}

class InternalPathsLab : public ::testing::TestWithParam<Path> {};

const std::string kSilenceNote =
    "Шлюз принял вход, но ничего не присылает: сеть за туннелем не работает. Так бывает, когда "
    "этим логином только что вошли с другого компьютера и шлюз ещё не отпустил его сессию. "
    "Выключите и включите подключение. Если сервер просто не отвечает на ICMP, отключите "
    "проверку «Пакеты от шлюза» в настройках подключения.";

std::vector<Path> paths() {
  std::vector<Path> all;

  Path certificate;
  certificate.name = "AnUntrustedCertificate";
  certificate.scenario = "cert";
  certificate.reach = [](Lab& lab) { lab.settleStatus(ConnectionStatus::certificateUntrusted); };
  certificate.status = ConnectionStatus::certificateUntrusted;
  certificate.detail =
      "Шлюз ответил сертификатом, которому нет доверия. SHA-256: "
      "A6:72:B3:87:FD:71:2A:4E:FA:BE:95:BB:E3:5C:62:88:F0:DA:B1:5F:7E:E1:28:0C:23:BC:3B:F2:1C:D2:"
      "C2:"
      "9B";
  certificate.check = "Сертификат";
  certificate.result = "шлюз ответил сертификатом без доверия: a672b387fd712a4e…";
  certificate.action = "повторов нет: нужен отпечаток в профиле";
  certificate.logLine =
      std::string("Пелорин: сертификат шлюза не принят, повторов нет. SHA-256 ") + kDigest;
  certificate.final = true;
  certificate.then = [](Lab& lab) {
    const SessionSnapshot untrusted = lab.row();
    EXPECT_EQ(untrusted.certificateSHA256, std::optional<std::string>(kDigest));
    EXPECT_NE(untrusted.certificateSubject.value_or("").find("CN=FGT60ETK1234567"),
              std::string::npos)
        << untrusted.certificateSubject.value_or("");
    // Trusted as the client does it: the digest into the profile, then on.
    // The password does not outlive the change of trusted certificates: the
    // client sends it again, as the service reports it missing.
    PelorinConfiguration configuration = lab.configuration;
    configuration.profiles[0].trustedCertificates = {kDigest};
    ASSERT_EQ(lab.submit(HelperRequest{HelperRequest::ApplyConfiguration{configuration}}),
              HelperResponse::ok());
    const std::vector<UUID> missing = lab.snapshot().missingSecrets;
    EXPECT_EQ(missing, std::vector<UUID>{lab.profile.id});
    ASSERT_EQ(lab.submit(HelperRequest{HelperRequest::UpdateSecrets{{SecretsChange{
                  SecretsChange::Internal{lab.profile.id, InternalSecrets{"secret"}}}}}}),
              HelperResponse::ok());
    ASSERT_EQ(lab.submit(HelperRequest{HelperRequest::SetEnabled{lab.profile.id, true}}),
              HelperResponse::ok());
    lab.connect();
    EXPECT_EQ(lab.launches(), 2);
    const std::vector<nlohmann::json> runs = lab.runs();
    ASSERT_EQ(runs.size(), 2u);
    const std::vector<std::string> arguments = runs[1]["argv"];
    EXPECT_NE(
        std::find(arguments.begin(), arguments.end(), std::string("--trusted-cert=") + kDigest),
        arguments.end())
        << ::testing::PrintToString(arguments);
    EXPECT_EQ(lab.row().certificateSHA256, std::nullopt);
    EXPECT_EQ(lab.row().interface, std::optional<std::string>("ppp0"));
  };
  all.push_back(certificate);

  Path login;
  login.name = "ARefusedLogin";
  login.scenario = "badpass";
  login.reach = [](Lab& lab) { lab.settleStatus(ConnectionStatus::authFailed); };
  login.status = ConnectionStatus::authFailed;
  login.detail =
      "Шлюз не принял логин или пароль. Повторов нет: исправьте пароль и включите подключение "
      "снова.";
  login.check = "Неверный пароль";
  login.result = "шлюз отказал во входе";
  login.action = "повторов нет: «ошибка входа»";
  login.logLine = "Пелорин: шлюз отказал во входе, повторов нет";
  login.final = true;
  all.push_back(login);

  Path silence;
  silence.name = "ASilentGateway";
  silence.scenario = "silent";
  silence.configure = [](PelorinConfiguration& configuration) {
    // Pings go out through the tunnel and nothing comes back.
    configuration.watchdog.showPing = true;
    configuration.watchdog.pingPeriodSeconds = 5;
  };
  silence.reach = [](Lab& lab) {
    lab.connect();
    ASSERT_TRUE(lab.drive([&] { return lab.row().silenceNote.has_value(); }, 1200)) << lab.story();
  };
  silence.status = ConnectionStatus::connected;
  silence.silenceNote = kSilenceNote;
  silence.check = "Пакеты от шлюза";
  silence.result = "за ";
  silence.action = "ничего: перезапуск не поможет или уже был (0 из 2)";
  silence.logLine = "Пелорин: openfortivpn поднял туннель ppp0";
  silence.then = [](Lab& lab) {
    const WatchdogRecord record = lab.records("Пакеты от шлюза").back();
    EXPECT_NE(record.result.find(": шлюз принял вход, но данные не доставляет"), std::string::npos)
        << record.result;
    EXPECT_EQ(lab.launches(), 1) << "the first connect of a shared login is not restarted";
  };
  all.push_back(silence);

  Path kicked;
  kicked.name = "AOneDeviceGatewayClosingTwiceWithinAMinute";
  kicked.scenario = "kick-cue";
  kicked.singleDevice = true;
  kicked.reach = [](Lab& lab) {
    lab.connect();
    // 25 s after the first sign-in: past the gateway's clean-up of an
    // earlier session, so it counts as a close, and a retry follows.
    lab.advance(25);
    lab.cueAndSettle([&] { return lab.row().kickedAt.has_value(); });
    EXPECT_EQ(lab.row().status, ConnectionStatus::reconnecting);
    EXPECT_EQ(lab.row().detail,
              std::optional<std::string>("Шлюз закрыл сессию: похоже, этим логином подключилось "
                                         "другое устройство. Повтор через 15 с, если шлюз не "
                                         "занят."));
    EXPECT_TRUE(lab.logged(lab.profile.id,
                           "Пелорин: шлюз закрыл сессию через 25 с после входа; повтор через 15 "
                           "с, если шлюз не занят другим устройством"))
        << lab.story();
    const WatchdogRecord first = lab.records("Процесс openfortivpn").back();
    EXPECT_EQ(first.result,
              "openfortivpn завершился (код 1): шлюз закрыл сессию через 25 с после "
              "входа");
    EXPECT_EQ(first.action, "ждём 15 с: не выбиваем устройство, которое могло войти этим логином");
    lab.advance(14.9);
    EXPECT_EQ(lab.launches(), 1);
    lab.advance(0.2);
    EXPECT_EQ(lab.launches(), 2);
    lab.connect();
    // The second close, 10 s after this sign-in.
    lab.advance(10);
    lab.cueAndSettle([&] { return lab.row().status == ConnectionStatus::paused; });
  };
  kicked.status = ConnectionStatus::paused;
  kicked.check = "Пауза";
  kicked.ok = true;
  kicked.result = "шлюз второй раз подряд закрыл сессию вскоре после входа (через 10 с)";
  kicked.action = "пауза до ручного включения";
  kicked.logLine =
      "Пелорин: шлюз снова закрыл сессию через 10 с после входа: этим логином подключено другое "
      "устройство, переподключения нет";
  kicked.final = true;
  kicked.then = [](Lab& lab) {
    const SessionSnapshot row = lab.row();
    ASSERT_TRUE(row.pause.has_value());
    EXPECT_TRUE(row.pause->manual);
    EXPECT_TRUE(row.kickedAt.has_value());
    // Turned on by hand, it signs in again.
    ASSERT_EQ(lab.submit(HelperRequest{HelperRequest::SetEnabled{lab.profile.id, true}}),
              HelperResponse::ok());
    lab.connect();
    EXPECT_EQ(lab.launches(), 3);
    EXPECT_FALSE(lab.row().pause.has_value());
  };
  all.push_back(kicked);

  Path exited;
  exited.name = "AProcessThatEndsBeforeTheTunnel";
  exited.scenario = "exit-3";
  exited.reach = [](Lab& lab) {
    ASSERT_TRUE(lab.settle([&] { return !lab.records("Процесс openfortivpn").empty(); }))
        << lab.story();
  };
  exited.status = ConnectionStatus::connecting;
  exited.check = "Процесс openfortivpn";
  exited.result = "openfortivpn завершился (код 3)";
  exited.action = "жёсткий перезапуск через 2 с, попытка 1";
  exited.logLine = "Пелорин: openfortivpn завершился, код 3";
  exited.retryIn = 2;
  exited.then = [](Lab& lab) {
    // The second attempt ends the same way and waits longer.
    ASSERT_TRUE(lab.settle([&] { return lab.records("Процесс openfortivpn").size() == 2; }))
        << lab.story();
    EXPECT_EQ(lab.records("Процесс openfortivpn").back().action,
              "жёсткий перезапуск через 5 с, попытка 2");
    EXPECT_EQ(lab.row().attempts, 2);
  };
  all.push_back(exited);

  Path closed;
  closed.name = "AGatewayThatClosesSoonAfterTheConnect";
  closed.scenario = "lcp-term-cue";
  closed.reach = [](Lab& lab) {
    lab.connect();
    lab.advance(30);
    lab.cueAndSettle([&] { return lab.row().status == ConnectionStatus::reconnecting; });
  };
  closed.status = ConnectionStatus::reconnecting;
  closed.detail =
      "Шлюз закрыл соединение через 30 с после подключения. Похоже, этим логином вошли с другого "
      "компьютера: шлюз держит одну сессию на логин, и новый вход выбивает старый. Чтобы оба "
      "компьютера работали одновременно, нужен отдельный логин на каждый.";
  closed.check = "Процесс openfortivpn";
  closed.result =
      "openfortivpn завершился (код 1): шлюз закрыл соединение через 30 с после подключения: "
      "похоже, этим логином вошли с другого компьютера";
  closed.action = "жёсткий перезапуск через 8 с, попытка 1";
  closed.logLine =
      "Пелорин: openfortivpn завершился, код 1: шлюз закрыл соединение через 30 с после "
      "подключения: похоже, этим логином вошли с другого компьютера";
  closed.retryIn = 8;
  closed.then = [](Lab& lab) { lab.connect(); };
  all.push_back(closed);

  return all;
}

TEST_P(InternalPathsLab, TheEngineAnswersWithItsRecordSnapshotAndRetry) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("ip");
  PELORIN_REQUIRE_TOOL("ping");
  const Path& path = GetParam();
  Lab lab;
  lab.profile = InternalEngineLab::profile(path.scenario);
  lab.profile.singleDevice = path.singleDevice;
  PelorinConfiguration& configuration = lab.configuration;
  configuration.profiles = {lab.profile};
  configuration.watchdog.periodSeconds = 5;
  configuration.watchdog.showPing = false;
  // The TCP probe would wait 3 s of the wall clock on every pass.
  configuration.watchdog.checks.set(CheckKind::tcpProbe, false);
  if (path.configure) path.configure(configuration);
  lab.install(configuration, {lab.profile.id});

  path.reach(lab);
  if (::testing::Test::HasFatalFailure()) return;

  const SessionSnapshot row = lab.row();
  EXPECT_EQ(row.status, path.status) << nameOf(row.status) << "\n" << lab.story();
  if (path.detail) {
    EXPECT_EQ(row.detail, path.detail);
  }
  EXPECT_EQ(row.silenceNote, path.silenceNote);
  const std::vector<WatchdogRecord> records = lab.records(path.check);
  ASSERT_FALSE(records.empty()) << lab.story();
  const WatchdogRecord& record = records.back();
  EXPECT_EQ(record.ok, path.ok);
  EXPECT_EQ(record.profileID, lab.profile.id);
  EXPECT_EQ(record.profileName, "Офис");
  EXPECT_TRUE(record.result.starts_with(path.result)) << record.result;
  EXPECT_EQ(record.action, path.action);
  EXPECT_TRUE(lab.logged(lab.profile.id, path.logLine)) << lab.story();

  const int launches = lab.launches();
  if (path.retryIn) {
    // The moment came without virtual time moving on: the retry is due
    // exactly its delay from now.
    ASSERT_TRUE(row.nextAttempt.has_value());
    EXPECT_LT(std::abs((*row.nextAttempt - lab.queue->wallNow()).count() - *path.retryIn), 0.001);
    lab.advance(*path.retryIn - 0.1);
    EXPECT_EQ(lab.launches(), launches) << "not before its time";
    lab.advance(0.2);
    EXPECT_EQ(lab.launches(), launches + 1);
  }
  if (path.final) {
    EXPECT_EQ(row.nextAttempt, std::nullopt);
    // Once the child is gone, two minutes bring no new attempt.
    ASSERT_TRUE(lab.settle([&] { return lab.launcher->running() == 0; }));
    lab.advance(120);
    EXPECT_EQ(lab.launches(), launches) << lab.story();
    EXPECT_EQ(lab.row().status, path.status);
  }
  if (path.then) path.then(lab);
}

INSTANTIATE_TEST_SUITE_P(OpenFortiVPN, InternalPathsLab, ::testing::ValuesIn(paths()),
                         [](const ::testing::TestParamInfo<Path>& info) {
                           return info.param.name;
                         });

// A check of the watchdog that fails once: `change` does something real to
// the lab after the connect (or nothing, when the fake's gateway is the
// fault); the ticks that follow find it, write the record (read back
// through the log reader, and into the snapshot's check log) and recover,
// which `recovered` shows.
struct FailingCheck {
  std::string name;
  std::string scenario;
  bool singleDevice = false;
  bool ping = false;  // the gateway ping on, every 5 s
  std::vector<std::string> domains;
  std::optional<std::string> tcpProbe;  // the TCP probe on, to this address's port 443
  bool connects = true;
  std::function<void(Lab&)> change;
  std::string check;
  std::string result;  // the record's result begins with it
  std::string action;
  std::function<void(Lab&)> recovered;
};

void PrintTo(const FailingCheck& check, std::ostream* out) {
  *out << check.name;
}

class InternalChecksLab : public ::testing::TestWithParam<FailingCheck> {};

// Restarted by the recovery: openfortivpn ended and started again, and the
// connection came back.
void restartedAndConnected(Lab& lab) {
  ASSERT_TRUE(lab.drive([&] { return lab.launches() == 2; })) << lab.story();
  EXPECT_TRUE(lab.logged(lab.profile.id, "Пелорин: жёсткий перезапуск openfortivpn"))
      << lab.story();
  lab.connect();
  EXPECT_EQ(lab.launches(), 2) << lab.story();
  EXPECT_NE(lab.lab.client().execOrThrow({"ip", "-4", "addr", "show", "dev", "ppp0"}).find("inet "),
            std::string::npos);
}

std::vector<FailingCheck> failingChecks() {
  std::vector<FailingCheck> all;

  FailingCheck route;
  route.name = "AProfileRouteDeleted";
  route.scenario = "ok";
  route.change = [](Lab& lab) {
    lab.lab.client().execOrThrow({"ip", "route", "del", "10.0.0.0/24", "table", "5200"});
  };
  route.check = "Маршруты IP профиля";
  route.result = "пропадали маршруты: 10.0.0.0/24";
  route.action = "возвращены маршруты";
  route.recovered = [](Lab& lab) {
    EXPECT_NE(lab.lab.client()
                  .execOrThrow({"ip", "-4", "route", "show", "table", "5200"})
                  .find("10.0.0.0/24 dev ppp0"),
              std::string::npos);
    EXPECT_TRUE(lab.lab.client().exec({"ping", "-n", "-c", "1", "-W", "2", "10.0.0.53"}).ok());
    EXPECT_EQ(lab.launches(), 1) << "a route is put back without a restart";
  };
  all.push_back(route);

  FailingCheck bypass;
  bypass.name = "TheGatewayBypassRouteDeleted";
  bypass.scenario = "ok";
  bypass.change = [](Lab& lab) {
    lab.lab.client().execOrThrow({"ip", "route", "del", "198.51.100.2/32", "table", "5200"});
  };
  bypass.check = "Маршрут до шлюза FortiGate";
  bypass.result = "обходной /32 до 198.51.100.2 пропадал";
  bypass.action = "возвращён обходной маршрут";
  bypass.recovered = [](Lab& lab) {
    EXPECT_NE(lab.lab.client()
                  .execOrThrow({"ip", "-4", "route", "show", "table", "5200"})
                  .find("198.51.100.2 via 192.0.2.1 dev client0"),
              std::string::npos);
    EXPECT_EQ(lab.launches(), 1);
  };
  all.push_back(bypass);

  FailingCheck address;
  address.name = "TheTunnelAddressGone";
  address.scenario = "ok";
  address.change = [](Lab& lab) {
    lab.lab.client().execOrThrow({"ip", "addr", "flush", "dev", "ppp0"});
  };
  address.check = "Интерфейс ppp";
  address.result = "ppp0 без адреса";
  address.action = "жёсткий перезапуск через 2 с, попытка 1";
  address.recovered = restartedAndConnected;
  all.push_back(address);

  FailingCheck dns;
  dns.name = "TheTunnelLinkLosesItsDomainDNS";
  dns.scenario = "ok";
  dns.domains = {"intranet.corp.test"};
  dns.change = [](Lab& lab) {
    // Something else sets the tunnel's link back to no DNS.
    JSONValue state = lab.resolvectl.state();
    ASSERT_EQ(state["links"][1]["name"], JSONValue("ppp0"));
    state["links"][1]["dns"] = JSONValue::parse("[]");
    state["links"][1]["domains"] = JSONValue::parse("[]");
    lab.resolvectl.setState(state);
  };
  dns.check = "Настройки DNS доменов";
  dns.result = "настройка DNS пропала или в ней другой DNS: intranet.corp.test";
  dns.action = "записана заново";
  dns.recovered = [](Lab& lab) {
    const JSONValue link = lab.resolvectl.state()["links"][1];
    EXPECT_EQ(link["domains"], JSONValue::parse(R"(["~intranet.corp.test"])")) << link.dump();
    EXPECT_EQ(link["dns"], JSONValue::parse(R"(["10.0.0.53"])")) << link.dump();
    EXPECT_EQ(lab.launches(), 1);
  };
  all.push_back(dns);

  FailingCheck port;
  port.name = "AServiceBehindTheGatewayThatTakesNoConnection";
  port.scenario = "ok";  // its gateway answers no TCP connection
  port.tcpProbe = "10.0.0.80";
  port.check = "TCP-проверка";
  port.result = "нет TCP-соединения с 10.0.0.80:443 за 3 с";
  port.action = "жёсткий перезапуск через 2 с, попытка 1";
  port.recovered = restartedAndConnected;
  all.push_back(port);

  FailingCheck silent;
  silent.name = "AGatewaySilentAfterTheFirstSignInOfASharedLogin";
  silent.scenario = "silent";
  silent.singleDevice = true;
  silent.ping = true;
  silent.check = "Пакеты от шлюза";
  silent.result = "за 2";  // 20 s or more since the connect, by the tick's phase
  silent.action = "жёсткий перезапуск через 2 с, попытка 1";
  silent.recovered = [](Lab& lab) {
    const WatchdogRecord first = lab.records("Пакеты от шлюза").back();
    EXPECT_NE(first.result.find(" с от шлюза не пришло ни одного пакета, отправлено "),
              std::string::npos)
        << first.result;
    restartedAndConnected(lab);
  };
  all.push_back(silent);

  FailingCheck never;
  never.name = "ATunnelThatNeverComesUp";
  never.scenario = "noif-cue";
  never.connects = false;
  never.check = "Туннель поднялся";
  never.result = "нет «Tunnel is up» 50 с после старта";
  never.action = "жёсткий перезапуск через 2 с, попытка 1";
  never.recovered = [](Lab& lab) {
    ASSERT_TRUE(lab.drive([&] { return lab.launches() == 2; })) << lab.story();
    EXPECT_TRUE(lab.logged(lab.profile.id, "Пелорин: жёсткий перезапуск openfortivpn"))
        << lab.story();
    EXPECT_EQ(lab.row().status, ConnectionStatus::connecting);
  };
  all.push_back(never);

  return all;
}

TEST_P(InternalChecksLab, FailsOnceAndRecoversThroughTheTick) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("ip");
  PELORIN_REQUIRE_TOOL("ping");
  const FailingCheck& failing = GetParam();
  Lab lab;
  lab.profile = InternalEngineLab::profile(failing.scenario);
  lab.profile.singleDevice = failing.singleDevice;
  lab.profile.domains = failing.domains;
  if (failing.tcpProbe) {
    lab.profile.tcpProbeAddress = *failing.tcpProbe;
    lab.profile.tcpProbePort = 443;
  }
  PelorinConfiguration& configuration = lab.configuration;
  configuration.profiles = {lab.profile};
  configuration.watchdog.periodSeconds = 5;
  configuration.watchdog.showPing = failing.ping;
  configuration.watchdog.checks.set(CheckKind::tcpProbe, failing.tcpProbe.has_value());
  lab.install(configuration, {lab.profile.id});
  if (failing.connects) {
    lab.connect();
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (failing.change) failing.change(lab);

  // The ticks come every 5 s; the first that sees the fault writes it.
  auto written = [&]() -> std::optional<WatchdogRecord> {
    for (const WatchdogRecord& record : lab.records(failing.check))
      if (!record.ok && record.result.starts_with(failing.result)) return record;
    return std::nullopt;
  };
  for (int second = 0; second < 60 && !written(); ++second) lab.advance(1);
  ASSERT_TRUE(written()) << lab.story();
  const WatchdogRecord record = *written();
  EXPECT_EQ(record.action, failing.action);
  EXPECT_EQ(record.profileID, lab.profile.id);
  EXPECT_EQ(record.profileName, "Офис");

  // The check log reaches clients with the snapshot.
  const std::string signature = "false|" + record.result + "|" + failing.action;
  const std::map<std::string, CheckLogState> log = lab.snapshot().checkLog;
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const auto& entry) {
    return entry.first.starts_with(lab.profile.id.text() + "|") &&
           entry.second.signature == signature;
  })) << ::testing::PrintToString(log.size());

  failing.recovered(lab);
}

INSTANTIATE_TEST_SUITE_P(Watchdog, InternalChecksLab, ::testing::ValuesIn(failingChecks()),
                         [](const ::testing::TestParamInfo<FailingCheck>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace pelorin::internal_paths_lab_test
