#!/usr/bin/env bash
# Fuzzes the OSC structure check and parse with libFuzzer: fuzz-osc.sh [seconds, default 60].
# Needs clang (installs it when missing); builds into build-fuzz. Not part of the test run.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
dir="$top/build-fuzz"

if ! command -v clang++ >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends clang
fi

CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -DTB_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target osc_fuzz

# Seeds: datagrams written by liblo's oscsend, one of every tag, and bundles around them.
corpus="$dir/osc-corpus"
mkdir -p "$corpus"
hex() { local h="${1//[[:space:]]/}" out="" i; for ((i = 0; i < ${#h}; i += 2)); do out+="\\x${h:i:2}"; done; printf "$out"; }
oscsend "file://$corpus/types.osc" /a/b ifsShdcmTFNI 1 2.5 str sym 5 3.25 x 90403c7f
oscsend "file://$corpus/enter.osc" /x/5 i 3
oscsend "file://$corpus/none.osc" /empty
# /all ,ihfdsScmTFNItbr with a 5-byte blob
hex "2f616c6c 00000000 2c696866 64735363 6d54464e 49746272 00000000
     00000001 00000000 00000002 3e800000 3ff80000 00000000 73000000 53000000
     00000063 90403c7f 00000000 00000007 00000005 68656c6c 6f000000 ff0000ff" > "$corpus/all.osc"
for f in types enter none all; do
  size=$(stat -c %s "$corpus/$f.osc")
  { hex "2362756e646c6500 0000000000000001"; hex "$(printf %08x "$size")"; cat "$corpus/$f.osc"; } \
    > "$corpus/bundle-$f.osc"
done
{ hex "2362756e646c6500 0000000000000001"; hex "$(printf %08x $((16 + 4 + $(stat -c %s "$corpus/bundle-all.osc"))))"
  hex "2362756e646c6500 0000000000000001"; hex "$(printf %08x "$(stat -c %s "$corpus/bundle-all.osc")")"
  cat "$corpus/bundle-all.osc"; } > "$corpus/nested-all.osc"

cd "$dir"
./tools/osc_fuzz/osc_fuzz -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 "$corpus"
