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

# Calls of systemctl and deb-systemd-invoke are noted: the scripts reload
# systemd and start or stop the service only where systemd runs (the folder
# /run/systemd/system exists), which the second half of the test pretends.
# systemctl itself still runs (deb-systemd-helper enables units through it);
# deb-systemd-invoke, which would start the service, only notes.
install -d /usr/local/sbin
printf '#!/bin/sh\necho "systemctl $*" >>/tmp/systemd-calls\nexec /usr/bin/systemctl "$@"\n' \
  >/usr/local/sbin/systemctl
printf '#!/bin/sh\necho "deb-systemd-invoke $*" >>/tmp/systemd-calls\n' \
  >/usr/local/sbin/deb-systemd-invoke
chmod 0755 /usr/local/sbin/systemctl /usr/local/sbin/deb-systemd-invoke
export PATH="/usr/local/sbin:$PATH"
: >/tmp/systemd-calls
# called <line>: the stand-ins were called so, since the last forget_calls.
called() {
  grep -qxF "$1" /tmp/systemd-calls || fail "no call \"$1\"; the calls: $(cat /tmp/systemd-calls)"
}
forget_calls() { : >/tmp/systemd-calls; }

dpkg_run() {
  "$@" >/tmp/dpkg.log 2>&1 || fail "$* failed: $(cat /tmp/dpkg.log)"
}

dpkg_run dpkg -i "$deb"
if grep -qE 'daemon-reload|^deb-systemd-invoke' /tmp/systemd-calls; then
  fail "without systemd the scripts call: $(cat /tmp/systemd-calls)"
fi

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
[[ "$(stat -c %a /usr/lib/pelorin/pin)" == 700 ]] || fail "/usr/lib/pelorin/pin is not a folder of mode 0700"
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

# Where systemd runs: an upgrade reloads it and restarts the service; a
# removal stops it and the cleanup takes away what a run left (here its
# WireGuard interface, in this test's own network namespace).
install -d /run/systemd/system
dpkg_run dpkg -i "$deb"
called "systemctl --system daemon-reload"
called "deb-systemd-invoke restart pelorin-daemon.service"
forget_calls
ip link add pelorin-wg type veth peer name pelorin-wg-end
dpkg_run dpkg --remove pelorin
called "deb-systemd-invoke stop pelorin-daemon.service pelorin-daemon-cleanup.service"
called "systemctl --system daemon-reload"
if ip link show pelorin-wg >/dev/null 2>&1; then fail "the removal did not run the service's cleanup"; fi

# purged_entirely: nothing of the package, its state or logs is left.
purged_entirely() {
  local file folder
  for file in "${files[@]}"; do
    [[ ! -e "/$file" && ! -L "/$file" ]] || fail "/$file is left after dpkg --purge"
  done
  for folder in /usr/lib/pelorin /usr/share/doc/pelorin /var/lib/pelorin /var/log/pelorin \
    /run/pelorin /etc/systemd/system/multi-user.target.wants/pelorin-daemon.service \
    /etc/systemd/system/pelorin-daemon.service; do
    [[ ! -e "$folder" && ! -L "$folder" ]] || fail "$folder is left after dpkg --purge"
  done
}
dpkg_run dpkg --purge pelorin
purged_entirely

# A first install where systemd runs starts the service.
forget_calls
dpkg_run dpkg -i "$deb"
called "systemctl --system daemon-reload"
called "deb-systemd-invoke start pelorin-daemon.service"
dpkg_run dpkg --purge pelorin
purged_entirely
rm -r /run/systemd/system
