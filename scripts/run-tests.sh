#!/usr/bin/env bash
# run-tests.sh BUILD_DIR [ctest options...]: runs the build folder's tests in parallel. A run
# that finds no test fails: a test command that ran nothing proves nothing.
set -euo pipefail
dir="$1"
shift
cd "$dir"
ctest --no-tests=error --output-on-failure -j"$(nproc)" "$@"
