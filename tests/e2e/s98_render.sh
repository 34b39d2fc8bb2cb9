#!/bin/bash
# End-to-end: an S98 log of two seconds, made here, written to a file in stream timing. YM2608
# channel 1 plays 440 Hz and SSG channel A about 1,250 Hz, and the bass drum strikes once; the
# song ends 0.5 s after its data and korvel.exe exits 0. The file must hold both tones well above
# a control frequency, and the drum's strike must be louder than the same stretch without it.
#   s98_render.sh WINE_RUN BIN_DIR WORK_DIR
set -u
run="$1"; bin="$2"; work="$3"
mkdir -p "$work"
win() { echo "Z:${1//\//\\}"; }
python3 - "$work/song.s98" <<'PY'
import struct, sys
b = bytearray(b"S983") + struct.pack("<6I", 10, 1000, 0, 0, 28, 0)
fm = lambda r, v: b.extend((1 if r & 0x100 else 0, r & 0xFF, v))
fm(0x29, 0x80)
fm(0xB0, 7); fm(0xB4, 0xC0); fm(0x30, 0x01)
for o in (0, 4, 8, 12): fm(0x40 + o, 0 if o == 0 else 0x7F)
fm(0x50, 0x1F); fm(0x60, 0); fm(0x70, 0); fm(0x80, 0x0F)
fm(0xA4, (4 << 3) | (1040 >> 8)); fm(0xA0, 1040 & 0xFF)  # 440 Hz at 7,987,200 Hz
fm(0x28, 0x10)
fm(0x00, 100); fm(0x01, 0); fm(0x07, 0x3E); fm(0x08, 15)  # SSG A: 1,996,800 / 16 / 100
b.extend(b"\xff" * 100)                                    # one second
fm(0x11, 0x3F); fm(0x18, 0xDF); fm(0x10, 0x01)             # the bass drum
b.extend(b"\xff" * 100 + b"\xfd")
open(sys.argv[1], "wb").write(bytes(b))
PY
rm -f "$work/s98.wav"
timeout 120 "$run" "$bin/korvel.exe" /S 0x80 /O "$(win "$work/s98.wav")" 0 "$(win "$work/song.s98")"
rc=$?
python3 - "$work/s98.wav" "$rc" <<'PY'
import math, struct, sys, wave
rc = int(sys.argv[2])
try:
    w = wave.open(sys.argv[1])
except Exception as e:
    print("FAILED: no output file:", e); sys.exit(1)
rate, n = w.getframerate(), w.getnframes()
data = struct.unpack("<%dh" % (n * w.getnchannels()), w.readframes(n))
left = data[0::w.getnchannels()]
def power(f, x):
    k = 2 * math.cos(2 * math.pi * f / rate); s1 = s2 = 0.0
    for v in x:
        s1, s2 = v + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2
part = left[rate // 4: rate // 4 + rate // 2]
p440, pssg, p700 = power(440, part), power(1248, part), power(700, part)
# The drum: energy below 200 Hz just after 1 s against the half second before it.
def low(x):
    return sum(power(f, x) for f in (60, 80, 100, 120))
drum = low(left[rate: rate + rate // 4]) / max(1.0, low(left[rate // 2: rate // 2 + rate // 4]))
print("S98 render: status %d, %d frames, 440 Hz %.3g, 1248 Hz %.3g, 700 Hz %.3g, drum ratio %.3g" % (rc, n, p440, pssg, p700, drum))
if rc == 0 and 2.3 * rate <= n <= 4 * rate and p440 > 100 * p700 and pssg > 100 * p700 and drum > 4:
    print("ok: the tones and the drum play and the song ends after its data"); sys.exit(0)
print("FAILED"); sys.exit(1)
PY
