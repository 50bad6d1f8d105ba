#!/usr/bin/env bash
# Records what the real `ip` lists of a link's IPv6 addresses and routes in
# the set-ups the exit's IPv6 switch meets, for linux_ipv6_set_up_test.cpp:
#
#   static    set by hand or by ifupdown: a static address and default route,
#             a DHCPv6 lease (a /128 with lifetimes), an address without its
#             prefix route whose route was added apart (as systemd-networkd
#             does), routes in another table, with a source, an MTU, a
#             preference, on-link, expiring, and one of this system's own
#   slaac     what a router advertisement gives (radvd in the peer's
#             namespace): the kernel's address, its privacy twin, the
#             prefix route and the default route through the router
#   stable    the same with stable-privacy addresses
#
# Each case writes ipv6-CASE.addresses.json and ipv6-CASE.routes.json here,
# with the commands that made it in ipv6-CASE.commands.txt.
#
#   platform-linux/network/testdata/record-ipv6-listings.sh    as root
#
# Everything happens in two network namespaces of its own, removed at the
# end; the computer's own network is never touched. CI never runs this.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
client="pel-rec-client-$$"
router="pel-rec-router-$$"
scratch="$(mktemp -d)"
radvd_pid=""

cleanup() {
  [[ -z "$radvd_pid" ]] || kill "$radvd_pid" 2>/dev/null || true
  ip netns del "$client" 2>/dev/null || true
  ip netns del "$router" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

((EUID == 0)) || { echo "record-ipv6-listings.sh: run it as root" >&2; exit 1; }
command -v radvd >/dev/null || { echo "record-ipv6-listings.sh: radvd is missing" >&2; exit 1; }

fresh_pair() {
  ip netns del "$client" 2>/dev/null || true
  ip netns del "$router" 2>/dev/null || true
  ip netns add "$client"
  ip netns add "$router"
  ip -n "$client" link add eth0 type veth peer name eth0 netns "$router"
  ip -n "$router" link set lo up
  ip -n "$client" link set lo up
  ip netns exec "$router" sysctl -qw net.ipv6.conf.all.forwarding=1
  ip -n "$router" -6 address add 2001:db8:1::1/64 dev eth0 nodad
  ip -n "$router" link set eth0 up
}

# run CASE COMMAND...: runs a set-up command in the client and notes it.
run() {
  local case="$1"
  shift
  echo "$*" >>"$here/ipv6-$case.commands.txt"
  ip netns exec "$client" "$@"
}

# Until duplicate address detection has ended on the client's link.
settle() {
  for _ in $(seq 50); do
    ip -n "$client" -6 address show dev eth0 | grep -q tentative || break
    sleep 0.2
  done
}

record() {
  local case="$1"
  settle
  ip -n "$client" -j -6 address show dev eth0 >"$here/ipv6-$case.addresses.json"
  ip -n "$client" -N -d -j -6 route show table all dev eth0 >"$here/ipv6-$case.routes.json"
  python3 -m json.tool "$here/ipv6-$case.addresses.json" >/dev/null
  python3 -m json.tool "$here/ipv6-$case.routes.json" >/dev/null
}

start_radvd() {
  cat >"$scratch/radvd.conf" <<'CONF'
interface eth0 {
  AdvSendAdvert on;
  MinRtrAdvInterval 3;
  MaxRtrAdvInterval 4;
  prefix 2001:db8:a::/64 { AdvOnLink on; AdvAutonomous on; AdvValidLifetime 600; AdvPreferredLifetime 300; };
};
CONF
  ip netns exec "$router" radvd -n -C "$scratch/radvd.conf" -p "$scratch/radvd.pid" -m stderr \
    2>"$scratch/radvd.log" &
  radvd_pid=$!
  for _ in $(seq 50); do
    ip -n "$client" -6 route show default | grep -q "proto ra" && return
    sleep 0.2
  done
  echo "no router advertisement arrived" >&2
  cat "$scratch/radvd.log" >&2
  exit 1
}

stop_radvd() {
  kill "$radvd_pid"
  wait "$radvd_pid" 2>/dev/null || true
  radvd_pid=""
}

# static
rm -f "$here"/ipv6-static.*
fresh_pair
run static sysctl -qw net.ipv6.conf.eth0.accept_ra=0
run static ip link set eth0 up
run static ip -6 address add 2001:db8:1::2/64 dev eth0
run static ip -6 address add 2001:db8:9::5/128 dev eth0 valid_lft 3600 preferred_lft 1800
run static ip -6 address add 2001:db8:2::7/64 dev eth0 nodad home noprefixroute
run static ip -6 route add 2001:db8:2::/64 dev eth0 proto kernel metric 256
run static ip -6 route add default via 2001:db8:1::1 dev eth0
settle  # a preferred source must have passed its detection
run static ip -6 route add 2001:db8:50::/48 via 2001:db8:1::1 dev eth0 table 100 metric 7 proto static
run static ip -6 route add 2001:db8:60::/48 via 2001:db8:1::1 dev eth0 table 100 metric 9 src 2001:db8:1::2 mtu 1400 pref high
run static ip -6 route add 2001:db8:70::/48 via 2001:db8:99::1 dev eth0 onlink
run static ip -6 route add 2001:db8:80::/48 via 2001:db8:1::1 dev eth0 expires 600
run static ip -6 route add 2001:db8:91::/48 dev eth0 proto 157
record static

# slaac
rm -f "$here"/ipv6-slaac.*
fresh_pair
run slaac sysctl -qw net.ipv6.conf.eth0.use_tempaddr=2
run slaac ip link set eth0 up
start_radvd
record slaac
stop_radvd

# stable
rm -f "$here"/ipv6-stable.*
fresh_pair
run stable sysctl -qw net.ipv6.conf.eth0.stable_secret=2001:db8:dead:beef::1
run stable sysctl -qw net.ipv6.conf.eth0.addr_gen_mode=2
run stable ip link set eth0 up
start_radvd
record stable
stop_radvd

echo "recorded: $(cd "$here" && ls ipv6-*.json | tr '\n' ' ')"
