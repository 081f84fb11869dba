#!/usr/bin/env bash
# Configures and builds into a build folder: build.sh [build-dir] [--target T]... [cmake options...]
# Tests are configured on unless an option turns them off. JOBS sets the parallel jobs of the
# build (default: nproc), e.g. JOBS=2 on a machine others share.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
source "$top/scripts/jobs.sh"
dir="${1:-$top/build}"
shift || true
targets=()
options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target) targets+=(--target "$2"); shift 2 ;;
    *) options+=("$1"); shift ;;
  esac
done
cmake -S "$top" -B "$dir" -DTB_BUILD_TESTS=ON "${options[@]}" >/dev/null
cmake --build "$dir" -j"$jobs" "${targets[@]}"
