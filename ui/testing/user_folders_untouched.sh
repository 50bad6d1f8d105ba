#!/bin/bash
# Runs one of the interface's test or benchmark programs with HOME and the
# XDG folders pointing at an empty folder of its own, and fails when the
# program left anything there: a test writes nothing outside its scratch
# folders, Qt's compiled QML and the file dialogs' home included.
#
#   user_folders_untouched.sh program [arguments...]
set -euo pipefail
watched=$(mktemp -d "${TMPDIR:-/tmp}/pelorin-home.XXXXXX")
trap 'rm -rf "$watched"' EXIT
status=0
HOME="$watched" XDG_CONFIG_HOME="$watched/.config" XDG_CACHE_HOME="$watched/.cache" \
  XDG_DATA_HOME="$watched/.local/share" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "user_folders_untouched: the program failed ($status)" >&2
  exit "$status"
fi
left=$(find "$watched" -mindepth 1 | sed "s|^$watched|~|" | head -20)
if [ -n "$left" ]; then
  echo "written into the user's own folders:" >&2
  echo "$left" >&2
  exit 1
fi
