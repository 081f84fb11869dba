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
  exec "$top/scripts/with-xvfb.sh" --tell "$bridge"
fi
# The bridge ends itself cleanly on TERM, INT and HUP; this script hands them on (Control+C
# reaches both), waits for its end and then reports the signal as a shell does.
"$bridge" &
child=$!
stop() { trap - TERM INT HUP; kill "-$1" "$child" 2>/dev/null || true; wait "$child" 2>/dev/null || true; exit "$2"; }
trap 'stop TERM 143' TERM
trap 'stop INT 130' INT
trap 'stop HUP 129' HUP
status=0
wait "$child" || status=$?
exit "$status"
