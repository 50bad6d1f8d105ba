/*
 * Turns the raw bytes of three rtnetlink dumps into a RouteSnapshot. Each answer goes through
 * eachMessage, which checks the framing and hands every message before the final "done" to a
 * callback; the callback picks the type it wants and has it decoded from its fixed header plus an
 * attribute map. The link answer is read first, because routes carry interface indexes and need
 * the names gathered from it. A message that is too short or of another family is passed over,
 * while a fault in the framing throws the whole reading away.
 */
#include "platform-linux/routes/netlink_route_answers.h"

#include <linux/fib_rules.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/net/ipv4_address.h"

namespace pelorin {

namespace {

using Attributes = std::map<unsigned short, const rtattr*>;

// Indexes attributes by type. The map holds pointers into the message, so it must not outlive the
// buffer eachMessage passes on. `left` is signed because RTA_NEXT subtracts the padded length: a
// last attribute of 5 bytes with 5 left takes off 8 and gives -3, which RTA_OK refuses, where an
// unsigned count would wrap.
Attributes attributesOf(const rtattr* first, int left) {
  Attributes found;
  for (const rtattr* attribute = first; RTA_OK(attribute, left);
       attribute = RTA_NEXT(attribute, left))
    found.emplace(attribute->rta_type, attribute);
  return found;
}

// Finds an attribute with at least `size` bytes of payload, so callers may read that many without
// a check of their own. A shorter one counts as absent, a longer one is accepted, and size 0 asks
// for presence alone.
const rtattr* attribute(const Attributes& attributes, unsigned short type, std::size_t size) {
  const auto found = attributes.find(type);
  if (found == attributes.end() || RTA_PAYLOAD(found->second) < size) return nullptr;
  return found->second;
}

std::optional<std::uint32_t> word(const Attributes& attributes, unsigned short type) {
  const rtattr* found = attribute(attributes, type, sizeof(std::uint32_t));
  if (!found) return std::nullopt;
  std::uint32_t value = 0;
  std::memcpy(&value, RTA_DATA(found), sizeof value);
  return value;
}

std::optional<std::uint8_t> byte(const Attributes& attributes, unsigned short type) {
  const rtattr* found = attribute(attributes, type, 1);
  if (!found) return std::nullopt;
  return *static_cast<const std::uint8_t*>(RTA_DATA(found));
}

std::optional<std::string> addressText(const Attributes& attributes, unsigned short type) {
  const rtattr* found = attribute(attributes, type, 4);
  if (!found) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(RTA_DATA(found));
  return IPv4Address::fromOctets(bytes[0], bytes[1], bytes[2], bytes[3]).description();
}

std::optional<std::string> nameText(const Attributes& attributes, unsigned short type) {
  const rtattr* found = attribute(attributes, type, 1);
  if (!found) return std::nullopt;
  const char* text = static_cast<const char*>(RTA_DATA(found));
  // The name normally ends in a zero byte, but strnlen stops at the payload's end if there is
  // none, so the read stays inside the attribute.
  return std::string(text, strnlen(text, RTA_PAYLOAD(found)));
}

// Interface names by index, from the link answer; an index it does not
// name reads as ip writes it.
class InterfaceNames {
 public:
  // A second message for the same index replaces the name given by the first.
  void add(std::uint32_t index, std::string name) {
    names_.insert_or_assign(index, std::move(name));
  }

  std::string of(std::uint32_t index) const {
    const auto known = names_.find(index);
    return known != names_.end() ? known->second : "if" + std::to_string(index);
  }

 private:
  std::map<std::uint32_t, std::string> names_;
};

// The route flags with the names ip gives them, in ip's order.
std::vector<std::string> routeFlags(std::uint32_t flags) {
  static constexpr std::pair<std::uint32_t, const char*> kNames[] = {
      {RTNH_F_DEAD, "dead"},
      {RTNH_F_ONLINK, "onlink"},
      {RTNH_F_PERVASIVE, "pervasive"},
      {RTNH_F_OFFLOAD, "offload"},
      {RTNH_F_TRAP, "trap"},
      {RTM_F_NOTIFY, "notify"},
      {RTNH_F_LINKDOWN, "linkdown"},
      {RTNH_F_UNRESOLVED, "unresolved"},
      {RTM_F_OFFLOAD, "rt_offload"},
      {RTM_F_TRAP, "rt_trap"},
      {RTM_F_OFFLOAD_FAILED, "rt_offload_failed"},
  };
  std::vector<std::string> names;
  for (const auto& [flag, name] : kNames) {
    // Several bits may be set at once: dead and linkdown together give {"dead", "linkdown"}. A bit
    // without an entry in the table is dropped.
    if (flags & flag) names.emplace_back(name);
  }
  return names;
}

// One route as ip's detailed listing gives it; none for one that listing
// leaves out (cached clones, other families).
std::optional<IPRouteEntry> routeEntry(const nlmsghdr* header, const InterfaceNames& names) {
  // The length has to cover the fixed part before any of its fields are read; eachMessage vouches
  // for the netlink header alone.
  if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return std::nullopt;
  const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(header));
  if (message->rtm_family != AF_INET || (message->rtm_flags & RTM_F_CLONED)) return std::nullopt;
  const Attributes attributes =
      attributesOf(RTM_RTA(message), static_cast<int>(RTM_PAYLOAD(header)));
  IPRouteEntry route;
  route.type = message->rtm_type;
  if (std::optional<std::string> destination = addressText(attributes, RTA_DST)) {
    route.destination = message->rtm_dst_len == 32
                            ? *destination
                            : *destination + "/" + std::to_string(message->rtm_dst_len);
  } else {
    route.destination =
        message->rtm_dst_len ? "0/" + std::to_string(message->rtm_dst_len) : "default";
  }
  route.gateway = addressText(attributes, RTA_GATEWAY);
  if (std::optional<std::uint32_t> device = word(attributes, RTA_OIF))
    route.device = names.of(*device);
  // rtm_table is a single byte and cannot hold a number such as 5201, so the 32-bit attribute wins
  // and the byte serves when it is absent.
  route.table = word(attributes, RTA_TABLE).value_or(message->rtm_table);
  route.proto = message->rtm_protocol;
  route.scope = message->rtm_scope;
  route.metric = word(attributes, RTA_PRIORITY).value_or(0);
  route.prefsrc = addressText(attributes, RTA_PREFSRC);
  route.flags = routeFlags(message->rtm_flags);
  // A multipath route packs its hops into one attribute, each an rtnexthop followed by attributes
  // of its own. The three loop conditions keep a hop's header and its stated length within what is
  // left; the first hop that breaks them ends the walk, and the hops read before it stay in the
  // route.
  if (const rtattr* hops = attribute(attributes, RTA_MULTIPATH, 0)) {
    auto left = static_cast<int>(RTA_PAYLOAD(hops));
    for (const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(hops));
         left >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) &&
         hop->rtnh_len <= left;
         left -= RTNH_ALIGN(hop->rtnh_len), hop = RTNH_NEXT(hop)) {
      const Attributes inner =
          attributesOf(RTNH_DATA(hop), static_cast<int>(hop->rtnh_len - sizeof(rtnexthop)));
      IPRouteNexthop next;
      next.gateway = addressText(inner, RTA_GATEWAY);
      // The index is signed in the message, so it is converted once it is known to be positive;
      // otherwise the hop keeps no device.
      if (hop->rtnh_ifindex > 0)
        next.device = names.of(static_cast<std::uint32_t>(hop->rtnh_ifindex));
      route.nexthops.push_back(std::move(next));
    }
  }
  return route;
}

// The text ip gives a mark: "%#x", so 0 alone.
std::string markText(std::uint32_t mark) {
  if (mark == 0) return "0";
  // The longest text, "0xffffffff", takes 11 bytes with its terminator. 255 reads "0xff".
  char text[16];
  std::snprintf(text, sizeof text, "%#x", mark);
  return text;
}

// One rule as ip's listing gives it.
std::optional<IPRuleEntry> ruleEntry(const nlmsghdr* header) {
  if (header->nlmsg_len < NLMSG_LENGTH(sizeof(fib_rule_hdr))) return std::nullopt;
  const auto* message = static_cast<const fib_rule_hdr*>(NLMSG_DATA(header));
  if (message->family != AF_INET) return std::nullopt;
  // The attributes start after the fixed part, rounded up to netlink's alignment.
  const auto* first = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(message) +
                                                      NLMSG_ALIGN(sizeof(fib_rule_hdr)));
  const Attributes attributes =
      attributesOf(first, static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(fib_rule_hdr))));
  IPRuleEntry rule;
  rule.priority = word(attributes, FRA_PRIORITY).value_or(0);
  rule.isNegated = message->flags & FIB_RULE_INVERT;
  // A /32 source leaves sourceLength unset. A length without an address gives "0" plus that
  // length, and neither of them gives "all".
  if (std::optional<std::string> source = addressText(attributes, FRA_SRC)) {
    rule.source = source;
    if (message->src_len != 32) rule.sourceLength = message->src_len;
  } else if (message->src_len) {
    rule.source = "0";
    rule.sourceLength = message->src_len;
  } else {
    rule.source = "all";
  }
  // Follows the source, except that a rule with neither address nor length leaves the destination
  // unset instead of "all".
  if (std::optional<std::string> destination = addressText(attributes, FRA_DST)) {
    rule.destination = destination;
    if (message->dst_len != 32) rule.destinationLength = message->dst_len;
  } else if (message->dst_len) {
    rule.destination = "0";
    rule.destinationLength = message->dst_len;
  }
  const std::optional<std::uint32_t> mark = word(attributes, FRA_FWMARK);
  const std::optional<std::uint32_t> mask = word(attributes, FRA_FWMASK);
  // A mask without a mark still yields fwmark "0". A mask of all ones compares the whole mark and
  // is left out, so a mark of 1 with that mask gives just "0x1".
  if (mark || mask) {
    rule.fwmark = markText(mark.value_or(0));
    if (mask && *mask != 0xFFFFFFFFu) rule.fwmask = markText(*mask);
  }
  rule.inputInterface = nameText(attributes, FRA_IIFNAME);
  rule.outputInterface = nameText(attributes, FRA_OIFNAME);
  rule.isL3Master = byte(attributes, FRA_L3MDEV).value_or(0) != 0;
  rule.hasUIDRange = attribute(attributes, FRA_UID_RANGE, 0) != nullptr;
  rule.hasPacketSelector = message->tos != 0 || attribute(attributes, FRA_IP_PROTO, 0) ||
                           attribute(attributes, FRA_SPORT_RANGE, 0) ||
                           attribute(attributes, FRA_DPORT_RANGE, 0);
  // The attribute wins over the header's one-byte table. Zero means the rule names no table, and
  // then the suppressed prefix length is not read either.
  const std::uint32_t table = word(attributes, FRA_TABLE).value_or(message->table);
  if (table) {
    rule.table = table;
    // All ones is -1, which suppresses nothing. Zero is a real value and is kept: it suppresses
    // default routes.
    if (std::optional<std::uint32_t> length = word(attributes, FRA_SUPPRESS_PREFIXLEN);
        length && *length != 0xFFFFFFFFu)
      rule.suppressPrefixLength = *length;
  }
  // A table lookup sets no action, since the table already tells it; catchAllApartFromSuppress in
  // the snapshot code relies on the field staying empty for such rules. Actions without a case
  // here are given as their number.
  switch (message->action) {
    case FR_ACT_TO_TBL:
      break;
    case FR_ACT_GOTO:
      if (std::optional<std::uint32_t> target = word(attributes, FRA_GOTO))
        rule.gotoPriority = *target;
      break;
    case FR_ACT_NOP:
      // ip names it by a key of its own, not as an action.
      break;
    default:
      rule.action = std::to_string(message->action);
      break;
  }
  // An unspecified or kernel protocol is left out, so proto is set just for rules that carry some
  // other one.
  if (std::optional<std::uint8_t> protocol = byte(attributes, FRA_PROTOCOL);
      protocol && *protocol != RTPROT_UNSPEC && *protocol != RTPROT_KERNEL)
    rule.proto = *protocol;
  return rule;
}

// One link's index and name; none for a message that names no link.
std::optional<std::pair<std::uint32_t, std::string>> linkName(const nlmsghdr* header) {
  if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return std::nullopt;
  const auto* message = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
  if (message->ifi_index <= 0) return std::nullopt;
  const Attributes attributes =
      attributesOf(IFLA_RTA(message), static_cast<int>(IFLA_PAYLOAD(header)));
  std::optional<std::string> name = nameText(attributes, IFLA_IFNAME);
  if (!name || name->empty()) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(message->ifi_index), std::move(*name)};
}

// The messages of one answer, copied so that each header lies on the
// alignment netlink gives it, handed to `take` in order; false unless the
// answer is whole (every message well formed, the last one "done", none an
// error or marked as interrupted).
bool eachMessage(std::string_view answer, const std::function<void(const nlmsghdr*)>& take) {
  // Whole headers enough to hold the answer, counted without an overflow.
  std::vector<nlmsghdr> aligned(answer.size() / sizeof(nlmsghdr) +
                                (answer.size() % sizeof(nlmsghdr) != 0 ? 1 : 0));
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes. A
  // 50-byte answer is copied into four 16-byte headers.
  if (!answer.empty()) std::memcpy(aligned.data(), answer.data(), answer.size());
  const char* bytes = reinterpret_cast<const char*>(aligned.data());
  for (std::size_t at = 0; at + sizeof(nlmsghdr) <= answer.size();) {
    const auto* header = reinterpret_cast<const nlmsghdr*>(bytes + at);
    // The lower bound makes each step move forward, since a length of 0 would loop for ever; the
    // upper one keeps the message inside the answer.
    if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > answer.size() - at)
      return false;
    // Messages start on 4-byte boundaries, so a length of 45 moves on by 48. This may step past
    // the end, which ends the loop.
    at += NLMSG_ALIGN(header->nlmsg_len);
    // Tested before "done", so an interruption flagged on the closing message fails the answer as
    // well.
    if ((header->nlmsg_flags & NLM_F_DUMP_INTR) != 0 || header->nlmsg_type == NLMSG_ERROR)
      return false;
    if (header->nlmsg_type == NLMSG_DONE) return true;
    take(header);
  }
  // The bytes ran out before a "done". `take` has already seen the earlier messages, so the caller
  // has to drop what it collected.
  return false;
}

}  // namespace

std::optional<RouteSnapshot> decodeNetlinkRouteAnswers(const NetlinkRouteAnswers& answers) {
  // Filled by the link pass and read by the route pass, so the passes cannot change places.
  InterfaceNames names;
  const bool links = eachMessage(answers.links, [&](const nlmsghdr* message) {
    if (message->nlmsg_type != RTM_NEWLINK) return;
    if (auto link = linkName(message)) names.add(link->first, std::move(link->second));
  });
  if (!links) return std::nullopt;
  // Filled while the messages are walked; a later failure returns nullopt and the partial lists go
  // with it.
  RouteSnapshot snapshot;
  const bool routes = eachMessage(answers.routes, [&](const nlmsghdr* message) {
    if (message->nlmsg_type != RTM_NEWROUTE) return;
    if (auto route = routeEntry(message, names)) snapshot.routes.push_back(std::move(*route));
  });
  if (!routes) return std::nullopt;
  const bool rules = eachMessage(answers.rules, [&](const nlmsghdr* message) {
    if (message->nlmsg_type != RTM_NEWRULE) return;
    if (auto rule = ruleEntry(message)) snapshot.rules.push_back(*rule);
  });
  if (!rules) return std::nullopt;
  return snapshot;
}

}  // namespace pelorin
