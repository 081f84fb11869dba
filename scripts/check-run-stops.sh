#!/usr/bin/env bash
# check-run-stops.sh: runs ./run.sh without a display as a user would, waits for the bridge to
# listen on UDP port 7001, stops run.sh (TERM to it alone; INT to its process group as Control+C
# sends it; and INT to its group when a script started it in the background, with INT ignored)
# and checks that the bridge and the X server it started are gone with it, that nothing of the
# bridge's stays in /dev/shm, and that INT ends run.sh with status 130 and nothing on standard
# error. Then, on an X server of its own, it checks that the bridge ends with status 0 on TERM
# in the first 100 ms of its start, and that one started under nohup in an interactive shell
# outlives the hangup when that shell's terminal closes.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bridge="$top/build/app/trigger_bridge"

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
# TERM: to run.sh alone. INT: to its group, started as a terminal starts it (INT and QUIT at
# their defaults). INT-from-a-script: to its group, started as this script's background job
# starts it, with INT ignored.
for how in TERM INT INT-from-a-script; do
  log="$(mktemp)"
  errors="$(mktemp)"
  # A session of its own, as a terminal would give it, so that its processes can be told apart.
  if [ "$how" = INT-from-a-script ]; then
    (trap '' INT QUIT; exec env -u DISPLAY -u WAYLAND_DISPLAY setsid "$top/run.sh" >"$log" 2>"$errors") &
  else
    env -u DISPLAY -u WAYLAND_DISPLAY --default-signal=INT,QUIT setsid "$top/run.sh" >"$log" 2>"$errors" &
  fi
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
  if kill -0 "$run" 2>/dev/null; then
    echo "check-run-stops: run.sh still runs 10 s after $how:" >&2
    ps -o pid=,args= -s "$run" >&2 || true
    kill -KILL -- "-$run" 2>/dev/null || true
    status=1
  fi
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
  elif [ "$how" != TERM ] && [ "$ended" -ne 130 ]; then
    echo "check-run-stops: $how ended run.sh with status $ended, not 130" >&2
    status=1
  elif [ "$how" != TERM ] && [ -s "$errors" ]; then
    echo "check-run-stops: $how left this on standard error:" >&2
    cat "$errors" >&2
    status=1
  else
    echo "check-run-stops: $how ended run.sh (status $ended), the bridge and its X server, leaving nothing in /dev/shm"
  fi
  rm -f "$log" "$errors"
done

# The bridge itself, built by the runs above, on an X server of its own.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export bridge work objects
if ! "$top/scripts/with-xvfb.sh" bash -c '
  status=0
  objects_left() { for o in $objects; do [ -e "/dev/shm/$o" ] && printf " %s" "$o"; done; true; }
  # Not this shell'"'"'s child once its shell is gone: running unless gone or a zombie.
  running() { [ -e "/proc/$1" ] && [ "$(awk "{ print \$3 }" "/proc/$1/stat" 2>/dev/null)" != Z ]; }
  # TERM in the first 100 ms, while the bridge makes its window and sets up, counted from the
  # moment it runs the program (no longer the shell that starts it).
  for delay in 0.01 0.04 0.07 0.1; do
    "$bridge" >"$work/out" 2>"$work/err" &
    pid=$!
    for _ in $(seq 1 1000); do [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$bridge" ] && break; sleep 0.001; done
    sleep "$delay"
    kill -TERM "$pid"
    ended=0
    wait "$pid" || ended=$?
    if [ "$ended" -ne 0 ] || [ -n "$(objects_left)" ] || [ -s "$work/err" ]; then
      echo "check-run-stops: TERM ${delay} s after the start ended the bridge with status $ended, leaving in /dev/shm:$(objects_left)" >&2
      cat "$work/err" >&2
      status=1
    else
      echo "check-run-stops: TERM ${delay} s after the start ended the bridge with status 0, leaving nothing in /dev/shm"
    fi
  done

  # nohup in an interactive shell on a terminal that then closes: the shell hands its jobs the
  # hangup, which nohup made the bridge ignore.
  rm -f "$work/pid"
  python3 - "$bridge" "$work" <<"EOF_PTY"
import os, pty, select, sys, time
bridge, work = sys.argv[1], sys.argv[2]
pid, master = pty.fork()
if pid == 0:
    os.chdir(work)
    os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])
os.write(master, ("nohup \"%s\" >out 2>&1 &\necho $! >pid\n" % bridge).encode())
end = time.time() + 30
while time.time() < end and not os.path.exists(os.path.join(work, "pid")):
    if select.select([master], [], [], 0.05)[0]:
        try:
            os.read(master, 4096)
        except OSError:
            break
def listening():
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        with open(table) as f:
            if any(line.split()[1].endswith(":1B59") for line in f.readlines()[1:]):
                return True
    return False
while time.time() < end and not listening():
    if select.select([master], [], [], 0.05)[0]:
        try:
            os.read(master, 4096)
        except OSError:
            break
os.close(master)  # the terminal closes
os.waitpid(pid, 0)
EOF_PTY
  nohup_pid="$(cat "$work/pid" 2>/dev/null || true)"
  sleep 3
  if [ -z "$nohup_pid" ]; then
    echo "check-run-stops: the shell on the terminal did not start the bridge under nohup" >&2
    status=1
  elif ! running "$nohup_pid"; then
    echo "check-run-stops: the bridge started under nohup ended with its terminal:" >&2
    cat "$work/out" >&2
    status=1
  else
    kill -TERM "$nohup_pid"
    for _ in $(seq 1 100); do running "$nohup_pid" || break; sleep 0.1; done
    if running "$nohup_pid" || [ -n "$(objects_left)" ]; then
      echo "check-run-stops: the bridge started under nohup did not end cleanly on TERM" >&2
      kill -KILL "$nohup_pid" 2>/dev/null || true
      status=1
    else
      echo "check-run-stops: the bridge started under nohup outlived the hangup of its terminal and ended on TERM"
    fi
  fi
  exit "$status"
'; then
  status=1
fi
exit "$status"
