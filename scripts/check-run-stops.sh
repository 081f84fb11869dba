#!/usr/bin/env bash
# check-run-stops.sh: runs ./run.sh without a display as a user would, waits for the bridge to
# listen on UDP port 7001, stops run.sh (TERM to it alone, then INT to its process group as
# Control+C sends it) and checks that the bridge and the X server it started are gone with it.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

port_bound() { grep -qiE '^ *[0-9]+: [0-9A-F]+:1B59 ' /proc/net/udp /proc/net/udp6 2>/dev/null; }
session_pids() { ps -eo pid=,sid= | awk -v s="$1" '$2 == s && $1 != s { print $1 }'; }

if port_bound; then
  echo "check-run-stops: UDP port 7001 is taken by another program; stop it first" >&2
  exit 1
fi

status=0
for how in TERM INT; do
  log="$(mktemp)"
  # A session of its own, as a terminal would give it, so that its processes can be told apart.
  env -u DISPLAY -u WAYLAND_DISPLAY setsid "$top/run.sh" >"$log" 2>&1 &
  run=$!
  for _ in $(seq 1 600); do port_bound && break; kill -0 "$run" 2>/dev/null || break; sleep 0.5; done
  if ! port_bound; then
    echo "check-run-stops: the bridge never listened on port 7001:" >&2
    cat "$log" >&2
    kill -KILL -- "-$run" 2>/dev/null || true
    rm -f "$log"
    exit 1
  fi
  started="$(session_pids "$run" | tr '\n' ' ')"
  if [ "$how" = TERM ]; then kill -TERM "$run"; else kill -INT -- "-$run"; fi
  for _ in $(seq 1 100); do kill -0 "$run" 2>/dev/null || break; sleep 0.1; done
  wait "$run" 2>/dev/null || true
  left=""
  for _ in $(seq 1 100); do
    left=""
    for p in $started; do kill -0 "$p" 2>/dev/null && left="$left $p"; done
    [ -z "$left" ] && ! port_bound && break
    sleep 0.1
  done
  if [ -n "$left" ] || port_bound; then
    echo "check-run-stops: after $how to run.sh these of its processes still run:" >&2
    for p in $left; do ps -o pid=,args= -p "$p" >&2 || true; done
    for p in $left; do kill -KILL "$p" 2>/dev/null || true; done
    status=1
  else
    echo "check-run-stops: $how ended run.sh, the bridge and its X server"
  fi
  rm -f "$log"
done
exit "$status"
