// Root and a member of the service's group on one computer, as people meet
// the service: root sets both connections up through `pelorinctl request -`
// and switches them on; a member, with a private copy of pelorinctl, tries
// to switch them off and to put his own settings in their place while they
// run, and takes the service over once root has switched them off. What
// happened is read from the service as root and from the client
// namespace's links and routes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/config/pelorin_configuration.h"
#include "core/config/secrets_bundle.h"
#include "core/protocol/helper_coding.h"
#include "core/protocol/helper_request.h"
#include "testlab/daemon/connected_lab.h"
#include "testlab/daemon/lab_profiles.h"
#include "testlab/daemon/service_process.h"
#include "testlab/lab_process.h"
#include "testlab/readable_program_copy.h"
#include "testlab/requirements.h"
#include "testlab/throwaway_users.h"
#include "testlab/wait_until.h"

namespace pelorin::daemon_users_test {
namespace {

using namespace std::chrono_literals;

const std::string kDaemon = PELORIN_DAEMON_PROGRAM;
const std::string kCtl = PELORIN_CTL_PROGRAM;
const std::string kExit = testlab::kLabExitID;
const std::string kInternal = testlab::kLabInternalID;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string lowercased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> linesHolding(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (contains(line, part)) lines.push_back(line.substr(line.find(part)));
    start = end + 1;
  }
  return lines;
}

// The member's own office, on the lab's gateway.
PelorinConfiguration membersOwn() {
  InternalProfile office = InternalProfile::makeNew();
  office.name = "Шлюз Боба";
  office.host = "198.51.100.2";
  office.port = 10443;
  office.username = "ok";
  office.addresses = {"10.55.0.0/16"};
  PelorinConfiguration configuration;
  configuration.profiles = {office};
  return configuration;
}

TEST(DaemonUsers, WhatRootSetsUpStaysRootsAndAMembersTakeOverStartsFromNothingOfIt) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("wireguard-go");
  PELORIN_REQUIRE_TOOL("wg");
  PELORIN_REQUIRE_TOOL("useradd");
  PELORIN_REQUIRE_TOOL("setpriv");
  testlab::ThrowawayUsers users;
  const std::uint32_t bobUID = testlab::ThrowawayUsers::uidOf(users.bob);
  testlab::ConnectedLab lab({kDaemon, kCtl, PELORIN_LAB_LAUNCH, PELORIN_LAB_PROFILES,
                             PELORIN_FAKE_OPENFORTIVPN,
                             std::string(PELORIN_SOURCE_DIR) + "/testlab/exit_server.sh"});
  testlab::NotifyListener notify(lab.file("notify.sock"));
  testlab::ProgramRun daemon(lab.service({"--group", users.group}), lab.file("daemon.log"),
                             {"NOTIFY_SOCKET=" + notify.path()});
  ASSERT_EQ(notify.next(), "READY=1\nSTATUS=работает") << daemon.output();

  // Root's set-up, both connected.
  const testlab::ProgramResult configured = lab.configure();
  ASSERT_TRUE(configured.ok()) << configured.output;
  ASSERT_TRUE(lab.ctl({"enable", kExit}).ok());
  ASSERT_TRUE(lab.ctl({"enable", kInternal}).ok());
  const auto bothConnected = [&] {
    return lab.connected(kExit, "выход") && lab.connected(kInternal, "внутренний");
  };
  ASSERT_TRUE(testlab::waitUntil(bothConnected, 40s)) << lab.status() << "\n" << daemon.output();
  // What really carries the traffic: the tunnels' links and the routes
  // through them (the exit's halves in main, the office's network in the
  // service's table 5200).
  const auto tunnelsUp = [&]() -> std::string {
    std::string missing;
    for (const char* link : {"pelorin-wg", "ppp0"}) {
      if (lab.lab().client().exec({"ip", "link", "show", "dev", link}).status != 0)
        missing += std::string("link ") + link + "\n";
    }
    const std::string routes =
        lab.lab().client().execOrThrow({"ip", "-4", "route", "show", "table", "main"}) +
        lab.lab().client().execOrThrow({"ip", "-4", "route", "show", "table", "5200"});
    for (const char* route :
         {"0.0.0.0/1 dev pelorin-wg", "128.0.0.0/1 dev pelorin-wg", "10.0.0.0/24 dev ppp0"}) {
      if (!contains(routes, route)) missing += std::string("route ") + route + "\n";
    }
    return missing.empty() ? "" : missing + routes;
  };
  ASSERT_EQ(tunnelsUp(), "");

  // Bob runs pelorinctl from a copy he may read (a checkout in /root is out
  // of his reach); requests go on standard input.
  const testlab::ReadableProgramCopy ctlCopy(kCtl);
  const auto bobs = [&](const std::vector<std::string>& arguments,
                        std::optional<HelperRequest> input = std::nullopt) {
    std::vector<std::string> argv = ctlCopy.command();
    argv.insert(argv.end(), {"--socket", lab.socket()});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (input) {
      const std::string path = lab.file("bobs-request.json");
      std::ofstream(path) << HelperCoding::encode(*input);
      ::chmod(path.c_str(), 0644);
      argv.insert(argv.begin(), {"sh", "-c", "\"$@\" < \"" + path + "\"", "sh"});
    }
    return testlab::runProgram(testlab::ThrowawayUsers::as(users.bob, argv));
  };
  const std::string inUse =
      "Службой Пелорина пользуется другой пользователь этого компьютера: повторите, когда он "
      "выключит свои подключения";
  const std::vector<std::pair<std::vector<std::string>, std::optional<HelperRequest>>> refused = {
      {{"disable", kExit}, std::nullopt},
      {{"disable", kInternal}, std::nullopt},
      {{"disable-all"}, std::nullopt},
      {{"request", "-"}, HelperRequest{HelperRequest::ApplyConfiguration{membersOwn()}}},
      {{"request", "-"}, HelperRequest{HelperRequest::UpdateSecrets{{}}}},
  };
  for (const auto& [arguments, input] : refused) {
    SCOPED_TRACE(arguments[0] + " " + (arguments.size() > 1 ? arguments[1] : ""));
    const testlab::ProgramResult answer = bobs(arguments, input);
    EXPECT_EQ(answer.status, 1) << answer.output;
    EXPECT_TRUE(contains(answer.output, inUse)) << answer.output;
    EXPECT_TRUE(bothConnected()) << lab.status();
    EXPECT_EQ(tunnelsUp(), "");
  }
  // Root's service still holds root's connections.
  const std::string rootsView = lab.ctl({"snapshot"}).output;
  EXPECT_TRUE(contains(rootsView, kExit) && contains(rootsView, kInternal)) << rootsView;

  // What names root's connections: ids, names, the exit server and the
  // gateway, the tunnel's address, the networks and the domain.
  const std::vector<std::string> roots = {
      kExit,       lowercased(kExit), kInternal,      lowercased(kInternal),
      "Лаб-выход", "Лаб-офис",        "198.51.100.2", "10.66.66.2",
      "10.0.0.0",  "corp.test"};
  const auto expectNothingOfRoots = [&](const char* when, bool rootsRun) {
    for (const std::vector<std::string>& view : std::vector<std::vector<std::string>>{
             {"snapshot"}, {"status"}, {"probe", kExit}, {"probe", kInternal}}) {
      const testlab::ProgramResult seen = bobs(view);
      SCOPED_TRACE(std::string(when) + ": " + view[0]);
      // While root's run, a probe is refused; everything else is answered.
      EXPECT_EQ(seen.status, rootsRun && view[0] == "probe" ? 1 : 0) << seen.output;
      // A probe's report names the id asked about, and nothing else of root's.
      std::string text = seen.output;
      if (view.size() > 1) {
        for (const std::string& asked : {view[1], lowercased(view[1])}) {
          for (std::size_t at; (at = text.find(asked)) != std::string::npos;)
            text.erase(at, asked.size());
        }
      }
      for (const std::string& named : roots)
        EXPECT_FALSE(contains(text, named)) << named << "\n" << seen.output;
    }
  };
  expectNothingOfRoots("while root's run", true);

  // Root switches everything off; Bob's empty secrets take the service over.
  ASSERT_TRUE(lab.ctl({"disable-all"}).ok());
  ASSERT_TRUE(testlab::waitUntil([&] {
    return !lab.exitInterface() &&
           lab.lab().client().exec({"ip", "link", "show", "dev", "ppp0"}).status != 0;
  })) << lab.status();
  const testlab::ProgramResult took =
      bobs({"request", "-"}, HelperRequest{HelperRequest::UpdateSecrets{{}}});
  ASSERT_TRUE(took.ok()) << took.output;
  expectNothingOfRoots("after the take-over", false);
  for (const std::string& id : {kExit, kInternal}) {
    const testlab::ProgramResult enabled = bobs({"enable", id});
    EXPECT_EQ(enabled.status, 1) << enabled.output;
    EXPECT_TRUE(contains(enabled.output, "Подключение не найдено")) << enabled.output;
  }
  EXPECT_TRUE(contains(lab.status(), "подключений нет")) << lab.status();
  EXPECT_FALSE(lab.exitInterface());
  EXPECT_EQ(linesHolding(daemon.output(), "службой теперь владеет"),
            std::vector<std::string>{"службой теперь владеет uid " + std::to_string(bobUID) +
                                     " (владел uid 0): всё о подключениях прежнего владельца "
                                     "сброшено"})
      << daemon.output();

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(), 0) << daemon.output();
}

}  // namespace
}  // namespace pelorin::daemon_users_test
