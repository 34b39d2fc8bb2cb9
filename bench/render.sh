#!/bin/bash
# Render benchmark: korvel.exe under wine writes songs to WAV files in stream timing with the file
# alone (/S 0x80 /O PATH 0), in the default configuration and with the internal YM2151 core (/L 5).
#   bench/render.sh [RUNS]     RUNS runs of each (default 3); the best wall time counts
# Songs: the demo song and a song of at least 60 s on all eight FM channels, both written by the
# build's make_demo. Prints song seconds / wall seconds end to end, and for the render alone: with
# the start-up taken off, that is what korvel.exe takes for a song of one clock (wine's start-up
# with the engine's boot, window and close). Wine's bare start-up (a program that does nothing)
# is shown apart.
set -euo pipefail
source "$(dirname "$0")/../tools/env.sh"
cd "$KORVEL_ROOT"
"$KORVEL_ROOT/tools/setup.sh"
trap korvel_cleanup EXIT
cmake --preset win32 >/dev/null
cmake --build --preset win32 >build/win32.build.log 2>&1 || { tail -n 40 build/win32.build.log; exit 1; }
korvel_display
runs=${1:-3}
bin="$KORVEL_ROOT/build/win32/bin"
run="$KORVEL_ROOT/build/win32/wine-run.sh"
work="$KORVEL_ROOT/build/bench-render"
mkdir -p "$work"
win() { echo "Z:${1//\//\\}"; }
now() { date +%s.%N; }
# Best wall time and best CPU time (user + system of the program's own processes, wine's server
# and desktop aside) in seconds of RUNS runs of a command: "WALL CPU".
best() {
  local bw= bc= t
  for _ in $(seq "$runs"); do
    t=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1 || true; } 2>&1 )
    read -r bw bc < <(awk -v t="$t" -v bw="$bw" -v bc="$bc" 'BEGIN {
      split(t, v, " "); c = v[2] + v[3]
      if (bw == "" || v[1] < bw) bw = v[1]
      if (bc == "" || c < bc) bc = c
      printf "%.3f %.3f\n", bw, bc }')
  done
  echo "$bw $bc"
}
# Seconds of sound in a capture (bytes per second at 28, the data chunk's size at 40).
song_seconds() {
  awk -v r="$(od -An -t u4 -j 28 -N 4 "$1")" -v b="$(od -An -t u4 -j 40 -N 4 "$1")" \
    'BEGIN { printf "%.2f", b / r }'
}

"$run" "$bin/make_demo.exe" "$(win "$work/demo.mdx")"
"$run" "$bin/make_demo.exe" --busy 60 "$(win "$work/busy.mdx")"
"$run" "$bin/make_demo.exe" --tone 56 1 "$(win "$work/start.mdx")"
# Wine's start-up: make_demo.exe without arguments prints its usage and ends at once.
read -r w _ < <(best "$run" "$bin/make_demo.exe")
echo "wine start-up (a program that does nothing, wineserver up): $w s"
render() {  # CONFIG SONG -> "WALL CPU"; the WAV is $work/SONG.wav
  local sw=()
  [ "$1" = default ] || read -r -a sw <<<"$1"
  best "$run" "$bin/korvel.exe" /S 0x80 "${sw[@]}" /O "$(win "$work/$2.wav")" 0 "$(win "$work/$2.mdx")"
}
printf '%-10s %-8s %7s %7s %7s %10s %9s %13s\n' song config "song s" "wall s" "CPU s" \
  "song/wall" "song/CPU" "render alone"
for cfg in default "/L 5"; do
  read -r w0 c0 < <(render "$cfg" start)
  s0=$(song_seconds "$work/start.wav")
  echo "korvel.exe start-up and close ($cfg, a song of one clock, $s0 s of sound): $w0 s wall, $c0 s CPU"
  for song in demo busy; do
    read -r wall cpu < <(render "$cfg" "$song")
    secs=$(song_seconds "$work/$song.wav")
    awk -v n="$song.mdx" -v c="$cfg" -v s="$secs" -v w="$wall" -v u="$cpu" -v s0="$s0" -v w0="$w0" 'BEGIN {
      r = w - w0 > 0.05 ? sprintf("%.1fx", (s - s0) / (w - w0)) : "-"
      printf "%-10s %-8s %7.2f %7.3f %7.3f %9.1fx %8.1fx %13s\n", n, c, s, w, u, s / w, s / u, r }'
  done
done
