#!/bin/bash
# The journeys' lab, brought up once for all of them (CTest's fixture): the
# service in the routed lab's client namespace with no connections
# (testlab/service_lab.sh), under ROOT, which the journeys find in
# $PELORIN_JOURNEY_LAB. Without root it does nothing: the journeys then
# skip, or fail in CI, by the tests' rule.
#
#   journeys_lab.sh up BUILD_DIR ROOT
#   journeys_lab.sh down ROOT
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
service_lab="$here/../../../../testlab/service_lab.sh"
# The lab is named after ROOT, so that the journeys of two builds on one
# computer (two checkouts, a developer's run beside CI's) each have their own.
lab_name() {
  echo "pel-j-$(realpath -m "$1" | md5sum | cut -c1-8)"
}

if (($(id -u) != 0)); then
  echo "journeys_lab.sh: not root, no lab: the journeys skip (or fail in CI)"
  exit 0
fi
case "${1:-}" in
  up)
    build="${2:?up BUILD_DIR ROOT}" root="${3:?up BUILD_DIR ROOT}"
    PELORIN_LAB="$(lab_name "$root")"
    export PELORIN_LAB
    # What an earlier run that was cut short left.
    bash "$service_lab" stop "$root" >/dev/null 2>&1 || true
    bash "$here/../../../../testlab/lab.sh" down >/dev/null 2>&1 || true
    rm -rf "$root"
    mkdir -p "$root"
    # The programs it leaves running write to a file, not to CTest's pipe,
    # which CTest would read until they end.
    if ! bash "$service_lab" start "$build" "$root" --no-profiles </dev/null >"$root.log" 2>&1; then
      cat "$root.log"
      exit 1
    fi
    echo "The journeys' lab is up: $root"
    ;;
  down)
    bash "$service_lab" stop "${2:?down ROOT}"
    echo "The journeys' lab is down."
    ;;
  *)
    echo "usage: journeys_lab.sh up BUILD_DIR ROOT | down ROOT" >&2
    exit 2
    ;;
esac
