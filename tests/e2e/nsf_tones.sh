#!/bin/bash
# End-to-end: an NSF of the NES audio tests written to a file in stream timing. db_apu plays an
# APU square and then a triangle, the expansion tests an APU square and then the chip's own
# square, all at 440 Hz (the first tone from 1.0 s, the second from 4.0 s); the auto fade starts
# at 7 s. Each tone's spectral peak must lie within 1 % of that, and the file's INFO chunk must
# carry the NSF format text and the given credit text, if any.
#   nsf_tones.sh WINE_RUN BIN_DIR WORK_DIR SOURCE_DIR SONG [CREDIT]
set -u
run="$1"; bin="$2"; work="$3"; src="$4"; name="$5"; credit="${6:-}"
mkdir -p "$work"
win() { echo "Z:${1//\//\\}"; }
song="$src/../shared/testdata/nes/nes-audio-tests/$name"
[ -f "$song" ] || { echo "FAILED: no $song"; exit 1; }
cp "$song" "$work/$name"
rm -f "$work/tones.wav"
timeout 150 "$run" "$bin/korvel.exe" /S 0x80 /A 0 1 127 0 3000 7 /O "$(win "$work/tones.wav")" 0 "$(win "$work/$name")"
rc=$?
echo "NSF tones: status $rc"
[ $rc -eq 0 ] && [ -s "$work/tones.wav" ] || { echo "FAILED: no file"; exit 1; }
# The strongest bin of sox's spectrum (4,096-point windows summed over one second, 10.8 Hz
# apart), refined by a parabola through the logarithms of it and its neighbours.
peak() {
  sox "$work/tones.wav" -n remix 1 trim "$1" 1 stat -freq 2>&1 | awk '
    NF == 2 && $1 ~ /^[0-9.]+$/ { n = int($1 / 10.7666 + 0.5); p[n] += $2; if (n > top) top = n; step = (n > 0 ? $1 / n : step) }
    END { b = 1; for (k = 2; k < top; k++) if (p[k] > p[b]) b = k
          l = log(p[b - 1] + 1e-9); c = log(p[b]); r = log(p[b + 1] + 1e-9); d = l - 2 * c + r
          printf "%.1f\n", (b + (d != 0 ? 0.5 * (l - r) / d : 0)) * step }'
}
ok=1
for section in "first 1.5" "second 4.5"; do
  set -- $section
  hz=$(peak "$2")
  rms=$(sox "$work/tones.wav" -n remix 1 trim "$2" 1 stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
  echo "$1 at $2 s: spectral peak ${hz:-none} Hz, RMS ${rms:-none}"
  if ! awk -v f="${hz:-0}" -v r="${rms:-0}" 'BEGIN { exit !(f >= 436.0 && f <= 444.8 && r > 0.02) }'; then ok=0; fi
done
if grep -aq "NSF (Nintendo Entertainment System (Famicom)/  ) NES ripped file" "$work/tones.wav"; then
  echo "INFO chunk: NSF text found"
else
  echo "INFO chunk: NSF text missing"; ok=0
fi
if [ -n "$credit" ]; then
  if grep -aq "$credit" "$work/tones.wav"; then echo "INFO chunk: \"$credit\" found"
  else echo "INFO chunk: \"$credit\" missing"; ok=0; fi
fi
[ $ok -eq 1 ] && { echo "ok: both tones at 440 Hz and the INFO texts"; exit 0; }
echo "FAILED"
exit 1
