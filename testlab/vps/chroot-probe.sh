#!/bin/bash
# Run inside a scratch root (scratch-chroot.sh): makes the sandbox there in
# a network namespace of its own, then asks from inside the sandbox whether
# it sees the chroot's root (its marker) with the sandbox's overlays over it
# (the stub folder's marker). Only then does it write, a marker into /etc,
# which must land in the sandbox's upper folder; seen from anywhere else
# (the computer's own root) it writes nothing, so the probe is harmless
# whichever root the sandbox enters.
#
#   chroot-probe.sh <vps-sandbox.sh> <netns name>
set -u
script=${1:?usage}
netns=${2:?usage}
[ -e /pelorin-scratch-root ] || { echo "chroot-probe: not in a scratch root" >&2; exit 2; }
ip netns add "$netns" || exit 1
trap 'bash "$script" destroy /tmp/vps; ip netns del "$netns"' EXIT
bash "$script" create /tmp/vps "$netns" || exit 1
bash "$script" run /tmp/vps /bin/sh -c '
  if [ -e /pelorin-scratch-root ] &&
     [ "$(cat /usr/local/etc/vps-sandbox-stub-dir)" = /tmp/vps/stub ]; then
    echo probe >/etc/pelorin-sandbox-probe && echo "view: chroot with overlays"
  elif [ -e /pelorin-scratch-root ]; then
    echo "view: chroot without overlays"
  else
    echo "view: outside the chroot"
  fi
  echo "systemctl: $(command -v systemctl)"'
echo "upper: $(cat /tmp/vps/upper/etc/pelorin-sandbox-probe 2>/dev/null)"
echo "chroot /etc: $(cat /etc/pelorin-sandbox-probe 2>/dev/null)"
