#!/bin/bash
# The routed lab: three network namespaces joined through a router.
#
#   client  client0 192.0.2.2/24  ----  router0 192.0.2.1/24      router
#   router  router1 198.51.100.1/24 ----  server0 198.51.100.2/24  server
#
# The router forwards IPv4 between its two links and answers DNS for the
# client (dnsmasq on 192.0.2.1:53, zone lab.test, nothing forwarded). The
# client's and the server's default routes go through the router. Nothing
# here touches the machine's own network: every link is made inside the
# lab's namespaces, and /etc/netns/<namespace>/resolv.conf only applies to
# programs started with `ip netns exec` in that namespace.
#
# Usage (as root):
#   lab.sh up [--client-mtu N] [--server-mtu N] [--record NAME=ADDRESS]... [--no-dns]
#   lab.sh exec ROLE PROGRAM [ARGUMENT]...      ROLE: client, router or server
#   lab.sh tun ROLE NAME ADDRESS/PREFIX          a tun interface, up, in ROLE
#   lab.sh down                                  removes everything, also after a crash
#   lab.sh shortfall [MOUNTINFO]                 exit 0 when labs can be made here; else one
#                                                line saying why: exit 1 where the computer's
#                                                set-up keeps them out (the labs skip), 2 for
#                                                any other failure (they fail with it)
#
# The lab's name is $PELORIN_LAB (default "pel-lab"); its namespaces are
# "<name>-client", "<name>-router" and "<name>-server", its dnsmasq state in
# /run/pelorin-lab/<name>. Several labs with different names can run at once.
# The test fixture testlab/routed_lab.h runs this script.
set -euo pipefail

readonly LAB="${PELORIN_LAB:-pel-lab}"
readonly STATE="/run/pelorin-lab/$LAB"

readonly CLIENT_ADDRESS=192.0.2.2
readonly ROUTER_CLIENT_ADDRESS=192.0.2.1
readonly ROUTER_SERVER_ADDRESS=198.51.100.1
readonly SERVER_ADDRESS=198.51.100.2

die() {
  echo "lab.sh: $*" >&2
  exit 2
}

space() {
  case "$1" in
    client | router | server) echo "$LAB-$1" ;;
    *) die "unknown role \"$1\" (client, router or server)" ;;
  esac
}

# Waits until the interface reports carrier and operational state up, so
# that nothing sent right after "up" returns is lost.
wait_up() {
  local ns="$1" dev="$2" i
  for ((i = 0; i < 250; i++)); do
    if ip -n "$ns" -o link show dev "$dev" 2>/dev/null | grep -q 'LOWER_UP.* state UP'; then
      return 0
    fi
    sleep 0.02
  done
  die "$dev in $ns did not come up"
}

valid_mtu() {
  [[ "$1" =~ ^[0-9]+$ ]] && (($1 >= 576 && $1 <= 65535)) || die "bad MTU \"$1\""
}

# A veth pair between two namespaces, both ends made inside them.
link_pair() {
  local ns1="$1" dev1="$2" addr1="$3" ns2="$4" dev2="$5" addr2="$6" mtu="$7"
  ip -n "$ns1" link add "$dev1" mtu "$mtu" type veth peer name "$dev2" mtu "$mtu" netns "$ns2"
  ip -n "$ns1" addr add "$addr1" dev "$dev1"
  ip -n "$ns2" addr add "$addr2" dev "$dev2"
  ip -n "$ns1" link set "$dev1" up
  ip -n "$ns2" link set "$dev2" up
  wait_up "$ns1" "$dev1"
  wait_up "$ns2" "$dev2"
}

start_dns() {
  local router="$1"
  shift
  local -a argv=(
    dnsmasq --conf-file=/dev/null --no-hosts --no-resolv --no-poll --bind-interfaces
    --listen-address="$ROUTER_CLIENT_ADDRESS" --port=53 --local=/lab.test/
    --host-record="router.lab.test,$ROUTER_CLIENT_ADDRESS"
    --host-record="server.lab.test,$SERVER_ADDRESS"
    --pid-file="$STATE/dnsmasq.pid" --log-facility="$STATE/dnsmasq.log" --log-queries
    --user=root
  )
  local record
  for record in "$@"; do
    argv+=(--host-record="${record%%=*},${record#*=}")
  done
  ip netns exec "$router" "${argv[@]}"
  local i
  for ((i = 0; i < 250; i++)); do
    if ip netns exec "$router" ss -Hlun "src $ROUTER_CLIENT_ADDRESS:53" | grep -q .; then
      return 0
    fi
    sleep 0.02
  done
  die "dnsmasq did not start: $(cat "$STATE/dnsmasq.log" 2>/dev/null)"
}

# What a lab needs of the machine beyond root. `ip netns exec` and `ip -n`
# make / a slave mount in a mount namespace of their own, and the tests'
# private mount namespaces (unshare --mount) make it a private one: tried in
# a mount namespace that ends with the try. Where that fails because / is no
# mount point, as in a chroot into a plain folder (pbuilder's), unlike one
# whose root is a mount (schroot, sbuild, systemd-nspawn), it is the
# computer's set-up, which no package mends: the reason, status 1, and the
# labs skip. Any other failure (no permission, a missing program, no mount
# table to read) is the error, status 2, and the labs fail with it.
# MOUNTINFO is the mount table read (a test gives its own).
shortfall() {
  local mountinfo="${1:-/proc/self/mountinfo}" error mounted=0
  error="$(unshare --mount --propagation private mount --make-rslave / 2>&1)" && return 0
  root_is_mount_point "$mountinfo" || mounted=$?
  if ((mounted == 1)); then
    error="${error%%$'\n'*}"
    echo "the lab's namespaces need / to be a mount point, as ip netns exec and ip -n make it a slave mount and unshare --mount a private one, which fails here (${error% }): in a chroot into a plain folder, bind-mount the chroot's root onto itself (mount --bind ROOT ROOT) before entering it"
    return 1
  fi
  local unread=""
  ((mounted == 0)) || unread=" (and $mountinfo, which says whether / is a mount point, cannot be read)"
  echo "the lab's namespaces cannot be made here: unshare --mount --propagation private mount --make-rslave / fails: ${error//$'\n'/; }$unread"
  return 2
}

# Status 0 when the mount table lists a mount at the process's root, 1 when
# it lists none, 2 when it cannot be read. The kernel lists only the mounts
# that lie within the process's root, each at its place there (the fifth
# field): a normal root, a chroot whose root is bind-mounted onto itself and
# a root given by an overlay each have a mount at "/"; in a chroot into a
# plain folder the mount that holds the folder lies outside, and "/" has
# none.
root_is_mount_point() {
  [[ -r "$1" ]] || return 2
  awk '$5 == "/" { found = 1 } END { exit found ? 0 : 1 }' "$1"
}

up() {
  local client_mtu=1500 server_mtu=1500 dns=1
  local -a records=()
  while (($#)); do
    case "$1" in
      --client-mtu) valid_mtu "${2:-}"; client_mtu="$2"; shift 2 ;;
      --server-mtu) valid_mtu "${2:-}"; server_mtu="$2"; shift 2 ;;
      --record)
        [[ "${2:-}" =~ ^[A-Za-z0-9.-]+=[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
          die "bad record \"${2:-}\" (NAME=ADDRESS)"
        records+=("$2")
        shift 2
        ;;
      --no-dns) dns=0; shift ;;
      *) die "unknown option \"$1\"" ;;
    esac
  done
  local client router server
  client="$(space client)" router="$(space router)" server="$(space server)"
  for ns in "$client" "$router" "$server"; do
    [[ -e "/var/run/netns/$ns" ]] && die "lab $LAB is up already (lab.sh down first)"
  done
  local missing
  missing="$(shortfall)" || die "$missing"
  # Whatever stops the build half-way (a failed command, a link that does
  # not come up) removes what was built.
  trap 'down >/dev/null 2>&1' EXIT
  mkdir -p -m 0700 "$STATE"
  for ns in "$client" "$router" "$server"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
  done
  link_pair "$client" client0 "$CLIENT_ADDRESS/24" "$router" router0 "$ROUTER_CLIENT_ADDRESS/24" "$client_mtu"
  link_pair "$router" router1 "$ROUTER_SERVER_ADDRESS/24" "$server" server0 "$SERVER_ADDRESS/24" "$server_mtu"
  ip netns exec "$router" sh -c "echo 1 >/proc/sys/net/ipv4/ip_forward"
  ip -n "$client" route add default via "$ROUTER_CLIENT_ADDRESS" dev client0
  ip -n "$server" route add default via "$ROUTER_SERVER_ADDRESS" dev server0
  mkdir -p "/etc/netns/$client"
  echo "nameserver $ROUTER_CLIENT_ADDRESS" >"/etc/netns/$client/resolv.conf"
  if ((dns)); then start_dns "$router" "${records[@]}"; fi
  trap - EXIT
}

# Stops what runs inside the lab (all of it was started in the lab) and
# removes the namespaces and the lab's files. Works on half-built labs and
# after a crash; a lab that is not there is no error.
down() {
  local role ns pid
  for role in client router server; do
    ns="$LAB-$role"
    if [[ -e "/var/run/netns/$ns" ]]; then
      for pid in $(ip netns pids "$ns" 2>/dev/null); do
        kill -KILL "$pid" 2>/dev/null || true
      done
      ip netns delete "$ns" || true
    fi
    rm -rf "/etc/netns/$ns"
  done
  rm -rf "$STATE"
}

run_in() {
  (($# >= 2)) || die "exec ROLE PROGRAM [ARGUMENT]..."
  local ns
  ns="$(space "$1")"
  shift
  exec ip netns exec "$ns" "$@"
}

tun() {
  (($# == 3)) || die "tun ROLE NAME ADDRESS/PREFIX"
  local ns
  ns="$(space "$1")"
  ip -n "$ns" tuntap add dev "$2" mode tun
  ip -n "$ns" addr add "$3" dev "$2"
  ip -n "$ns" link set "$2" up
}

command="${1:-}"
shift || true
# The question has its answer without root too: the try fails, saying why.
[[ "$command" == shortfall ]] || (($(id -u) == 0)) || die "needs root"
[[ "$LAB" =~ ^[A-Za-z0-9][A-Za-z0-9-]*$ ]] || die "bad lab name \"$LAB\""
case "$command" in
  up) up "$@" ;;
  down) down ;;
  exec) run_in "$@" ;;
  tun) tun "$@" ;;
  shortfall) shortfall "$@" ;;
  *) die "usage: lab.sh up|down|exec ROLE ...|tun ROLE NAME ADDRESS/PREFIX|shortfall [MOUNTINFO]" ;;
esac
