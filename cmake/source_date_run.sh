#!/bin/sh
# Runs a command of the build with SOURCE_DATE_EPOCH set to the build's
# source date (cmake/PelorinVersion.cmake):
#   source_date_run.sh <source-date-epoch file> <command>...
# The caller's own SOURCE_DATE_EPOCH (or none) stays known, as
# PELORIN_GIVEN_SOURCE_DATE, to the step that finds the source date.
epoch_file=$1
shift
if [ -z "${PELORIN_GIVEN_SOURCE_DATE+set}" ]; then
  PELORIN_GIVEN_SOURCE_DATE=${SOURCE_DATE_EPOCH-}
  export PELORIN_GIVEN_SOURCE_DATE
fi
SOURCE_DATE_EPOCH=$(cat "$epoch_file") || exit 1
export SOURCE_DATE_EPOCH
exec "$@"
