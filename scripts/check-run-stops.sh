#!/usr/bin/env bash
# check-run-stops.sh: runs ./run.sh without a display as a user would, waits for the bridge to
# listen on UDP port 7001, stops run.sh (TERM to it alone, then INT to its process group as
# Control+C sends it) and checks that the bridge and the X server it started are gone with it,
# that nothing of the bridge's stays in /dev/shm, and that Control+C ends run.sh with status 130
# and nothing on standard error.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

port_bound() { grep -qiE '^ *[0-9]+: [0-9A-F]+:1B59 ' /proc/net/udp /proc/net/udp6 2>/dev/null; }
session_pids() { ps -eo pid=,sid= | awk -v s="$1" '$2 == s && $1 != s { print $1 }'; }

# The bridge's objects while it runs (no hub here): it is their last holder, so they go with it.
objects="OUTPUT_getter OUTPUT_setter OUTPUT_getter_mutex OUTPUT_setter_mutex"
objects_left() { for o in $objects; do [ -e "/dev/shm/$o" ] && printf ' %s' "$o"; done; true; }

if port_bound; then
  echo "check-run-stops: UDP port 7001 is taken by another program; stop it first" >&2
  exit 1
fi
# Objects nobody holds (left by a killed run) are made afresh and then removed by the bridge;
# one that a hub or another bridge holds would stay.
for o in $objects; do
  if [ -e "/dev/shm/$o" ] && ! flock -n -x "/dev/shm/$o" true; then
    echo "check-run-stops: /dev/shm/$o is held by another program; stop it first" >&2
    exit 1
  fi
done

status=0
for how in TERM INT; do
  log="$(mktemp)"
  errors="$(mktemp)"
  # A session of its own, as a terminal would give it, so that its processes can be told apart.
  # INT and QUIT as a terminal leaves them (a job started with & here would ignore them).
  env -u DISPLAY -u WAYLAND_DISPLAY --default-signal=INT,QUIT setsid "$top/run.sh" >"$log" 2>"$errors" &
  run=$!
  for _ in $(seq 1 600); do port_bound && break; kill -0 "$run" 2>/dev/null || break; sleep 0.5; done
  if ! port_bound; then
    echo "check-run-stops: the bridge never listened on port 7001:" >&2
    cat "$log" "$errors" >&2
    kill -KILL -- "-$run" 2>/dev/null || true
    rm -f "$log" "$errors"
    exit 1
  fi
  started="$(session_pids "$run" | tr '\n' ' ')"
  if [ "$how" = TERM ]; then kill -TERM "$run"; else kill -INT -- "-$run"; fi
  for _ in $(seq 1 100); do kill -0 "$run" 2>/dev/null || break; sleep 0.1; done
  ended=0
  wait "$run" 2>/dev/null || ended=$?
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
  elif [ -n "$(objects_left)" ]; then
    echo "check-run-stops: after $how to run.sh the bridge left in /dev/shm:$(objects_left)" >&2
    status=1
  elif [ "$how" = INT ] && [ "$ended" -ne 130 ]; then
    echo "check-run-stops: Control+C ended run.sh with status $ended, not 130" >&2
    status=1
  elif [ "$how" = INT ] && [ -s "$errors" ]; then
    echo "check-run-stops: Control+C left this on standard error:" >&2
    cat "$errors" >&2
    status=1
  else
    echo "check-run-stops: $how ended run.sh (status $ended), the bridge and its X server, leaving nothing in /dev/shm"
  fi
  rm -f "$log" "$errors"
done
exit "$status"
