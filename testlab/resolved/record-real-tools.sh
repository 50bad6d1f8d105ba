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
machine="pelorin-real-tools"
script="record-real-tools.sh"
fixture="$top/testlab/testdata/real_resolvectl_nmcli.json"

# shellcheck source=real-tools-container.sh
source "$here/real-tools-container.sh"
prepare_container
boot_container

python3 "$here/record_real_tools.py" --leader "$leader" --output "$fixture"
echo "Recorded: $fixture"
