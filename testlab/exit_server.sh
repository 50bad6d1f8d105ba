#!/bin/bash
# A WireGuard exit server for the routed lab: wireguard-go on wg-lab-exit
# (10.66.66.1/24, port 51820) with one peer, the client's key at
# 10.66.66.2/32, and dnsmasq on 10.66.66.1 answering from its own records
# only (echo.lab.test is 10.66.66.1, every other name does not exist;
# nothing is forwarded). Runs in the
# foreground until SIGTERM or SIGINT, then ends the two programs it started
# (by pid) and leaves.
#
# Run it in the lab's server namespace with a private /run, where
# wireguard-go keeps its control socket:
#   lab.sh exec server pelorin-lab-launch --private /run -- \
#     bash testlab/exit_server.sh PRIVATE_KEY_FILE CLIENT_PUBLIC_KEY LOG_DIR
set -euo pipefail

readonly INTERFACE=wg-lab-exit
readonly ADDRESS=10.66.66.1
key_file="${1:?usage: exit_server.sh PRIVATE_KEY_FILE CLIENT_PUBLIC_KEY LOG_DIR}"
client_key="${2:?usage: exit_server.sh PRIVATE_KEY_FILE CLIENT_PUBLIC_KEY LOG_DIR}"
logs="${3:?usage: exit_server.sh PRIVATE_KEY_FILE CLIENT_PUBLIC_KEY LOG_DIR}"
wg_pid=""
dns_pid=""

finish() {
  trap - EXIT INT TERM
  local pid
  for pid in $dns_pid $wg_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap finish EXIT
trap 'exit 0' INT TERM

WG_PROCESS_FOREGROUND=1 wireguard-go -f "$INTERFACE" >"$logs/exit-server.log" 2>&1 &
wg_pid=$!
# Ready when its control socket takes a connection: wireguard-go binds it a
# moment before it listens, and `wg` that finds it refusing removes it as a
# dead one's.
for ((i = 0; i < 250; i++)); do
  socat -u /dev/null "UNIX-CONNECT:/var/run/wireguard/$INTERFACE.sock" 2>/dev/null && break
  kill -0 "$wg_pid" 2>/dev/null || {
    cat "$logs/exit-server.log" >&2
    exit 1
  }
  sleep 0.02
done
wg set "$INTERFACE" listen-port 51820 private-key "$key_file" \
  peer "$client_key" allowed-ips 10.66.66.2/32
ip addr add "$ADDRESS/24" dev "$INTERFACE"
ip link set "$INTERFACE" up

dnsmasq --conf-file=/dev/null --no-hosts --no-resolv --no-poll --bind-interfaces \
  --listen-address="$ADDRESS" --port=53 --local=/#/ --local=/lab.test/ \
  --host-record="echo.lab.test,$ADDRESS" --keep-in-foreground --pid-file= \
  --log-facility="$logs/exit-dns.log" --log-queries --user=root &
dns_pid=$!
echo "exit server ready"
while kill -0 "$wg_pid" 2>/dev/null; do
  sleep 0.5 &
  wait $! || true
done
