#!/bin/bash
# Plays a song with korvel.exe under wine: tools/play.sh [switches] [song]
# Without a song it plays the demo song that the build makes. On a machine without a sound device
# it writes the song to a WAV file instead (build/play/out.wav) and says so.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$KORVEL_ROOT"
"$KORVEL_ROOT/tools/setup.sh"
trap korvel_cleanup EXIT
cmake --preset win32 >/dev/null
cmake --build --preset win32 >build/win32.build.log 2>&1 || { tail -n 40 build/win32.build.log; exit 1; }
korvel_display
bin="$KORVEL_ROOT/build/win32/bin"
args=("$@")
# The song is the last argument when it names a file; otherwise the demo song is played.
if [ ${#args[@]} -eq 0 ] || [ ! -f "${args[-1]}" ]; then
  demo="$bin/demo.mdx"
  "$KORVEL_ROOT/build/win32/wine-run.sh" "$bin/make_demo.exe" "Z:${demo//\//\\}"
  args+=("$demo")
fi
song=$(cd "$(dirname "${args[-1]}")" && pwd)/$(basename "${args[-1]}")
args[-1]="Z:${song//\//\\}"
mkdir -p build/play
if [ -d /dev/snd ] && ls /dev/snd/pcm* >/dev/null 2>&1; then
  echo "play: playing ${args[-1]} on the sound device"
  KORVEL_AUDIO=system "$KORVEL_ROOT/build/win32/wine-run.sh" "$bin/korvel.exe" "${args[@]}"
else
  out="$KORVEL_ROOT/build/play/out.wav"
  echo "play: no sound device here; writing the song to $out"
  # A looping song plays its loop once and fades, so that the file ends; a given /A wins.
  loops=(/A 1)
  for a in "${args[@]:0:${#args[@]}-1}"; do [[ "$a" =~ ^[[:space:]]*[/-][aA] ]] && loops=(); done
  "$KORVEL_ROOT/build/win32/wine-run.sh" "$bin/korvel.exe" "${loops[@]}" /O "Z:${out//\//\\}" 0 "${args[@]}"
  [ -s "$out" ] && echo "play: wrote $out" || { echo "play: no audio was written" >&2; exit 1; }
fi
