#!/usr/bin/env bash
# Installs what is missing, builds and runs the bridge (on an X server of its own when there is
# no display). Stopping this script (TERM, INT, HUP, Control+C) ends the bridge and that server.
set -euo pipefail
# Started with INT ignored (a script's background job, say), this script could not be stopped by
# INT at all: it takes INT back, so Control+C and INT to its group always end it with 130.
if (( 0x$(awk '/^SigIgn:/ { print $2 }' /proc/$$/status) & 2 )); then
  exec env --default-signal=INT "$0" "$@"
fi
top="$(cd "$(dirname "$0")" && pwd)"
"$top/scripts/install-deps.sh"
# The build folder is the one ./test.sh uses too; only the bridge is built here.
"$top/scripts/build.sh" "$top/build" --target trigger_bridge
bridge="$top/build/app/trigger_bridge"
cd "$top"
if [ -z "${DISPLAY:-}" ]; then
  exec "$top/scripts/with-xvfb.sh" --tell "$bridge"
fi
# The bridge is this script's background job, so it ignores INT (and QUIT) as the shell set it
# up; this script answers INT, TERM and HUP by handing the bridge TERM, which it always answers,
# waits for its end (a second signal meanwhile is handed on too, which hurries the bridge's end)
# and then reports the signal as a shell does. Should this script die some other way, the kernel
# hands the bridge TERM (parent-death signal).
child=""
stop() {
  trap 'if [ -n "$child" ]; then kill -TERM "$child" 2>/dev/null || true; fi' TERM INT HUP
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null || true
    # A signal breaks the wait off; it is waited for again until the bridge has ended.
    while kill -0 "$child" 2>/dev/null; do wait "$child" 2>/dev/null || true; done
  fi
  exit "$1"
}
trap 'stop 143' TERM
trap 'stop 130' INT
trap 'stop 129' HUP
setpriv --pdeathsig TERM -- "$bridge" &
child=$!
status=0
wait "$child" || status=$?
exit "$status"
