#!/usr/bin/env bash
# Installs what is missing, builds and runs the bridge (on an X server of its own when there is
# no display). Stopping this script (TERM, INT, Control+C) ends the bridge and that server.
set -euo pipefail
top="$(cd "$(dirname "$0")" && pwd)"
"$top/scripts/install-deps.sh"
# The build folder is the one ./test.sh uses too; only the bridge is built here.
"$top/scripts/build.sh" "$top/build" --target trigger_bridge
bridge="$top/build/app/trigger_bridge"
cd "$top"
if [ -z "${DISPLAY:-}" ]; then
  exec "$top/scripts/with-xvfb.sh" "$bridge"
fi
exec "$bridge"
