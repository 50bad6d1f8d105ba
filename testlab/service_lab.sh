#!/bin/bash
# The whole service in the routed lab, with both kinds of connection: the
# lab's namespaces (lab.sh), a wireguard-go exit server with its DNS in the
# server namespace (exit_server.sh), and pelorin-daemon in the client
# namespace under a root directory of its own, with the lab's veth as its
# physical network. The daemon runs through pelorin-lab-launch with a private
# /run (wireguard-go's control sockets), a /dev/ppp of its own (the kernel
# here may have no PPP; the fake openfortivpn needs only a tun), a
# resolv.conf that names systemd-resolved's stub as a desktop's does, and a
# fake resolvectl whose state stands for systemd-resolved's DNS records. Its
# openfortivpn is the fake one. The exit and the internal profile are set
# through pelorinctl (`request -` with the output of pelorin-lab-profiles)
# and switched on.
#
#   service_lab.sh start BUILD_DIR ROOT [--no-profiles]
#                                          (as root) brings it all up; ROOT is
#                                          an empty folder that the lab owns;
#                                          with --no-profiles the service
#                                          starts with no connections
#   service_lab.sh agent-files BUILD_DIR ROOT FOLDER
#                                          writes both connections as a
#                                          user's agent keeps them:
#                                          FOLDER/profiles.json and
#                                          FOLDER/secrets.json
#   service_lab.sh enable BUILD_DIR ROOT   once the service knows both
#                                          connections (an agent pushed
#                                          them), switches both on
#   service_lab.sh connected BUILD_DIR ROOT   prints `pelorinctl status`;
#                                          exit 0 when both are connected
#   service_lab.sh stop ROOT              stops what start started (by pid),
#                                          removes the lab and ROOT
#
# The lab's name is $PELORIN_LAB at start (kept in ROOT for stop). The
# daemon's pid is in ROOT/lab/daemon.pid, its log ROOT/daemon.log; the
# socket is ROOT/run/pelorin/daemon.sock. The exit as a WireGuard text that
# the exit server accepts is ROOT/lab/client.conf.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly EXIT_ID=11111111-2222-4333-8444-555555555555
readonly INTERNAL_ID=22222222-3333-4444-8555-666666666666
readonly SERVER=198.51.100.2

die() {
  echo "service_lab.sh: $*" >&2
  exit 2
}

# stop_pid <pid>: ends one process that start started and waits for it.
stop_pid() {
  local pid="$1" i
  [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

start() {
  local build root profiles=1
  build="$(cd "${1:?start BUILD_DIR ROOT}" && pwd)"
  root="${2:?start BUILD_DIR ROOT}"
  case "${3:-}" in
    "") ;;
    --no-profiles) profiles="" ;;
    *) die "start BUILD_DIR ROOT [--no-profiles]" ;;
  esac
  [[ -d "$root" && -z "$(ls -A "$root")" ]] || die "$root is no empty folder"
  local lab="$root/lab"
  mkdir -m 0700 "$lab"
  echo "${PELORIN_LAB:-pel-lab}" >"$lab/name"
  bash "$here/lab.sh" up >/dev/null

  # Keys of the exit server and of the client.
  (umask 077 && wg genkey >"$lab/server.key" && wg genkey >"$lab/client.key")
  local server_public client_public
  server_public="$(wg pubkey <"$lab/server.key")"
  client_public="$(wg pubkey <"$lab/client.key")"
  echo "$server_public" >"$lab/server.pub"
  (umask 077 && printf '%s\n' "[Interface]" "PrivateKey = $(cat "$lab/client.key")" \
    "Address = 10.66.66.2/32" "DNS = 10.66.66.1" "" "[Peer]" "PublicKey = $server_public" \
    "AllowedIPs = 0.0.0.0/0" "Endpoint = $SERVER:51820" >"$lab/client.conf")
  bash "$here/lab.sh" exec server "$build/bin/pelorin-lab-launch" --private /run -- \
    bash "$here/exit_server.sh" "$lab/server.key" "$client_public" "$lab" \
    >"$lab/exit-server.out" 2>&1 &
  echo $! >"$lab/exit-server.pid"

  # The fake openfortivpn where the service looks for its own, and the fake
  # resolvectl with the links the service will name.
  install -d -m 0755 "$root/usr/lib/pelorin" "$lab/resolved" "$lab/tools"
  install -m 0755 "$build/bin/fake-openfortivpn" "$root/usr/lib/pelorin/openfortivpn"
  install -m 0755 "$here/fakes/fake_system_tool.py" "$lab/resolved/resolvectl"
  echo "[]" >"$lab/resolved/rules.json"
  local link links=""
  for link in 2:client0:'["192.0.2.1"]':true 9:ppp0:'[]':null 10:pelorin-wg:'[]':null; do
    IFS=: read -r index name dns route <<<"$link"
    links+="${links:+,}{\"index\": $index, \"name\": \"$name\", \"dns\": $dns, \"domains\": [],"
    links+=" \"defaultRoute\": $route, \"configured\": {\"dns\": $dns, \"domains\": [],"
    links+=" \"defaultRoute\": $route}}"
  done
  echo "{\"links\": [$links]}" >"$lab/resolved/state.json"
  printf '#!/bin/sh\nexec %q "$@"\n' "$lab/resolved/resolvectl" >"$lab/tools/resolvectl"
  chmod 0755 "$lab/tools/resolvectl"
  printf 'nameserver 127.0.0.53\noptions edns0 trust-ad\nsearch .\n' >"$lab/resolv.conf"

  # Other users reach the socket's directory as on a real system.
  chmod 0755 "$root"
  bash "$here/lab.sh" exec client "$build/bin/pelorin-lab-launch" --device ppp --private /run \
    --bind "$lab/resolv.conf=/etc/resolv.conf" --tools "$lab/tools" -- \
    "$build/bin/pelorin-daemon" --root "$root" --assume-physical client0 2>"$root/daemon.log" &
  local daemon_pid=$!
  echo "$daemon_pid" >"$lab/daemon.pid"

  local socket="$root/run/pelorin/daemon.sock" i
  for ((i = 0; i < 300; i++)); do
    grep -q "exit server ready" "$lab/exit-server.out" 2>/dev/null &&
      "$build/bin/pelorinctl" --socket "$socket" hello >/dev/null 2>&1 && break
    kill -0 "$daemon_pid" 2>/dev/null || die "the service ended: $(cat "$root/daemon.log")"
    sleep 0.1
  done
  ((i < 300)) || die "the service or the exit server did not start"

  [[ -n "$profiles" ]] || return 0
  lab_profiles "$build" "$root" | "$build/bin/pelorinctl" --socket "$socket" request - >/dev/null
  "$build/bin/pelorinctl" --socket "$socket" enable "$EXIT_ID" >/dev/null
  "$build/bin/pelorinctl" --socket "$socket" enable "$INTERNAL_ID" >/dev/null
}

# lab_profiles BUILD_DIR ROOT [ARGUMENT...]: pelorin-lab-profiles for this
# lab, its secrets on standard input.
lab_profiles() {
  local build="$1" root="$2"
  shift 2
  printf '%s\nlab-password\n' "$(cat "$root/lab/client.key")" |
    "$build/bin/pelorin-lab-profiles" --endpoint "$SERVER" --server-key "$(cat "$root/lab/server.pub")" \
      --gateway "$SERVER" "$@"
}

agent_files() {
  local build="${1:?agent-files BUILD_DIR ROOT FOLDER}" root="${2:?agent-files BUILD_DIR ROOT FOLDER}"
  local folder="${3:?agent-files BUILD_DIR ROOT FOLDER}"
  lab_profiles "$build" "$root" --agent-files "$folder"
}

enable() {
  local build="${1:?enable BUILD_DIR ROOT}" root="${2:?enable BUILD_DIR ROOT}" status i
  local socket="$root/run/pelorin/daemon.sock"
  for ((i = 0; i < 600; i++)); do
    status="$("$build/bin/pelorinctl" --socket "$socket" status 2>&1)" || true
    grep -q "^  $EXIT_ID " <<<"$status" && grep -q "^  $INTERNAL_ID " <<<"$status" && break
    sleep 0.1
  done
  ((i < 600)) || die "the service never received both connections: $status"
  "$build/bin/pelorinctl" --socket "$socket" enable "$EXIT_ID" >/dev/null
  "$build/bin/pelorinctl" --socket "$socket" enable "$INTERNAL_ID" >/dev/null
}

connected() {
  local build="${1:?connected BUILD_DIR ROOT}" root="${2:?connected BUILD_DIR ROOT}" status
  status="$("$build/bin/pelorinctl" --socket "$root/run/pelorin/daemon.sock" status)" || {
    echo "$status"
    return 1
  }
  echo "$status"
  grep -q "^  $EXIT_ID выход — connected" <<<"$status" &&
    grep -q "^  $INTERNAL_ID внутренний — connected" <<<"$status"
}

stop() {
  local root="${1:?stop ROOT}"
  local lab="$root/lab"
  [[ -d "$lab" ]] || return 0
  # The service first: it takes its tunnels down while the exit server is
  # still there.
  [[ -f "$lab/daemon.pid" ]] && stop_pid "$(cat "$lab/daemon.pid")"
  [[ -f "$lab/exit-server.pid" ]] && stop_pid "$(cat "$lab/exit-server.pid")"
  PELORIN_LAB="$(cat "$lab/name")" bash "$here/lab.sh" down >/dev/null 2>&1 || true
  rm -rf "$root"
}

(($(id -u) == 0)) || die "needs root"
command="${1:-}"
shift || true
case "$command" in
  start) start "$@" ;;
  agent-files) agent_files "$@" ;;
  enable) enable "$@" ;;
  connected) connected "$@" ;;
  stop) stop "$@" ;;
  *) die "usage: service_lab.sh start|agent-files|enable|connected|stop (see its head)" ;;
esac
