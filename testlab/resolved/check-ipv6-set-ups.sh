#!/usr/bin/env bash
# Checks, against the real systemd-networkd and NetworkManager of Debian 12,
# that a link's static IPv6 set-up is all back after the service switched
# the link's IPv6 off and on as a running exit does, and shows what each
# manager brings back by itself without the service. Boots the container of
# record-real-tools.sh (real-tools-container.sh), runs the cases of
# check_ipv6_set_ups.py in it with BUILD's pelorin-lab-ipv6-switch, and
# writes the listings ip gave of the managers' links as fixtures for the
# reading's test (platform-linux/network/testdata/ipv6-networkd.*.json,
# ipv6-networkmanager.*.json, ipv6-ip.*.json). CI never runs this script.
#
#   testlab/resolved/check-ipv6-set-ups.sh BUILD [SCRATCH]    as root, on Debian 12
#
# BUILD is a build folder (its bin/pelorin-lab-ipv6-switch); SCRATCH as for
# record-real-tools.sh. Exit status 0 when every set-up came back.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/../.." && pwd)"
program="$(realpath -e "${1:?usage: check-ipv6-set-ups.sh BUILD [SCRATCH]}/bin/pelorin-lab-ipv6-switch")"
scratch="${2:-/var/tmp/pelorin-real-tools}"
machine="pelorin-real-tools"
script="check-ipv6-set-ups.sh"

# shellcheck source=real-tools-container.sh
source "$here/real-tools-container.sh"
prepare_container
boot_container

python3 "$here/check_ipv6_set_ups.py" --leader "$leader" --program "$program" \
  --fixtures "$top/platform-linux/network/testdata"
