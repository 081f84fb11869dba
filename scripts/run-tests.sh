#!/usr/bin/env bash
# run-tests.sh BUILD_DIR [ctest options...]: runs the build folder's tests in parallel, as many
# at once as JOBS says (default: nproc), like the build. A run that finds no test fails: a test
# command that ran nothing proves nothing.
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/jobs.sh"
dir="$1"
shift
cd "$dir"
ctest --no-tests=error --output-on-failure -j"$jobs" "$@"
