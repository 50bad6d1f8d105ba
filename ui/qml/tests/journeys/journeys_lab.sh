#!/bin/bash
# The journeys' lab, brought up once for all of them (CTest's fixture): the
# service in the routed lab's client namespace with no connections
# (testlab/service_lab.sh), under a private folder of the system's temporary
# folder (/tmp/pelorin-j.XXXXXX), so that the service's socket path stays
# short however deep the build folder lies (a Unix socket's path holds at
# most 107 bytes). LINK, in the build folder, is a link to that folder; the
# journeys find LINK in $PELORIN_JOURNEY_LAB and follow it. Without root it
# does nothing: the journeys then skip, or fail in CI, by the tests' rule;
# nor where the computer's set-up keeps the lab out (testlab/lab.sh
# shortfall), and they skip; any other failure of the lab fails them.
#
#   journeys_lab.sh up BUILD_DIR LINK
#   journeys_lab.sh check LINK     exit 0 when the lab LINK leads to is in a
#                                  private temporary folder where the
#                                  service's longest socket path fits
#   journeys_lab.sh down LINK
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
service_lab="$here/../../../../testlab/service_lab.sh"
# The lab is named after LINK (not the folder it leads to), so that the
# journeys of two builds on one computer (two checkouts, a developer's run
# beside CI's) each have their own.
lab_name() {
  echo "pel-j-$(realpath -ms "$1" | md5sum | cut -c1-8)"
}

# stop_lab LINK: stops the lab LINK leads to and removes its folder and LINK.
stop_lab() {
  local link="$1" root
  if [[ -L "$link" ]]; then
    root="$(readlink "$link")"
    case "$root" in
      "$temporary"/pelorin-j.*)
        bash "$service_lab" stop "$root"
        rm -rf "$root"
        ;;
    esac
    rm -f "$link"
  elif [[ -e "$link" ]]; then
    # An older build's lab folder, in the build folder itself.
    bash "$service_lab" stop "$link"
  fi
}

if (($(id -u) != 0)); then
  echo "journeys_lab.sh: not root, no lab: the journeys skip (or fail in CI)"
  exit 0
fi
# Where the machine's set-up cannot hold the lab (a chroot into a plain
# folder), the journeys skip and say why; where the lab's namespaces fail for
# any other cause, bringing it up fails with the error.
shortfall=0
missing="$(bash "$here/../../../../testlab/lab.sh" shortfall)" || shortfall=$?
if ((shortfall == 1)); then
  echo "journeys_lab.sh: no lab here, the journeys skip: $missing"
  exit 0
elif ((shortfall != 0)) && [[ "${1:-}" == up ]]; then
  echo "journeys_lab.sh: $missing" >&2
  exit 1
fi
temporary="$(realpath -e "${TMPDIR:-/tmp}")"
case "${1:-}" in
  up)
    build="${2:?up BUILD_DIR LINK}" link="${3:?up BUILD_DIR LINK}"
    PELORIN_LAB="$(lab_name "$link")"
    export PELORIN_LAB
    # What an earlier run that was cut short left.
    stop_lab "$link" >/dev/null 2>&1 || true
    bash "$here/../../../../testlab/lab.sh" down >/dev/null 2>&1 || true
    rm -rf "$link"
    root="$(mktemp -d "$temporary/pelorin-j.XXXXXX")"
    ln -s "$root" "$link"
    # The programs it leaves running write to a file, not to CTest's pipe,
    # which CTest would read until they end.
    if ! bash "$service_lab" start "$build" "$root" --no-profiles </dev/null >"$link.log" 2>&1; then
      cat "$link.log"
      exit 1
    fi
    echo "The journeys' lab is up: $root (linked from $link)"
    ;;
  check)
    link="${2:?check LINK}"
    root="$(readlink -e "$link")" || {
      echo "journeys_lab.sh: $link leads to no lab" >&2
      exit 1
    }
    case "$root" in
      "$temporary"/pelorin-j.*) ;;
      *)
        echo "journeys_lab.sh: the lab $root is not a private folder of $temporary" >&2
        exit 1
        ;;
    esac
    # The service binds under a temporary name first (".daemon.sock." and
    # its pid, up to 4194304).
    longest="$root/run/pelorin/.daemon.sock.4194304"
    bytes="$(printf '%s' "$longest" | wc -c)"
    if ((bytes > 107)); then
      echo "journeys_lab.sh: the socket path $longest is $bytes bytes, more than 107" >&2
      exit 1
    fi
    echo "The journeys' lab's socket paths fit: $longest ($bytes bytes)"
    ;;
  down)
    stop_lab "${2:?down LINK}"
    echo "The journeys' lab is down."
    ;;
  *)
    echo "usage: journeys_lab.sh up BUILD_DIR LINK | check LINK | down LINK" >&2
    exit 2
    ;;
esac
