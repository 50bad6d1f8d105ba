// What the exit's block reports for each answer the kernel can give to the
// change of its first half, the others taken: done, a half in place or gone
// already counted as done, the kernel's error in words, no answer, and an
// answer that is malformed, whatever the numbers in it.
#include "platform-linux/routes/kernel_exit_blocking.h"

#include <gtest/gtest.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform-linux/network/scripted_rtnetlink.h"

namespace pelorin::kernel_exit_blocking_test {
namespace {

enum class Call { raise, liftIPv6 };

// first answers the call's first request alone; expected is the whole text the call returns, or
// none for success.
struct Case {
  const char* what;
  Call call;
  ScriptedRtnetlink::Answering first;
  std::optional<std::string> expected;
};

// Each call's first request carries sequence number 1.
constexpr std::uint32_t kFirst = 1;

TEST(NetlinkExitBlocking, EachAnswerOfTheKernelGivesItsOutcome) {
  const std::string raiseRefused = "ядро не приняло 0.0.0.0/1: ";
  const std::string liftRefused = "ядро не приняло ::/1: ";
  const std::string malformed = "искажённый ответ";
  const std::string unanswered = "нет ответа";
  // Both sides of the limit are here: -4095 is still an error number and is put in words, while
  // -4096 and a positive number are malformed. INT_MIN has no positive counterpart in an int, so
  // negating it would overflow. A length that does not fit its datagram leaves no message to read,
  // hence no answer, while a message that fits but is too short for an error is malformed.
  const Case cases[] = {
      {"an acknowledgement", Call::raise, kernelSays(0), std::nullopt},
      {"the half in place already", Call::raise, kernelSays(-EEXIST), std::nullopt},
      {"a refusal", Call::raise, kernelSays(-EPERM), raiseRefused + "Operation not permitted"},
      {"the last error number there is", Call::raise, kernelSays(-4095),
       raiseRefused + "Unknown error 4095"},
      {"an error number past the kernel's", Call::raise, kernelSays(-4096),
       raiseRefused + malformed},
      {"the lowest int as the error", Call::raise, kernelSays(INT_MIN), raiseRefused + malformed},
      {"a positive error", Call::raise, kernelSays(EEXIST), raiseRefused + malformed},
      {"the highest int as the error", Call::raise, kernelSays(INT_MAX), raiseRefused + malformed},
      {"an error answer cut after its error", Call::raise,
       kernelSends({rtnetlinkError(kFirst, 0, NLMSG_LENGTH(sizeof(int)))}),
       raiseRefused + malformed},
      {"an error answer of its header alone", Call::raise,
       kernelSends({rtnetlinkError(kFirst, 0, NLMSG_HDRLEN)}), raiseRefused + malformed},
      {"a message of length 0", Call::raise, kernelSends({rtnetlinkError(kFirst, -EPERM, 0)}),
       raiseRefused + unanswered},
      {"a length past the datagram", Call::raise,
       kernelSends({rtnetlinkError(kFirst, 0, 0xFFFFFFFF)}), raiseRefused + unanswered},
      {"an answer to no request of ours", Call::raise,
       kernelSends({rtnetlinkError(kFirst + 40, 0)}), raiseRefused + unanswered},
      {"no answer at all", Call::raise, kernelSends({}), raiseRefused + unanswered},
      {"an earlier request's answer, then ours", Call::raise,
       kernelSends({rtnetlinkError(kFirst + 40, -EPERM) + rtnetlinkError(kFirst, -EEXIST)}),
       std::nullopt},
      {"another message first, then ours in a datagram of its own", Call::raise,
       kernelSends({rtnetlinkMessage(RTM_NEWROUTE, kFirst), rtnetlinkError(kFirst, 0)}),
       std::nullopt},
      {"the half gone already", Call::liftIPv6, kernelSays(-ESRCH), std::nullopt},
      {"no such route", Call::liftIPv6, kernelSays(-ENOENT), std::nullopt},
      {"a refusal of the lift", Call::liftIPv6, kernelSays(-EPERM),
       liftRefused + "Operation not permitted"},
      {"the lowest int as the lift's error", Call::liftIPv6, kernelSays(INT_MIN),
       liftRefused + malformed},
  };
  for (const Case& c : cases) {
    // Each case gets a new script, since a call may leave answers unused.
    ScriptedRtnetlink kernel;
    kernel.then(c.first);
    // Three more acknowledgements are enough for the longest call, a raise of four requests. After
    // a refused first half, raise goes straight to the two IPv6 halves, three requests in all;
    // liftIPv6 sends two at most.
    for (int other = 0; other < 3; ++other) kernel.then(kernelSays(0));
    NetlinkExitBlocking blocking(kernel.opening());
    const std::optional<std::string> outcome =
        c.call == Call::raise ? blocking.raise() : blocking.liftIPv6();
    EXPECT_EQ(outcome, c.expected) << c.what;
  }
}

TEST(NetlinkExitBlocking, TheLiftTriesEveryHalfAndNamesTheFirstThatStayed) {
  ScriptedRtnetlink kernel;
  kernel.then(kernelSays(-EPERM));
  kernel.then(kernelSays(-ESRCH));
  kernel.then(kernelSays(INT_MIN));
  kernel.then(kernelSays(0));
  EXPECT_EQ(NetlinkExitBlocking(kernel.opening()).lift(),
            "ядро не приняло 0.0.0.0/1: Operation not permitted");
  // Four requests show that neither failure ended the walk.
  ASSERT_EQ(kernel.requests().size(), 4u);
  for (const std::string& request : kernel.requests()) {
    // Checked before the cast below, which reads a header from the request's bytes.
    ASSERT_GE(request.size(), sizeof(nlmsghdr));
    EXPECT_EQ(reinterpret_cast<const nlmsghdr*>(request.data())->nlmsg_type, RTM_DELROUTE);
  }

  ScriptedRtnetlink gone;
  // Halves 0 and 2 get ESRCH, 1 and 3 ENOENT, so each family meets both ways of saying that a
  // route is gone.
  for (int half = 0; half < 4; ++half) gone.then(kernelSays(half % 2 ? -ENOENT : -ESRCH));
  EXPECT_EQ(NetlinkExitBlocking(gone.opening()).lift(), std::nullopt);
}

TEST(NetlinkExitBlocking, AKernelWithoutIPv6HasNoIPv6ToHoldBack) {
  ScriptedRtnetlink kernel;
  kernel.then(kernelSays(0));
  kernel.then(kernelSays(0));
  kernel.then(kernelSays(-EAFNOSUPPORT));
  kernel.then(kernelSays(-EAFNOSUPPORT));
  EXPECT_EQ(NetlinkExitBlocking(kernel.opening()).raise(), std::nullopt);
  // The first EAFNOSUPPORT counts as standing, so changeBlockHalves goes on and asks for 8000::/1
  // as well.
  EXPECT_EQ(kernel.requests().size(), 4u);
}

}  // namespace
}  // namespace pelorin::kernel_exit_blocking_test
