// What a route question makes of each answer the kernel can give: a route,
// a refusal read as `ip route get` reports it, and none (the caller then
// asks ip) for an answer that is malformed, whatever the numbers in it, or
// that never comes.
#include "platform-linux/routes/kernel_route_asking.h"

#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform-linux/network/scripted_rtnetlink.h"

namespace pelorin::kernel_route_asking_test {
namespace {

// The question carries sequence number 1.
constexpr std::uint32_t kQuestion = 1;

// Gives one route attribute: a 4-byte header, then the value as its bytes lie in memory. rta_len
// counts both, 8 bytes in all, which is already a multiple of 4, so attributes can be joined end
// to end without padding.
std::string attribute(unsigned short type, std::uint32_t value) {
  rtattr header{};
  header.rta_len = RTA_LENGTH(sizeof value);
  header.rta_type = type;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  return bytes;
}

// The kernel's RTM_NEWROUTE answer for a route of `type` in `table` with
// the given attributes.
std::string routeAnswer(unsigned char type, std::uint32_t table, const std::string& attributes,
                        std::size_t cutTo = std::string::npos) {
  // rtm_table has only eight bits and could not hold a table such as 7100, so it says
  // RT_TABLE_COMPAT and the real number goes in the RTA_TABLE attribute.
  rtmsg route{};
  route.rtm_family = AF_INET;
  route.rtm_dst_len = 32;
  route.rtm_table = RT_TABLE_COMPAT;
  route.rtm_type = type;
  std::string body(reinterpret_cast<const char*>(&route), sizeof route);
  body += attribute(RTA_TABLE, table) + attributes;
  // The cut falls on the body before the netlink header goes around it. The default, npos, keeps
  // the body whole.
  return rtnetlinkMessage(RTM_NEWROUTE, kQuestion, body.substr(0, cutTo));
}

// The kind goes where a route's table label would stand; isReject tells the two apart.
RouteLookup rejected(const char* kind) {
  return RouteLookup{std::nullopt, std::nullopt, true, kind};
}

TEST(NetlinkRouteAsking, EachAnswerOfTheKernelGivesItsLookup) {
  // The answers carry a link's index but the expected lookups its name, so the index must belong
  // to a link that exists where the test runs. 0 means there is none.
  const unsigned loopback = ::if_nametoindex("lo");
  ASSERT_NE(loopback, 0u);
  std::uint32_t gateway;
  // A gateway travels in network byte order: copying the four bytes as they stand keeps 192 first
  // on any host.
  const unsigned char gatewayBytes[] = {192, 0, 2, 1};
  std::memcpy(&gateway, gatewayBytes, sizeof gateway);
  struct Case {
    const char* what;
    ScriptedRtnetlink::Answering answer;
    std::optional<RouteLookup> expected;
  };
  // RouteLookup{} and nullopt differ: the first is an answer, no route leads there, the second is
  // no answer. INT_MIN has no positive counterpart in an int, so it cannot simply be negated.
  // -4096 - EHOSTUNREACH is -4209, whose size keeps 113, EHOSTUNREACH itself, in its low twelve
  // bits, yet must not be read as unreachable.
  const Case cases[] = {
      {"a route via a gateway",
       kernelSends({routeAnswer(RTN_UNICAST, RT_TABLE_MAIN,
                                attribute(RTA_OIF, loopback) + attribute(RTA_GATEWAY, gateway))}),
       RouteLookup{"lo", "192.0.2.1", false, std::nullopt}},
      {"a route of another table",
       kernelSends({routeAnswer(RTN_UNICAST, 7100, attribute(RTA_OIF, loopback))}),
       RouteLookup{"lo", std::nullopt, false, "table 7100"}},
      {"an unreachable route", kernelSends({routeAnswer(RTN_UNREACHABLE, RT_TABLE_MAIN, "")}),
       rejected("unreachable")},
      {"a route message cut inside its header",
       kernelSends({routeAnswer(RTN_UNICAST, RT_TABLE_MAIN, "", sizeof(rtmsg) - 1)}), std::nullopt},
      {"no route to host", kernelSays(-EHOSTUNREACH), rejected("unreachable")},
      {"permission denied", kernelSays(-EACCES), rejected("prohibit")},
      {"invalid argument", kernelSays(-EINVAL), rejected("blackhole")},
      {"network unreachable", kernelSays(-ENETUNREACH), RouteLookup{}},
      {"another refusal", kernelSays(-EPERM), std::nullopt},
      {"an acknowledgement without a route", kernelSays(0), std::nullopt},
      {"the lowest int as the error", kernelSays(INT_MIN), std::nullopt},
      {"a positive error", kernelSays(EHOSTUNREACH), std::nullopt},
      {"an error number past the kernel's", kernelSays(-4096 - EHOSTUNREACH), std::nullopt},
      {"an error answer cut after its error",
       kernelSends({rtnetlinkError(kQuestion, -EHOSTUNREACH, NLMSG_LENGTH(sizeof(int)))}),
       std::nullopt},
      {"a message of length 0", kernelSends({rtnetlinkError(kQuestion, -EHOSTUNREACH, 0)}),
       std::nullopt},
      {"an answer to no question of ours",
       kernelSends({rtnetlinkError(kQuestion + 1, -EHOSTUNREACH)}), std::nullopt},
      {"no answer at all", kernelSends({}), std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case has its own scripted kernel and its own asking, so nothing left unread by one case
    // can answer the next.
    ScriptedRtnetlink kernel;
    kernel.then(c.answer);
    EXPECT_EQ(NetlinkRouteAsking(kernel.opening()).ask(IPv4Address::fromOctets(203, 0, 113, 10)),
              c.expected)
        << c.what;
  }
}

// A kernel that keeps answering, but never this question.
class OthersOnly final : public RtnetlinkChannel {
 public:
  // The count lives in the test, because the channel is handed over to the asking and the test
  // keeps no hold on it.
  explicit OthersOnly(int& reads) : reads_(reads) {}
  bool send(const nlmsghdr&) override { return true; }
  // Returns at once whatever wait is asked for, so a time limit on a single read would never end
  // the exchange.
  std::size_t receive(std::span<char> buffer, int) override {
    ++reads_;
    std::memcpy(buffer.data(), other_.data(), other_.size());
    return other_.size();
  }

 private:
  int& reads_;
  const std::string other_ = rtnetlinkError(kQuestion + 1, 0);
};

// The asking has to give up by itself here; if it read until its own answer came, this test would
// hang.
TEST(NetlinkRouteAsking, AnswersToOtherQuestionsDoNotKeepItWaiting) {
  int reads = 0;
  NetlinkRouteAsking asking(
      [&reads]() -> RtnetlinkChannelOrError { return std::make_unique<OthersOnly>(reads); });
  EXPECT_EQ(asking.ask(IPv4Address::fromOctets(203, 0, 113, 10)), std::nullopt);
  // More than one read shows that the first foreign answer was passed over and not taken as the
  // end.
  EXPECT_GT(reads, 1);
}

}  // namespace
}  // namespace pelorin::kernel_route_asking_test
