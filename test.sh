#!/usr/bin/env bash
# Installs what is missing, builds and runs every test, then runs the suites listed below once
# more under AddressSanitizer and UBSan.
set -euo pipefail
top="$(cd "$(dirname "$0")" && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build"
(cd "$top/build" && ctest --output-on-failure -j"$(nproc)")

# Test names (ctest -R) run under the sanitizers; add alternatives as '^(Panel|Other)'.
asan_tests='^(Panel)'
"$top/scripts/build.sh" "$top/build-asan" -DTB_SANITIZE=ON
(cd "$top/build-asan" && ctest --output-on-failure -j"$(nproc)" -R "$asan_tests")
