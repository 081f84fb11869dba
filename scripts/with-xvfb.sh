#!/usr/bin/env bash
# with-xvfb.sh [--tell] COMMAND [ARGS...]: runs the command on an X server of its own (Xvfb) and ends both
# together. Xvfb picks a free display itself (-displayfd), listens only on its abstract socket,
# which one server alone can bind (-nolisten unix: the file socket in /tmp/.X11-unix is unlinked
# by any server that tries the same number), and never resets (-noreset: a reset when the last
# client leaves drops clients that are connecting at that moment). Only holders of a fresh
# cookie may connect. TERM, INT or HUP (Control+C) end the command, then the server: the command
# is handed TERM (as this script's background job it ignores INT), and the server runs in a
# session of its own, so that Control+C, which the terminal sends to the whole foreground group,
# never reaches it before the command has ended. A second signal meanwhile is handed on to the
# command as TERM too. If this script dies anyway, both get TERM from the kernel (parent-death
# signal).
set -euo pipefail

# --tell: say on standard output where the command's windows are, for a look or a screenshot.
tell=""
if [ "${1:-}" = "--tell" ]; then tell=1; shift; fi

work="$(mktemp -d "${TMPDIR:-/tmp}/with-xvfb.XXXXXX")"
server=""
child=""
stop() {
  trap - EXIT
  trap 'if [ -n "$child" ]; then kill -TERM "$child" 2>/dev/null || true; fi' TERM INT HUP
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null || true
    # A signal breaks the wait off; it is waited for again until the command has ended.
    while kill -0 "$child" 2>/dev/null; do wait "$child" 2>/dev/null || true; done
    child=""
  fi
  if [ -n "$server" ]; then kill -TERM "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop EXIT
trap 'stop; exit 143' TERM
trap 'stop; exit 130' INT
trap 'stop; exit 129' HUP

# A cookie for any display number (family "wild", empty number): the number is known only once
# the server has chosen it.
auth="$work/Xauthority"
cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
: >"$auth"
echo "ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 $cookie" | xauth -q -f "$auth" nmerge -

# Xvfb writes its display number and a line break into the FIFO once it accepts clients.
mkfifo "$work/display"
setsid setpriv --pdeathsig TERM -- Xvfb -displayfd 3 -noreset -auth "$auth" -nolisten tcp -nolisten unix \
  -screen 0 1024x768x24 3>"$work/display" >"$work/Xvfb.log" 2>&1 </dev/null &
server=$!
number=""
read -r -t 30 number <"$work/display" || true
if [ -z "$number" ]; then
  echo "with-xvfb: Xvfb did not start:" >&2
  cat "$work/Xvfb.log" >&2 || true
  exit 1
fi

if [ -n "$tell" ]; then
  echo "with-xvfb: the X server is DISPLAY=:$number XAUTHORITY=$auth (for a look: DISPLAY=:$number XAUTHORITY=$auth import -window root shot.png)"
fi
DISPLAY=":$number" XAUTHORITY="$auth" setpriv --pdeathsig TERM -- "$@" &
child=$!
status=0
wait "$child" || status=$?
child=""
exit "$status"
