#!/usr/bin/env bash
# Runs Pelorin in a sandbox that cannot touch this machine's network: the
# routed lab's namespaces with a wireguard-go exit server and the fake
# openfortivpn (testlab/service_lab.sh), pelorin-daemon in the client
# namespace with every path under a temporary root and the lab's veth as its
# physical network; pelorin-agent in the same namespace, talking to that
# daemon's socket (a file under the root, which processes outside the
# namespace reach as well); pelorin-ui outside it, on $DISPLAY, or without a
# display on a private Xvfb whose screen is saved every few seconds as
# /tmp/pelorin-sandbox-XXXXXX.png beside the sandbox folder. The agent and the
# interface keep their home, settings and secrets under the sandbox root.
# The lab's exit and internal connection are the user's: written into the
# agent's profiles and secrets files as its own store writes them, pushed
# by the agent to the service, and switched on once the service has them.
# `pelorinctl status` every few seconds until Ctrl-C, which ends every
# process the script started (by pid) and removes the sandbox.
#
#   tools/sandbox.sh BUILD_DIR      (as root; with sudo, keep the display:
#                                    sudo --preserve-env=DISPLAY,XAUTHORITY)
#   tools/sandbox.sh BUILD_DIR --until-connected
#                                   stops by itself once both connections
#                                   are connected (exit 0), or after two
#                                   minutes without (exit 1); with the
#                                   interface, once its window shows both
#                                   connected: the interface runs as
#                                   pelorin-ui-watch, which writes the rows
#                                   its window shows and the window's
#                                   picture (kept as the last picture)
#   PELORIN_SANDBOX_NO_UI=1         only the service, without the interface;
#                                   the connections are set through
#                                   pelorinctl
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:?usage: tools/sandbox.sh BUILD_DIR [--until-connected]}" && pwd)"
until_connected=""
case "${2:-}" in
  "") ;;
  --until-connected) until_connected=1 ;;
  *)
    echo "usage: tools/sandbox.sh BUILD_DIR [--until-connected]" >&2
    exit 2
    ;;
esac
export PELORIN_LAB="pel-sandbox-$$"
lab="$top/testlab/lab.sh"
service_lab="$top/testlab/service_lab.sh"
root="$(mktemp -d /tmp/pelorin-sandbox-XXXXXX)"
socket="$root/run/pelorin/daemon.sock"
screenshot="$root.png"
ui_pid=""
agent_pid=""
xvfb_pid=""

# stop <pid>: ends one process this script started and waits for it.
stop() {
  local pid="$1"
  [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

finish() {
  trap - EXIT INT TERM
  # The interface first: its agent then sees its input close and ends;
  # one that does not is ended by its pid.
  stop "$ui_pid"
  if [[ -n "$agent_pid" ]] && kill -0 "$agent_pid" 2>/dev/null; then
    kill -TERM "$agent_pid" 2>/dev/null || true
  fi
  stop "$xvfb_pid"
  [[ -n "${PELORIN_SANDBOX_KEEP_LOG:-}" && -f "$root/daemon.log" ]] &&
    cp "$root/daemon.log" "$PELORIN_SANDBOX_KEEP_LOG"
  # The service, the exit server and the lab, then the folder.
  bash "$service_lab" stop "$root" >/dev/null 2>&1 || true
  rm -rf "$root"
  echo "Sandbox removed."
  [[ -f "$screenshot" ]] && echo "Last picture of the interface: $screenshot"
  return 0
}
trap finish EXIT INT TERM

if ((EUID != 0)); then
  echo "tools/sandbox.sh: run it as root (the sandbox is a set of network namespaces)" >&2
  exit 1
fi

if [[ -n "${PELORIN_SANDBOX_NO_UI:-}" ]]; then
  bash "$service_lab" start "$build" "$root"
else
  bash "$service_lab" start "$build" "$root" --no-profiles
fi
daemon_pid="$(cat "$root/lab/daemon.pid")"

# A private X server when there is no display: the first free display
# number from 90, a cookie of its own, no TCP; its screen lives in a file.
start_xvfb() {
  local number=90
  while [[ -e "/tmp/.X11-unix/X$number" || -e "/tmp/.X$number-lock" ]]; do
    number=$((number + 1))
  done
  mkdir -m 0700 "$root/xvfb"
  export XAUTHORITY="$root/xvfb/Xauthority"
  : >"$XAUTHORITY"
  xauth -q -f "$XAUTHORITY" add ":$number" . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
  Xvfb ":$number" -screen 0 1280x800x24 -fbdir "$root/xvfb" -auth "$XAUTHORITY" -nolisten tcp \
    2>"$root/xvfb.log" &
  xvfb_pid=$!
  for ((i = 0; i < 100; i++)); do
    [[ -S "/tmp/.X11-unix/X$number" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || {
      cat "$root/xvfb.log" >&2
      exit 1
    }
    sleep 0.1
  done
  export DISPLAY=":$number"
}

# pelorin-ui with pelorin-agent in the client namespace; the agent's files
# and the interface's settings live under the sandbox root.
start_ui() {
  local user="$root/user" program="$build/bin/pelorin-ui"
  mkdir -p "$user/home" "$user/config" "$user/cache" "$user/data" "$root/var/log/pelorin"
  mkdir -m 0700 "$user/runtime"
  bash "$service_lab" agent-files "$build" "$root" "$user/config/pelorin"
  if [[ -n "$until_connected" ]]; then
    program="$build/bin/pelorin-ui-watch"
    export PELORIN_WATCH_STATE="$root/window.json" PELORIN_WATCH_PICTURE="$screenshot"
  fi
  if [[ -z "${DISPLAY:-}" ]]; then
    start_xvfb
  else
    export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
  fi
  HOME="$user/home" XDG_CONFIG_HOME="$user/config" XDG_CACHE_HOME="$user/cache" \
    XDG_DATA_HOME="$user/data" XDG_RUNTIME_DIR="$user/runtime" \
    "$program" --show \
    --agent="$(command -v bash)" --agent-arg="$lab" --agent-arg=exec --agent-arg=client \
    --agent-arg="$build/bin/pelorin-agent" \
    --agent-arg=--daemon-socket --agent-arg="$socket" \
    --agent-arg=--profiles --agent-arg="$user/config/pelorin/profiles.json" \
    --agent-arg=--secrets-file --agent-arg="$user/config/pelorin/secrets.json" \
    --agent-arg=--log-dir --agent-arg="$root/var/log/pelorin" \
    2>"$root/ui.log" &
  ui_pid=$!
}

# Notes the agent's pid (the interface's child) and saves the private
# display's screen.
watch_ui() {
  if [[ -z "$agent_pid" ]]; then
    agent_pid="$(ps -o pid= --ppid "$ui_pid" 2>/dev/null | head -n 1 | tr -d ' ')" || true
  fi
  if [[ -z "$until_connected" && -n "$xvfb_pid" && -f "$root/xvfb/Xvfb_screen0" ]]; then
    python3 "$top/tools/xwd_to_png.py" "$root/xvfb/Xvfb_screen0" "$screenshot" || true
  fi
}

echo "Pelorin runs in the lab's client namespace ($PELORIN_LAB-client); log: $root/daemon.log"
echo "By hand: $build/bin/pelorinctl --socket $socket <command>. Ctrl-C stops it."
# Whether the window shows an exit and an internal connection, both
# connected (the rows pelorin-ui-watch read from the window's items);
# prints the rows.
window_shows_both() {
  python3 - "$root/window.json" <<'EOF'
import json, sys
try:
    with open(sys.argv[1], encoding="utf-8") as file:
        rows = json.load(file)["rows"]
except (OSError, ValueError, KeyError):
    print("The window shows no connections yet.")
    sys.exit(1)
for row in rows:
    print(f"  window: {row['title']} ({row['kind']}) — {row['subtitle']} [{row['tone']}]")
good = {row["kind"] for row in rows if row["tone"] == "good"}
sys.exit(0 if {"exit", "internal"} <= good else 1)
EOF
}

if [[ -z "${PELORIN_SANDBOX_NO_UI:-}" ]]; then
  start_ui
  echo "pelorin-ui runs on display $DISPLAY (log: $root/ui.log), its agent in the namespace."
  [[ -n "$xvfb_pid" || -n "$until_connected" ]] &&
    echo "The interface's screen is saved as $screenshot"
  bash "$service_lab" enable "$build" "$root"
  echo "The agent gave the service both connections; they are switched on."
fi
if [[ -n "$until_connected" ]]; then
  for ((i = 0; i < 60; i++)); do
    echo "--- $(date +%T)"
    if bash "$service_lab" connected "$build" "$root"; then
      if [[ -n "${PELORIN_SANDBOX_NO_UI:-}" ]]; then
        echo "Both connections are connected."
        exit 0
      fi
      if window_shows_both; then
        echo "Both connections are connected, and the window shows both connected."
        exit 0
      fi
    fi
    kill -0 "$daemon_pid" 2>/dev/null || break
    [[ -z "$ui_pid" ]] || watch_ui
    if [[ -n "$ui_pid" ]] && ! kill -0 "$ui_pid" 2>/dev/null; then
      echo "pelorin-ui has ended; its log:" >&2
      cat "$root/ui.log" >&2 || true
      exit 1
    fi
    sleep 2
  done
  echo "The connections did not both connect; the service's log:" >&2
  cat "$root/daemon.log" >&2 || true
  if [[ -z "${PELORIN_SANDBOX_NO_UI:-}" ]]; then
    window_shows_both >&2 || true
    echo "The interface's log:" >&2
    cat "$root/ui.log" >&2 || true
  fi
  exit 1
fi
while kill -0 "$daemon_pid" 2>/dev/null; do
  echo "--- $(date +%T)"
  "$build/bin/pelorinctl" --socket "$socket" status || true
  if [[ -n "$ui_pid" ]]; then
    if kill -0 "$ui_pid" 2>/dev/null; then
      watch_ui
    else
      echo "pelorin-ui has ended; its log:"
      cat "$root/ui.log" || true
      ui_pid=""
    fi
  fi
  sleep 3
done
