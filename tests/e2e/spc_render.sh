#!/bin/bash
# End-to-end: a test SPC (voice 0 plays a looping BRR square wave of 16 samples at pitch 0x0800,
# echo on) written to a file in stream timing. It has no end of its own: the auto fade starts at
# 2 s and the song ends at its fade end. The file must hold the tone at 998 Hz (pitch 0x0800
# steps half a source sample per 32 kHz sample, times the renderer's 0.974836).
#   spc_render.sh WINE_RUN BIN_DIR WORK_DIR
set -u
run="$1"; bin="$2"; work="$3"
mkdir -p "$work"
win() { echo "Z:${1//\//\\}"; }
python3 - "$work/song.spc" <<'PY'
import sys
f = bytearray(0x10200)
f[0:33] = b"SNES-SPC700 Sound File Data v0.30"
f[0x21] = f[0x22] = 26
f[0x23] = 27
f[0x25], f[0x26], f[0x2B] = 0x00, 0x02, 0xEF        # PC 0x0200, SP
ram = 0x100
f[ram + 0x200:ram + 0x202] = bytes([0x2F, 0xFE])   # BRA to itself
f[ram + 0x1000:ram + 0x1009] = bytes([0xC3, 0x77, 0x77, 0x77, 0x77, 0x88, 0x88, 0x88, 0x88])
f[ram + 0x300:ram + 0x304] = bytes([0x00, 0x10, 0x00, 0x10])
dsp = 0x10100
for reg, value in {0x5D: 3, 0x00: 100, 0x01: 100, 0x02: 0x00, 0x03: 0x08, 0x07: 0x7F, 0x0C: 100,
                   0x1C: 100, 0x2C: 40, 0x3C: 40, 0x0D: 40, 0x4D: 1, 0x7D: 2, 0x0F: 127, 0x6C: 0,
                   0x4C: 1}.items():
    f[dsp + reg] = value
open(sys.argv[1], "wb").write(f)
PY
rm -f "$work/spc.wav"
timeout 120 "$run" "$bin/korvel.exe" /S 0x80 /A 0 1 127 0 3000 2 /O "$(win "$work/spc.wav")" 0 "$(win "$work/song.spc")"
rc=$?
# The strongest frequency of the left channel over a second from 0.2 s (coarse scan, then fine).
freq=$(python3 - "$work/spc.wav" <<'PY' 2>/dev/null
import math, struct, sys, wave
w = wave.open(sys.argv[1])
rate = w.getframerate()
w.readframes(rate // 5)
data = w.readframes(rate)
left = struct.unpack("<%dh" % (len(data) // 2), data)[0::2]
def mag(f):
    c = 2 * math.cos(2 * math.pi * f / rate); a = b = 0.0
    for x in left:
        a, b = x + c * a - b, a
    return a * a + b * b - c * a * b
best = max(range(200, 4000, 20), key=mag)
print(round(max((best + d / 2 for d in range(-40, 41)), key=mag)))
PY
)
echo "SPC render: status $rc, peak ${freq:-none} Hz"
if [ $rc -eq 0 ] && [ -n "$freq" ] && [ "$freq" -ge 995 ] && [ "$freq" -le 1001 ]; then
  echo "ok: the SPC's tone is in the file at its frequency"
  exit 0
fi
echo "FAILED: the SPC render does not hold the tone"
exit 1
