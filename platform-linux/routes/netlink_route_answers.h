#pragma once

#include <optional>
#include <string_view>

#include "platform-linux/routes/route_snapshot.h"

namespace pelorin {

// The kernel's answers to the three dumps one reading of the tables asks
// for (IPv4 routes of every table, IPv4 rules, links), each as the bytes of
// its messages one after another, as they came off an rtnetlink socket.
struct NetlinkRouteAnswers {
  std::string_view routes;
  std::string_view rules;
  std::string_view links;
};

// The routes as `ip -4 -j -N -d route show table all` and the rules as
// `ip -4 -j -N rule show` list them, in the kernel's order; a route's
// interface is named by the link answer (an index it does not name reads
// "if<index>", as ip writes it). None unless each answer is whole: its
// messages well formed and ended by the kernel's "done", none of them an
// error or marked as interrupted. Any bytes at all are read without harm.
std::optional<RouteSnapshot> decodeNetlinkRouteAnswers(const NetlinkRouteAnswers& answers);

}  // namespace pelorin
