#!/usr/bin/env bash
# The locales the interface's tests run its window in, also on machines that
# lack them (a Debian system often has C.UTF-8 alone):
#
#   test_locales.sh make FOLDER
#       makes ru_RU.UTF-8 and en_US.UTF-8 in FOLDER with localedef, from
#       the locale sources of Debian's package locales, for each one the
#       system has not got; the system's own locales and settings stay as
#       they are (nothing is written outside FOLDER)
#   test_locales.sh run FOLDER LOCALE PROGRAM [ARGUMENT]...
#       runs the program in that locale: LANG names it and no other locale
#       variable is set ("none": not even LANG); LOCPATH names FOLDER when
#       the locale was made there. Whether the locale is really in force is
#       the program's to check.
set -euo pipefail

wanted=(ru_RU.UTF-8 en_US.UTF-8)

# ru_RU.UTF-8 as `locale -a` lists it: ru_RU.utf8.
listed_name() {
  local name="${1%%.*}" codeset="${1#*.}"
  codeset="${codeset,,}"
  echo "$name.${codeset//-/}"
}

system_has() {
  env -u LOCPATH locale -a 2>/dev/null | grep -qx -- "$(listed_name "$1")"
}

make_locales() {
  local folder="$1" locale source
  mkdir -p "$folder"
  for locale in "${wanted[@]}"; do
    if system_has "$locale"; then
      rm -rf "${folder:?}/$locale"
      echo "$locale: the system's own"
      continue
    fi
    if [[ -f "$folder/$locale/LC_CTYPE" ]]; then
      echo "$locale: made before in $folder"
      continue
    fi
    source="${locale%%.*}"
    if ! command -v localedef >/dev/null || [[ ! -f "/usr/share/i18n/locales/$source" ]]; then
      echo "$locale is missing and cannot be made: localedef or /usr/share/i18n/locales/$source" \
        "is not there (Debian's packages libc-bin and locales)" >&2
      exit 1
    fi
    rm -rf "${folder:?}/$locale.new"
    localedef --no-archive -i "$source" -f UTF-8 "$folder/$locale.new"
    mv "$folder/$locale.new" "$folder/$locale"
    echo "$locale: made in $folder"
  done
}

run_in() {
  local folder="$1" locale="$2" name
  shift 2
  while read -r name; do
    unset "$name"
  done < <(compgen -e | grep -E '^(LC_[A-Z_]+|LANG|LANGUAGE|LOCPATH)$' || true)
  if [[ "$locale" != none ]]; then
    export LANG="$locale"
    if [[ -d "$folder/$locale" ]]; then
      LOCPATH="$(cd "$folder" && pwd)"
      export LOCPATH
    fi
  fi
  exec "$@"
}

case "${1:-}" in
  make) make_locales "${2:?make FOLDER}" ;;
  run)
    (($# >= 4)) || {
      echo "usage: test_locales.sh run FOLDER LOCALE PROGRAM [ARGUMENT]..." >&2
      exit 2
    }
    shift
    run_in "$@"
    ;;
  *)
    echo "usage: test_locales.sh make FOLDER | run FOLDER LOCALE PROGRAM [ARGUMENT]..." >&2
    exit 2
    ;;
esac
