#!/bin/bash
# End-to-end: an NSF of the test tree (tests/data/channels_3k.nsf) written to a file in stream
# timing. An NSF has no end of its own, so the auto fade starts the fade at 2 s; the song then
# ends at its fade end (68 ticks at fade speed 1) and korvel.exe exits 0.
#   nsf_render.sh WINE_RUN BIN_DIR WORK_DIR SOURCE_DIR
set -u
run="$1"; bin="$2"; work="$3"; src="$4"
mkdir -p "$work"
win() { echo "Z:${1//\//\\}"; }
frames() { sox --i -s "$1" 2>/dev/null || echo 0; }
cp "$src/tests/data/channels_3k.nsf" "$work/song.nsf"
rm -f "$work/nsf.wav"
timeout 120 "$run" "$bin/korvel.exe" /S 0x80 /A 0 1 127 0 3000 2 /O "$(win "$work/nsf.wav")" 0 "$(win "$work/song.nsf")"
rc=$?
got=$(frames "$work/nsf.wav")
echo "NSF render: status $rc, $got frames"
# 2 s before the fade, about 1.1 s of fade, and the output buffer: 3 to 8 s at 44,100 Hz.
if [ $rc -eq 0 ] && [ "$got" -ge 132300 ] && [ "$got" -le 352800 ]; then
  echo "ok: the NSF ran to its fade end and korvel.exe exited 0"
  exit 0
fi
echo "FAILED: the NSF render did not end at its fade"
exit 1
