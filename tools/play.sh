#!/bin/bash
# Plays a song with korvel.exe under wine: tools/play.sh [switches] [song]
# Without a song it plays the demo song that the build makes. On a machine without a sound device
# it renders the song to a WAV file instead (build/play/out.wav), in stream timing with the file
# alone, as fast as the machine allows, and says so. A song that names no file is refused (exit 2);
# korvel.exe's exit status is passed on.
set -euo pipefail
source "$(dirname "$0")/env.sh"
args=("$@")
# The last argument is the song unless it is a switch (/L, /Y25) or a switch's number (5, 0x80, -1).
is_switch_word() {
  [[ "$1" =~ ^[/-][A-Za-z][^/.]*$ ]] || [[ "$1" =~ ^[-+]?([0-9]+|0[xX][0-9A-Fa-f]+)$ ]]
}
# The engine tries NAME.MDX and NAME.QVK when the name has no song extension.
names_file() {
  local f
  for f in "$1" "$1".mdx "$1".MDX "$1".qvk "$1".QVK; do [ -f "$f" ] && return 0; done
  return 1
}
song=
if [ ${#args[@]} -gt 0 ] && ! is_switch_word "${args[-1]}"; then
  if ! names_file "${args[-1]}"; then
    echo "play: no such file: ${args[-1]}" >&2
    exit 2
  fi
  song=$(cd "$(dirname "${args[-1]}")" && pwd)/$(basename "${args[-1]}")
  unset 'args[-1]'
fi
cd "$KORVEL_ROOT"
"$KORVEL_ROOT/tools/setup.sh"
trap korvel_cleanup EXIT
cmake --preset win32 >/dev/null
cmake --build --preset win32 >build/win32.build.log 2>&1 || { tail -n 40 build/win32.build.log; exit 1; }
korvel_display
bin="$KORVEL_ROOT/build/win32/bin"
run="$KORVEL_ROOT/build/win32/wine-run.sh"
if [ -z "$song" ]; then
  song="$bin/demo.mdx"
  "$run" "$bin/make_demo.exe" "Z:${song//\//\\}"
fi
args+=("Z:${song//\//\\}")
mkdir -p build/play
if [ -d /dev/snd ] && ls /dev/snd/pcm* >/dev/null 2>&1; then
  echo "play: playing ${args[-1]} on the sound device"
  KORVEL_AUDIO=system "$run" "$bin/korvel.exe" "${args[@]}" || exit $?
else
  out="$KORVEL_ROOT/build/play/out.wav"
  rm -f "$out"
  echo "play: no sound device here; rendering the song to $out as fast as the machine allows"
  # /S 0x80 with /O PATH 0: stream timing, the file alone, paced by song time only. A looping song
  # plays its loop once and fades, so that the file ends. Switches given to this script come after
  # these and win; a given /A replaces the /A 1.
  loops=(/A 1)
  for a in "${args[@]:0:${#args[@]}-1}"; do [[ "$a" =~ ^[[:space:]]*[/-][aA] ]] && loops=(); done
  "$run" "$bin/korvel.exe" /S 0x80 "${loops[@]}" /O "Z:${out//\//\\}" 0 "${args[@]}" || exit $?
  if [ ! -s "$out" ]; then
    echo "play: no audio was written" >&2
    exit 1
  fi
  # The capture's 44-byte header: bytes per second at 28, the data chunk's size at 40.
  rate=$(od -An -t u4 -j 28 -N 4 "$out" | tr -d ' ')
  data=$(od -An -t u4 -j 40 -N 4 "$out" | tr -d ' ')
  echo "play: wrote $out ($(awk -v r="${rate:-0}" -v b="${data:-0}" 'BEGIN { printf "%.1f", r ? b / r : 0 }') s of sound)"
fi
