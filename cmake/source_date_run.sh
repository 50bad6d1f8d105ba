#!/bin/sh
# Runs a command of the build with SOURCE_DATE_EPOCH set to the build's
# source date (cmake/PelorinVersion.cmake):
#   source_date_run.sh <source-date-epoch file> <command>...
epoch_file=$1
shift
SOURCE_DATE_EPOCH=$(cat "$epoch_file") || exit 1
export SOURCE_DATE_EPOCH
exec "$@"
