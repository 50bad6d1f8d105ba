# shellcheck shell=bash
# shellcheck disable=SC2154  # $scratch, $machine and $script: set by the script that sources this
# The booted Debian 12 container that record-real-tools.sh and
# check-ipv6-set-ups.sh run their cases in: a root with systemd,
# systemd-resolved, dbus and network-manager (built once by debootstrap into
# $scratch/root and kept for the next run; remove it to start afresh),
# booted with systemd-nspawn -b --private-network, so that its network
# namespace is its own. Sourced by those scripts, which set $scratch (where
# the root and the boot log live), $machine (the container's name) and
# $script (their own name, for messages). Nothing runs on the computer
# itself: systemd-resolved and NetworkManager start only inside the
# container.

root="$scratch/root"
mirror="${PELORIN_DEBIAN_MIRROR:-http://deb.debian.org/debian}"

# Root, the tools, the root folder built and set to what every run starts
# from: NetworkManager leaves the links named eth* and nd* alone (they stand
# for links that ifupdown, systemd-networkd or the user configures) and
# manages nm*; systemd-networkd is off unless a case starts it; no
# connection of an earlier run is left.
prepare_container() {
  if ((EUID != 0)); then
    echo "$script: run it as root" >&2
    exit 1
  fi
  local tool
  for tool in debootstrap systemd-nspawn nsenter python3; do
    command -v "$tool" >/dev/null || {
      echo "$script: $tool is missing (apt-get install debootstrap systemd-container)" >&2
      exit 1
    }
  done
  mkdir -p "$scratch"
  # A minimal Debian 12 with the programs the cases run. The packages
  # install with a policy-rc.d that refuses every start (the chroot has no
  # running systemd anyway).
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
  echo "$machine" >"$root/etc/hostname"
  mkdir -p "$root/etc/NetworkManager/conf.d"
  printf '[keyfile]\nunmanaged-devices=interface-name:eth*;interface-name:nd*\n' \
    >"$root/etc/NetworkManager/conf.d/90-pelorin-lab.conf"
  rm -f "$root"/etc/NetworkManager/system-connections/lab-* "$root"/etc/systemd/network/*-lab-*.network
  rm -rf "$root/etc/systemd/resolved.conf.d"
  chroot "$root" systemctl disable --quiet systemd-networkd.service systemd-networkd.socket 2>/dev/null || true
  chroot "$root" systemctl enable --quiet systemd-resolved.service NetworkManager.service
}

# Boots the container and waits until its systemd runs, with
# systemd-resolved up; its leader's process id is then in $leader. The
# container shuts down when the caller exits. The computer here may run no
# systemd of its own: the container registers with no machined and asks for
# no scope of its own.
boot_container() {
  systemd-nspawn -b --register=no --keep-unit --private-network --console=passive \
    -D "$root" -M "$machine" >"$scratch/boot.log" 2>&1 &
  nspawn=$!
  trap stop_container EXIT
  leader=""
  local state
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
    echo "$script: the container did not come up; see $scratch/boot.log" >&2
    exit 1
  fi
}

stop_container() {
  kill -TERM "$nspawn" 2>/dev/null || true
  wait "$nspawn" 2>/dev/null || true
}
