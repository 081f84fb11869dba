#!/usr/bin/env bash
# Installs what is missing, builds and runs the bridge (under xvfb-run when there is no display).
set -euo pipefail
top="$(cd "$(dirname "$0")" && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build" -DTB_BUILD_TESTS=OFF
bridge="$top/build/app/trigger_bridge"
cd "$top"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$bridge"
fi
exec "$bridge"
