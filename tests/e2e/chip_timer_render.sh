#!/bin/bash
# End-to-end: a GYM and an S98 log, made here, written to a file with /Y36 0 (ticks from the
# OPN core's own timer) and in stream timing. Each plays one 440 Hz note for 1.5 s, then 0.5 s of
# silence (the median window level is the note's, so the note must fill most of the file). Chip-timer mode must end by itself and give the note the same pitch and the same
# length, within 1 %, as stream timing.
#   chip_timer_render.sh WINE_RUN BIN_DIR WORK_DIR
set -u
run="$1"; bin="$2"; work="$3"
mkdir -p "$work"
win() { echo "Z:${1//\//\\}"; }
python3 - "$work" <<'PY'
import struct, sys
def note(fm, fnum):
    fm(0xB0, 7); fm(0xB4, 0xC0); fm(0x30, 0x01)
    for o in (0, 4, 8, 12): fm(0x40 + o, 0 if o == 0 else 0x7F)
    fm(0x50, 0x1F); fm(0x60, 0); fm(0x70, 0); fm(0x80, 0x0F)
    fm(0xA4, (4 << 3) | (fnum >> 8)); fm(0xA0, fnum & 0xFF)
    fm(0x28, 0x10)
g = bytearray()
note(lambda r, v: g.extend((1, r, v)), 1083)          # 440 Hz at 7,670,453 Hz
g.extend(bytes(90)); g.extend((1, 0x28, 0x00)); g.extend(bytes(30))   # 60 Hz frames
open(sys.argv[1] + "/ct.gym", "wb").write(bytes(g))
s = bytearray(b"S983") + struct.pack("<6I", 10, 1000, 0, 0, 28, 0)
note(lambda r, v: s.extend((0, r, v)), 1040)          # 440 Hz at 7,987,200 Hz
s.extend(b"\xff" * 150 + bytes((0, 0x28, 0x00)) + b"\xff" * 50 + b"\xfd")  # 10 ms ticks
open(sys.argv[1] + "/ct.s98", "wb").write(bytes(s))
PY
status=0
for song in ct.gym ct.s98; do
  rm -f "$work/$song.stream.wav" "$work/$song.chip.wav"
  timeout 120 "$run" "$bin/korvel.exe" /S 0x80 /O "$(win "$work/$song.stream.wav")" 0 "$(win "$work/$song")"
  rs=$?
  timeout 120 "$run" "$bin/korvel.exe" /Y36 0 /O "$(win "$work/$song.chip.wav")" 0 "$(win "$work/$song")"
  rc=$?
  python3 - "$work/$song.stream.wav" "$work/$song.chip.wav" "$rs" "$rc" "$song" <<'PY' || status=1
import struct, sys, wave
def left(path):
    w = wave.open(path)
    n = w.getnframes()
    d = struct.unpack("<%dh" % (n * w.getnchannels()), w.readframes(n))
    return w.getframerate(), d[0::w.getnchannels()]
def measure(rate, x):
    win = rate // 200                                    # 5 ms windows
    levels = [max(abs(v) for v in x[i:i + win]) for i in range(0, len(x) - win, win)]
    # The note: the longest run of windows at its sustained level (the start may click).
    level = 0.6 * sorted(levels)[len(levels) // 2]
    best, run, first, last = 0, 0, 0, 0
    for i, l in enumerate(levels):
        run = run + 1 if l > level else 0
        if run > best:
            best, first, last = run, (i + 1 - run) * win, (i + 1) * win
    mid = x[first + rate // 10: first + rate // 10 + rate]   # one second of the note
    ups = [i for i in range(1, len(mid)) if mid[i - 1] < 0 <= mid[i]]
    hz = (len(ups) - 1) * rate / (ups[-1] - ups[0])
    return (last - first) / rate, hz
try:
    rate, a = left(sys.argv[1]); rate2, b = left(sys.argv[2])
    la, fa = measure(rate, a); lb, fb = measure(rate2, b)
except Exception as e:
    print("FAILED %s: %s" % (sys.argv[5], e)); sys.exit(1)
print("%s: stream status %s, note %.3f s at %.2f Hz; chip timer status %s, note %.3f s at %.2f Hz"
      % (sys.argv[5], sys.argv[3], la, fa, sys.argv[4], lb, fb))
if sys.argv[3] == "0" and sys.argv[4] == "0" and abs(lb - la) <= 0.01 * la and abs(fb - fa) <= 0.01 * fa:
    print("ok"); sys.exit(0)
print("FAILED"); sys.exit(1)
PY
done
exit $status
