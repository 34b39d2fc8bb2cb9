#!/bin/bash
# End-to-end: a headerless GYM log of two seconds, made here, written to a file in stream timing.
# Channel 1 of the YM2612 plays 440 Hz and SN76489 channel 0 about 999 Hz; the song ends 0.5 s
# after its data and korvel.exe exits 0. The file must hold both tones well above a control
# frequency.
#   gym_render.sh WINE_RUN BIN_DIR WORK_DIR
set -u
run="$1"; bin="$2"; work="$3"
mkdir -p "$work"
win() { echo "Z:${1//\//\\}"; }
python3 - "$work/song.gym" <<'PY'
import sys
b = bytearray()
fm = lambda r, v: b.extend((1, r, v))
sn = lambda v: b.extend((3, v))
fm(0xB0, 7); fm(0xB4, 0xC0)                        # all carriers, both sides
fm(0x30, 0x01)                                     # operator 1: multiple 1
for o in (0, 4, 8, 12): fm(0x40 + o, 0 if o == 0 else 0x7F)
fm(0x50, 0x1F); fm(0x60, 0); fm(0x70, 0); fm(0x80, 0x0F)
fm(0xA4, (4 << 3) | (1083 >> 8)); fm(0xA0, 1083 & 0xFF)  # 440 Hz at 7,670,453 Hz
fm(0x28, 0x10)
sn(0x80 | (112 & 15)); sn(112 >> 4); sn(0x90)     # about 999 Hz, full level
b.extend(bytes(120))                               # two seconds of frames
open(sys.argv[1], "wb").write(bytes(b))
PY
rm -f "$work/gym.wav"
timeout 120 "$run" "$bin/korvel.exe" /S 0x80 /O "$(win "$work/gym.wav")" 0 "$(win "$work/song.gym")"
rc=$?
python3 - "$work/gym.wav" "$rc" <<'PY'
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
part = left[rate // 4: rate // 4 + rate]       # one second inside the song
p440, p999, p700 = power(440, part), power(999, part), power(700, part)
print("GYM render: status %d, %d frames, power 440 Hz %.3g, 999 Hz %.3g, 700 Hz %.3g" % (rc, n, p440, p999, p700))
# 2 s of data, 0.5 s of ringing, the output buffer: 2.3 to 4 s at 44,100 Hz.
if rc == 0 and 2.3 * rate <= n <= 4 * rate and p440 > 100 * p700 and p999 > 100 * p700:
    print("ok: both tones play and the song ends after its data"); sys.exit(0)
print("FAILED"); sys.exit(1)
PY
