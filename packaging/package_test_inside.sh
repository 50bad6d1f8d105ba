#!/usr/bin/env bash
# The part of packaging/package_test.sh that runs chrooted into the overlay
# of the machine's root, in namespaces of its own (pid 1 of its process
# namespace is outside the chroot: every process started here ends with it).
#
#   package_test_inside.sh DEB VERSION FILE...   (FILE: what the package holds)
set -euo pipefail

deb="$1" version="$2"
shift 2
files=("$@")

fail() {
  echo "package test: $*" >&2
  for log in /tmp/daemon.log /tmp/ui.log; do
    if [[ -s "$log" ]]; then
      echo "--- $log" >&2
      cat "$log" >&2
    fi
  done
  exit 1
}

# wait_for <what> <command...>: waits up to 30 s for the command to succeed.
wait_for() {
  local what="$1" i
  shift
  for ((i = 0; i < 300; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  fail "$what did not happen within 30 s"
}

ip link set lo up
# The machine may already hold the package or the group: the test starts
# from neither, so that it sees the package create them.
if dpkg-query -W -f='${Status}' pelorin 2>/dev/null | grep -q installed; then
  dpkg --purge pelorin >/dev/null
fi
if getent group pelorin >/dev/null; then groupdel pelorin; fi

dpkg -i "$deb" >/tmp/dpkg.log 2>&1 || fail "dpkg -i failed: $(cat /tmp/dpkg.log)"

getent group pelorin >/dev/null || fail "the group pelorin was not created"
[[ -d /run/pelorin ]] || fail "the socket folder /run/pelorin was not created"
[[ -L /etc/systemd/system/multi-user.target.wants/pelorin-daemon.service ]] ||
  fail "the service was not enabled"
verify="$(systemd-analyze verify /usr/lib/systemd/system/pelorin-daemon.service \
  /usr/lib/systemd/system/pelorin-daemon-cleanup.service 2>&1)" ||
  fail "systemd-analyze verify refuses the units: $verify"
[[ -z "$verify" ]] || fail "systemd-analyze verify warns: $verify"
for file in "${files[@]}"; do
  [[ -e "/$file" ]] || fail "/$file was not installed"
done
pelorinctl help | grep -q '^Использование: pelorinctl' || fail "pelorinctl help does not run"
[[ "$(pelorin-ui --version)" == "pelorin-ui $version" ]] || fail "pelorin-ui --version does not run"
[[ "$(/usr/lib/pelorin/pelorin-agent --version)" == *"$version"* ]] ||
  fail "pelorin-agent --version does not run"
for licence in /usr/share/doc/pelorin/licenses/*; do
  [[ -s "$licence" ]] || fail "$licence is empty"
done
[[ "$(find /usr/share/doc/pelorin/licenses -type f | wc -l)" -ge 10 ]] ||
  fail "the licences folder lacks files"
desktop-file-validate /usr/share/applications/pelorin.desktop ||
  fail "the menu entry does not pass desktop-file-validate"

# The installed service in this network namespace, with its default paths
# (all inside the overlay), then the interface with no option: it must
# start /usr/lib/pelorin/pelorin-agent, and that agent reach the service.
/usr/lib/pelorin/pelorin-daemon 2>/tmp/daemon.log &
daemon_pid=$!
wait_for "the service's start" pelorinctl hello >/dev/null 2>&1
install -d -m 0700 /tmp/home /tmp/runtime
HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/runtime QT_QPA_PLATFORM=offscreen pelorin-ui --show \
  2>/tmp/ui.log &
ui_pid=$!

agent_pid=""
agent_started() {
  local child
  for child in $(ps -o pid= --ppid "$ui_pid" 2>/dev/null); do
    if [[ "$(readlink "/proc/$child/exe" 2>/dev/null)" == /usr/lib/pelorin/pelorin-agent ]]; then
      agent_pid="$child"
      return 0
    fi
  done
  kill -0 "$ui_pid" 2>/dev/null || fail "pelorin-ui ended"
  return 1
}
wait_for "pelorin-ui starting /usr/lib/pelorin/pelorin-agent" agent_started
# A stream socket of the agent whose peer belongs to the service.
agent_reaches_service() {
  local sockets peer
  sockets="$(ss -xpn 2>/dev/null)"
  # shellcheck disable=SC2013 # inode numbers, one a word
  for peer in $(awk -v pid="pid=$agent_pid," '$0 ~ pid {print $8}' <<<"$sockets"); do
    awk -v inode="$peer" -v pid="pid=$daemon_pid," '$6 == inode && $0 ~ pid {found = 1}
      END {exit !found}' <<<"$sockets" && return 0
  done
  return 1
}
wait_for "the agent's connection to the service" agent_reaches_service
kill -TERM "$ui_pid"
wait "$ui_pid" || true
kill -TERM "$daemon_pid"
wait "$daemon_pid" || true

dpkg --purge pelorin >/tmp/dpkg.log 2>&1 || fail "dpkg --purge failed: $(cat /tmp/dpkg.log)"
for file in "${files[@]}"; do
  [[ ! -e "/$file" && ! -L "/$file" ]] || fail "/$file is left after dpkg --purge"
done
for folder in /usr/lib/pelorin /usr/share/doc/pelorin /var/lib/pelorin /var/log/pelorin \
  /run/pelorin /etc/systemd/system/multi-user.target.wants/pelorin-daemon.service; do
  [[ ! -e "$folder" && ! -L "$folder" ]] || fail "$folder is left after dpkg --purge"
done
