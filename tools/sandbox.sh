#!/usr/bin/env bash
# Runs Pelorin in a sandbox that cannot touch this machine's network: the
# routed lab's namespaces (testlab/lab.sh), pelorin-daemon in the client
# namespace with every path under a temporary root and the lab's veth as its
# physical network, and `pelorinctl status` every few seconds until Ctrl-C,
# which stops the daemon and removes the sandbox.
#
#   tools/sandbox.sh BUILD_DIR      (as root)
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:?usage: tools/sandbox.sh BUILD_DIR}" && pwd)"
export PELORIN_LAB="pel-sandbox-$$"
lab="$top/testlab/lab.sh"
root="$(mktemp -d /tmp/pelorin-sandbox-XXXXXX)"
socket="$root/run/pelorin/daemon.sock"
daemon_pid=""

finish() {
  trap - EXIT INT TERM
  if [[ -n "$daemon_pid" ]] && kill -0 "$daemon_pid" 2>/dev/null; then
    kill -TERM "$daemon_pid"
    wait "$daemon_pid" || true
  fi
  bash "$lab" down >/dev/null 2>&1 || true
  [[ -n "${PELORIN_SANDBOX_KEEP_LOG:-}" ]] && cp "$root/daemon.log" "$PELORIN_SANDBOX_KEEP_LOG"
  rm -rf "$root"
  echo "Sandbox removed."
}
trap finish EXIT INT TERM

if ((EUID != 0)); then
  echo "tools/sandbox.sh: run it as root (the sandbox is a set of network namespaces)" >&2
  exit 1
fi

bash "$lab" up >/dev/null
# Other users reach the socket's directory as on a real system.
chmod 0755 "$root"
bash "$lab" exec client "$build/bin/pelorin-daemon" --root "$root" --assume-physical client0 \
  2>"$root/daemon.log" &
daemon_pid=$!

for ((i = 0; i < 100; i++)); do
  [[ -S "$socket" ]] && break
  kill -0 "$daemon_pid" 2>/dev/null || {
    cat "$root/daemon.log" >&2
    exit 1
  }
  sleep 0.1
done

echo "Pelorin runs in the lab's client namespace ($PELORIN_LAB-client); log: $root/daemon.log"
echo "By hand: $build/bin/pelorinctl --socket $socket <command>. Ctrl-C stops it."
while kill -0 "$daemon_pid" 2>/dev/null; do
  echo "--- $(date +%T)"
  "$build/bin/pelorinctl" --socket "$socket" status || true
  sleep 3
done
