// The exit-server script run for real on a stand-in VPS (testlab/vps): the
// stages, what it writes and starts, and every refusal.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/backends/exit-server/wireguard_server_script.h"
#include "core/backends/wireguard/wireguard_mask_relay.h"
#include "core/net/ipv4_subnet.h"
#include "core/process/child_environment.h"
#include "core/process/command_execution.h"
#include "core/text/l10n.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"
#include "testlab/veth_pair.h"
#include "testlab/vps/vps_sandbox.h"
#include "testlab/wait_until.h"

namespace pelorin::exit_server_sandbox_test {
namespace {

namespace Script = WireGuardServerScript;
using testlab::VPSSandbox;

const std::string kClientKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string kSecondClientKey = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
const std::string kRunTimePeerKey = "YGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn8=";
const std::string kPresharedKey = "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl8=";

#define PELORIN_REQUIRE_SANDBOX()           \
  PELORIN_REQUIRE_ROOT();                   \
  PELORIN_REQUIRE(VPSSandbox::shortfall()); \
  PELORIN_REQUIRE_TOOL("wireguard-go");     \
  PELORIN_REQUIRE_TOOL("wg-quick");         \
  PELORIN_REQUIRE_TOOL("nft");              \
  PELORIN_REQUIRE_TOOL("gcc")

ExitProfile exitFor(bool mask, std::optional<bool> vpsMask = std::nullopt,
                    std::int64_t port = 51820) {
  ExitProfile exit = ExitProfile::makeNew();
  exit.name = "Exit";
  exit.endpointHost = "203.0.113.7";
  exit.endpointPort = port;
  exit.mask = mask;
  exit.vpsMask = vpsMask;
  exit.tunnelAddress = "";
  return exit;
}

std::string scriptFor(const ExitProfile& exit, const std::string& clientKey = kClientKey,
                      const std::string& presharedKey = "") {
  return Script::render(exit, clientKey, presharedKey, PlatformTexts::Flavor::linux);
}

std::string inside(const VPSSandbox& vps, const std::string& command) {
  const auto result = vps.run({"bash", "-c", command});
  EXPECT_EQ(result.status, 0) << command << "\n" << result.combinedOutput();
  return result.output;
}

bool holds(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

bool anyStartsOrRestarts(const std::vector<std::string>& calls) {
  return std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
    return call.starts_with("restart") || call.starts_with("start") ||
           call.starts_with("enable --now") || call.starts_with("stop") ||
           call.starts_with("disable");
  });
}

std::string udpListeners(const VPSSandbox& vps) {
  return inside(vps, "ss -Hlun4 | awk '{print $4}' | sed 's/.*://' | sort -n | tr '\\n' ' '");
}

TEST(ExitServerSandboxTest, FreshServerWithMaskingThenRerunSecondClientAndSwitches) {
  PELORIN_REQUIRE_SANDBOX();
  VPSSandbox vps;

  // Fresh server, masking on: the unmasker holds the public port as nobody,
  // WireGuard listens on the next port.
  const std::string first = scriptFor(exitFor(true), kClientKey, kPresharedKey);
  auto run = vps.runScript(first);
  ASSERT_EQ(run.status, 0) << run.output << run.errorOutput;
  EXPECT_EQ(Script::parseStage(run.output), Script::Stage::done);
  const auto result = Script::parseResult(run.output);
  EXPECT_EQ(result.tunnelAddress, "10.66.66.2/32");
  EXPECT_EQ(result.port, 51820);
  EXPECT_EQ(result.mask, true);
  ASSERT_TRUE(result.serverPublicKey.has_value());
  EXPECT_EQ(inside(vps, "wg show wg0 public-key"), *result.serverPublicKey + "\n");
  EXPECT_EQ(inside(vps, "wg show wg0 listen-port"), "51821\n");
  EXPECT_EQ(udpListeners(vps), "51820 51821 ");
  EXPECT_EQ(inside(vps,
                   "ps -o user= -p \"$(ss -Hlunp 'sport = :51820' | grep -o 'pid=[0-9]*' | "
                   "cut -d= -f2)\""),
            "nobody\n");
  const auto conf = vps.file("/etc/wireguard/wg0.conf");
  ASSERT_TRUE(conf.has_value());
  EXPECT_NE(conf->find("[Peer]\n# Exit\nPublicKey = " + kClientKey +
                       "\nPresharedKey = " + kPresharedKey + "\nAllowedIPs = 10.66.66.2/32\n"),
            std::string::npos)
      << *conf;
  EXPECT_EQ(vps.file("/etc/pelorin-exit/exit.env"),
            "VERSION=1\nPORT=51820\nMASK=on\nWG_PORT=51821\n");
  EXPECT_EQ(inside(vps,
                   "stat -c '%a %n' /etc/wireguard/wg0.conf /etc/pelorin-exit "
                   "/etc/pelorin-exit/mask.key /usr/local/lib/pelorin-exit "
                   "/usr/local/lib/pelorin-exit/pelorin-mask-server "
                   "/etc/systemd/system/pelorin-mask.service"),
            "600 /etc/wireguard/wg0.conf\n700 /etc/pelorin-exit\n600 /etc/pelorin-exit/mask.key\n"
            "755 /usr/local/lib/pelorin-exit\n755 /usr/local/lib/pelorin-exit/pelorin-mask-server\n"
            "644 /etc/systemd/system/pelorin-mask.service\n");
  EXPECT_NE(inside(vps, "nft list table inet pelorin_exit").find("udp dport 51821 drop"),
            std::string::npos);
  // The output ends with the summary, the address the client used first.
  EXPECT_NE(run.output.find("PELORIN_STAGE=done\n\n"), std::string::npos);
  EXPECT_NE(run.output.find("\n203.0.113.7\n"), std::string::npos);
  EXPECT_NE(run.output.find("\n" +
                            tr("Если у провайдера есть свой файрвол, откройте в нём "
                               "UDP-порт %@.",
                               "51820") +
                            "\n"),
            std::string::npos);

  // Same inputs again: same markers, a byte-identical wg0.conf, nothing
  // started, stopped or restarted.
  vps.takeSystemctlCalls();
  run = vps.runScript(first);
  ASSERT_EQ(run.status, 0) << run.output << run.errorOutput;
  EXPECT_EQ(Script::parseResult(run.output), result);
  EXPECT_EQ(vps.file("/etc/wireguard/wg0.conf"), conf);
  EXPECT_FALSE(anyStartsOrRestarts(vps.takeSystemctlCalls()));

  // A second computer gets the next address; the first peer stays live.
  run = vps.runScript(scriptFor(exitFor(false), kSecondClientKey));
  ASSERT_EQ(run.status, 0) << run.output << run.errorOutput;
  EXPECT_EQ(Script::parseResult(run.output).tunnelAddress, "10.66.66.3/32");
  EXPECT_EQ(Script::parseResult(run.output).mask, true) << "no switch asked: the mode stays";
  EXPECT_EQ(inside(vps, "wg show wg0 allowed-ips | sort"),
            kClientKey + "\t10.66.66.2/32\n" + kSecondClientKey + "\t10.66.66.3/32\n");

  // Switch on → off: the unmasker lets go, WireGuard takes the public port.
  run = vps.runScript(scriptFor(exitFor(false, true)));
  ASSERT_EQ(run.status, 0) << run.output << run.errorOutput;
  EXPECT_EQ(Script::parseResult(run.output).mask, false);
  EXPECT_EQ(inside(vps, "wg show wg0 listen-port"), "51820\n");
  EXPECT_EQ(udpListeners(vps), "51820 ");
  EXPECT_TRUE(holds(vps.takeSystemctlCalls(), "disable --now pelorin-mask.service"));
  EXPECT_EQ(inside(vps, "nft list table inet pelorin_exit").find("drop"), std::string::npos);

  // And back on.
  run = vps.runScript(scriptFor(exitFor(true, false)));
  ASSERT_EQ(run.status, 0) << run.output << run.errorOutput;
  EXPECT_EQ(Script::parseResult(run.output).mask, true);
  EXPECT_EQ(inside(vps, "wg show wg0 listen-port"), "51821\n");
  EXPECT_EQ(udpListeners(vps), "51820 51821 ");
  EXPECT_EQ(inside(vps, "wg show wg0 allowed-ips | wc -l"), "2\n");
}

TEST(ExitServerSandboxTest, GeneratedUnitsPassSystemdVerify) {
  PELORIN_REQUIRE_SANDBOX();
  PELORIN_REQUIRE_TOOL("systemd-analyze");
  for (const std::int64_t port : {51820, 443}) {
    SCOPED_TRACE(port);
    VPSSandbox vps;
    const auto run = vps.runScript(scriptFor(exitFor(true, std::nullopt, port)));
    ASSERT_EQ(run.status, 0) << run.output << run.errorOutput;
    testlab::TempDirectory units;
    for (const std::string unit : {"pelorin-mask.service", "pelorin-exit-net.service"}) {
      const auto text = vps.file("/etc/systemd/system/" + unit);
      ASSERT_TRUE(text.has_value());
      testlab::writeWholeFile(units.file(unit), *text);
    }
    const std::string capabilities = port < 1024 ? "CAP_NET_BIND_SERVICE" : "";
    EXPECT_NE(vps.file("/etc/systemd/system/pelorin-mask.service")
                  ->find("\nAmbientCapabilities=" + capabilities + "\n"),
              std::string::npos);
    // The unit's paths exist inside the sandbox only: verify there.
    const auto verified =
        vps.run({"systemd-analyze", "verify", "--man=no", units.file("pelorin-mask.service"),
                 units.file("pelorin-exit-net.service")});
    EXPECT_EQ(verified.status, 0) << verified.combinedOutput();
  }
}

// A server prepared by shell commands inside the sandbox, then one run.
struct SandboxCase {
  std::string name;
  std::string prepare;             // bash, run inside before the script
  std::vector<std::string> stubs;  // stub settings: "name=content"
  ExitProfile exit;
  int status;
  std::string expected;        // a text the output must hold
  std::string expectedAbsent;  // one it must not hold
  std::string check;           // bash inside afterwards; must succeed
  bool asNobody = false;       // the script runs as an unprivileged user
};

const std::string kForeignConf =
    "[Interface]\n# hand-made\nPrivateKey = aHKaUJ46JnNohiByNyjAYGwPsNOemGfaUfdfj/TOUHM=\n"
    "Address = 10.8.0.1/24\nListenPort = 443\nPostUp = true\n\n# Alice\n[Peer]\n"
    "# x PublicKey = " +
    kClientKey + "\nPublicKey = " + kSecondClientKey + "\nAllowedIPs = 10.8.0.0/25\n";

std::string writeConf(const std::string& text) {
  return "mkdir -p /etc/wireguard && printf '%s' " + Script::shellQuote(text) +
         " > /etc/wireguard/wg0.conf";
}

std::string writeOsRelease(const std::string& text) {
  // The file is often a link into /usr, which is not an overlay: replace the
  // link, never write through it.
  return "rm -f /etc/os-release && printf '%s' " + Script::shellQuote(text) + " > /etc/os-release";
}

// A hand-edited [Interface] that repeats its key line: more lines than a
// pipe holds, so a reader that stops at the first leaves the writer with a
// closed pipe.
std::string repeatedKeyConf() {
  std::string conf = "[Interface]\n";
  for (int i = 0; i < 1600; ++i)
    conf += "PrivateKey = aHKaUJ46JnNohiByNyjAYGwPsNOemGfaUfdfj/TOUHM=\n";
  return conf + "Address = 10.8.0.1/24\nListenPort = 51820\n";
}

std::vector<SandboxCase> sandboxCases() {
  const std::string nothingWritten =
      "! test -e /etc/pelorin-exit && ! test -e /usr/local/lib/pelorin-exit";
  const std::string nothingAtAll = nothingWritten + " && ! test -e /etc/wireguard/wg0.conf";
  const std::string aptOptions =
      "-o DPkg::Lock::Timeout=120 -o Dpkg::Options::=--force-confdef -o "
      "Dpkg::Options::=--force-confold --no-install-recommends";
  const std::string netScript = "/usr/local/lib/pelorin-exit/pelorin-exit-net";
  return {
      {"not root",
       "",
       {},
       exitFor(false),
       1,
       tr("Скрипт нужно запускать от root: войдите на сервер как root или выполните его через "
          "sudo bash."),
       "PELORIN_STAGE=",
       nothingAtAll,
       true},
      {"no apt-get on the server",
       // Only the sandbox sees this overlay: /run is its own.
       "rm /usr/local/sbin/apt-get && mkdir -p /run/usr-bin/upper /run/usr-bin/work && "
       "mount -t overlay overlay -o "
       "lowerdir=/usr/bin,upperdir=/run/usr-bin/upper,workdir=/run/usr-bin/work /usr/bin && "
       "rm /usr/bin/apt-get && ! command -v apt-get",
       {},
       exitFor(false),
       1,
       tr("На сервере нет apt-get: скрипт рассчитан на Ubuntu 24.04 LTS или Debian 12."),
       "PELORIN_STAGE=",
       nothingAtAll},
      {"an untested system warns and goes on",
       writeOsRelease("NAME=\"Fedora Linux\"\nPRETTY_NAME=\"Fedora Linux 41\"\nID=fedora\n"
                      "VERSION_ID=41\n"),
       {},
       exitFor(false),
       0,
       tr("На сервере %@, а скрипт проверен на Ubuntu 24.04 LTS и Debian 12: продолжаем.",
          "Fedora Linux 41") +
           "\nPELORIN_STAGE=packages\n",
       "",
       "grep -q '^PublicKey = ' /etc/wireguard/wg0.conf"},
      {"a tested system does not warn",
       writeOsRelease("PRETTY_NAME=\"Ubuntu 24.04.1 LTS\"\nID=ubuntu\nVERSION_ID=\"24.04\"\n"),
       {},
       exitFor(false),
       0,
       "PELORIN_STAGE=done",
       "Ubuntu 24.04.1 LTS",
       ""},
      {"only the missing packages are installed",
       "",
       {"missing=nftables\nlibc6-dev\n"},
       exitFor(true),
       0,
       "PELORIN_STAGE=done",
       "",
       "grep -qx -- " + Script::shellQuote(aptOptions + " install -y nftables libc6-dev") +
           " \"$STUB_DIR/apt-get.log\" && test \"$(grep -c ' install ' "
           "\"$STUB_DIR/apt-get.log\")\" = "
           "1"},
      {"other firewall tables stay as they were",
       "nft add table inet other && nft 'add chain inet other input { type filter hook input "
       "priority -10; policy drop; }' && nft add rule inet other input tcp dport 22 accept && "
       "nft list table inet other > /etc/other-before",
       {},
       exitFor(true),
       0,
       "PELORIN_STAGE=done",
       "",
       "nft list table inet pelorin_exit >/dev/null && "
       "cmp <(nft list table inet other) /etc/other-before && " +
           netScript + " up && cmp <(nft list table inet other) /etc/other-before && " + netScript +
           " down && cmp <(nft list table inet other) /etc/other-before && " +
           "! nft list table inet pelorin_exit >/dev/null 2>&1 && "
           "! iptables -S INPUT | grep -q pelorin-exit"},
      {"an active ufw gets the public port and forwarding from wg0, nothing else",
       "",
       {"ufw-active=\n"},
       exitFor(true),
       0,
       "PELORIN_STAGE=done",
       "",
       // Masking on: the port opened is the unmasker's, never WireGuard's.
       "test \"$(grep -v '^status' \"$STUB_DIR/ufw.log\")\" = $'allow 51820/udp comment "
       "pelorin-exit\\nroute allow in on wg0 comment pelorin-exit' && "
       "test -e \"$STUB_DIR/ufw-active\" && nft list table inet pelorin_exit >/dev/null"},
      {"an inactive ufw and a stopped firewalld are left alone",
       "",
       {},
       exitFor(false),
       0,
       "PELORIN_STAGE=done",
       tr("На сервере работает firewalld: откройте в нём UDP-порт %@ и включите masquerade.",
          "51820"),
       "grep -qx status \"$STUB_DIR/ufw.log\" && ! grep -qv '^status' \"$STUB_DIR/ufw.log\" && "
       "! test -e \"$STUB_DIR/ufw-active\" && "
       "! test -e \"$STUB_DIR/firewall-cmd.log\""},
      {"a running firewalld gets a warning and no change",
       "mkdir -p \"$STUB_DIR/units\" && touch \"$STUB_DIR/units/firewalld.active\"",
       {},
       exitFor(true),
       0,
       tr("На сервере работает firewalld: откройте в нём UDP-порт %@ и включите masquerade.",
          "51820"),
       "",
       "! test -e \"$STUB_DIR/firewall-cmd.log\" && "
       "! grep -v '^is-active' \"$STUB_DIR/systemctl.log\" | grep -q firewalld && "
       "test -e \"$STUB_DIR/units/firewalld.active\""},
      {"iptables INPUT policy DROP gets an accept for the port",
       "iptables -P INPUT DROP && iptables -A FORWARD -j DROP",
       {},
       exitFor(false),
       0,
       "PELORIN_STAGE=done",
       "",
       "test \"$(iptables -S INPUT | sed -n 2p)\" = '-A INPUT -p udp -m udp --dport 51820 -m "
       "comment --comment pelorin-exit -j ACCEPT' && "
       "test \"$(iptables -S FORWARD | sed -n 2,3p | grep -c pelorin-exit)\" = 2 && " +
           netScript + " down && ! iptables -S | grep -q pelorin-exit && " +
           "test \"$(iptables -S INPUT)\" = '-P INPUT DROP' && "
           "test \"$(iptables -S FORWARD)\" = $'-P FORWARD ACCEPT\\n-A FORWARD -j DROP'"},
      {"a larger socket buffer limit is kept, a smaller one raised",
       "",
       {"sysctl-net.core.rmem_max=8388608\n", "sysctl-net.core.wmem_max=212992\n"},
       exitFor(false),
       0,
       "PELORIN_STAGE=done",
       "",
       "test \"$(cat \"$STUB_DIR/sysctl-net.core.rmem_max\")\" = 8388608 && "
       "test \"$(cat \"$STUB_DIR/sysctl-net.core.wmem_max\")\" = 4194304 && "
       "test \"$(cat \"$STUB_DIR/sysctl.log\")\" = net.core.wmem_max=4194304 && "
       "! grep -q rmem_max /etc/sysctl.d/99-pelorin-exit.conf && "
       "grep -qx 'net.core.wmem_max = 4194304' /etc/sysctl.d/99-pelorin-exit.conf"},
      {"interface wg0 without wg0.conf",
       "ip link add wg0 type veth peer name wg0peer",
       {},
       exitFor(false),
       1,
       tr("На сервере уже есть интерфейс wg0, но нет /etc/wireguard/wg0.conf: им управляет "
          "другая программа. Скрипт его не трогает."),
       "PELORIN_STAGE=packages",
       nothingWritten + " && ! test -e /etc/wireguard/wg0.conf"},
      {"client configuration",
       writeConf("[Interface]\nPrivateKey = aHKaUJ46JnNohiByNyjAYGwPsNOemGfaUfdfj/TOUHM=\n"
                 "Address = 10.9.0.2/32\n\n[Peer]\nPublicKey = " +
                 kSecondClientKey + "\nEndpoint = 198.51.100.1:51820\nAllowedIPs = 0.0.0.0/0\n"),
       {},
       exitFor(false),
       1,
       tr("/etc/wireguard/wg0.conf — настройки клиента WireGuard, а не сервера (peer с Endpoint "
          "или маршрутом на весь интернет). Скрипт его не трогает."),
       "PELORIN_STAGE=packages",
       nothingWritten},
      {"dpkg left an installation unfinished",
       "",
       {"missing=nftables\n", "dpkg-audit=broken\n"},
       exitFor(false),
       1,
       tr("dpkg на сервере не закончил прошлую установку: выполните dpkg --configure -a и "
          "запустите скрипт ещё раз."),
       "PELORIN_STAGE=peer",
       "! test -s " + std::string("$STUB_DIR/apt-get.log")},
      {"apt-get install fails",
       "",
       {"missing=nftables\n", "apt-mode=fail\n"},
       exitFor(false),
       1,
       tr("Пакеты не установились (%@): причина в выводе apt-get выше.", "nftables"),
       "PELORIN_STAGE=peer",
       "grep -q 'Unable to locate package' /var/log/pelorin-exit/apt.log && "
       "test \"$(stat -c %a /var/log/pelorin-exit/apt.log)\" = 600"},
      {"only apt-get update fails",
       "",
       {"missing=nftables\n", "apt-mode=fail-update\n"},
       exitFor(false),
       0,
       "PELORIN_STAGE=done",
       "",
       "grep -qx -- '-o DPkg::Lock::Timeout=120 -o Dpkg::Options::=--force-confdef -o "
       "Dpkg::Options::=--force-confold --no-install-recommends install -y nftables' "
       "\"$STUB_DIR/apt-get.log\""},
      {"the compiler fails, the old unmasker stays",
       "mkdir -p /usr/local/lib/pelorin-exit && echo old > "
       "/usr/local/lib/pelorin-exit/pelorin-mask-server && chmod 755 "
       "/usr/local/lib/pelorin-exit/pelorin-mask-server",
       {"cc-fails=\n"},
       exitFor(true),
       1,
       tr("Маскировка не собралась: %@", "cc: error: compiler stub told to fail"),
       "PELORIN_STAGE=peer",
       "! test -e /etc/pelorin-exit && ! test -e /etc/wireguard/wg0.conf && test \"$(cat "
       "/usr/local/lib/pelorin-exit/pelorin-mask-server)\" = old && test \"$(ls -A "
       "/usr/local/lib/pelorin-exit)\" = pelorin-mask-server"},
      {"the public port is taken",
       // Waits until socat holds the port: on a busy machine it may take
       // longer than any fixed pause to start.
       "setsid socat -u UDP4-RECV:51820 /dev/null </dev/null >/dev/null 2>&1 & "
       "for i in $(seq 400); do [ -n \"$(ss -Hlun 'sport = :51820')\" ] && break; sleep 0.05; done",
       {},
       exitFor(false),
       1,
       tr("UDP-порт %@ на сервере уже занят другой программой: выберите другой порт выхода.",
          "51820"),
       "PELORIN_STAGE=network",
       "! test -e /etc/wireguard/wg0.conf"},
      {"no free address left",
       writeConf("[Interface]\nPrivateKey = aHKaUJ46JnNohiByNyjAYGwPsNOemGfaUfdfj/TOUHM=\n"
                 "Address = 10.8.0.1/30\nListenPort = 51820\n\n[Peer]\nPublicKey = " +
                 kSecondClientKey + "\nAllowedIPs = 10.8.0.2/32\n") +
           " && cp /etc/wireguard/wg0.conf /etc/copy-before",
       {},
       exitFor(false),
       1,
       tr("В подсети туннеля нет свободных адресов. Удалите ненужные peer из "
          "/etc/wireguard/wg0.conf и запустите скрипт ещё раз."),
       "PELORIN_TUNNEL_ADDRESS",
       "cmp /etc/copy-before /etc/wireguard/wg0.conf"},
      {"foreign server key broken",
       writeConf("[Interface]\nPrivateKey = nonsense\nAddress = 10.8.0.1/24\nListenPort = 51820\n"),
       {},
       exitFor(false),
       1,
       tr("В /etc/wireguard/wg0.conf нет правильного ключа сервера (PrivateKey)."),
       "PELORIN_TUNNEL_ADDRESS",
       ""},
      {"foreign server kept, switched to masking",
       writeConf(kForeignConf),
       {},
       exitFor(true, false),
       0,
       "PELORIN_PORT=443",
       "",
       "cmp <(printf '%s' " + Script::shellQuote(kForeignConf) +
           ") /etc/wireguard/wg0.conf.pelorin-orig && "
           "grep -q '^ListenPort = 444$' /etc/wireguard/wg0.conf && "
           "grep -q '^PostUp = true$' /etc/wireguard/wg0.conf && "
           "grep -q '^# Alice$' /etc/wireguard/wg0.conf && "
           "grep -q '^# x PublicKey = ' /etc/wireguard/wg0.conf && "
           "test \"$(grep -c '^PublicKey = ' /etc/wireguard/wg0.conf)\" = 2 && "
           // the other peer holds 10.8.0.0/25
           "grep -q '^AllowedIPs = 10.8.0.128/32$' /etc/wireguard/wg0.conf && "
           "test \"$(wg show wg0 listen-port)\" = 444 && "
           "grep -q MASK=on /etc/pelorin-exit/exit.env"},
      {"server key line repeated",
       writeConf(repeatedKeyConf()),
       {},
       exitFor(false),
       0,
       "PELORIN_STAGE=done",
       "",
       "test \"$(wg show wg0 private-key)\" = aHKaUJ46JnNohiByNyjAYGwPsNOemGfaUfdfj/TOUHM="},
      {"foreign server kept, no switch",
       writeConf(kForeignConf),
       {},
       exitFor(true),
       0,
       "PELORIN_MASK=off",
       "",
       "test \"$(wg show wg0 listen-port)\" = 443"},
      {"tunnel subnet already routed",
       "ip link add d0 type veth peer name d1 && ip link set d0 up && "
       "ip addr add 10.66.66.1/24 dev d0",
       {},
       exitFor(false),
       0,
       "PELORIN_TUNNEL_ADDRESS=10.66.67.2/32",
       "",
       "grep -q '^Address = 10.66.67.1/24$' /etc/wireguard/wg0.conf"},
      {"wg0 brought up by hand, a peer added at run time",
       writeConf("[Interface]\nPrivateKey = aHKaUJ46JnNohiByNyjAYGwPsNOemGfaUfdfj/TOUHM=\n"
                 "Address = 10.8.0.1/24\nListenPort = 51820\n") +
           " && wg-quick up wg0 >/dev/null 2>&1 && wg set wg0 peer " + kRunTimePeerKey +
           " allowed-ips 10.8.0.2/32",
       {},
       exitFor(false),
       0,
       "PELORIN_TUNNEL_ADDRESS=10.8.0.3/32",
       "",
       "! grep -v '^is-active' \"$STUB_DIR/systemctl.log\" | grep -q wg-quick@wg0 && "
       "test \"$(wg show wg0 peers | wc -l)\" = 2"},
  };
}

TEST(ExitServerSandboxTest, PreparedServers) {
  PELORIN_REQUIRE_SANDBOX();
  PELORIN_REQUIRE_TOOL("socat");
  PELORIN_REQUIRE_TOOL("iptables");
  PELORIN_REQUIRE_TOOL("setpriv");
  for (const auto& c : sandboxCases()) {
    SCOPED_TRACE(c.name);
    VPSSandbox vps;
    for (const auto& stub : c.stubs) {
      const auto at = stub.find('=');
      vps.writeStubFile(stub.substr(0, at), stub.substr(at + 1));
    }
    if (!c.prepare.empty()) inside(vps, c.prepare);
    const auto run =
        c.asNobody
            ? vps.run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "bash", "-s"},
                      scriptFor(c.exit))
            : vps.runScript(scriptFor(c.exit));
    const std::string all = run.output + run.errorOutput;
    EXPECT_EQ(run.status, c.status) << all;
    EXPECT_NE(all.find(c.expected), std::string::npos) << all;
    if (!c.expectedAbsent.empty()) {
      EXPECT_EQ(all.find(c.expectedAbsent), std::string::npos) << all;
    }
    if (!c.check.empty()) inside(vps, c.check);
  }
}

// An active ufw that refuses one of the exit's rules fails the run at the
// network stage, naming the rule: the port would stay closed.
TEST(ExitServerSandboxTest, ARuleUfwRefusesFailsTheRun) {
  PELORIN_REQUIRE_SANDBOX();
  for (const std::string rule : {"allow 51820/udp", "route allow in on wg0"}) {
    SCOPED_TRACE(rule);
    VPSSandbox vps;
    vps.writeStubFile("ufw-active", "");
    vps.writeStubFile("ufw-refuse", rule + "\n");
    const auto run = vps.runScript(scriptFor(exitFor(false)));
    const std::string all = run.output + run.errorOutput;
    EXPECT_EQ(run.status, 1) << all;
    EXPECT_NE(all.find(tr("ufw не принял правило «%@»: UDP-порт выхода остался бы закрыт.",
                          "ufw " + rule)),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("ERROR: Could not update running firewall"), std::string::npos) << all;
    EXPECT_NE(all.find("PELORIN_STAGE=network"), std::string::npos) << all;
    EXPECT_EQ(all.find("PELORIN_STAGE=done"), std::string::npos) << all;
  }
}

// Another run holds the server's lock for longer than the script waits (a
// minute): the script gives up before it writes anything.
TEST(ExitServerSandboxTest, AnotherRunHoldingTheLockGivesUp) {
  PELORIN_REQUIRE_SANDBOX();
  VPSSandbox vps;
  // The lock is taken before the holder starts, so it is held when the script
  // begins; the holder is stopped with the sandbox.
  inside(vps,
         "exec 9>/run/lock/pelorin-exit.lock && flock 9 && "
         "{ setsid sleep infinity </dev/null >/dev/null 2>&1 & }");
  const auto run = vps.runScript(scriptFor(exitFor(false)));
  const std::string all = run.output + run.errorOutput;
  EXPECT_EQ(run.status, 1) << all;
  EXPECT_NE(all.find(tr("Скрипт уже выполняется на этом сервере: дождитесь конца и запустите его "
                        "снова.")),
            std::string::npos)
      << all;
  EXPECT_EQ(all.find("PELORIN_STAGE="), std::string::npos) << all;
  inside(vps, "! test -e /etc/pelorin-exit && ! test -e /etc/wireguard/wg0.conf");
}

TEST(ExitServerSandboxTest, FailedSwitchKeepsThePreviousMode) {
  PELORIN_REQUIRE_SANDBOX();
  VPSSandbox vps;
  auto run = vps.runScript(scriptFor(exitFor(false)));
  ASSERT_EQ(run.status, 0) << run.output << run.errorOutput;
  const auto conf = vps.file("/etc/wireguard/wg0.conf");
  const auto env = vps.file("/etc/pelorin-exit/exit.env");
  const auto rules = inside(vps, "nft list table inet pelorin_exit");

  // Off → on while the unmasker cannot start.
  vps.writeStubFile("fail-pelorin-mask.service", "");
  run = vps.runScript(scriptFor(exitFor(true, false)));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errorOutput.find(tr("Маскировка не запустилась: %@", "")), std::string::npos)
      << run.output << run.errorOutput;
  EXPECT_EQ(vps.file("/etc/wireguard/wg0.conf"), conf);
  EXPECT_EQ(vps.file("/etc/pelorin-exit/exit.env"), env);
  EXPECT_EQ(inside(vps, "nft list table inet pelorin_exit"), rules);
  EXPECT_EQ(inside(vps, "wg show wg0 listen-port"), "51820\n");
  EXPECT_EQ(udpListeners(vps), "51820 ");
  inside(vps, "! test -e /etc/pelorin-exit/prev");
  const auto calls = vps.takeSystemctlCalls();
  EXPECT_TRUE(holds(calls, "disable --now pelorin-mask.service"));

  // The next run without the fault makes the switch.
  std::filesystem::remove(vps.stubDirectory() / "fail-pelorin-mask.service");
  run = vps.runScript(scriptFor(exitFor(true, false)));
  ASSERT_EQ(run.status, 0) << run.output << run.errorOutput;
  EXPECT_EQ(udpListeners(vps), "51820 51821 ");
}

// A client reaches WireGuard on the server the script set up: with masking
// through the relay and the unmasker, without it directly. The set-up is a
// working exit either way.
TEST(ExitServerSandboxTest, ClientHandshakesWithTheServerTheScriptSetUp) {
  PELORIN_REQUIRE_SANDBOX();
  for (const bool mask : {true, false}) {
    SCOPED_TRACE(mask ? "masking on" : "masking off");
    VPSSandbox vps;
    VPSSandbox client;  // a private /run for the client's wireguard-go too
    testlab::VethPair link({&client.network(), "plc0", {*IPv4Address::parse("10.200.0.1"), 24}},
                           {&vps.network(), "plv0", {*IPv4Address::parse("10.200.0.2"), 24}});
    const std::string clientPrivate = inside(client, "wg genkey | tr -d '\\n'");
    const std::string clientPublic =
        inside(client, "printf '%s\\n' " + clientPrivate + " | wg pubkey | tr -d '\\n'");

    const auto run =
        vps.runScript(scriptFor(exitFor(mask), clientPublic), "10.200.0.1 50000 10.200.0.2 22");
    ASSERT_EQ(run.status, 0) << run.output << run.errorOutput;
    const auto result = Script::parseResult(run.output);
    ASSERT_TRUE(result.serverPublicKey && result.tunnelAddress);
    EXPECT_EQ(result.mask, mask);
    EXPECT_NE(run.output.find("\n? (10.200.0.2)\n"), std::string::npos) << "a private address";

    std::shared_ptr<WireGuardMaskRelay> relay;
    std::string endpoint = "10.200.0.2:51820";
    std::string listenPort;  // the relay answers only WireGuard's own port
    if (mask) {
      relay = WireGuardMaskRelay::init();
      ASSERT_TRUE(relay->setServerKey(*result.serverPublicKey));
      bool started = false;
      client.network().run(
          [&] { started = relay->start(*IPv4Address::parse("10.200.0.2"), 51820, "plc0"); });
      ASSERT_TRUE(started);
      endpoint = "127.0.0.1:" + std::to_string(*relay->localPort());
      listenPort = " listen-port " + std::to_string(*relay->wireGuardPort());
    }
    const std::string address = result.tunnelAddress->substr(0, result.tunnelAddress->find('/'));
    inside(client,
           "wireguard-go plcwg </dev/null >/dev/null 2>&1 && "
           "wg set plcwg" +
               listenPort + " private-key <(printf '%s\\n' " + clientPrivate + ") peer " +
               *result.serverPublicKey + " endpoint " + endpoint +
               " allowed-ips 10.66.66.0/24 && ip addr add " + address +
               "/24 dev plcwg && ip link set plcwg up");
    EXPECT_TRUE(testlab::waitUntil([&] {
      return client.run({"ping", "-c", "1", "-W", "1", "10.66.66.1"}).status == 0;
    }));
    EXPECT_NE(inside(client, "wg show plcwg latest-handshakes"), clientPublic + "\t0\n");
    if (relay) {
      EXPECT_GE(relay->counterValues().receivedPackets, 1u);
      relay->stop();
    }
  }
}

// Pasted into an interactive root shell (history expansion on), the whole
// set-up runs, and the shell goes on afterwards.
TEST(ExitServerSandboxTest, PastedIntoAnInteractiveShellItRunsToTheEnd) {
  PELORIN_REQUIRE_SANDBOX();
  VPSSandbox vps;
  ExitProfile exit = exitFor(true);
  exit.name = "!! $(id) !x";
  const auto pasted = vps.run({"env", "HOME=/nonexistent", "bash", "--norc", "-i"},
                              scriptFor(exit) + "echo \"still here $?\"\n", 300);
  EXPECT_NE(pasted.output.find("PELORIN_STAGE=done\n"), std::string::npos) << pasted.output;
  EXPECT_NE(pasted.output.find("PELORIN_MASK=on\n"), std::string::npos) << pasted.output;
  EXPECT_NE(pasted.output.find("still here 0"), std::string::npos) << pasted.output;
  EXPECT_EQ(pasted.errorOutput.find("event not found"), std::string::npos) << pasted.errorOutput;
  EXPECT_NE(vps.file("/etc/wireguard/wg0.conf")->find("\n# !! $(id) !x\n"), std::string::npos);
}

// Pasted into an interactive shell, by root or by a user who is not root,
// through a pipe or on a pseudo-terminal (readline and history expansion,
// as in a terminal window): root's run goes to the end, the other user's is
// refused before anything is written, and either way the shell goes on.
TEST(ExitServerSandboxTest, PastedIntoAShellByRootOrAnotherUser) {
  PELORIN_REQUIRE_SANDBOX();
  PELORIN_REQUIRE_TOOL("setpriv");
  PELORIN_REQUIRE_TOOL("python3");
  struct Case {
    bool root;
    bool terminal;
  };
  for (const Case c : {Case{false, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(std::string(c.root ? "root" : "not root") +
                 (c.terminal ? ", terminal" : ", pipe"));
    VPSSandbox vps;
    ExitProfile exit = exitFor(true);
    exit.name = "!! $(id) !x";
    std::vector<std::string> shell = {"env", "HOME=/nonexistent", "bash", "--norc", "-i"};
    if (!c.root) {
      shell.insert(shell.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    const std::string text = scriptFor(exit) + "echo \"still here $?\"\n";
    const auto pasted = c.terminal ? vps.pasteIntoTerminal(shell, text) : vps.run(shell, text, 300);
    std::string all = pasted.output + pasted.errorOutput;
    for (std::size_t at = 0; (at = all.find("\r\n", at)) != std::string::npos;) all.erase(at, 1);
    EXPECT_EQ(all.find("event not found"), std::string::npos) << all;
    // Garbled input shows as a syntax error or readline's bell.
    EXPECT_EQ(all.find("syntax error"), std::string::npos) << all;
    EXPECT_EQ(all.find('\a'), std::string::npos) << all;
    if (c.root) {
      EXPECT_NE(all.find("\nPELORIN_STAGE=done\n"), std::string::npos) << all;
      EXPECT_NE(all.find("\nPELORIN_MASK=on\n"), std::string::npos) << all;
      EXPECT_NE(all.find("still here 0"), std::string::npos) << all;
      EXPECT_NE(vps.file("/etc/wireguard/wg0.conf").value_or("").find("\n# !! $(id) !x\n"),
                std::string::npos);
    } else {
      EXPECT_NE(all.find("still here 1"), std::string::npos) << all;
      EXPECT_NE(all.find(tr("Скрипт нужно запускать от root: войдите на сервер как root или "
                            "выполните его через sudo bash.")),
                std::string::npos)
          << all;
      EXPECT_EQ(all.find("\nPELORIN_STAGE="), std::string::npos) << all;
      inside(vps,
             "! test -e /etc/pelorin-exit && ! test -e /etc/wireguard/wg0.conf && "
             "! test -e /usr/local/lib/pelorin-exit && ! test -s \"$STUB_DIR/apt-get.log\"");
    }
  }
}

TEST(ExitServerSandboxTest, NatedServerAddressIsShownAsUnknown) {
  PELORIN_REQUIRE_SANDBOX();
  VPSSandbox vps;
  const auto run = vps.runScript(scriptFor(exitFor(false)), "198.51.100.9 50000 10.0.0.5 22");
  ASSERT_EQ(run.status, 0) << run.output << run.errorOutput;
  EXPECT_NE(run.output.find("\n? (10.0.0.5)\n"), std::string::npos) << run.output;
}

TEST(ExitServerSandboxTest, HostileTitlesStayTextOnTheServer) {
  PELORIN_REQUIRE_SANDBOX();
  VPSSandbox vps;
  testlab::TempDirectory scratch;
  const std::string victim = scratch.file("x");
  ExitProfile exit = exitFor(false);
  exit.name = "a'b \"c\" $(touch " + victim + ") `touch " + victim + "` \x01;touch " + victim;
  const auto run = vps.runScript(scriptFor(exit));
  ASSERT_EQ(run.status, 0) << run.output << run.errorOutput;
  EXPECT_FALSE(std::filesystem::exists(victim));
  EXPECT_NE(vps.file("/etc/wireguard/wg0.conf")
                ->find("# a'b \"c\" $(touch " + victim + ") `touch " + victim + "`  ;touch " +
                       victim + "\n"),
            std::string::npos);
}

}  // namespace
}  // namespace pelorin::exit_server_sandbox_test
