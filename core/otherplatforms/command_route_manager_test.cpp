/*
 * Checks the route manager against a fake command runner, so no real route is touched. Each
 * manager test queues the answers the tools would give, calls the manager, then compares the
 * result and the recorded calls: program, arguments and time limit. Answers are used up in the
 * order they were queued, so the queue has to match the order in which the manager runs its
 * commands. The reading of answers is a static function and is tested from a table of cases
 * without a runner.
 */
#include "core/otherplatforms/command_route_manager.h"

#include <gtest/gtest.h>

#include "core/routing/route_command.h"
#include "core/text/language_scope.h"
#include "testlab/process/fake_command_runner.h"

namespace pelorin::command_route_manager_test {
namespace {

using testlab::FakeCommandRunner;
using Call = FakeCommandRunner::Call;
using Target = RouteSpec::Target;

// The text must parse: the result is dereferenced unchecked, so a mistyped literal is undefined
// behaviour and not a failed expectation. A bare address is accepted as a network of one host.
IPv4Network net(const char* text) {
  return *IPv4Network::parse(text);
}
IPv4Address ip(const char* text) {
  return *IPv4Address::parse(text);
}

// Pins the words that the manager's expected calls further down are built from: a network goes
// with `-net`, a single address with `-host`.
TEST(RouteCommand, Words) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(RouteCommand::destinationArguments(net("10.0.0.0/8")), (Words{"-net", "10.0.0.0/8"}));
  EXPECT_EQ(RouteCommand::destinationArguments(net("198.51.100.7")),
            (Words{"-host", "198.51.100.7"}));
  // The default route is spelled as a prefix like other networks, not as the word "default".
  EXPECT_EQ(RouteCommand::destinationArguments(net("0.0.0.0/0")), (Words{"-net", "0.0.0.0/0"}));
  EXPECT_EQ(RouteCommand::gatewayArguments(Target::interface("utun3")),
            (Words{"-interface", "utun3"}));
  EXPECT_EQ(RouteCommand::gatewayArguments(Target::gateway(ip("192.0.2.1"))), (Words{"192.0.2.1"}));
  // A reject route still needs a gateway word, so the loopback address stands before the flag.
  EXPECT_EQ(RouteCommand::gatewayArguments(Target::reject()), (Words{"127.0.0.1", "-reject"}));
}

struct InterpretCase {
  // Becomes part of the test's name, so it must be unique in the suite and use only letters,
  // digits or underscores.
  const char* name;
  CommandResult result;
  RouteOperationResult expected;
};

class InterpretCases : public ::testing::TestWithParam<InterpretCase> {};

TEST_P(InterpretCases, ReadsTheRouteCommandsAnswer) {
  // The text for a silent failure is translated when `interpret` runs, so the language must be
  // fixed while it does; the "SilentFailure" case expects the Russian wording.
  LanguageScope russian(AppLanguage::ru);
  EXPECT_EQ(CommandRouteManager::interpret(GetParam().result), GetParam().expected);
}

// The cases pair phrases with a status that alone would mislead, such as "File exists" with status
// 0. Expected failure texts also show how the output is joined: "out\n" and "err\n" become
// "out\nerr", with the last line feed gone.
INSTANTIATE_TEST_SUITE_P(
    Answers, InterpretCases,
    ::testing::Values(
        InterpretCase{
            "Added", {0, "add net 10.0.0.0: gateway 192.0.2.1\n", ""}, RouteOperationResult::ok()},
        InterpretCase{"AlreadyThere",
                      {1, "", "route: writing to routing socket: File exists\n"},
                      RouteOperationResult::exists()},
        InterpretCase{
            "ExistsEvenWithStatusZero", {0, "File exists", ""}, RouteOperationResult::exists()},
        InterpretCase{"NotInTable",
                      {1, "", "delete net 10.0.0.0: not in table\n"},
                      RouteOperationResult::notFound()},
        InterpretCase{"ErrorWordWithStatusZero",
                      {0, "", "Error: something\n"},
                      RouteOperationResult::failed("Error: something")},
        InterpretCase{"ErrorInAnyCase", {0, "ERROR", ""}, RouteOperationResult::failed("ERROR")},
        InterpretCase{"BadAddress",
                      {0, "bad address: x", ""},
                      RouteOperationResult::failed("bad address: x")},
        InterpretCase{"Unreachable",
                      {0, "", "Network is unreachable"},
                      RouteOperationResult::failed("Network is unreachable")},
        InterpretCase{"NotPermitted",
                      {0, "", "Operation not permitted"},
                      RouteOperationResult::failed("Operation not permitted")},
        InterpretCase{"SilentFailure", {1, "", ""}, RouteOperationResult::failed("код 1")},
        InterpretCase{
            "FailureWithText", {2, "out\n", "err\n"}, RouteOperationResult::failed("out\nerr")}),
    [](const auto& info) { return std::string(info.param.name); });

// Same silent failure as in the table, in the other language: the number stays and only the word
// around it changes.
TEST(CommandRouteManager, CodeTextInEnglish) {
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(CommandRouteManager::interpret({1, "", ""}), RouteOperationResult::failed("code 1"));
}

TEST(CommandRouteManager, AddAndDeleteRunTheRouteCommand) {
  auto commands = std::make_shared<FakeCommandRunner>();
  // The first answer goes to the add and the second to the delete; swapping them would swap the
  // two expected results.
  commands->answer({0, "", ""});
  commands->answer({1, "", "not in table"});
  CommandRouteManager manager(commands);
  EXPECT_EQ(manager.add({net("10.0.0.0/8"), Target::gateway(ip("192.0.2.1"))}),
            RouteOperationResult::ok());
  EXPECT_EQ(manager.deleteRoute({net("198.51.100.7"), Target::reject()}),
            RouteOperationResult::notFound());
  EXPECT_EQ(
      commands->calls(),
      (std::vector<Call>{{"/sbin/route", {"-n", "add", "-net", "10.0.0.0/8", "192.0.2.1"}, 5.0},
                         {"/sbin/route",
                          {"-n", "delete", "-host", "198.51.100.7", "127.0.0.1", "-reject"},
                          5.0}}));
}

TEST(CommandRouteManager, ReplaceDeletesEachOccupantThenAdds) {
  auto commands = std::make_shared<FakeCommandRunner>();
  // The three deletes all get failures and only the add gets status 0. An `ok` from `replace`
  // therefore proves that the deletes' answers neither stop the sequence nor reach the caller.
  commands->answer({1, "", "not in table"});
  commands->answer({1, "", "whatever"});
  commands->answer({1, "", "ignored"});
  commands->answer({0, "", ""});
  CommandRouteManager manager(commands);

  // Builds a route with the fields `occupantTarget` looks at; without a next hop the field stays
  // unset, which a gateway route needs to fall back to its interface.
  auto occupant = [](KernelRoute::Kind kind, const char* interface,
                     std::optional<const char*> nextHop) {
    KernelRoute route;
    route.destination = *IPv4Network::parse("0.0.0.0/1");
    route.kind = kind;
    route.interface = interface;
    if (nextHop) route.nextHop = IPv4Address::parse(*nextHop);
    return route;
  };
  // Each occupant tempts the wrong target: the link route has a next hop that must be ignored, the
  // gateway route has none and must use en0, and the reject route's interface and hop must both
  // give way to the reject form.
  std::vector<KernelRoute> occupants = {occupant(KernelRoute::Kind::link, "utun3", "10.8.0.1"),
                                        occupant(KernelRoute::Kind::gateway, "en0", std::nullopt),
                                        occupant(KernelRoute::Kind::reject, "lo0", "127.0.0.1")};
  RouteSpec spec{net("0.0.0.0/1"), Target::interface("utun9")};
  EXPECT_EQ(manager.replace(spec, occupants), RouteOperationResult::ok());
  EXPECT_EQ(commands->calls(),
            (std::vector<Call>{
                {"/sbin/route", {"-n", "delete", "-net", "0.0.0.0/1", "-interface", "utun3"}, 5.0},
                {"/sbin/route", {"-n", "delete", "-net", "0.0.0.0/1", "-interface", "en0"}, 5.0},
                {"/sbin/route", {"-n", "delete", "-net", "0.0.0.0/1", "127.0.0.1", "-reject"}, 5.0},
                {"/sbin/route", {"-n", "add", "-net", "0.0.0.0/1", "-interface", "utun9"}, 5.0}}));

  // With no occupants the delete names utun9, the new route's own interface, and the add follows
  // it.
  auto lonely = std::make_shared<FakeCommandRunner>();
  CommandRouteManager second(lonely);
  second.replace(spec, {});
  EXPECT_EQ(lonely->calls(),
            (std::vector<Call>{
                {"/sbin/route", {"-n", "delete", "-net", "0.0.0.0/1", "-interface", "utun9"}, 5.0},
                {"/sbin/route", {"-n", "add", "-net", "0.0.0.0/1", "-interface", "utun9"}, 5.0}}));
}

TEST(CommandRouteManager, ReadsTheTableAndLookups) {
  auto commands = std::make_shared<FakeCommandRunner>();
  // Status 1 and error text come with a good table, to show that `routingTable` parses the output
  // regardless.
  commands->answer({1, "Destination Gateway Flags Netif\ndefault 192.0.2.1 UGSc en0\n", "partial"});
  commands->answer(
      {0, "destination: default\ngateway: 192.0.2.1\ninterface: en0\nflags: <UP,GATEWAY>\n", ""});
  // A run that timed out prints nothing, and the lookup must then be empty and not a route with
  // blank fields.
  commands->answer({-2, "", "timed out"});
  CommandRouteManager manager(commands);

  RoutingTable table = manager.routingTable();
  ASSERT_EQ(table.entries.size(), 1u) << "the status is not looked at";
  EXPECT_EQ(table.entries[0].interface, "en0");
  EXPECT_EQ(manager.lookup(ip("8.8.8.8")), (RouteLookup{"en0", "192.0.2.1", false, "default"}));
  EXPECT_EQ(manager.lookup(ip("8.8.4.4")), std::nullopt);
  // The table read gets 10 seconds and each lookup 5; the order of calls matches the order of the
  // queued answers.
  EXPECT_EQ(commands->calls(),
            (std::vector<Call>{{"/usr/sbin/netstat", {"-rn", "-f", "inet"}, 10.0},
                               {"/sbin/route", {"-n", "get", "8.8.8.8"}, 5.0},
                               {"/sbin/route", {"-n", "get", "8.8.4.4"}, 5.0}}));
}

TEST(CommandRouteManager, FixedAnswers) {
  auto commands = std::make_shared<FakeCommandRunner>();
  CommandRouteManager manager(commands);
  EXPECT_FALSE(manager.protectionKept());
  EXPECT_TRUE(manager.scopedRoutes());
  EXPECT_TRUE(manager.removeLeftovers({}).empty());
  EXPECT_EQ(manager.addBatch({{net("10.0.0.0/8"), Target::reject()}}), std::nullopt);
  EXPECT_EQ(manager.deleteBatch({{net("10.0.0.0/8"), Target::reject()}}), std::nullopt);
  // The batch calls were given real specs, so an empty call list shows that they decline without
  // running anything.
  EXPECT_TRUE(commands->calls().empty());
}

}  // namespace
}  // namespace pelorin::command_route_manager_test
