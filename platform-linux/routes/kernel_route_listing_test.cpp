// A reading of the tables gathers each dump's parts over as many datagrams
// as the kernel sends, up to its "done": the recorded answers
// (testdata/netlink) give the same reading in one datagram or in one a
// message, and a dump that never ends, or that the kernel refuses, gives
// none.
#include "platform-linux/routes/kernel_route_listing.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform-linux/network/scripted_rtnetlink.h"
#include "platform-linux/routes/netlink_route_answers.h"
#include "testlab/test_files.h"

namespace pelorin::kernel_route_listing_test {
namespace {

using Answer = ScriptedRtnetlink::Answer;

// The messages of a recorded answer, one a string.
std::vector<std::string> messagesOf(const std::string& answer) {
  std::vector<std::string> messages;
  for (std::size_t at = 0; at + sizeof(nlmsghdr) <= answer.size();) {
    nlmsghdr header;
    std::memcpy(&header, answer.data() + at, sizeof header);
    const std::size_t size = NLMSG_ALIGN(header.nlmsg_len);
    messages.push_back(answer.substr(at, size));
    at += size;
  }
  return messages;
}

std::string joined(const std::vector<std::string>& messages) {
  std::string bytes;
  for (const std::string& message : messages) bytes += message;
  return bytes;
}

TEST(NetlinkRouteListing, EachDumpIsGatheredUpToItsDone) {
  const std::string routes = testlab::fixtureText("netlink/routes.bin");
  const std::string rules = testlab::fixtureText("netlink/rules.bin");
  const std::string links = testlab::fixtureText("netlink/links.bin");
  const std::optional<RouteSnapshot> recorded = decodeNetlinkRouteAnswers({routes, rules, links});
  ASSERT_TRUE(recorded.has_value());
  ASSERT_FALSE(recorded->routes.empty());

  std::vector<std::string> unfinished = messagesOf(routes);
  unfinished.pop_back();
  std::vector<std::string> doneOfAnother = messagesOf(routes);
  doneOfAnother.back() = rtnetlinkMessage(NLMSG_DONE, 7, std::string(4, '\0'), NLM_F_MULTI);
  struct Case {
    const char* what;
    Answer routes, rules, links;
    std::optional<RouteSnapshot> expected;
  };
  const Case cases[] = {
      {"each dump in one datagram", {routes}, {rules}, {links}, recorded},
      {"each message in a datagram of its own", messagesOf(routes), messagesOf(rules),
       messagesOf(links), recorded},
      {"the routes without their done", {joined(unfinished)}, {rules}, {links}, std::nullopt},
      {"the routes ended by another request's done", doneOfAnother, {rules}, {links}, std::nullopt},
      {"the rules refused", {routes}, {rtnetlinkError(2, -EPERM)}, {links}, std::nullopt},
      {"the links never answered", {routes}, {rules}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    ScriptedRtnetlink kernel;
    kernel.then(c.routes);
    kernel.then(c.rules);
    kernel.then(c.links);
    const std::optional<RouteSnapshot> read = NetlinkRouteListing(kernel.opening()).read();
    EXPECT_EQ(read.has_value(), c.expected.has_value()) << c.what;
    if (read && c.expected) {
      EXPECT_EQ(read->routes, c.expected->routes) << c.what;
      EXPECT_EQ(read->rules, c.expected->rules) << c.what;
    }
  }
}

}  // namespace
}  // namespace pelorin::kernel_route_listing_test
