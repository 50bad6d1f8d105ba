#!/usr/bin/env bash
# Records what the real resolvectl and nmcli answer, for the stand-in
# (testlab/fakes/fake_system_tool.py) to be checked against: builds a Debian
# 12 root with systemd, systemd-resolved, dbus and network-manager, boots it
# as a container with a network of its own (systemd-nspawn -b
# --private-network), runs the cases of record_real_tools.py inside it (veth
# pairs stand for the links; their other ends live in a namespace of the
# container) and writes what each command printed and returned, with the
# commands that made each case's state, to
# testlab/testdata/real_resolvectl_nmcli.json. The stand-in's test replays
# the file; CI never runs this script.
#
#   testlab/resolved/record-real-tools.sh [SCRATCH]    as root, on Debian 12
#
# SCRATCH (default /var/tmp/pelorin-real-tools) holds the container's root,
# built once by debootstrap and kept for the next run (remove it to start
# afresh), and the container's boot log. Nothing runs on the computer
# itself: systemd-resolved and NetworkManager start only inside the
# container, whose network namespace is its own, and the container is shut
# down at the end.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/../.." && pwd)"
scratch="${1:-/var/tmp/pelorin-real-tools}"
root="$scratch/root"
machine="pelorin-real-tools"
mirror="${PELORIN_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
fixture="$top/testlab/testdata/real_resolvectl_nmcli.json"

if ((EUID != 0)); then
  echo "record-real-tools.sh: run it as root" >&2
  exit 1
fi
for tool in debootstrap systemd-nspawn nsenter python3; do
  command -v "$tool" >/dev/null || {
    echo "record-real-tools.sh: $tool is missing (apt-get install debootstrap systemd-container)" >&2
    exit 1
  }
done
mkdir -p "$scratch"

# The root: a minimal Debian 12 with the programs whose answers are
# recorded. The packages install with a policy-rc.d that refuses every
# start (the chroot has no running systemd anyway).
if [[ ! -x "$root/usr/bin/resolvectl" || ! -x "$root/usr/bin/nmcli" ]]; then
  rm -rf "$root"
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,iproute2,libpam-systemd \
    bookworm "$root" "$mirror"
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 0755 "$root/usr/sbin/policy-rc.d"
  chroot "$root" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends systemd-resolved network-manager
  rm -f "$root/usr/sbin/policy-rc.d"
fi

# What every run starts from: NetworkManager leaves the links named eth*
# and nd* alone (they stand for links that ifupdown, systemd-networkd or
# the user configures) and manages nm*; systemd-networkd is off unless a
# case starts it; no connection of an earlier run is left.
echo "$machine" >"$root/etc/hostname"
mkdir -p "$root/etc/NetworkManager/conf.d"
printf '[keyfile]\nunmanaged-devices=interface-name:eth*;interface-name:nd*\n' \
  >"$root/etc/NetworkManager/conf.d/90-pelorin-lab.conf"
rm -f "$root"/etc/NetworkManager/system-connections/lab-* "$root"/etc/systemd/network/*-lab-*.network
rm -rf "$root/etc/systemd/resolved.conf.d"
chroot "$root" systemctl disable --quiet systemd-networkd.service systemd-networkd.socket 2>/dev/null || true
chroot "$root" systemctl enable --quiet systemd-resolved.service NetworkManager.service

# Boot. The computer here may run no systemd of its own: the container
# registers with no machined and asks for no scope of its own.
systemd-nspawn -b --register=no --keep-unit --private-network --console=passive \
  -D "$root" -M "$machine" >"$scratch/boot.log" 2>&1 &
nspawn=$!
stop_container() {
  kill -TERM "$nspawn" 2>/dev/null || true
  wait "$nspawn" 2>/dev/null || true
}
trap stop_container EXIT

leader=""
for _ in $(seq 1 100); do
  leader="$(awk '{ print $1 }' "/proc/$nspawn/task/$nspawn/children" 2>/dev/null)"
  if [[ -n "$leader" ]] &&
    state="$(nsenter -t "$leader" -a systemctl is-system-running 2>/dev/null)" &&
    [[ "$state" == running || "$state" == degraded ]]; then
    break
  fi
  sleep 0.3
done
if [[ -z "$leader" ]] || ! nsenter -t "$leader" -a systemctl is-active --quiet systemd-resolved; then
  echo "record-real-tools.sh: the container did not come up; see $scratch/boot.log" >&2
  exit 1
fi

python3 "$here/record_real_tools.py" --leader "$leader" --output "$fixture"
echo "Recorded: $fixture"
